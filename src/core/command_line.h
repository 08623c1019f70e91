#pragma once
// Splitting a process command line into arguments, and building one for a child process.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvale::core {

// Splits a command line by the C runtime rules of 2008, program name first; an empty line gives no arguments.
std::vector<std::u16string> split_command_line(std::u16string_view line);

// Splits a command line, drops the program name and converts each argument to UTF-8.
std::vector<std::string> program_arguments(std::u16string_view line);

// Quotes one argument (not the program name) so that splitting gives it back unchanged.
std::u16string quote_command_line_argument(std::u16string_view argument);

// Joins the program name and arguments into a command line that splits back into the same list;
// fails when the program name holds a double quote, which its splitting rule cannot represent.
Result<std::u16string> build_command_line(std::span<const std::u16string> args);

}  // namespace korvale::core
