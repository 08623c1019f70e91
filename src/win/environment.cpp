/*
 * Reads variables of this process, with environment_raw doing the lookup and the other functions
 * narrowing its result to valid text, an absolute folder or mere existence.
 */
#include "win/environment.h"

#include <windows.h>

#include "win/text.h"

namespace korvale::win {

std::optional<std::wstring> environment_raw(std::wstring_view name) {
    const std::wstring key(name);
    std::wstring value(64, L'\0');
    for (;;) {
        // An empty value also returns 0, and a not-found error left by an earlier call would make
        // it look missing.
        SetLastError(ERROR_SUCCESS);
        const DWORD needed =
            GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (needed == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();
        }
        if (needed < value.size()) {
            value.resize(needed);
            return value;
        }
        // A value that does not fit reports its size with the NUL: 100 characters return 101, and
        // the next pass returns 100 and fits. Looping also covers a value that grows between
        // calls.
        value.resize(needed);
    }
}

std::optional<std::string> environment_text(std::wstring_view name) {
    auto raw = environment_raw(name);
    if (!raw || !is_valid_utf16(*raw)) return std::nullopt;
    return narrow(*raw);
}

std::optional<std::filesystem::path> environment_folder(std::wstring_view name) {
    auto raw = environment_raw(name);
    if (!raw) return std::nullopt;
    std::filesystem::path folder(std::move(*raw));
    if (!folder.is_absolute()) return std::nullopt;
    return folder;
}

bool environment_exists(std::wstring_view name) {
    return environment_raw(name).has_value();
}

std::optional<std::string> take_environment_text(std::wstring_view name) {
    auto text = environment_text(name);
    // Removed even when the text was not valid Unicode and nothing is returned.
    SetEnvironmentVariableW(std::wstring(name).c_str(), nullptr);
    return text;
}

}  // namespace korvale::win
