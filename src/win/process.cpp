#include "win/process.h"

#include <iterator>
#include <vector>

#include "core/command_line.h"
#include "win/system_error.h"
#include "win/text.h"

namespace korvale::win {
namespace {

// Inheritable copies of this process's standard handles, closed again once the child has its own.
class InheritedStandardHandles {
public:
    InheritedStandardHandles() {
        const HANDLE self = GetCurrentProcess();
        for (std::size_t i = 0; i < std::size(kIds); ++i) {
            const HANDLE own = GetStdHandle(kIds[i]);
            HANDLE copy = nullptr;
            if (own != nullptr && own != INVALID_HANDLE_VALUE &&
                DuplicateHandle(self, own, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
                copies_[i].reset(copy);
            }
        }
    }
    void fill(STARTUPINFOW& startup) const {
        startup.dwFlags |= STARTF_USESTDHANDLES;
        startup.hStdInput = copies_[0].get();
        startup.hStdOutput = copies_[1].get();
        startup.hStdError = copies_[2].get();
    }

private:
    static constexpr DWORD kIds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    UniqueHandle copies_[3];
};

}  // namespace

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

    const std::wstring environment = options.environment
                                         ? make_environment_block(current_environment(), *options.environment)
                                         : std::wstring();

    const InheritedStandardHandles standard_handles;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    standard_handles.fill(startup);
    PROCESS_INFORMATION info{};
    const wchar_t* directory = options.working_directory ? options.working_directory->c_str() : nullptr;
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        options.creation_flags | CREATE_UNICODE_ENVIRONMENT,
                        options.environment ? const_cast<wchar_t*>(environment.data()) : nullptr, directory,
                        &startup, &info)) {
        return std::unexpected(last_error());
    }
    return Process{UniqueHandle(info.hProcess), UniqueHandle(info.hThread), info.dwProcessId};
}

core::Result<DWORD> wait_for_exit(const Process& process) {
    if (WaitForSingleObject(process.process.get(), INFINITE) == WAIT_FAILED)
        return std::unexpected(last_error());
    DWORD code = 0;
    if (!GetExitCodeProcess(process.process.get(), &code)) return std::unexpected(last_error());
    return code;
}

core::Result<std::optional<DWORD>> poll_exit(const Process& process) {
    const DWORD waited = WaitForSingleObject(process.process.get(), 0);
    if (waited == WAIT_FAILED) return std::unexpected(last_error());
    if (waited == WAIT_TIMEOUT) return std::optional<DWORD>();
    DWORD code = 0;
    if (!GetExitCodeProcess(process.process.get(), &code)) return std::unexpected(last_error());
    return std::optional<DWORD>(code);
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
