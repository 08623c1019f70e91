#pragma once
// Small text helpers over UTF-8.

#include <string_view>

namespace korvale::core {

// The text without Unicode white space (the White_Space property: ASCII space, tab, CR, LF, VT, FF,
// U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at either end.
// Returns a view into the argument.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace korvale::core
