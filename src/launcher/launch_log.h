#pragma once
// The launch log, %LOCALAPPDATA%\Korvale\inject.log: one line per client start and sign-in, only appended to.

#include <string_view>

namespace korvale::launcher {

// Appends the text and a line feed; any failure drops the line.
void write_launch_log(std::string_view text);

}  // namespace korvale::launcher
