#include <cstdio>
#include <cstdlib>

#include "app/run_modes.h"
#include "win/process_command_line.h"

// The command line is split by the program itself, so argc/argv are not used. The process ends without
// static destructors: after the window closes, the pipeline worker may still be running and is cut off.
int main() {
    const int code = korvale::app::run_entry(korvale::win::process_arguments());
    std::fflush(nullptr);
    std::_Exit(code);
}
