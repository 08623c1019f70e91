#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "app/run_modes.h"
#include "core/log.h"
#include "win/process_command_line.h"

namespace {

// A folder that the player can write to (their downloads, the working folder, PATH) must never supply a
// DLL: from here on every DLL this process loads, delay-loaded or loaded by a library, comes from
// System32. A TLS callback of the image runs before the C runtime starts, before any static initialiser
// and before the first delay-loaded call, in every process this executable becomes.
void NTAPI restrict_dll_search(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_PROCESS_ATTACH) SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

// The loader calls the callbacks listed between the C runtime's .CRT$XLA and .CRT$XLZ in name order;
// .CRT$XLB comes before the runtime's own (.CRT$XLC).
extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK korvale_restrict_dll_search =
    restrict_dll_search;

// The command line is split by the program itself, so argc/argv are not used. The process ends without
// static destructors: after the window closes, the pipeline worker may still be running and is cut off. It
// ends without the DLLs' detach code too, which would run beside threads being cut off: under Wine that code
// and the host libraries' teardown after it run within the second that Wine's server gives an ending process
// before it kills it, which a loaded machine overran (the exit code then lost to the kill).
int main() {
    const int code = korvale::app::run_entry(korvale::win::process_arguments());
    korvale::log::flush();
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    std::_Exit(code);
}
