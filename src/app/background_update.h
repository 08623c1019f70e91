#pragma once
// Once the watched client has exited: a newer version of its kind and year installed while nobody waits for it.

#include <string>

#include "presence/watcher.h"

namespace korvale::app {

// Installs the service's newer version of the build whose client the watcher started (once it has returned), as a launch would, when
// nothing else of the install runs; at background priority, its records in this process's log. Whatever fails
// is logged and leaves what the next launch relies on: that launch installs as it would have.
void update_in_background(presence::WatchMode mode, const std::string& client_path) noexcept;

}  // namespace korvale::app
