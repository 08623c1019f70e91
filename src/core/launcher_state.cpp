/*
 * Holds the progress of a launch for threads that write it and threads that read it. Writers
 * change the fields under one mutex, and readers get copies, so no reference to guarded data
 * leaves the class. Status changes are logged before the mutex is taken, which keeps a slow log
 * write from holding up a reader.
 */
#include "core/launcher_state.h"

#include <algorithm>

#include "core/log.h"

namespace korvale::core {
namespace {

// Status changes are few; progress changes are not, so only the former are logged.
void log_status(LaunchPhase phase, std::string_view text) {
    log::get(log::bootstrapper).debug("status {}: {}", phase_name(phase), text);
}

// NaN counts as 0 so that the bar never receives a value outside 0..1.
float clamp_progress(float value) {
    return value > 0.0F ? std::min(value, 1.0F) : 0.0F;
}

}  // namespace

// The text after the switch covers a value outside the enumerators, which a cast can produce.
std::string_view phase_name(LaunchPhase phase) {
    switch (phase) {
        case LaunchPhase::Pending:
            return "Pending";
        case LaunchPhase::Installing:
            return "Installing";
        case LaunchPhase::Starting:
            return "Starting";
        case LaunchPhase::Launched:
            return "Launched";
        case LaunchPhase::Ready:
            return "Ready";
        case LaunchPhase::Failed:
            return "Failed";
    }
    return "?";
}

LauncherState::LauncherState(std::string status, LaunchInputs inputs)
    : status_(std::move(status)), inputs_(std::move(inputs)) {}

// The text is logged first because it is moved from below. Without a progress value the old one
// stays.
void LauncherState::set_status(LaunchPhase phase, std::string text, std::optional<float> progress) {
    log_status(phase, text);
    const std::lock_guard lock(mutex_);
    phase_ = phase;
    status_ = std::move(text);
    if (progress) progress_ = clamp_progress(*progress);
}

void LauncherState::set_status_text(std::string text) {
    log_status(LaunchPhase::Installing, text);
    const std::lock_guard lock(mutex_);
    phase_ = LaunchPhase::Installing;
    status_ = std::move(text);
}

void LauncherState::set_progress(float value) {
    const std::lock_guard lock(mutex_);
    progress_ = clamp_progress(value);
}

// Leaves the phase alone, so a failed launch still reads as Failed once it is finished.
void LauncherState::mark_finished() {
    log::get(log::bootstrapper).debug("finished");
    const std::lock_guard lock(mutex_);
    finished_ = true;
}

// The status takes a copy before the text is moved into the error. No other method touches the
// error, so it outlasts later status changes.
void LauncherState::record_failure(std::string text) {
    log_status(LaunchPhase::Failed, text);
    const std::lock_guard lock(mutex_);
    phase_ = LaunchPhase::Failed;
    status_ = text;
    error_ = std::move(text);
}

LaunchInputs LauncherState::inputs() const {
    const std::lock_guard lock(mutex_);
    return inputs_;
}

// One lock covers all five fields, so they belong to the same moment. The braces follow the member
// order of LauncherSnapshot.
LauncherSnapshot LauncherState::snapshot() const {
    const std::lock_guard lock(mutex_);
    return {status_, error_, progress_, finished_, phase_};
}

}  // namespace korvale::core
