// Starts a program with an exact command line, as the shell would, and returns its exit code.
// Wine's own launcher re-quotes arguments, so tests hand the line over in the environment:
// KORVALE_RAW_PROGRAM is the program's path, KORVALE_RAW_COMMAND_LINE the whole command line (UTF-8).

#include <windows.h>

#include <cstdio>
#include <string>

#include "win/environment.h"
#include "win/handle.h"
#include "win/system_error.h"
#include "win/text.h"

int main() {
    const auto program = korvale::win::environment_raw(L"KORVALE_RAW_PROGRAM");
    const auto line = korvale::win::environment_raw(L"KORVALE_RAW_COMMAND_LINE");
    if (!program || !line) {
        std::fputs("rawrun: set KORVALE_RAW_PROGRAM and KORVALE_RAW_COMMAND_LINE\n", stderr);
        return 2;
    }
    SetEnvironmentVariableW(L"KORVALE_RAW_PROGRAM", nullptr);
    SetEnvironmentVariableW(L"KORVALE_RAW_COMMAND_LINE", nullptr);

    std::wstring command_line = *line;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program->c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info)) {
        std::fprintf(stderr, "rawrun: %s\n", korvale::win::last_error().text().c_str());
        return 2;
    }
    korvale::win::UniqueHandle process(info.hProcess);
    korvale::win::UniqueHandle thread(info.hThread);
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 2;
    GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
}
