#include "core/launcher_state.h"

#include <algorithm>

namespace korvale::core {
namespace {

// NaN counts as 0 so that the bar never receives a value outside 0..1.
float clamp_progress(float value) { return value > 0.0F ? std::min(value, 1.0F) : 0.0F; }

}  // namespace

LauncherState::LauncherState(std::string status, LaunchInputs inputs)
    : status_(std::move(status)), inputs_(std::move(inputs)) {}

void LauncherState::set_status(LaunchPhase phase, std::string text, std::optional<float> progress) {
    const std::lock_guard lock(mutex_);
    phase_ = phase;
    status_ = std::move(text);
    if (progress) progress_ = clamp_progress(*progress);
}

void LauncherState::set_status_text(std::string text) {
    const std::lock_guard lock(mutex_);
    phase_ = LaunchPhase::Installing;
    status_ = std::move(text);
}

void LauncherState::set_progress(float value) {
    const std::lock_guard lock(mutex_);
    progress_ = clamp_progress(value);
}

void LauncherState::mark_finished() {
    const std::lock_guard lock(mutex_);
    finished_ = true;
}

void LauncherState::record_failure(std::string text) {
    const std::lock_guard lock(mutex_);
    phase_ = LaunchPhase::Failed;
    status_ = text;
    error_ = std::move(text);
}

LaunchInputs LauncherState::inputs() const {
    const std::lock_guard lock(mutex_);
    return inputs_;
}

LauncherSnapshot LauncherState::snapshot() const {
    const std::lock_guard lock(mutex_);
    return {status_, error_, progress_, finished_, phase_};
}

}  // namespace korvale::core
