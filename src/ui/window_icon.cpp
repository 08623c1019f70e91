/*
 * Converts decoded RGBA pixels into a Windows icon by way of two temporary bitmaps, one for colour
 * with alpha and one for the mask. CreateIconIndirect copies both, so they are deleted on return
 * while the icon passes to the WindowIcon.
 */
#include "ui/window_icon.h"

#include <vector>

#include "win/system_error.h"

namespace korvale::ui {
namespace {

// Deletes its bitmap on every way out of make_window_icon, including the error returns, whose
// error value is built before the destructors run.
struct GdiObject {
    HGDIOBJ object = nullptr;
    ~GdiObject() {
        if (object != nullptr) DeleteObject(object);
    }
};

}  // namespace

core::Result<WindowIcon> make_window_icon(const RgbaImage& image) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(header);
    header.bV5Width = image.width;
    header.bV5Height = -image.height;  // top-down rows, as decoded
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;

    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    GdiObject colour{CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                      &bits, nullptr, 0)};
    ReleaseDC(nullptr, screen);
    if (colour.object == nullptr || bits == nullptr) return std::unexpected(win::last_error());

    // The masks above put blue in the lowest byte, so red and blue trade places: RGBA 10, 20, 30,
    // 255 is stored as 30, 20, 10, 255. The loop's bound comes from the pixel buffer, which must
    // therefore hold no more than width × height × 4 bytes.
    auto* out = static_cast<unsigned char*>(bits);
    const std::size_t pixels = image.pixels.size() / 4;
    for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned char* in = &image.pixels[i * 4];
        out[i * 4 + 0] = in[2];
        out[i * 4 + 1] = in[1];
        out[i * 4 + 2] = in[0];
        out[i * 4 + 3] = in[3];
    }
    // The alpha channel decides transparency; the mask only has to exist, all zero.
    const std::vector<unsigned char> mask_bits(
        static_cast<std::size_t>((image.width + 15) / 16 * 2 * image.height));
    // CreateBitmap expects rows padded to 16 bits, hence the rounding in the buffer's size: a
    // width of 17 takes 4 bytes a row.
    GdiObject mask{CreateBitmap(image.width, image.height, 1, 1, mask_bits.data())};
    if (mask.object == nullptr) return std::unexpected(win::last_error());

    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = static_cast<HBITMAP>(colour.object);
    info.hbmMask = static_cast<HBITMAP>(mask.object);
    HICON icon = CreateIconIndirect(&info);
    if (icon == nullptr) return std::unexpected(win::last_error());
    return WindowIcon(icon);
}

}  // namespace korvale::ui
