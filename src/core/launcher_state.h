#pragma once
// The record shared by the pipeline worker and the window, behind one lock.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace korvale::core {

enum class LaunchPhase : std::uint8_t {
    Pending = 0,
    Installing = 1,
    Starting = 2,
    Launched = 3,
    Ready = 4,
    Failed = 5
};

// The phase's name, as logs and tests write it.
std::string_view phase_name(LaunchPhase phase);

// What the window reads each frame: a copy taken under the lock.
struct LauncherSnapshot {
    std::string status;
    std::optional<std::string> error;
    std::optional<float> progress;
    bool finished = false;
    LaunchPhase phase = LaunchPhase::Pending;
};

// The launch inputs, copied out by the pipeline once.
struct LaunchInputs {
    std::string client_year;
    std::optional<std::string> launch_uri;
    std::optional<std::string> open_path;
    bool studio = false;
    bool installer = false;
};

class LauncherState {
public:
    LauncherState(std::string status, LaunchInputs inputs);

    // Replaces phase and status; a given progress replaces the old one, clamped to 0..1.
    void set_status(LaunchPhase phase, std::string text, std::optional<float> progress);
    // An installing step's text: phase Installing, progress unchanged.
    void set_status_text(std::string text);
    // Progress clamped to 0..1; phase and status unchanged.
    void set_progress(float value);
    void mark_finished();
    // Phase Failed, with the text as both status and error.
    void record_failure(std::string text);

    LaunchInputs inputs() const;
    LauncherSnapshot snapshot() const;

private:
    mutable std::mutex mutex_;
    std::string status_;
    LaunchInputs inputs_;
    std::optional<std::string> error_;
    std::optional<float> progress_;
    bool finished_ = false;
    LaunchPhase phase_ = LaunchPhase::Pending;
};

}  // namespace korvale::core
