#include "win/process.h"

#include <vector>

#include "core/command_line.h"
#include "win/system_error.h"
#include "win/text.h"

namespace korvale::win {

core::Result<Process> start_process(const std::wstring& program, std::span<const std::string> arguments,
                                    const ProcessOptions& options) {
    std::vector<std::u16string> list;
    list.reserve(arguments.size() + 1);
    list.emplace_back(program.begin(), program.end());
    for (const auto& argument : arguments) {
        const std::wstring wide = widen(argument);
        list.emplace_back(wide.begin(), wide.end());
    }
    auto line = core::build_command_line(list);
    if (!line) return std::unexpected(std::move(line.error()));
    std::wstring command_line(line->begin(), line->end());

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    const wchar_t* directory = options.working_directory ? options.working_directory->c_str() : nullptr;
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        options.creation_flags | CREATE_UNICODE_ENVIRONMENT, nullptr, directory, &startup, &info)) {
        return std::unexpected(last_error());
    }
    return Process{UniqueHandle(info.hProcess), UniqueHandle(info.hThread), info.dwProcessId};
}

core::Result<DWORD> wait_for_exit(const Process& process) {
    if (WaitForSingleObject(process.process.get(), INFINITE) == WAIT_FAILED) return std::unexpected(last_error());
    DWORD code = 0;
    if (!GetExitCodeProcess(process.process.get(), &code)) return std::unexpected(last_error());
    return code;
}

core::Result<std::wstring> current_executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::unexpected(last_error());
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace korvale::win
