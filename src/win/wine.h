#pragma once
// Questions about Wine, when the program runs under it.

namespace korvale::win {

// True when the loaded ntdll is Wine's (it exports "wine_get_version"), unless a test build is told to take
// the Windows path. Asks the system on every call.
bool is_wine();
// True when the loaded ntdll is Wine's, whatever a test build is told: for working around Wine's own faults,
// which a test of the Windows path meets all the same.
bool runs_on_wine();
// True when ntdll is Wine's and reports a macOS ("Darwin") host.
bool is_wine_on_macos();

}  // namespace korvale::win
