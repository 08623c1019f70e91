// Checks what a child started through win::start_process can use of its parent's handles.
// Without arguments: makes an inheritable pipe, starts itself as the child with the pipe's write
// handle value, and prints {"child_exit": N, "bytes_through_pipe": N} once the child has ended.
// "child HANDLE": tries to write through that handle value (exit 1 when it could, 0 when not) and
// writes a line to its standard error, which the parent's standard error should receive.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "win/handle.h"
#include "win/process.h"
#include "win/process_command_line.h"

int main() {
    const auto args = korvale::win::process_arguments();
    if (args.size() == 2 && args[0] == "child") {
        const auto value = static_cast<std::uintptr_t>(std::strtoull(args[1].c_str(), nullptr, 10));
        std::fputs("inherit probe child: standard error reached\n", stderr);
        std::fflush(stderr);
        DWORD written = 0;
        const BOOL wrote = WriteFile(reinterpret_cast<HANDLE>(value), "leak", 4, &written, nullptr);
        return wrote ? 1 : 0;
    }

    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return 2;
    korvale::win::UniqueHandle reader(read_end);
    korvale::win::UniqueHandle writer(write_end);

    wchar_t self[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
    const std::vector<std::string> child_args{"child",
                                              std::to_string(reinterpret_cast<std::uintptr_t>(write_end))};
    auto child = korvale::win::start_process(self, child_args);
    if (!child) {
        std::printf("{\"error\": \"could not start the child\"}\n");
        return 2;
    }
    const auto code = korvale::win::wait_for_exit(*child);
    writer.reset();
    DWORD available = 0;
    PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr);
    std::printf("{\"child_exit\": %lu, \"bytes_through_pipe\": %lu}\n", code ? *code : 99UL, available);
    return 0;
}
