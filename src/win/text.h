#pragma once
// UTF-8 <-> UTF-16 for Windows' wide APIs.

#include <string>
#include <string_view>

namespace korvale::win {

// UTF-8 to a wide Windows string; invalid bytes become U+FFFD.
std::wstring widen(std::string_view utf8);
// Wide Windows string to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view wide);
// True when the wide text holds no unpaired surrogate.
bool is_valid_utf16(std::wstring_view wide);

}  // namespace korvale::win
