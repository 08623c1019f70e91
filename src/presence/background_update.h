#pragma once
// Once the watched client has exited: a newer version of its kind and year installed while nobody waits for it.

#include <string>

#include "presence/watcher.h"

namespace korvale::presence {

// Installs the service's newer version of the build whose client the watcher started, as a launch would, when
// nothing else of the install runs; at background priority, its records in this process's log. Whatever fails
// is logged and leaves what the next launch relies on: that launch installs as it would have.
void update_in_background(WatchMode mode, const std::string& client_path) noexcept;

}  // namespace korvale::presence
