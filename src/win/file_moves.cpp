#include "win/file_moves.h"

#include <windows.h>

#include <string>

#include "win/system_error.h"

namespace korvale::win {

core::Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to, bool replace) {
    if (!MoveFileExW(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0))
        return std::unexpected(last_error());
    return {};
}

core::Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // One name per process: two processes copying at once each rename a whole file of their own.
    std::filesystem::path temporary = to;
    temporary += L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    if (!CopyFileW(from.c_str(), temporary.c_str(), FALSE) ||
        !MoveFileExW(temporary.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        auto error = last_error();
        DeleteFileW(temporary.c_str());
        return std::unexpected(std::move(error));
    }
    return {};
}

}  // namespace korvale::win
