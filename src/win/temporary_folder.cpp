/*
 * Wraps the Windows calls for the temporary folder and the current directory, reporting failures
 * as errors.
 */
#include "win/temporary_folder.h"

#include <windows.h>

#include <string>

#include "win/system_error.h"

namespace korvale::win {

core::Result<std::filesystem::path> temporary_folder() {
    // MAX_PATH + 1 is the longest result GetTempPathW documents, so one call is enough and no
    // retry loop is needed.
    std::wstring path(MAX_PATH + 1, L'\0');
    const DWORD length = GetTempPathW(static_cast<DWORD>(path.size()), path.data());
    if (length == 0 || length > path.size()) return std::unexpected(last_error().context("the temporary folder"));
    path.resize(length);
    return std::filesystem::path(path);
}

core::Result<void> set_working_folder(const std::filesystem::path& folder) {
    if (!SetCurrentDirectoryW(folder.c_str())) return std::unexpected(last_error());
    return {};
}

}  // namespace korvale::win
