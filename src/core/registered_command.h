#pragma once
// Which program a command registered with the shell starts.

#include <string_view>

namespace korvale::core {

// True when the command line (a shell\open\command value) starts exactly this program, quoted or not.
bool command_starts_program(std::string_view command, std::string_view program);

}  // namespace korvale::core
