/*
 * Passes progress on to the launcher state only when it rises.
 */
#include "core/forward_progress.h"

namespace korvale::core {

void ForwardProgress::show(float value) {
    // The negated comparison also drops NaN.
    if (!(value > shown_)) return;
    shown_ = value;
    state_.set_progress(value);
}

}  // namespace korvale::core
