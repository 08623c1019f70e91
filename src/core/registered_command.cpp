#include "core/registered_command.h"

#include "core/command_line.h"
#include "core/utf.h"
#include "core/windows_path.h"

namespace korvale::core {

bool command_starts_program(std::string_view command, std::string_view program) {
    // The shell takes the program name by the same rule as a process's own command line.
    const auto args = split_command_line(utf8_to_utf16(command));
    if (args.empty() || program.empty()) return false;
    return same_windows_path(utf16_to_utf8(args.front()), program);
}

}  // namespace korvale::core
