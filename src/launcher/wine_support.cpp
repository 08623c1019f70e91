#include "launcher/wine_support.h"

namespace korvale::launcher {

void adjust_wine_for_client() {
    // The X11 driver's pointer-grab override lands here.
}

}  // namespace korvale::launcher
