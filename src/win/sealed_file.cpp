#include "win/sealed_file.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "win/system_error.h"

namespace korvale::win {

core::Result<SealedFile> SealedFile::open(const std::filesystem::path& file) {
    // Without write or delete sharing, nobody can change the bytes or put another file at this name while we
    // hold it; the process start and our own rename open it with sharing that this allows.
    UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return std::unexpected(last_error());
    return SealedFile(std::move(handle), file);
}

bool SealedFile::starts_with(std::string_view signature) const {
    std::string head(signature.size(), '\0');
    OVERLAPPED at{};  // from offset 0, whatever the handle's position
    DWORD read = 0;
    return ReadFile(handle_.get(), head.data(), static_cast<DWORD>(head.size()), &read, &at) &&
           read == head.size() && head == signature;
}

namespace {

// Reads up to the buffer's size at the offset; the count read, zero at the end or on a failure.
DWORD read_at(HANDLE file, std::uint64_t offset, std::vector<char>& buffer) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, &at)) return 0;
    return read;
}

}  // namespace

bool SealedFile::same_content(const SealedFile& other) const {
    LARGE_INTEGER size{}, other_size{};
    if (!GetFileSizeEx(handle_.get(), &size) || !GetFileSizeEx(other.handle_.get(), &other_size) ||
        size.QuadPart != other_size.QuadPart) {
        return false;
    }
    std::vector<char> mine(1 << 16), theirs(1 << 16);
    for (std::uint64_t offset = 0;;) {
        const DWORD read = read_at(handle_.get(), offset, mine);
        if (read != read_at(other.handle_.get(), offset, theirs)) return false;
        if (read == 0) return offset == static_cast<std::uint64_t>(size.QuadPart);
        if (!std::equal(mine.begin(), mine.begin() + read, theirs.begin())) return false;
        offset += read;
    }
}

core::Result<void> SealedFile::rename_to(const std::filesystem::path& target, bool replace) {
    const std::wstring& name = target.native();
    const std::size_t bytes = name.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(info->FileName, name.data(), bytes);
    if (!SetFileInformationByHandle(handle_.get(), FileRenameInfo, info, static_cast<DWORD>(buffer.size())))
        return std::unexpected(last_error());
    path_ = target;
    return {};
}

void SealedFile::remove() && {
    FILE_DISPOSITION_INFO dispose{.DeleteFile = TRUE};
    SetFileInformationByHandle(handle_.get(), FileDispositionInfo, &dispose, sizeof(dispose));
    handle_.reset();
}

}  // namespace korvale::win
