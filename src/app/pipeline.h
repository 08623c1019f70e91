#pragma once
// The launch pipeline: the one background job of a launch.

#include <memory>

#include "core/error.h"
#include "core/launcher_state.h"

namespace korvale::app {

// The process-wide "--launch" flag, written once before the worker starts.
void set_launch_flag(bool value);
bool launch_flag();

// Writes the shell keys of the links and the place-file type, and the installed apps entry, for the launcher
// copy; each failure is a warning.
void register_shell_integration();

// Runs every stage of a launch in order, reporting through the state.
core::Result<void> run_pipeline(core::LauncherState& state);

// The worker thread's body: the pipeline, then the failure handler on an error.
void run_pipeline_worker(const std::shared_ptr<core::LauncherState>& state);

}  // namespace korvale::app
