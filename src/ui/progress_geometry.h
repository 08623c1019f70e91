#pragma once
// Where the progress view draws and how its bar moves: pure functions of the window rectangle, the
// launcher's phase and progress, and the time, all in logical points.

#include <array>
#include <cstdint>
#include <optional>

#include "core/launcher_state.h"

namespace korvale::ui {

inline constexpr float window_width = 520.0F;
inline constexpr float window_height = 320.0F;
inline constexpr float track_length = 458.0F;
inline constexpr float sweep_length = 127.0F;
inline constexpr double sweep_speed = 230.0;  // points per second
inline constexpr double sweep_cycle = 585.0;  // points travelled before the sweep starts over
inline constexpr float smoothing_rate = 0.16F;
inline constexpr float smoothing_snap = 0.002F;
inline constexpr float font_size = 15.0F;
inline constexpr float failure_wrap_width = 460.0F;

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb background_colour{42, 9, 13};
inline constexpr Rgb outline_colour{76, 20, 26};
inline constexpr Rgb text_colour{255, 255, 255};
inline constexpr Rgb bar_frame_colour{96, 28, 35};
inline constexpr Rgb bar_edge_colour{108, 34, 41};
inline constexpr Rgb bar_trough_colour{61, 16, 21};
inline constexpr Rgb bar_fill_colour{224, 56, 62};
inline constexpr std::array<double, 5> shading_factors{0.025, 0.088, 0.142, 0.167, 0.19};

// The fill colour lightened by a factor towards (255, 255, 255), rounded and limited to 0..255.
Rgb shading_colour(double factor);

struct Rect {
    float left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Start and end of the filled block along the track; only its part within 0..track_length shows.
struct Segment {
    float start = 0, end = 0;
    friend bool operator==(const Segment&, const Segment&) = default;
};

// One frame of smoothing: closes 16 % of the gap towards a larger value, never moves backwards.
float smooth_progress(float shown, std::optional<float> value);

// A determinate segment from the shown progress, or the sweep at the given seconds since the start.
Segment progress_segment(bool has_progress, core::LaunchPhase phase, float shown, double seconds);

struct BarLayout {
    Rect frame, edge, trough;
};

struct BarFill {
    Rect body;
    std::array<Rect, 5> shading;  // one point high each, top to bottom
};

float centre_x(const Rect& window);
Rect logo_rect(const Rect& window);
float text_top(const Rect& window);
BarLayout bar_layout(const Rect& window);
// The filled part of the bar, or nothing when the segment lies outside the track.
std::optional<BarFill> bar_fill(const Rect& window, const Segment& segment);

}  // namespace korvale::ui
