#include "app/run_modes.h"
#include "win/process_command_line.h"

// The command line is split by the program itself, so argc/argv are not used.
int main() { return korvale::app::run_entry(korvale::win::process_arguments()); }
