#pragma once
// The client's windows, given the service's icon and name.

#include <windows.h>

namespace korvale::brand {

// Follows the windows of the client process `pid`; runs on the detached thread spawn_client starts for it.
void start_branding_watcher(DWORD pid);

}  // namespace korvale::brand
