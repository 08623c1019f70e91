#pragma once
// Log records are one line each: text from outside (a link, a file name, a server's answer) must not be able
// to end a record early, start a forged one or send terminal control sequences.

#include <string>
#include <string_view>

namespace korvale::core {

// True when the text holds a C0 control character, DEL or a C1 control character (U+0080 to U+009F).
bool has_control_characters(std::string_view text);

// The text with each such character written as an escape: \r, \n and \t, else \xHH for C0 and DEL and
// \u00HH for C1. Everything else, invalid UTF-8 included, is kept byte for byte.
std::string escape_control_characters(std::string_view text);

}  // namespace korvale::core
