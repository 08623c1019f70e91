/*
 * Ties an icon handle's life to an object that can be moved but not copied, and declares the
 * function that fills one from an image.
 */
#pragma once
// A window icon made from RGBA pixels, with one owner.

#include <windows.h>

#include <utility>

#include "core/error.h"
#include "ui/embedded_image.h"

namespace korvale::ui {

class WindowIcon {
public:
    WindowIcon() = default;
    explicit WindowIcon(HICON icon) : icon_(icon) {}
    WindowIcon(WindowIcon&& other) noexcept : icon_(std::exchange(other.icon_, nullptr)) {}
    WindowIcon& operator=(WindowIcon&& other) noexcept {
        // Without this check, moving an icon onto itself would destroy the handle it should keep.
        if (this != &other) {
            reset();
            icon_ = std::exchange(other.icon_, nullptr);
        }
        return *this;
    }
    WindowIcon(const WindowIcon&) = delete;
    WindowIcon& operator=(const WindowIcon&) = delete;
    ~WindowIcon() { reset(); }

    HICON get() const { return icon_; }
    // Clears the member as it destroys the icon, so a repeated call, or the destructor afterwards,
    // finds null and does nothing.
    void reset() {
        if (icon_ != nullptr) DestroyIcon(std::exchange(icon_, nullptr));
    }

private:
    HICON icon_ = nullptr;
};

core::Result<WindowIcon> make_window_icon(const RgbaImage& image);

}  // namespace korvale::ui
