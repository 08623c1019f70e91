/*
 * Asks Windows for the system directory, growing the buffer until the path fits.
 */
#include "win/system_folder.h"

#include <windows.h>

#include <string>

#include "win/system_error.h"

namespace korvale::win {

core::Result<std::filesystem::path> system_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const UINT length = GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size()));
        if (length == 0) return std::unexpected(last_error());
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path);
        }
        // A result not below the buffer size is the size needed, terminator included, so the next
        // pass fits.
        path.resize(length);
    }
}

}  // namespace korvale::win
