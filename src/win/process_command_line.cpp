#include "win/process_command_line.h"

#include <windows.h>

#include "core/command_line.h"

namespace korvale::win {

std::vector<std::string> process_arguments() {
    // An empty command line stands for the executable's path alone, which is dropped with the program name.
    const wchar_t* line = GetCommandLineW();
    if (line == nullptr || *line == L'\0') return {};
    const std::wstring_view wide(line);
    return core::program_arguments(std::u16string(wide.begin(), wide.end()));
}

}  // namespace korvale::win
