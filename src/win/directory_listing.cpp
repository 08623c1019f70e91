#include "win/directory_listing.h"

#include <windows.h>

#include "win/system_error.h"

namespace korvale::win {
namespace {

std::uint64_t to_u64(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

class FindHandle {
public:
    explicit FindHandle(HANDLE handle) : handle_(handle) {}
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    ~FindHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
    }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

core::Result<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& folder) {
    const std::wstring pattern = (folder / L"*").native();
    WIN32_FIND_DATAW data{};
    FindHandle find(
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    if (find.get() == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    std::vector<DirectoryEntry> entries;
    do {
        const std::wstring_view name(data.cFileName);
        if (name == L"." || name == L"..") continue;
        entries.push_back({std::wstring(name), to_u64(data.ftLastWriteTime),
                           (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileW(find.get(), &data));
    if (GetLastError() != ERROR_NO_MORE_FILES) return std::unexpected(last_error());
    return entries;
}

std::uint64_t file_time_now() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return to_u64(now);
}

}  // namespace korvale::win
