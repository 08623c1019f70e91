#pragma once
// Whether this process shows no launcher window.

namespace korvale::app {

// True when KORVALE_HEADLESS is set, and always under Wine on macOS: the work goes on without the window, and
// only a failure shows a box.
bool runs_headless();

}  // namespace korvale::app
