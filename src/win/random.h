#pragma once
// Random bytes from the system's preferred generator.

#include <cstdint>
#include <span>

#include "core/error.h"

namespace korvale::win {

core::Result<void> fill_random(std::span<std::uint8_t> bytes);

}  // namespace korvale::win
