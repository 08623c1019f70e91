#include "win/process_command_line.h"

#include <windows.h>

#include <utility>

#include "core/command_line.h"
#include "core/shell_link.h"

namespace korvale::win {

std::vector<std::string> process_arguments() {
    // An empty command line stands for the executable's path alone, which is dropped with the program name.
    const wchar_t* line = GetCommandLineW();
    if (line == nullptr || *line == L'\0') return {};
    const std::wstring_view wide(line);
    const std::u16string text(wide.begin(), wide.end());
    // A link the shell passed on is one argument, whatever quotes it holds.
    if (auto link = core::shell_link(text)) return {std::move(*link)};
    return core::program_arguments(text);
}

}  // namespace korvale::win
