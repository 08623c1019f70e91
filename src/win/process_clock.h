#pragma once
// How long this process has existed, by the system's record of its creation.

#include <chrono>

namespace korvale::win {

// Time since the system created this process (its loader's work included); zero if that cannot be read.
std::chrono::milliseconds since_process_start();

}  // namespace korvale::win
