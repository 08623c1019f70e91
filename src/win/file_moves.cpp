#include "win/file_moves.h"

#include <windows.h>

#include "win/system_error.h"

namespace korvale::win {

core::Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        return std::unexpected(last_error());
    return {};
}

core::Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) return std::unexpected(last_error());
    return {};
}

}  // namespace korvale::win
