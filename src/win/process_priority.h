#pragma once
// Running this process behind whatever the player does.

#include "core/error.h"

namespace korvale::win {

// Lowers this process's CPU, I/O and memory priority for the rest of its run.
core::Result<void> enter_background_mode();

}  // namespace korvale::win
