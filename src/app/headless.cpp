/*
 * Answers yes on either condition, asking about Wine only when the variable check fails.
 */
#include "app/headless.h"

#include "win/environment.h"
#include "win/wine.h"

namespace korvale::app {

bool runs_headless() {
    return win::environment_exists(L"KORVALE_HEADLESS") || win::is_wine_on_macos();
}

}  // namespace korvale::app
