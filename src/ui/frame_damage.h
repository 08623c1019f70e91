#pragma once
// What changed between two frames of draw data, so a renderer that keeps the last frame's pixels repaints
// only that part. Pure data in and out: no window, no OpenGL.

#include <imgui.h>

#include <optional>
#include <vector>

namespace korvale::ui {

// A frame's draw data copied out of ImGui: everything that decides its pixels.
struct FrameRecord {
    struct List {
        std::vector<ImDrawCmd> commands;
        std::vector<ImDrawVert> vertices;
        std::vector<ImDrawIdx> indices;
    };
    ImVec2 display_pos{}, display_size{}, framebuffer_scale{};
    std::vector<List> lists;
};

FrameRecord record_frame(const ImDrawData& data);
// Reuses out's storage, since the window records a frame every 16 ms.
void record_frame(const ImDrawData& data, FrameRecord& out);

// In display coordinates (those of ImDrawVert::pos and ImDrawCmd::ClipRect).
struct DamageRect {
    float left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const DamageRect&, const DamageRect&) = default;
};

struct FrameDamage {
    enum class Kind { none, region, full };
    Kind kind = Kind::full;
    DamageRect region;  // with Kind::region: holds every pixel that may differ
    friend bool operator==(const FrameDamage&, const FrameDamage&) = default;
};

// Frames of the same shape (commands, indices, vertex counts, display) differ only where triangles moved or
// changed colour or texture coordinates: the bounds of those triangles, before and after, padded by a
// pixel. Any other change repaints everything.
FrameDamage frame_damage(const FrameRecord& before, const FrameRecord& after);

// Narrows every command's clip rectangle to the region (limited to the display), so a renderer draws
// nothing outside it. Returns the limited region, or nothing when a command's clip rectangle does not
// hold it all (the region would then be drawn only in part) and the data is left as it was.
std::optional<DamageRect> clip_to_region(ImDrawData& data, DamageRect region);

struct ScissorBox {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const ScissorBox&, const ScissorBox&) = default;
};

// The OpenGL scissor box the ImGui OpenGL 3 renderer sets for a clip rectangle, computed the same way, so
// clearing with it touches exactly the pixels a clipped draw repaints.
ScissorBox renderer_scissor(const ImDrawData& data, const DamageRect& clip);

}  // namespace korvale::ui
