/*
 * Finds a PNG stored as an RCDATA resource of the running executable and has stb_image, compiled
 * here for PNG data in memory, expand it to four bytes per pixel.
 */
#include "ui/embedded_image.h"

#include <windows.h>

#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <memory>

#include "win/system_error.h"

namespace korvale::ui {

core::Result<RgbaImage> decode_embedded_png(int resource_id) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(resource_id), RT_RCDATA);
    if (found == nullptr) return std::unexpected(win::last_error());
    HGLOBAL loaded = LoadResource(nullptr, found);
    // LockResource gives a pointer into the loaded module, so there is nothing to free afterwards.
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr) return std::unexpected(win::last_error());
    const auto size = static_cast<int>(SizeofResource(nullptr, found));

    int width = 0;
    int height = 0;
    int channels = 0;
    const std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
        stbi_load_from_memory(static_cast<const stbi_uc*>(bytes), size, &width, &height, &channels, 4),
        &stbi_image_free);
    if (!pixels) return core::fail(stbi_failure_reason());
    // Counted at 4 bytes per pixel whatever the PNG's own channel count, since 4 was asked of the
    // decoder: 16 by 16 pixels give 1024.
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    return RgbaImage{width, height, std::vector<unsigned char>(pixels.get(), pixels.get() + count)};
}

}  // namespace korvale::ui
