// Holds a named mutex (the first argument) until its standard input closes, for single-instance tests; with
// "--own" it owns it too, for tests of a lock.

#include <windows.h>

#include <cstdio>

#include "win/named_mutex.h"
#include "win/process_command_line.h"
#include "win/text.h"

int main() {
    const auto args = korvale::win::process_arguments();
    if (args.empty()) return 2;
    // "--own" after the name owns it as well, as a lock rather than a marker.
    const bool own = args.size() > 1 && args[1] == "--own";
    auto mutex = korvale::win::create_named_mutex(korvale::win::widen(args.front()));
    if (!mutex) return 2;
    if (own && WaitForSingleObject(mutex->handle.get(), 0) != WAIT_OBJECT_0) return 2;
    std::puts("holding");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
