#pragma once
// PNG images built into the executable as RCDATA resources, decoded to RGBA.

#include <string>
#include <vector>

#include "core/error.h"

namespace korvale::ui {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;  // rows top to bottom, 4 bytes per pixel
};

// Decodes the RCDATA resource with this identifier; the error is the decoder's (or the loader's) message.
core::Result<RgbaImage> decode_embedded_png(int resource_id);

}  // namespace korvale::ui
