/*
 * Turns progress or elapsed time into a filled stretch of the bar, and the window rectangle into
 * places for logo, text and bar. A frame's value goes through smooth_progress, then
 * progress_segment, then bar_fill, which clips it to the track. No state is kept here, so the
 * caller must carry the shown progress from frame to frame.
 */
#include "ui/progress_geometry.h"

#include <algorithm>
#include <cmath>

namespace korvale::ui {
namespace {

std::uint8_t channel(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
}

}  // namespace

Rgb shading_colour(double factor) {
    return {channel(224 + 31 * factor), channel(56 + 199 * factor), channel(62 + 193 * factor)};
}

// With 0 shown and 0.5 reported, one call gives 0.08. Closing a share of the gap would only creep
// towards the value, so the last stretch below smoothing_snap is jumped.
float smooth_progress(float shown, std::optional<float> value) {
    if (!value || *value <= shown) return shown;
    const float next = shown + (*value - shown) * smoothing_rate;
    return std::abs(*value - next) < smoothing_snap ? *value : next;
}

Segment progress_segment(bool has_progress, core::LaunchPhase phase, float shown, double seconds) {
    if (has_progress && phase != core::LaunchPhase::Starting) {
        return {0.0F, std::round(std::clamp(shown, 0.0F, 1.0F) * track_length)};
    }
    // The cycle is track plus sweep, 458 + 127 = 585, so the block has left the right end before
    // it restarts off the left. At one second it spans 103 to 230.
    const auto end = static_cast<float>(std::floor(std::fmod(seconds * sweep_speed, sweep_cycle)));
    return {end - sweep_length, end};
}

float centre_x(const Rect& window) {
    return (window.left + window.right) / 2.0F;
}

Rect logo_rect(const Rect& window) {
    const float cx = centre_x(window);
    return {cx - 45.0F, window.top + 70.0F, cx + 45.0F, window.top + 160.0F};
}

float text_top(const Rect& window) {
    return window.top + 201.0F;
}

BarLayout bar_layout(const Rect& window) {
    const float l = window.left;
    const float t = window.top;
    return {
        .frame = {l + 30.0F, t + 242.0F, l + 490.0F, t + 262.0F},
        .edge = {l + 31.0F, t + 261.0F, l + 489.0F, t + 262.0F},
        .trough = {l + 31.0F, t + 243.0F, l + 489.0F, t + 261.0F},
    };
}

std::optional<BarFill> bar_fill(const Rect& window, const Segment& segment) {
    const float x0 = window.left + 31.0F + std::max(segment.start, 0.0F);
    const float x1 = window.left + 31.0F + std::min(segment.end, track_length);
    if (!(x0 < x1)) return std::nullopt;
    BarFill fill{.body = {x0, window.top + 243.0F, x1, window.top + 256.0F}, .shading = {}};
    // Five one-point rows, from 256 to 261, continue the body down to the trough's bottom edge.
    for (std::size_t i = 0; i < fill.shading.size(); ++i) {
        const float y = window.top + 256.0F + static_cast<float>(i);
        fill.shading[i] = {x0, y, x1, y + 1.0F};
    }
    return fill;
}

}  // namespace korvale::ui
