#pragma once
// The installer window's content, drawn every frame from a snapshot of the launcher state.

#include <imgui.h>

#include <chrono>
#include <memory>
#include <optional>

#include "core/launcher_state.h"

namespace korvale::ui {

// The window's application record.
struct InstallerApp {
    std::optional<ImTextureID> logo;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::shared_ptr<core::LauncherState> state;
    float shown_progress = 0.0F;
    bool window_styled = false;
};

// What a frame asks of the window.
struct FrameCommands {
    bool close = false;
    bool start_drag = false;
};

// Draws one frame into the current ImGui frame, whose display size is the window's in points, over a
// framebuffer already cleared to background_colour.
FrameCommands draw_progress_view(InstallerApp& app);

}  // namespace korvale::ui
