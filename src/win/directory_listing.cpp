/*
 * Lists a folder through the Windows find functions, turning each record into a DirectoryEntry,
 * and supplies the current time in the same unit so that the two can be compared. A failure at any
 * point returns an error instead of a partial list.
 */
#include "win/directory_listing.h"

#include <windows.h>

#include "win/system_error.h"

namespace korvale::win {
namespace {

// Widens before shifting, since a 32-bit value cannot be shifted by 32: high 1 and low 5 give
// 4294967301.
std::uint64_t to_u64(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Closes the search on every return. A failed search yields INVALID_HANDLE_VALUE, not null, so
// that is the value to test for.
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
    // The basic level leaves out the short 8.3 names, which are not used here.
    FindHandle find(
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    if (find.get() == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    std::vector<DirectoryEntry> entries;
    // Opening the search has already filled data with the first entry, so it is handled before
    // asking for the next.
    do {
        const std::wstring_view name(data.cFileName);
        if (name == L"." || name == L"..") continue;
        entries.push_back({.name = std::wstring(name),
                           .last_write = to_u64(data.ftLastWriteTime),
                           .is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                           .is_link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0,
                           .read_only = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0,
                           .size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow});
    } while (FindNextFileW(find.get(), &data));
    // FindNextFileW returns false both at the end and on failure; only the last error tells them
    // apart, so no other call may come between.
    if (GetLastError() != ERROR_NO_MORE_FILES) return std::unexpected(last_error());
    return entries;
}

std::uint64_t file_time_now() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return to_u64(now);
}

}  // namespace korvale::win
