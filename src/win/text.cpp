/*
 * Converts between UTF-8 and Windows wide strings by way of char16_t strings and the core
 * converters, and checks wide text for broken surrogate pairs.
 */
#include "win/text.h"

#include "core/utf.h"

namespace korvale::win {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

std::wstring widen(std::string_view utf8) {
    const std::u16string u16 = core::utf8_to_utf16(utf8);
    return std::wstring(u16.begin(), u16.end());
}

std::string narrow(std::wstring_view wide) {
    const std::u16string u16(wide.begin(), wide.end());
    return core::utf16_to_utf8(u16);
}

bool is_valid_utf16(std::wstring_view wide) {
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const auto c = static_cast<char16_t>(wide[i]);
        // A high surrogate needs a low one right after it: D83D DE00 passes, D83D at the end or
        // before 0041 fails.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= wide.size()) return false;
            const auto next = static_cast<char16_t>(wide[i + 1]);
            if (next < 0xDC00 || next > 0xDFFF) return false;
            // Steps over the low half, which would otherwise be taken for an unpaired one.
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace korvale::win
