#include "core/forward_progress.h"

#include <gtest/gtest.h>

#include <optional>

namespace korvale::core {
namespace {

TEST(ForwardProgress, NeverMovesTheBarBack) {
    LauncherState state("Connecting", {});
    state.set_progress(0.5F);
    ForwardProgress progress(state);
    // The first value is taken as it is: the bar's absolute fractions may start below an earlier range.
    progress.show(0.1F);
    EXPECT_EQ(state.snapshot().progress, std::optional(0.1F));
    struct Step {
        float value;
        float shown;
    };
    const Step steps[] = {{0.4F, 0.4F},   {0.0F, 0.4F}, {0.2F, 0.4F}, {0.4F, 0.4F},
                          {0.45F, 0.45F}, {0.9F, 0.9F}, {0.7F, 0.9F}};
    for (const auto& step : steps) {
        progress.show(step.value);
        EXPECT_EQ(state.snapshot().progress, std::optional(step.shown)) << step.value;
    }
}

}  // namespace
}  // namespace korvale::core
