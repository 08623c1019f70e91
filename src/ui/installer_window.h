#pragma once
// The borderless installer window: logo, status line and progress bar while the launch pipeline works.

#include <memory>
#include <string_view>

#include "core/error.h"
#include "core/launcher_state.h"

namespace korvale::ui {

// Opens the window on the calling thread and runs it until it closes: when the pipeline has finished, or
// when the user closes it. An error means the window could not be created or its loop failed (anything thrown
// included).
core::Result<void> run_installer_window(std::string_view title,
                                        const std::shared_ptr<core::LauncherState>& state) noexcept;

}  // namespace korvale::ui
