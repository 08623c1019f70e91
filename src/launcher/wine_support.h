#pragma once
// Adjustments made before a client is started directly, when running under Wine.

namespace korvale::launcher {

// Prepares Wine for the client; does nothing on Windows. Never fails.
void adjust_wine_for_client();

}  // namespace korvale::launcher
