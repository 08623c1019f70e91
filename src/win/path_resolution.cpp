/*
 * Turns paths into absolute or fully resolved form. full_path works on the text alone, while
 * final_path opens the file and asks the system where the handle leads. Both start with MAX_PATH
 * characters and retry with a larger buffer.
 */
#include "win/path_resolution.h"

#include <windows.h>

#include "win/handle.h"
#include "win/system_error.h"
#include "win/text.h"

namespace korvale::win {

core::Result<std::wstring> full_path(std::wstring_view path) {
    const std::wstring given(path);
    std::wstring result(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(given.c_str(), static_cast<DWORD>(result.size()), result.data(), nullptr);
        if (length == 0) return std::unexpected(last_error());
        // On success the length leaves out the NUL, so it is strictly smaller than the buffer. A
        // path of 300 characters first reports 301; the second call then returns 300 and passes.
        if (length < result.size()) {
            result.resize(length);
            return result;
        }
        result.resize(length);  // the size needed, NUL included
    }
}

std::string full_path_text(std::string_view path) {
    auto absolute = full_path(widen(path));
    return absolute ? narrow(*absolute) : std::string(path);
}

core::Result<std::filesystem::path> final_path(const std::filesystem::path& path) {
    // No access rights needed, and no sharing refused: a running or locked file still resolves.
    UniqueHandle handle(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return std::unexpected(last_error());
    std::wstring result(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(
            handle.get(), result.data(), static_cast<DWORD>(result.size()), FILE_NAME_NORMALIZED);
        if (length == 0) return std::unexpected(last_error());
        if (length < result.size()) {
            result.resize(length);
            return std::filesystem::path(result);
        }
        // One more than reported, so the next buffer is large enough whether or not the length
        // counts the NUL.
        result.resize(length + 1);
    }
}

bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto final_a = final_path(a);
    // A path that does not resolve equals nothing, not even itself.
    if (!final_a) return false;
    const auto final_b = final_path(b);
    return final_b && *final_a == *final_b;
}

}  // namespace korvale::win
