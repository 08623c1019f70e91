#include "win/process.h"

#include <iterator>
#include <utility>
#include <vector>

#include "core/command_line.h"
#include "core/log.h"
#include "win/system_error.h"
#include "win/test_hooks.h"
#include "win/text.h"
#include "win/wine.h"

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
    // Each copy is a handle of its own, so the list has no duplicates.
    std::vector<HANDLE> list() const {
        std::vector<HANDLE> handles;
        for (const auto& copy : copies_) {
            if (copy) handles.push_back(copy.get());
        }
        return handles;
    }

private:
    static constexpr DWORD kIds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    UniqueHandle copies_[3];
};

// The attribute that limits what a child inherits to the listed handles. Without it every inheritable
// handle of this process would reach the child: the Discord pipe, HTTP sockets, files of other threads.
class InheritOnly {
public:
    explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        if (handles_.empty()) return;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            storage_.clear();
            return;
        }
        list_ = list;
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list_);
            list_ = nullptr;
        }
    }
    InheritOnly(const InheritOnly&) = delete;
    InheritOnly& operator=(const InheritOnly&) = delete;
    ~InheritOnly() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    // Null when there is nothing to inherit, or the list could not be made: then nothing is inherited.
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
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
    std::vector<HANDLE> inherited = standard_handles.list();
    inherited.insert(inherited.end(), options.inherit.begin(), options.inherit.end());
    const InheritOnly inherit(std::move(inherited));
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.lpAttributeList = inherit.get();
    // Without the list the child gets no handles at all, not all of them.
    if (inherit.get() != nullptr) {
        standard_handles.fill(startup.StartupInfo);
    } else {
        startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    }
    PROCESS_INFORMATION info{};
    const wchar_t* directory = options.working_directory ? options.working_directory->c_str() : nullptr;
    const auto create = [&] {
        if (test_hooks::lose_first_start()) {
            SetLastError(ERROR_INTERNAL_ERROR);
            return false;
        }
        return CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, inherit.get() != nullptr,
                              options.creation_flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                              options.environment ? const_cast<wchar_t*>(environment.data()) : nullptr,
                              directory, &startup.StartupInfo, &info) != FALSE;
    };
    bool created = create();
    // Read before anything else runs: any later call (runs_on_wine looks up a procedure) may overwrite it.
    DWORD error = created ? ERROR_SUCCESS : GetLastError();
    // Wine reports a child that died while it was being set up, before any of its code ran, as an internal
    // error; on a loaded machine that happens now and then, and a second start then goes through.
    if (!created && error == ERROR_INTERNAL_ERROR && runs_on_wine()) {
        log::get(log::bootstrapper).debug("Wine lost the start of {}; starting it again", narrow(program));
        created = create();
        error = created ? ERROR_SUCCESS : GetLastError();
    }
    if (!created) return std::unexpected(system_error(error));
    return Process{UniqueHandle(info.hProcess), UniqueHandle(info.hThread), info.dwProcessId};
}

core::Result<DWORD> wait_for_exit(const Process& process) {
    if (WaitForSingleObject(process.process.get(), INFINITE) == WAIT_FAILED)
        return std::unexpected(last_error());
    DWORD code = 0;
    if (!GetExitCodeProcess(process.process.get(), &code)) return std::unexpected(last_error());
    return code;
}

core::Result<std::optional<ProcessExit>> poll_exit(const Process& process) {
    const DWORD waited = WaitForSingleObject(process.process.get(), 0);
    if (waited == WAIT_FAILED) return std::unexpected(last_error());
    if (waited == WAIT_TIMEOUT) return std::optional<ProcessExit>();
    DWORD code = 0;
    if (!GetExitCodeProcess(process.process.get(), &code)) return ProcessExit{};
    return ProcessExit{code};
}

bool wait_for_exit_within(const Process& process, DWORD milliseconds) {
    return WaitForSingleObject(process.process.get(), milliseconds) == WAIT_OBJECT_0;
}

}  // namespace korvale::win
