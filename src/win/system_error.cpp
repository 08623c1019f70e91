/*
 * Turns numeric Windows error codes into core::Error values carrying readable text. last_error and
 * system_error both go through system_message, which never returns an empty string: a code without
 * system text comes back as its number.
 */
#include "win/system_error.h"

#include <fmt/format.h>

#include "win/text.h"

namespace korvale::win {

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length != 0 && buffer != nullptr) {
        std::wstring_view view(buffer, length);
        while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' ')) {
            view.remove_suffix(1);
        }
        text = narrow(view);
    }
    // FormatMessageW allocated this buffer, and the view above points into it, so it is freed only
    // after narrow has made its own string.
    if (buffer != nullptr) LocalFree(buffer);
    // Codes with the top bit set are HRESULTs, which are read in hexadecimal.
    if (text.empty()) {
        text = (code & 0x80000000U) != 0 ? fmt::format("system error 0x{:08x}", code)
                                         : fmt::format("system error {}", code);
    }
    return text;
}

core::Error system_error(DWORD code) {
    return core::Error(system_message(code));
}

core::Error last_error() {
    return system_error(GetLastError());
}

}  // namespace korvale::win
