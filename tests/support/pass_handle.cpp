// Starts a program with a real handle of this process, as the uninstall starts its finishing copy, while this
// process is no launcher copy of any install: "PROGRAM ARGS..." makes an inheritable handle of this process for
// waiting and querying, starts PROGRAM with ARGS (where "{handle}" becomes the handle's value) so that it
// inherits the handle, waits for it and ends with its exit code (2 when it cannot start).

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "win/handle.h"
#include "win/process.h"
#include "win/process_command_line.h"
#include "win/text.h"

int main() {
    const auto args = korvale::win::process_arguments();
    if (args.empty()) return 2;
    HANDLE raw = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &raw,
                         SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, TRUE, 0)) {
        return 2;
    }
    const korvale::win::UniqueHandle self(raw);
    const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(self.get()));
    std::vector<std::string> rest(args.begin() + 1, args.end());
    for (auto& arg : rest) {
        if (arg == "{handle}") arg = value;
    }
    korvale::win::ProcessOptions options;
    options.inherit = {self.get()};
    auto child = korvale::win::start_process(korvale::win::widen(args[0]), rest, options);
    if (!child) {
        std::fprintf(stderr, "pass_handle: cannot start %s: %s\n", args[0].c_str(), child.error().text().c_str());
        return 2;
    }
    const auto code = korvale::win::wait_for_exit(*child);
    return code ? static_cast<int>(*code) : 2;
}
