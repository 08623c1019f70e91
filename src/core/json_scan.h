#pragma once
// Two small field scanners for the website's presence answers. They read one field each out of a body
// that is meant to be JSON, without parsing the whole document: the rest of the body may be anything.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvale::core {

// The string value after the first `"key":"` (no white space inside the pattern), up to an unescaped
// quote. \n, \r and \t read as one space, \b and \f as the backspace and form feed; \u takes up to four
// characters as hexadecimal and appends that character only when it is a Unicode scalar value, a high
// surrogate followed at once by an escaped low one making the one character of the pair; any other escaped
// character stands for itself.
// Absent when the pattern is missing or the body ends before the closing quote.
std::optional<std::string> extract_json_string(std::string_view body, std::string_view key);

// The number after the first `"key":` and any white space: the longest run of ASCII digits as a signed
// 32-bit value. Absent when there is no run (negative numbers included) or it exceeds 2147483647.
std::optional<std::int32_t> extract_json_int(std::string_view body, std::string_view key);

}  // namespace korvale::core
