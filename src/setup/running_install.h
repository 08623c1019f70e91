#pragma once
// What of the install runs now: the marks a launch and a watcher hold, and the programs started from the
// install root (the client, Studio, another launcher copy).

#include <filesystem>

#include "core/uninstall_refusal.h"

namespace korvale::setup {

// Each program found below the root is an info record; a list that cannot be had is a warning, and the check
// goes on without it.
core::RunningInstall what_runs(const std::filesystem::path& root);

}  // namespace korvale::setup
