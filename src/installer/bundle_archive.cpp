#include "installer/bundle_archive.h"

#include <windows.h>
#include <zip.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/safe_entry_path.h"
#include "core/zip_entry_names.h"
#include "win/file_io.h"
#include "win/handle.h"
#include "win/system_error.h"
#include "win/text.h"

namespace korvale::installer {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t copy_buffer_size = 8 * 1024;

struct ArchiveCloser {
    // Read-only: nothing to write back, so discarding is closing.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchiveOwner = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using EntryOwner = std::unique_ptr<zip_file_t, EntryCloser>;

class ZipError {
public:
    ZipError() { zip_error_init(&error_); }
    ZipError(const ZipError&) = delete;
    ZipError& operator=(const ZipError&) = delete;
    ~ZipError() { zip_error_fini(&error_); }

    zip_error_t* get() { return &error_; }
    core::Error error() { return core::Error(zip_error_strerror(&error_)); }

private:
    zip_error_t error_;
};

std::string path_text(const fs::path& path) {
    return win::narrow(path.native());
}

// The names exactly as stored, for what the archive reader hides (it turns a NUL into a blank).
core::Result<std::vector<core::StoredEntryName>> stored_entry_names(const fs::path& file) {
    win::UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!handle || !GetFileSizeEx(handle.get(), &size)) return std::unexpected(win::last_error());
    const auto read_at = [&](std::uint64_t offset, std::size_t length) -> core::Result<std::string> {
        std::string bytes(length, '\0');
        std::size_t got = 0;
        while (got < length) {
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset + got);
            at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
            DWORD n = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length - got, 1U << 20));
            if (!ReadFile(handle.get(), bytes.data() + got, chunk, &n, &at)) {
                if (GetLastError() == ERROR_HANDLE_EOF) break;
                return std::unexpected(win::last_error());
            }
            if (n == 0) break;
            got += n;
        }
        bytes.resize(got);
        return bytes;
    };
    return core::read_stored_entry_names(read_at, static_cast<std::uint64_t>(size.QuadPart));
}

core::Result<void> create_folders(const fs::path& folder) {
    if (auto made = win::create_folders(folder); !made) {
        return std::unexpected(std::move(made.error()).context(fmt::format("creating {}", path_text(folder))));
    }
    return {};
}

// Checking the local headers against the central directory is left off: it refuses archives that read fine
// (duplicate names, data before the archive) and adds no safety, since names come from the central directory
// and every entry's data is checked against its CRC-32.
core::Result<ArchiveOwner> open_archive(const fs::path& file) {
    ZipError error;
    zip_source_t* source = zip_source_win32w_create(file.c_str(), 0, -1, error.get());
    if (source == nullptr) return std::unexpected(error.error());
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, error.get());
    if (archive == nullptr) {
        zip_source_free(source);
        return std::unexpected(error.error());
    }
    return ArchiveOwner(archive);
}

core::Result<void> write_all(HANDLE file, std::span<const char> bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written == 0) {
            return std::unexpected(win::last_error());
        }
        bytes = bytes.subspan(written);
    }
    return {};
}

core::Result<void> copy_entry(zip_t* archive, zip_uint64_t index, zip_uint64_t declared_size,
                              const fs::path& target, std::span<char> buffer) {
    EntryOwner entry(zip_fopen_index(archive, index, 0));
    if (!entry) return core::fail(zip_strerror(archive));
    if (auto made = create_folders(target.parent_path()); !made) return made;

    win::UniqueHandle file(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return std::unexpected(win::last_error().context(fmt::format("creating {}", path_text(target))));

    zip_uint64_t copied = 0;
    // The CRC-32 is checked only by the read that reports the end, so reading stops there and nowhere else.
    for (;;) {
        const zip_int64_t read = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (read < 0) return core::fail(zip_file_strerror(entry.get()));
        if (read == 0) break;
        const auto length = static_cast<zip_uint64_t>(read);
        // Corrupt deflate data can run past the declared size before the CRC-32 catches it.
        if (length > declared_size - copied) return core::fail("entry data is longer than its declared size");
        if (auto written = write_all(file.get(), buffer.first(static_cast<std::size_t>(length))); !written) {
            return written;
        }
        copied += length;
    }
    return {};
}

}  // namespace

core::Result<void> unpack_bundle_archive(
    const fs::path& archive_file, const fs::path& destination,
    const std::function<void(std::size_t done, std::size_t total)>& after_entry) {
    auto opened = open_archive(archive_file);
    if (!opened) return std::unexpected(std::move(opened.error()));
    zip_t* archive = opened->get();

    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) return core::fail(zip_strerror(archive));
    const auto total = static_cast<std::size_t>(count);
    auto stored = stored_entry_names(archive_file);
    if (!stored) return std::unexpected(std::move(stored.error()).context("reading the entry names"));
    if (stored->size() != total) {
        return core::fail(fmt::format("the archive lists {} entries, its central directory {}", total,
                                      stored->size()));
    }

    std::vector<char> buffer(copy_buffer_size);
    for (std::size_t index = 0; index < total; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, ZIP_FL_ENC_STRICT, &stat) != 0)
            return core::fail(zip_strerror(archive));
        const std::string_view name = stat.name;

        const auto relative = core::has_nul((*stored)[index]) ? std::nullopt : core::safe_relative_path(name);
        if (!relative) continue;
        // Resolved as Windows would, so creating the parents makes no folder that a ".." steps out of.
        const fs::path target = (destination / fs::path(win::widen(*relative))).lexically_normal();

        if (core::is_folder_entry(name)) {
            if (auto made = create_folders(target); !made) return made;
        } else if (auto copied = copy_entry(archive, index, stat.size, target, buffer); !copied) {
            return copied;
        }
        if (after_entry) after_entry(index + 1, total);
    }
    return {};
}

}  // namespace korvale::installer
