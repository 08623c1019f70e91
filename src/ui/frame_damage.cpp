/*
 * Works out which part of the window changed between two ImGui frames and confines a draw to it.
 * record_frame() copies the draw data, since ImGui reuses its own lists for the next frame;
 * frame_damage() then walks the triangles of two records and joins the changed ones into one
 * rectangle. clip_to_region() writes that rectangle into live draw data, and renderer_scissor()
 * turns the result into the matching OpenGL box. A record must be taken before its draw data is
 * clipped, or the next comparison would see the narrowed rectangles.
 */
#include "ui/frame_damage.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace korvale::ui {
namespace {

// Compared as bytes, 0.0 and -0.0 count as different, which costs no more than a needless redraw.
bool same_bytes(const auto& a, const auto& b) {
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): only unpadded records; changed bytes mean a redraw
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

bool same_vec2(ImVec2 a, ImVec2 b) {
    return a.x == b.x && a.y == b.y;
}

// Draw commands are compared field by field: the struct has padding whose bytes mean nothing.
bool same_command(const ImDrawCmd& a, const ImDrawCmd& b) {
    return a.ClipRect.x == b.ClipRect.x && a.ClipRect.y == b.ClipRect.y && a.ClipRect.z == b.ClipRect.z &&
           a.ClipRect.w == b.ClipRect.w && a.TextureId == b.TextureId && a.VtxOffset == b.VtxOffset &&
           a.IdxOffset == b.IdxOffset && a.ElemCount == b.ElemCount && a.UserCallback == b.UserCallback &&
           a.UserCallbackData == b.UserCallbackData;
}

// Vertices are compared by count alone, because their contents decide the damaged region later.
// std::equal is given both ends, so lists with different numbers of commands are unequal instead
// of being read past the end.
bool same_shape(const FrameRecord::List& a, const FrameRecord::List& b) {
    return a.vertices.size() == b.vertices.size() && a.indices == b.indices &&
           std::equal(a.commands.begin(), a.commands.end(), b.commands.begin(), b.commands.end(),
                      same_command);
}

// Starts inside out, so the first point sets all four sides and empty() holds until then: adding
// (3, 5) makes left and right both 3.
struct Bounds {
    float left = std::numeric_limits<float>::max();
    float top = std::numeric_limits<float>::max();
    float right = std::numeric_limits<float>::lowest();
    float bottom = std::numeric_limits<float>::lowest();

    void add(ImVec2 p) {
        left = std::min(left, p.x);
        top = std::min(top, p.y);
        right = std::max(right, p.x);
        bottom = std::max(bottom, p.y);
    }
    bool empty() const { return left > right; }
};

}  // namespace

void record_frame(const ImDrawData& data, FrameRecord& out) {
    out.display_pos = data.DisplayPos;
    out.display_size = data.DisplaySize;
    out.framebuffer_scale = data.FramebufferScale;
    out.lists.resize(static_cast<std::size_t>(std::max(data.CmdListsCount, 0)));
    for (std::size_t i = 0; i < out.lists.size(); ++i) {
        const ImDrawList& list = *data.CmdLists[i];
        FrameRecord::List& copy = out.lists[i];
        copy.commands.assign(list.CmdBuffer.begin(), list.CmdBuffer.end());
        copy.vertices.assign(list.VtxBuffer.begin(), list.VtxBuffer.end());
        copy.indices.assign(list.IdxBuffer.begin(), list.IdxBuffer.end());
    }
}

FrameRecord record_frame(const ImDrawData& data) {
    FrameRecord record;
    record_frame(data, record);
    return record;
}

FrameDamage frame_damage(const FrameRecord& before, const FrameRecord& after) {
    const FrameDamage full{};
    if (!same_vec2(before.display_pos, after.display_pos) ||
        !same_vec2(before.display_size, after.display_size) ||
        !same_vec2(before.framebuffer_scale, after.framebuffer_scale) ||
        before.lists.size() != after.lists.size()) {
        return full;
    }
    Bounds changed;
    for (std::size_t l = 0; l < after.lists.size(); ++l) {
        const FrameRecord::List& old_list = before.lists[l];
        const FrameRecord::List& new_list = after.lists[l];
        if (!same_shape(old_list, new_list)) return full;
        for (const ImDrawCmd& cmd : new_list.commands) {
            // A callback draws what it likes; nothing tells where.
            if (cmd.UserCallback != nullptr) return full;
            const std::size_t first = cmd.IdxOffset;
            const std::size_t last = first + cmd.ElemCount;
            if (last > new_list.indices.size()) return full;
            // With IdxOffset 6 and ElemCount 6 the triangles start at indices 6 and 9.
            for (std::size_t t = first; t + 2 < last; t += 3) {
                const std::size_t v[3] = {cmd.VtxOffset + new_list.indices[t],
                                          cmd.VtxOffset + new_list.indices[t + 1],
                                          cmd.VtxOffset + new_list.indices[t + 2]};
                // same_shape() has already found both vertex counts equal, so this check covers
                // old_list as well.
                if (v[0] >= new_list.vertices.size() || v[1] >= new_list.vertices.size() ||
                    v[2] >= new_list.vertices.size()) {
                    return full;
                }
                bool moved = false;
                for (std::size_t k : v)
                    moved = moved || !same_bytes(old_list.vertices[k], new_list.vertices[k]);
                if (!moved) continue;
                // Both positions count, because the place a triangle left must be repainted too.
                // Moving from x 10-20 to 15-25 gives 10 to 25, or 9.5 to 25.5 once padded at a
                // scale of 2.
                for (std::size_t k : v) {
                    changed.add(old_list.vertices[k].pos);
                    changed.add(new_list.vertices[k].pos);
                }
            }
        }
    }
    if (changed.empty()) return {FrameDamage::Kind::none, {}};
    // A pixel of slack in framebuffer terms covers the rasteriser's rounding at the triangles' edges.
    const float pad_x = 1.0F / std::max(after.framebuffer_scale.x, 1e-3F);
    // The lower limit keeps a scale of zero from causing a division by zero.
    const float pad_y = 1.0F / std::max(after.framebuffer_scale.y, 1e-3F);
    return {FrameDamage::Kind::region,
            {changed.left - pad_x, changed.top - pad_y, changed.right + pad_x, changed.bottom + pad_y}};
}

std::optional<DamageRect> clip_to_region(ImDrawData& data, DamageRect region) {
    region.left = std::max(region.left, data.DisplayPos.x);
    region.top = std::max(region.top, data.DisplayPos.y);
    region.right = std::min(region.right, data.DisplayPos.x + data.DisplaySize.x);
    region.bottom = std::min(region.bottom, data.DisplayPos.y + data.DisplaySize.y);
    if (region.left >= region.right || region.top >= region.bottom) return std::nullopt;
    // All commands are checked before the first is changed, so a refusal leaves the data whole. A
    // clip rectangle from x 0 to 40 refuses a region from 10 to 50, since widening it would draw
    // what that command hides.
    for (int l = 0; l < data.CmdListsCount; ++l) {
        for (const ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer) {
            const ImVec4& c = cmd.ClipRect;
            if (c.x > region.left || c.y > region.top || c.z < region.right || c.w < region.bottom)
                return std::nullopt;
        }
    }
    for (int l = 0; l < data.CmdListsCount; ++l) {
        for (ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer)
            cmd.ClipRect = {region.left, region.top, region.right, region.bottom};
    }
    return region;
}

// OpenGL counts rows from the bottom, so y comes from the clip's lower edge. For a 400 by 300
// display at the origin and scale 2, the clip (10, 20, 50, 60) becomes x 20, y 600 - 120 = 480,
// width 80 and height 80.
ScissorBox renderer_scissor(const ImDrawData& data, const DamageRect& clip) {
    const int fb_height = static_cast<int>(data.DisplaySize.y * data.FramebufferScale.y);
    const ImVec2 off = data.DisplayPos;
    const ImVec2 scale = data.FramebufferScale;
    const ImVec2 clip_min((clip.left - off.x) * scale.x, (clip.top - off.y) * scale.y);
    const ImVec2 clip_max((clip.right - off.x) * scale.x, (clip.bottom - off.y) * scale.y);
    return {static_cast<int>(clip_min.x), static_cast<int>(static_cast<float>(fb_height) - clip_max.y),
            static_cast<int>(clip_max.x - clip_min.x), static_cast<int>(clip_max.y - clip_min.y)};
}

}  // namespace korvale::ui
