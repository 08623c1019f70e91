#include "ui/pixel_format.h"

#include <GL/gl.h>
#include <GL/wglext.h>

#include <optional>

namespace korvale::ui {
namespace {

// Windows' own software renderer stops at OpenGL 1.1 and cannot answer for the driver.
bool driver_opengl_window_format(const PIXELFORMATDESCRIPTOR& f) {
    constexpr DWORD needed = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
    const bool generic = (f.dwFlags & PFD_GENERIC_FORMAT) != 0 && (f.dwFlags & PFD_GENERIC_ACCELERATED) == 0;
    return (f.dwFlags & needed) == needed && f.iPixelType == PFD_TYPE_RGBA && !generic;
}

// The first format any driver context can be made in: the probe only needs one to ask its questions, and
// ChoosePixelFormat would weigh every format the driver has.
int any_opengl_format(HDC dc) {
    PIXELFORMATDESCRIPTOR f{};
    const int count = DescribePixelFormat(dc, 1, sizeof(f), &f);
    for (int i = 1; i <= count; ++i) {
        if (DescribePixelFormat(dc, i, sizeof(f), &f) != 0 && driver_opengl_window_format(f)) return i;
    }
    return 0;
}

// A hidden window with a context current on it, for as long as the driver is asked about formats.
class ProbeContext {
public:
    // A hidden child of the window being made, so the window system gets no top-level window to manage,
    // and of a class of its own: with the manifest's common controls, a predefined class would load
    // comctl32 and its theming first.
    explicit ProbeContext(HWND parent) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.style = CS_OWNDC;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = probe_class;
        if (RegisterClassExW(&wc) == 0) return;
        registered_ = true;
        hwnd_ = CreateWindowExW(0, probe_class, L"", WS_CHILD, 0, 0, 1, 1, parent, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
        if (hwnd_ == nullptr) return;
        dc_ = GetDC(hwnd_);
        if (dc_ == nullptr) return;
        const int format = any_opengl_format(dc_);
        PIXELFORMATDESCRIPTOR described{};
        if (format == 0 || DescribePixelFormat(dc_, format, sizeof(described), &described) == 0 ||
            !SetPixelFormat(dc_, format, &described)) {
            return;
        }
        gl_ = wglCreateContext(dc_);
        if (gl_ != nullptr) current_ = wglMakeCurrent(dc_, gl_) != FALSE;
    }
    ProbeContext(const ProbeContext&) = delete;
    ProbeContext& operator=(const ProbeContext&) = delete;
    ~ProbeContext() {
        if (current_) wglMakeCurrent(nullptr, nullptr);
        if (gl_ != nullptr) wglDeleteContext(gl_);
        if (dc_ != nullptr) ReleaseDC(hwnd_, dc_);
        if (hwnd_ != nullptr) DestroyWindow(hwnd_);
        if (registered_) UnregisterClassW(probe_class, GetModuleHandleW(nullptr));
    }

    bool current() const { return current_; }
    HDC dc() const { return dc_; }

private:
    static constexpr wchar_t probe_class[] = L"KorvalePixelFormatProbe";
    bool registered_ = false;
    HWND hwnd_ = nullptr;
    HDC dc_ = nullptr;
    HGLRC gl_ = nullptr;
    bool current_ = false;
};

}  // namespace

PIXELFORMATDESCRIPTOR window_pixel_format() {
    PIXELFORMATDESCRIPTOR format{};
    format.nSize = sizeof(format);
    format.nVersion = 1;
    format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    format.iPixelType = PFD_TYPE_RGBA;
    format.cColorBits = 32;
    format.cAlphaBits = 8;
    format.iLayerType = PFD_MAIN_PLANE;
    return format;
}

std::optional<int> find_swap_copy_format(HWND parent, const PIXELFORMATDESCRIPTOR& wanted) {
    const ProbeContext probe(parent);
    if (!probe.current()) return std::nullopt;
    const auto choose = reinterpret_cast<PFNWGLCHOOSEPIXELFORMATARBPROC>(
        reinterpret_cast<void*>(wglGetProcAddress("wglChoosePixelFormatARB")));
    if (choose == nullptr) return std::nullopt;
    const int attributes[] = {WGL_DRAW_TO_WINDOW_ARB,
                              TRUE,
                              WGL_SUPPORT_OPENGL_ARB,
                              TRUE,
                              WGL_DOUBLE_BUFFER_ARB,
                              TRUE,
                              WGL_PIXEL_TYPE_ARB,
                              WGL_TYPE_RGBA_ARB,
                              WGL_ACCELERATION_ARB,
                              WGL_FULL_ACCELERATION_ARB,
                              WGL_COLOR_BITS_ARB,
                              wanted.cColorBits,
                              WGL_ALPHA_BITS_ARB,
                              wanted.cAlphaBits,
                              WGL_SWAP_METHOD_ARB,
                              WGL_SWAP_COPY_ARB,
                              0};
    int format = 0;
    UINT count = 0;
    if (!choose(probe.dc(), attributes, nullptr, 1, &format, &count) || count == 0 || format == 0)
        return std::nullopt;
    return format;
}

}  // namespace korvale::ui
