#include "ui/frame_damage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/launcher_state.h"
#include "ui/progress_geometry.h"
#include "ui/progress_view.h"

namespace korvale::ui {
namespace {

using core::LaunchPhase;
using std::chrono::steady_clock;

// Frames of the real progress view, drawn into a headless ImGui context at one point per pixel.
class ViewFrames : public testing::Test {
protected:
    ViewFrames() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = {window_width, window_height};
        io.DeltaTime = 1.0F / 60.0F;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        app_.state = std::make_shared<core::LauncherState>("Connecting to Korvale ...", core::LaunchInputs{});
        app_.logo = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(7));
    }
    ~ViewFrames() override { ImGui::DestroyContext(); }

    // The view's frame at the given seconds since the window opened.
    FrameRecord frame(double seconds) {
        app_.started = steady_clock::now() - std::chrono::duration_cast<steady_clock::duration>(
                                                 std::chrono::duration<double>(seconds));
        ImGui::NewFrame();
        draw_progress_view(app_);
        ImGui::Render();
        return record_frame(*ImGui::GetDrawData());
    }

    InstallerApp app_;
};

bool inside(const DamageRect& region, const Rect& bounds) {
    return region.left >= bounds.left && region.top >= bounds.top && region.right <= bounds.right &&
           region.bottom <= bounds.bottom;
}

bool contains(const DamageRect& region, const Rect& r) {
    return inside({r.left, r.top, r.right, r.bottom}, {region.left, region.top, region.right, region.bottom});
}

// The bar's frame with the pixel of slack the damage carries.
Rect padded_bar() {
    const Rect f = bar_layout({0, 0, window_width, window_height}).frame;
    return {f.left - 1, f.top - 1, f.right + 1, f.bottom + 1};
}

TEST_F(ViewFrames, AMovingSweepDamagesOnlyTheBar) {
    // Sweep positions inside the track, at its left end (cut by the track) and at its right end.
    for (const double at : {1.0, 0.2, 2.2}) {
        const FrameRecord before = frame(at);
        const FrameRecord after = frame(at + 1.0 / 60.0);
        const FrameDamage damage = frame_damage(before, after);
        ASSERT_EQ(damage.kind, FrameDamage::Kind::region) << "at " << at << " s";
        EXPECT_TRUE(inside(damage.region, padded_bar())) << "at " << at << " s";
        // Both the block's old place, to be cleared, and its new one.
        for (const double t : {at, at + 1.0 / 60.0}) {
            const auto block = bar_fill({0, 0, window_width, window_height},
                                        progress_segment(false, LaunchPhase::Pending, 0.0F, t));
            ASSERT_TRUE(block.has_value());
            EXPECT_TRUE(contains(damage.region, block->body)) << "block at " << t << " s";
        }
    }
}

TEST_F(ViewFrames, GrowingProgressDamagesOnlyTheBar) {
    app_.state->set_status(LaunchPhase::Installing, "Installing Korvale ...", 0.6F);
    const FrameRecord first = frame(1.0);
    const FrameRecord second = frame(1.0);  // the smoothing moves the bar on each frame
    const FrameDamage damage = frame_damage(first, second);
    ASSERT_EQ(damage.kind, FrameDamage::Kind::region);
    EXPECT_TRUE(inside(damage.region, padded_bar()));
}

TEST_F(ViewFrames, AFrameLikeTheLastDamagesNothing) {
    app_.state->set_status(LaunchPhase::Ready, "Korvale is ready.", 1.0F);
    app_.shown_progress = 1.0F;
    const FrameRecord first = frame(1.0);
    EXPECT_EQ(frame_damage(first, frame(3.0)).kind, FrameDamage::Kind::none);
}

TEST_F(ViewFrames, NewTextOrALostBarRepaintsAll) {
    app_.state->set_status(LaunchPhase::Installing, "Installing Korvale ...", 0.5F);
    app_.shown_progress = 0.5F;
    const FrameRecord installing = frame(1.0);
    app_.state->set_status(LaunchPhase::Starting, "Starting Korvale ...", 0.97F);
    EXPECT_EQ(frame_damage(installing, frame(1.0)), FrameDamage{});
    const FrameRecord starting = frame(1.0);
    app_.state->set_status(LaunchPhase::Failed, "Launch failed: the client did not start", std::nullopt);
    EXPECT_EQ(frame_damage(starting, frame(1.0)), FrameDamage{});
}

TEST_F(ViewFrames, ADisplayOfAnotherSizeRepaintsAll) {
    const FrameRecord before = frame(1.0);
    FrameRecord after = before;
    after.framebuffer_scale = {2.0F, 2.0F};
    EXPECT_EQ(frame_damage(before, after), FrameDamage{});
    after = before;
    after.lists.clear();
    EXPECT_EQ(frame_damage(before, after), FrameDamage{});
}

TEST_F(ViewFrames, ClippingNarrowsEveryCommandToTheRegionWithinTheDisplay) {
    frame(1.0);
    ImDrawData& data = *ImGui::GetDrawData();
    const auto clipped = clip_to_region(data, {-5.0F, 240.0F, 600.0F, 263.0F});
    ASSERT_TRUE(clipped.has_value());
    EXPECT_EQ(*clipped, (DamageRect{0.0F, 240.0F, window_width, 263.0F}));
    for (int l = 0; l < data.CmdListsCount; ++l) {
        for (const ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer) {
            EXPECT_EQ(cmd.ClipRect.y, 240.0F);
            EXPECT_EQ(cmd.ClipRect.w, 263.0F);
        }
    }
}

TEST_F(ViewFrames, ARegionACommandCannotHoldLeavesTheDataAlone) {
    frame(1.0);
    ImDrawData& data = *ImGui::GetDrawData();
    ImDrawCmd& first = data.CmdLists[0]->CmdBuffer[0];
    first.ClipRect = {0.0F, 0.0F, 100.0F, 100.0F};
    EXPECT_FALSE(clip_to_region(data, {50.0F, 50.0F, 150.0F, 150.0F}).has_value());
    EXPECT_EQ(first.ClipRect.z, 100.0F);
    EXPECT_FALSE(clip_to_region(data, {600.0F, 0.0F, 700.0F, 10.0F}).has_value()) << "outside the display";
}

TEST(RendererScissor, FlipsToOpenGLsLowerLeftOriginAtEveryScale) {
    struct Case {
        float scale;
        DamageRect clip;
        ScissorBox expected;
    };
    const Case cases[] = {
        {1.0F, {30.0F, 242.0F, 490.0F, 262.0F}, {30, 58, 460, 20}},
        {1.5F, {30.0F, 242.0F, 490.0F, 262.0F}, {45, 87, 690, 30}},
        {2.0F, {0.0F, 0.0F, window_width, window_height}, {0, 0, 1040, 640}},
    };
    for (const Case& c : cases) {
        ImDrawData data;
        data.DisplayPos = {0.0F, 0.0F};
        data.DisplaySize = {window_width, window_height};
        data.FramebufferScale = {c.scale, c.scale};
        EXPECT_EQ(renderer_scissor(data, c.clip), c.expected) << "scale " << c.scale;
    }
}

}  // namespace
}  // namespace korvale::ui
