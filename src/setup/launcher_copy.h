#pragma once
// The launcher copy in the install root, the one program the shell registration points to.

#include "core/error.h"

namespace korvale::setup {

// Makes sure the launcher copy exists and is current: a copy of the running executable, or in download mode
// (installer mode, or a running file whose name holds "studiolauncher") the service's launcher executable.
// Failures that keep an existing copy are logged; an error stops the pipeline.
core::Result<void> refresh_launcher_copy(bool installer_mode);

}  // namespace korvale::setup
