#pragma once
// A progress bar that only moves forward: a download that starts over, or a bundle fetched once more after
// a failed unpack, holds the bar where it was until the new work passes that point.

#include "core/launcher_state.h"

namespace korvale::core {

class ForwardProgress {
public:
    explicit ForwardProgress(LauncherState& state) : state_(state) {}
    // Sets the state's progress to the value when it is beyond every value shown before through this.
    void show(float value);

private:
    LauncherState& state_;
    float shown_ = -1.0F;
};

}  // namespace korvale::core
