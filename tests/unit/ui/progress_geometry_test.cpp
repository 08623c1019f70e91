#include "ui/progress_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>

namespace korvale::ui {
namespace {

using core::LaunchPhase;
using core::phase_name;

}  // namespace

void PrintTo(const Segment& s, std::ostream* os) {
    *os << "(" << s.start << ", " << s.end << ")";
}
void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.left << ", " << r.top << ")-(" << r.right << ", " << r.bottom << ")";
}
void PrintTo(const Rgb& c, std::ostream* os) {
    *os << "rgb(" << +c.r << ", " << +c.g << ", " << +c.b << ")";
}

namespace {

struct SegmentCase {
    bool has_progress;
    LaunchPhase phase;
    float shown;
    double seconds;
    Segment expected;
};

void PrintTo(const SegmentCase& c, std::ostream* os) {
    *os << phase_name(c.phase) << (c.has_progress ? " with progress, shown " : " without progress, shown ")
        << c.shown << ", at " << c.seconds << " s";
}

class ProgressSegmentTest : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(ProgressSegmentTest, FollowsPhaseProgressAndTime) {
    const SegmentCase& c = GetParam();
    EXPECT_EQ(progress_segment(c.has_progress, c.phase, c.shown, c.seconds), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Determinate, ProgressSegmentTest,
                         ::testing::Values(SegmentCase{true, LaunchPhase::Installing, 0.0F, 3.0, {0, 0}},
                                           SegmentCase{true, LaunchPhase::Installing, 0.5F, 3.0, {0, 229}},
                                           SegmentCase{true, LaunchPhase::Installing, 0.4999F, 0.0, {0, 229}},
                                           SegmentCase{true, LaunchPhase::Installing, 0.001F, 0.0, {0, 0}},
                                           SegmentCase{true, LaunchPhase::Installing, 0.0011F, 0.0, {0, 1}},
                                           SegmentCase{true, LaunchPhase::Installing, 1.5F, 0.0, {0, 458}},
                                           SegmentCase{true, LaunchPhase::Installing, -0.2F, 0.0, {0, 0}},
                                           SegmentCase{true, LaunchPhase::Pending, 0.25F, 1.0, {0, 115}},
                                           SegmentCase{true, LaunchPhase::Launched, 1.0F, 1.0, {0, 458}},
                                           SegmentCase{true, LaunchPhase::Ready, 1.0F, 7.7, {0, 458}}));

// The sweep: end = floor((t * 230) mod 585), start = end - 127, whatever the shown progress.
INSTANTIATE_TEST_SUITE_P(Sweep, ProgressSegmentTest,
                         ::testing::Values(SegmentCase{false, LaunchPhase::Pending, 0.0F, 0.0, {-127, 0}},
                                           SegmentCase{false, LaunchPhase::Pending, 0.0F, 0.1, {-104, 23}},
                                           SegmentCase{false, LaunchPhase::Pending, 0.0F, 0.5, {-12, 115}},
                                           SegmentCase{false, LaunchPhase::Pending, 0.0F, 1.0, {103, 230}},
                                           SegmentCase{false, LaunchPhase::Pending, 0.0F, 2.0, {333, 460}},
                                           SegmentCase{false, LaunchPhase::Pending, 0.0F, 2.5, {448, 575}},
                                           SegmentCase{false, LaunchPhase::Pending, 0.0F, 2.54, {457, 584}},
                                           SegmentCase{false, LaunchPhase::Pending, 0.0F, 3.0, {-22, 105}},
                                           SegmentCase{false, LaunchPhase::Pending, 0.0F, 100.0, {58, 185}},
                                           SegmentCase{false, LaunchPhase::Installing, 0.6F, 1.0, {103, 230}},
                                           SegmentCase{true, LaunchPhase::Starting, 0.97F, 1.0, {103, 230}},
                                           SegmentCase{true, LaunchPhase::Starting, 1.0F, 2.0, {333, 460}}));

TEST(ProgressSweepTest, BlockMovesRightAt230PointsPerSecondAndStartsOverAfter585) {
    const Rect window{0, 0, 520, 320};
    Segment previous = progress_segment(false, LaunchPhase::Pending, 0.0F, 0.0);
    int wraps = 0;
    for (int frame = 1; frame < 600; ++frame) {
        const double t = frame * 0.016;
        const Segment s = progress_segment(false, LaunchPhase::Pending, 0.0F, t);
        EXPECT_EQ(s.end - s.start, 127.0F);
        EXPECT_GE(s.end, 0.0F);
        EXPECT_LT(s.end, 585.0F);
        // 16 ms at 230 points per second is 3.68 points: 3 or 4 after flooring, or a wrap of 585 less that.
        const float step = s.end - previous.end;
        if (step < 0) {
            ++wraps;
            EXPECT_TRUE(step == 3.0F - 585.0F || step == 4.0F - 585.0F) << t;
        } else {
            EXPECT_TRUE(step == 3.0F || step == 4.0F) << t;
        }
        previous = s;
        const auto fill = bar_fill(window, s);
        const float visible = std::min(s.end, 458.0F) - std::max(s.start, 0.0F);
        ASSERT_EQ(fill.has_value(), visible > 0) << t;
        if (!fill) continue;
        EXPECT_EQ(fill->body.right - fill->body.left, visible);
        EXPECT_GE(fill->body.left, 31.0F);
        EXPECT_LE(fill->body.right, 489.0F);
        if (s.start >= 0 && s.end <= 458) {
            EXPECT_EQ(visible, 127.0F) << t;
        }
    }
    // 9.584 s at 585 / 230 s a cycle.
    EXPECT_EQ(wraps, 3);
}

struct SmoothingCase {
    float shown;
    std::optional<float> value;
    float expected;
};

void PrintTo(const SmoothingCase& c, std::ostream* os) {
    *os << "shown " << c.shown << ", value ";
    if (c.value) {
        *os << *c.value;
    } else {
        *os << "absent";
    }
}

class ProgressSmoothingTest : public ::testing::TestWithParam<SmoothingCase> {};

TEST_P(ProgressSmoothingTest, OneFrame) {
    const SmoothingCase& c = GetParam();
    EXPECT_FLOAT_EQ(smooth_progress(c.shown, c.value), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ProgressSmoothingTest,
    ::testing::Values(SmoothingCase{0.0F, 1.0F, 0.16F}, SmoothingCase{0.5F, 1.0F, 0.58F},
                      SmoothingCase{0.2F, 0.7F, 0.28F},
                      // The gap after the step is 0.84 * 0.0025 = 0.0021: not yet snapped.
                      SmoothingCase{0.6975F, 0.7F, 0.6979F},
                      // The gap after the step is 0.84 * 0.002 = 0.00168: snapped.
                      SmoothingCase{0.998F, 1.0F, 1.0F}, SmoothingCase{0.97F, 0.4F, 0.97F},
                      SmoothingCase{0.5F, 0.5F, 0.5F}, SmoothingCase{0.3F, std::nullopt, 0.3F},
                      SmoothingCase{0.0F, 0.0F, 0.0F}));

TEST(ProgressSmoothingRunTest, ZeroToOneTakesManyFramesNeverBackwardsAndSnapsAtTheEnd) {
    float shown = 0.0F;
    int frames = 0;
    while (shown != 1.0F && frames < 1000) {
        const float next = smooth_progress(shown, 1.0F);
        ASSERT_GT(next, shown);
        ASSERT_LE(next, 1.0F);
        if (next != 1.0F) {
            EXPECT_GE(1.0F - next, 0.002F) << "a gap under 0.002 must snap";
        }
        shown = next;
        ++frames;
    }
    // 0.84^35 is about 0.00224 and 0.84^36 about 0.00188, so the 36th frame snaps.
    EXPECT_EQ(frames, 36);
    EXPECT_EQ(smooth_progress(shown, 0.4F), 1.0F);
}

TEST(ProgressSmoothingRunTest, LaterSmallerValueLeavesTheBarWhereItIs) {
    float shown = 0.0F;
    for (int i = 0; i < 200; ++i) shown = smooth_progress(shown, 0.97F);
    ASSERT_EQ(shown, 0.97F);
    for (int i = 0; i < 50; ++i) shown = smooth_progress(shown, 0.4F);
    EXPECT_EQ(shown, 0.97F);
    EXPECT_EQ(progress_segment(true, LaunchPhase::Installing, shown, 0.0), (Segment{0, 444}));
}

struct ShadingCase {
    double factor;
    Rgb expected;
};

void PrintTo(const ShadingCase& c, std::ostream* os) {
    *os << "factor " << c.factor;
}

class ProgressShadingTest : public ::testing::TestWithParam<ShadingCase> {};

TEST_P(ProgressShadingTest, LightensTheFill) {
    EXPECT_EQ(shading_colour(GetParam().factor), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ProgressShadingTest,
    ::testing::Values(ShadingCase{0.025, {225, 61, 67}}, ShadingCase{0.088, {227, 74, 79}},
                      ShadingCase{0.142, {228, 84, 89}}, ShadingCase{0.167, {229, 89, 94}},
                      ShadingCase{0.19, {230, 94, 99}}, ShadingCase{0.0, {224, 56, 62}},
                      ShadingCase{1.0, {255, 255, 255}}, ShadingCase{2.0, {255, 255, 255}}));

TEST(ProgressShadingFactorsTest, GiveTheFiveLineColoursInOrder) {
    const Rgb expected[] = {{225, 61, 67}, {227, 74, 79}, {228, 84, 89}, {229, 89, 94}, {230, 94, 99}};
    for (std::size_t i = 0; i < shading_factors.size(); ++i)
        EXPECT_EQ(shading_colour(shading_factors[i]), expected[i]);
}

struct LayoutCase {
    Rect window;
    Rect logo;
    float text_top;
    BarLayout bar;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    PrintTo(c.window, os);
}

class ProgressLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ProgressLayoutTest, PlacesRelativeToTheWindow) {
    const LayoutCase& c = GetParam();
    EXPECT_EQ(logo_rect(c.window), c.logo);
    EXPECT_EQ(text_top(c.window), c.text_top);
    const BarLayout bar = bar_layout(c.window);
    EXPECT_EQ(bar.frame, c.bar.frame);
    EXPECT_EQ(bar.edge, c.bar.edge);
    EXPECT_EQ(bar.trough, c.bar.trough);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ProgressLayoutTest,
    ::testing::Values(LayoutCase{{0, 0, 520, 320},
                                 {215, 70, 305, 160},
                                 201,
                                 {{30, 242, 490, 262}, {31, 261, 489, 262}, {31, 243, 489, 261}}},
                      LayoutCase{{100, 50, 620, 370},
                                 {315, 120, 405, 210},
                                 251,
                                 {{130, 292, 590, 312}, {131, 311, 589, 312}, {131, 293, 589, 311}}}));

struct FillCase {
    Segment segment;
    std::optional<Rect> body;
};

void PrintTo(const FillCase& c, std::ostream* os) {
    PrintTo(c.segment, os);
}

class ProgressBarFillTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(ProgressBarFillTest, ClipsTheSegmentToTheTrack) {
    const FillCase& c = GetParam();
    const Rect window{0, 0, 520, 320};
    const auto fill = bar_fill(window, c.segment);
    ASSERT_EQ(fill.has_value(), c.body.has_value());
    if (!fill) return;
    EXPECT_EQ(fill->body, *c.body);
    for (std::size_t i = 0; i < fill->shading.size(); ++i) {
        const float y = 256.0F + static_cast<float>(i);
        EXPECT_EQ(fill->shading[i], (Rect{c.body->left, y, c.body->right, y + 1.0F})) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Segments, ProgressBarFillTest,
                         ::testing::Values(FillCase{{0, 0}, std::nullopt}, FillCase{{-127, 0}, std::nullopt},
                                           FillCase{{458, 585}, std::nullopt},
                                           FillCase{{0, 458}, Rect{31, 243, 489, 256}},
                                           FillCase{{0, 229}, Rect{31, 243, 260, 256}},
                                           FillCase{{-22, 105}, Rect{31, 243, 136, 256}},
                                           FillCase{{448, 575}, Rect{479, 243, 489, 256}},
                                           FillCase{{0, 1}, Rect{31, 243, 32, 256}}));

}  // namespace
}  // namespace korvale::ui
