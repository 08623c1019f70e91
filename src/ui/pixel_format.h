#pragma once
// The window's OpenGL pixel format.

#include <windows.h>

#include <optional>

namespace korvale::ui {

// What the window asks for: double-buffered 32-bit RGBA drawn into a window, no depth or stencil.
PIXELFORMATDESCRIPTOR window_pixel_format();

// A driver format like the wanted one whose swap copies the back buffer to the window rather than leaving
// it undefined, so a frame may repaint only what changed; nothing when the driver has none or cannot be
// asked. Asking takes an OpenGL context of its own, on a hidden child of parent dropped before the call
// returns.
std::optional<int> find_swap_copy_format(HWND parent, const PIXELFORMATDESCRIPTOR& wanted);

}  // namespace korvale::ui
