#pragma once
// Starting programs from an argument list, and waiting for them.

#include <windows.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "win/environment_block.h"
#include "win/handle.h"

namespace korvale::win {

struct Process {
    UniqueHandle process;
    UniqueHandle thread;
    DWORD id = 0;
};

struct ProcessOptions {
    std::optional<std::wstring> working_directory{};
    DWORD creation_flags = 0;
    // Changes to the child's copy of this process's environment; none: the child inherits it unchanged.
    std::optional<EnvironmentChanges> environment{};
    // Inheritable handles the child inherits besides the standard handles.
    std::vector<HANDLE> inherit{};
};

// Starts the program with the arguments quoted so that the child splits them back exactly.
// The child inherits this process's standard handles and the listed ones, no other handle.
core::Result<Process> start_process(const std::wstring& program, std::span<const std::string> arguments,
                                    const ProcessOptions& options = {});
// Blocks until the process ends and returns its exit code.
core::Result<DWORD> wait_for_exit(const Process& process);
// How a process ended: its exit code, none when the system would not tell it.
struct ProcessExit {
    std::optional<DWORD> code;
};
// The end of the process once it has ended, none while it runs; does not block. A process whose handle is
// signalled has ended, even when its exit code cannot be read.
core::Result<std::optional<ProcessExit>> poll_exit(const Process& process);
// Waits up to the limit for the process to end; true once it has (a failing wait reads as not yet).
bool wait_for_exit_within(const Process& process, DWORD milliseconds);

}  // namespace korvale::win
