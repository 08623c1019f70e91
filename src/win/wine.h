#pragma once
// Questions about Wine, when the program runs under it.

namespace korvale::win {

// True when the loaded ntdll is Wine's (it exports "wine_get_version"). Asks the system on every call.
bool is_wine();
// True when ntdll is Wine's and reports a macOS ("Darwin") host.
bool is_wine_on_macos();

}  // namespace korvale::win
