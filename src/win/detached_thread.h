#pragma once
// Threads that nobody waits for: each runs its work and ends on its own; the process may end before it does.

#include <functional>

#include "core/error.h"

namespace korvale::win {

// Runs `work` on a new thread of its own, which ends when `work` returns; nothing joins or stops it. An
// exception escaping `work` ends that thread quietly. Fails only when no thread can be had.
core::Result<void> start_detached_thread(std::move_only_function<void()> work);

}  // namespace korvale::win
