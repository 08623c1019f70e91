/*
 * Builds one frame of the window from a single snapshot and reports back whether to close or start
 * a drag. The snapshot's progress is eased into app.shown_progress, which becomes a segment of the
 * bar, and the helpers then place text and rectangles using the geometry functions. A finished
 * launch ends the frame before any drawing; a failed one shows its error in place of status and
 * bar. The calls need a current ImGui frame, and app.state must be set.
 */
#include "ui/progress_view.h"

#include <cfloat>
#include <string_view>

#include "ui/progress_geometry.h"

namespace korvale::ui {
namespace {

ImU32 colour(Rgb c) {
    return IM_COL32(c.r, c.g, c.b, 255);
}

// Empty or inverted rectangles are dropped, which lets draw_bar pass strips that may have no width
// or height.
void fill(ImDrawList& draw, const Rect& r, Rgb c) {
    if (r.left < r.right && r.top < r.bottom)
        draw.AddRectFilled({r.left, r.top}, {r.right, r.bottom}, colour(c));
}

// The bar's opaque pieces, each pixel drawn once: a software renderer pays for every overdrawn pixel.
void draw_bar(ImDrawList& draw, const Rect& window, const Segment& segment) {
    const BarLayout bar = bar_layout(window);
    // Trough and edge line stack into one block inside the frame; only the frame's ring around it shows.
    const Rect inner{bar.trough.left, bar.trough.top, bar.trough.right, bar.edge.bottom};
    const Rect& outer = bar.frame;
    fill(draw, {outer.left, outer.top, outer.right, inner.top}, bar_frame_colour);
    // The edge line ends at the same height as the frame, 262 points down, so with the present
    // layout this strip is empty and fill skips it.
    fill(draw, {outer.left, inner.bottom, outer.right, outer.bottom}, bar_frame_colour);
    fill(draw, {outer.left, inner.top, inner.left, inner.bottom}, bar_frame_colour);
    fill(draw, {inner.right, inner.top, outer.right, inner.bottom}, bar_frame_colour);
    fill(draw, bar.edge, bar_edge_colour);

    const auto filled = bar_fill(window, segment);
    // No fill comes back at zero progress, or while the sweep is still outside the track; the
    // trough is then drawn whole.
    if (!filled) {
        fill(draw, bar.trough, bar_trough_colour);
        return;
    }
    // The fill and its shading span the trough's height, so the trough shows only beside them.
    fill(draw, {bar.trough.left, bar.trough.top, filled->body.left, bar.trough.bottom}, bar_trough_colour);
    fill(draw, {filled->body.right, bar.trough.top, bar.trough.right, bar.trough.bottom}, bar_trough_colour);
    fill(draw, filled->body, bar_fill_colour);
    for (std::size_t i = 0; i < filled->shading.size(); ++i) {
        fill(draw, filled->shading[i], shading_colour(shading_factors[i]));
    }
}

ImVec2 text_size(std::string_view text) {
    return ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0.0F, text.data(),
                                           text.data() + text.size());
}

// Measures with the same font and size it draws with, or the line would sit off centre: a
// 100-point line around cx 260 starts at 210.
void draw_centred_line(ImDrawList& draw, std::string_view line, float cx, float top) {
    const float w = text_size(line).x;
    draw.AddText(ImGui::GetFont(), ImGui::GetFontSize(), {cx - w / 2.0F, top}, colour(text_colour),
                 line.data(), line.data() + line.size());
}

// Word-wrapped text with every line centred on cx.
void draw_wrapped_centred(ImDrawList& draw, std::string_view text, float cx, float top) {
    ImFont* font = ImGui::GetFont();
    // The wrap function takes a scale instead of a size, so the current size is divided by the
    // font's own; wrapping then agrees with the widths drawn.
    const float scale = ImGui::GetFontSize() / font->FontSize;
    const char* s = text.data();
    const char* const end = text.data() + text.size();
    float y = top;
    while (s < end) {
        const char* eol = font->CalcWordWrapPositionA(scale, s, end, failure_wrap_width);
        if (eol == s) ++eol;  // a character wider than the wrap width still gets a line
        draw_centred_line(draw, std::string_view(s, static_cast<std::size_t>(eol - s)), cx, y);
        y += ImGui::GetFontSize();
        // Blanks at the break are dropped, so the next line is centred on its words alone.
        s = eol;
        while (s < end && (*s == ' ' || *s == '\t')) ++s;
        // At most one newline is consumed per drawn line.
        if (s < end && *s == '\n') ++s;
    }
}

}  // namespace

FrameCommands draw_progress_view(InstallerApp& app) {
    FrameCommands commands;
    const core::LauncherSnapshot snapshot = app.state->snapshot();
    // Returning here is balanced, because no style has been pushed and no ImGui window begun yet.
    if (snapshot.finished) {
        commands.close = true;
        return commands;
    }

    // The easing advances once per call, so its speed follows the frame rate, unlike the sweep,
    // which follows the clock.
    app.shown_progress = smooth_progress(app.shown_progress, snapshot.progress);
    const std::chrono::duration<double> since_start = std::chrono::steady_clock::now() - app.started;
    const Segment segment = progress_segment(snapshot.progress.has_value(), snapshot.phase,
                                             app.shown_progress, since_start.count());

    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos({0.0F, 0.0F});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0F, 0.0F});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0F);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav;
    ImGui::Begin("installer", nullptr, flags);
    // Begin has already applied these styles to the window; the count must match the three pushes
    // above.
    ImGui::PopStyleVar(3);

    const ImVec2 origin = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    const Rect window{origin.x, origin.y, origin.x + size.x, origin.y + size.y};

    // One button over the whole window makes every point of it a handle: pressing it makes it
    // active, and moving the mouse past ImGui's drag threshold then asks for the drag.
    ImGui::InvisibleButton("winmove", size);
    commands.start_drag = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left);

    ImDrawList& draw = *ImGui::GetWindowDrawList();
    // The window is cleared to the background colour; filling it again would double the frame's pixel work.
    draw.PathRect({window.left + 0.5F, window.top + 0.5F}, {window.right - 0.5F, window.bottom - 0.5F});
    // A one-point stroke is centred on its path, so the half-point inset keeps it inside: the left
    // line covers 0 to 1 instead of being half cut off.
    draw.PathStroke(colour(outline_colour), ImDrawFlags_Closed, 1.0F);

    if (app.logo) {
        const Rect logo = logo_rect(window);
        draw.AddImage(*app.logo, {logo.left, logo.top}, {logo.right, logo.bottom});
    }

    const float cx = centre_x(window);
    // Both conditions are needed, since the error is dereferenced below; a failure without a text
    // falls back to the status line and bar.
    if (snapshot.phase == core::LaunchPhase::Failed && snapshot.error) {
        draw_wrapped_centred(draw, *snapshot.error, cx, text_top(window));
    } else {
        draw_centred_line(draw, snapshot.status, cx, text_top(window));
        draw_bar(draw, window, segment);
    }

    // ImGui requires End for every Begin, whatever Begin returned.
    ImGui::End();
    return commands;
}

}  // namespace korvale::ui
