// Starts a program with an exact command line, as the shell would, and returns its exit code.
// Wine's own launcher re-quotes arguments, so tests hand the line over in the environment:
// KORVALE_RAW_PROGRAM is the program's path, KORVALE_RAW_COMMAND_LINE the whole command line (UTF-8).
// KORVALE_RAW_UNSET names variables (separated by ";") that the program is started without: Wine gives
// every program it starts from Linux variables such as LOCALAPPDATA, a Windows parent need not.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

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
    if (const auto unset = korvale::win::environment_raw(L"KORVALE_RAW_UNSET")) {
        std::wstring_view names(*unset);
        while (!names.empty()) {
            const auto end = std::min(names.find(L';'), names.size());
            if (end > 0) SetEnvironmentVariableW(std::wstring(names.substr(0, end)).c_str(), nullptr);
            names.remove_prefix(std::min(end + 1, names.size()));
        }
        SetEnvironmentVariableW(L"KORVALE_RAW_UNSET", nullptr);
    }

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
