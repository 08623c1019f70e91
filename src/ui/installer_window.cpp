#include "ui/installer_window.h"

#include <GL/gl.h>
#include <dwmapi.h>
#include <windows.h>

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_win32.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "core/log.h"
#include "core/resource_ids.h"
#include "ui/embedded_image.h"
#include "ui/frame_damage.h"
#include "ui/pixel_format.h"
#include "ui/progress_geometry.h"
#include "ui/progress_view.h"
#include "ui/window_icon.h"
#include "win/handle.h"
#include "win/system_error.h"
#include "win/system_font.h"
#include "win/test_hooks.h"
#include "win/text.h"

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hwnd, UINT msg, WPARAM wparam,
                                                             LPARAM lparam);

namespace korvale::ui {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto frame_interval = std::chrono::milliseconds(16);
constexpr UINT_PTR move_loop_timer = 1;
constexpr wchar_t window_class[] = L"KorvaleInstallerWindow";

// MinGW's headers predate these values.
constexpr DWORD dwm_window_corner_preference = 33;
constexpr DWORD dwm_border_color = 34;
constexpr DWORD dwm_corner_do_not_round = 1;
constexpr DWORD dwm_colour_none = 0xFFFFFFFE;
constexpr DWORD create_waitable_timer_high_resolution = 0x2;
// Windows' gl.h stops at OpenGL 1.1.
constexpr GLint gl_clamp_to_edge = 0x812F;

// The results are ignored, so where Windows refuses an attribute the window keeps its default
// look. Returning TRUE lets the enumeration go on to the thread's next window.
BOOL CALLBACK style_top_level_window(HWND hwnd, LPARAM) {
    DwmSetWindowAttribute(hwnd, dwm_window_corner_preference, &dwm_corner_do_not_round, sizeof(DWORD));
    DwmSetWindowAttribute(hwnd, dwm_border_color, &dwm_colour_none, sizeof(DWORD));
    return TRUE;
}

// Through the font mapper, not a path: it finds Tahoma wherever Windows keeps it, and Wine's own or its
// substitute under Wine, where the Windows fonts folder is empty.
std::string read_tahoma() {
    // Starts as a failure so that the test hook and a failed lookup share one path. The empty
    // string returned there makes load_fonts() take ImGui's built-in font.
    core::Result<win::SystemFont> font = core::fail("refused by the test");
    if (!win::test_hooks::no_system_font()) font = win::system_font(L"Tahoma");
    if (!font) {
        log::get(log::ui).debug("window font: the built-in one ({})", font.error().text());
        return {};
    }
    log::get(log::ui).debug("window font: {} from the system, {} bytes", font->face, font->bytes.size());
    return std::move(font->bytes);
}

// A timer of finer resolution than the system tick where Windows offers one, so frames stay 16 ms apart.
win::UniqueHandle make_frame_timer() {
    HANDLE timer =
        CreateWaitableTimerExW(nullptr, nullptr, create_waitable_timer_high_resolution, TIMER_ALL_ACCESS);
    // Reached where the high-resolution flag is refused. If this fails too, wait_for_next_frame()
    // falls back to a timeout in whole milliseconds.
    if (timer == nullptr) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    return win::UniqueHandle(timer);
}

class InstallerWindow {
public:
    explicit InstallerWindow(std::shared_ptr<core::LauncherState> state) { app_.state = std::move(state); }
    // The window keeps this object's address in GWLP_USERDATA, so the object must stay in place
    // for as long as the window exists.
    InstallerWindow(const InstallerWindow&) = delete;
    InstallerWindow& operator=(const InstallerWindow&) = delete;
    ~InstallerWindow();

    core::Result<void> open(std::string_view title);
    core::Result<void> run();

private:
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(UINT msg, WPARAM wparam, LPARAM lparam);
    core::Result<void> create_gl_context();
    void load_fonts();
    void load_logo();
    core::Result<void> render_frame();
    void draw(ImDrawData& data, const FrameDamage& damage, GLsizei width, GLsizei height);
    void set_icon();
    void begin_native_drag();
    core::Result<void> wait_for_next_frame(Clock::time_point next);

    HINSTANCE instance_ = GetModuleHandleW(nullptr);
    WindowIcon icon_;
    bool class_registered_ = false;
    HWND hwnd_ = nullptr;
    HDC dc_ = nullptr;
    HGLRC gl_ = nullptr;
    bool imgui_ready_ = false;
    bool win32_backend_ready_ = false;
    bool gl_backend_ready_ = false;
    GLuint logo_texture_ = 0;
    win::UniqueHandle frame_timer_ = make_frame_timer();
    std::string tahoma_;  // the font atlas reads it again whenever it is rebuilt
    float dpi_scale_ = 1.0F;
    bool fonts_stale_ = false;
    bool close_requested_ = false;
    bool drag_requested_ = false;
    bool in_move_loop_ = false;
    bool first_frame_shown_ = false;  // and shown_frame_ holds what the window shows
    bool repaint_ = true;             // the window's pixels are stale whatever the next frame holds
    bool back_buffer_kept_ = false;   // a swap leaves the presented frame in the back buffer
    FrameRecord frame_;
    FrameRecord shown_frame_;
    std::optional<core::Error> loop_error_;
    InstallerApp app_;
};

// Undoes open() in reverse, skipping what it never reached. The renderer and the logo texture go
// first because deleting GL objects needs the context still current; the device context is
// released before its window, and the class can be unregistered only once the window is gone.
// icon_ is a member, so it is destroyed after this body and outlives the window that shows it.
InstallerWindow::~InstallerWindow() {
    if (gl_backend_ready_) ImGui_ImplOpenGL3_Shutdown();
    if (logo_texture_ != 0) glDeleteTextures(1, &logo_texture_);
    if (win32_backend_ready_) ImGui_ImplWin32_Shutdown();
    if (imgui_ready_) ImGui::DestroyContext();
    if (gl_ != nullptr) {
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(gl_);
    }
    if (dc_ != nullptr) ReleaseDC(hwnd_, dc_);
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    if (class_registered_) UnregisterClassW(window_class, instance_);
}

core::Result<void> InstallerWindow::open(std::string_view title) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // Gives the window a device context of its own, so the one taken in create_gl_context() can be
    // kept until the destructor.
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance_;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.lpszClassName = window_class;
    if (RegisterClassExW(&wc) == 0)
        return std::unexpected(win::last_error().context("registering the window class"));
    class_registered_ = true;

    HMONITOR monitor = MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(monitor, &info);
    dpi_scale_ = ImGui_ImplWin32_GetDpiScaleForMonitor(monitor);
    const int width = static_cast<int>(std::lround(window_width * dpi_scale_));
    const int height = static_cast<int>(std::lround(window_height * dpi_scale_));
    // Centres the window on the monitor: 600 pixels on one spanning 0 to 1920 start at 660.
    const int x = info.rcMonitor.left + (info.rcMonitor.right - info.rcMonitor.left - width) / 2;
    const int y = info.rcMonitor.top + (info.rcMonitor.bottom - info.rcMonitor.top - height) / 2;

    // A popup has no title bar and no frame; the system menu keeps Alt+F4 and the taskbar's close.
    hwnd_ = CreateWindowExW(WS_EX_APPWINDOW, window_class, win::widen(title).c_str(),
                            WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, x, y, width, height, nullptr, nullptr,
                            instance_, this);
    if (hwnd_ == nullptr) return std::unexpected(win::last_error().context("creating the window"));

    // Leaves the context current on this thread, which the renderer's setup and the logo upload
    // below rely on.
    if (auto gl = create_gl_context(); !gl) return gl;

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    imgui_ready_ = true;
    ImGuiIO& io = ImGui::GetIO();
    // Null names keep ImGui from writing its settings and log files into the working directory.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    if (!ImGui_ImplWin32_Init(hwnd_)) return core::fail("initialising the window backend");
    win32_backend_ready_ = true;
    if (!ImGui_ImplOpenGL3_Init("#version 130")) return core::fail("initialising the OpenGL renderer");
    gl_backend_ready_ = true;

    tahoma_ = read_tahoma();
    load_fonts();
    load_logo();
    // Shaders and the font texture are made before the window shows, so it does not show black while
    // the first frame's shaders compile.
    if (!ImGui_ImplOpenGL3_CreateDeviceObjects()) return core::fail("preparing the OpenGL renderer");
    app_.started = Clock::now();

    ShowWindow(hwnd_, SW_SHOW);
    return {};
}

core::Result<void> InstallerWindow::create_gl_context() {
    dc_ = GetDC(hwnd_);
    if (dc_ == nullptr)
        return std::unexpected(win::last_error().context("getting the window's device context"));
    const PIXELFORMATDESCRIPTOR format = window_pixel_format();
    const std::optional<int> copying = find_swap_copy_format(hwnd_, format);
    // A window's pixel format can be set only once, so the choice has to be final here. A format
    // from find_swap_copy_format() is preferred because it lets later frames redraw just their
    // damage; otherwise the system's closest match is taken and each drawn frame is complete.
    const int chosen = copying ? *copying : ChoosePixelFormat(dc_, &format);
    PIXELFORMATDESCRIPTOR described{};
    if (chosen == 0 || DescribePixelFormat(dc_, chosen, sizeof(described), &described) == 0 ||
        !SetPixelFormat(dc_, chosen, &described)) {
        return std::unexpected(win::last_error().context("setting the OpenGL pixel format"));
    }
    back_buffer_kept_ = copying.has_value();
    log::get(log::ui).debug(
        "pixel format {}: {}", chosen,
        back_buffer_kept_ ? "changes are drawn alone" : "every change redraws the window");
    gl_ = wglCreateContext(dc_);
    if (gl_ == nullptr) return std::unexpected(win::last_error().context("creating the OpenGL context"));
    if (!wglMakeCurrent(dc_, gl_))
        return std::unexpected(win::last_error().context("activating the OpenGL context"));
    return {};
}

// The atlas is rasterised at the monitor's pixel size and scaled back, so text is sharp in points.
void InstallerWindow::load_fonts() {
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    const float pixels = font_size * dpi_scale_;
    ImFontConfig config;
    std::snprintf(config.Name, sizeof(config.Name), "Tahoma");
    if (!tahoma_.empty()) {
        // tahoma_ owns the bytes; with the flag at its default the atlas would free memory that is
        // not its own.
        config.FontDataOwnedByAtlas = false;
        config.GlyphOffset.y = -0.0333F * pixels;
        io.Fonts->AddFontFromMemoryTTF(tahoma_.data(), static_cast<int>(tahoma_.size()), pixels, &config);
    } else {
        config.SizePixels = pixels;
        io.Fonts->AddFontDefault(&config);
    }
    // At a DPI scale of 1.5 the glyphs are rasterised 1.5 times larger and shown at 1/1.5, so
    // layout stays in points.
    io.FontGlobalScale = 1.0F / dpi_scale_;
}

void InstallerWindow::load_logo() {
    const auto logo = decode_embedded_png(KORVALE_IMAGE_LOGO);
    if (!logo) {
        log::get(log::ui).warn("failed to load embedded logo: {}", logo.error().text());
        // The logo is optional: app_.logo keeps its initial value and the window opens all the
        // same.
        return;
    }
    glGenTextures(1, &logo_texture_);
    glBindTexture(GL_TEXTURE_2D, logo_texture_);
    // OpenGL's default minifying filter needs mipmaps. Since just level 0 is uploaded, the texture
    // would be incomplete without this.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, gl_clamp_to_edge);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, gl_clamp_to_edge);
    // RGBA rows are a multiple of 4 bytes at any width (5 pixels give 20), so the tightly packed
    // rows fit this alignment.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, logo->width, logo->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 logo->pixels.data());
    app_.logo = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(logo_texture_));
}

core::Result<void> InstallerWindow::run() {
    Clock::time_point next = Clock::now();
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) return {};
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Checked before the close flag, so a failure is reported even if the window was also
        // asked to close.
        if (loop_error_) return std::unexpected(std::move(*loop_error_));
        if (close_requested_) return {};

        const Clock::time_point now = Clock::now();
        if (now < next) {
            if (auto waited = wait_for_next_frame(next); !waited) return waited;
            // The wait also ends when a message arrives, so the queue is drained and the clock
            // read again before anything is rendered.
            continue;
        }
        // Counted from now and not from the missed deadline: a frame due at 16 ms that starts at
        // 50 ms puts the next at 66, with no burst to catch up.
        next = now + frame_interval;
        if (auto rendered = render_frame(); !rendered) return rendered;
        if (close_requested_) return {};
        // Started after render_frame() has returned, because the drag blocks until it ends and its
        // timer renders frames meanwhile, which must not nest inside an open ImGui frame.
        if (drag_requested_) begin_native_drag();
    }
}

core::Result<void> InstallerWindow::wait_for_next_frame(Clock::time_point next) {
    const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(next - Clock::now());
    DWORD result = 0;
    if (frame_timer_) {
        LARGE_INTEGER due{};
        // Time has passed since run() read the clock, so the remainder can be zero or negative.
        // The minimum of 1 keeps the due time negative, and so relative; a full 16 ms gives
        // -160000.
        due.QuadPart = -std::max<long long>(remaining.count() / 100, 1);  // relative, in 100 ns units
        HANDLE timer = frame_timer_.get();
        if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
            return std::unexpected(win::last_error().context("arming the frame timer"));
        }
        result = MsgWaitForMultipleObjects(1, &timer, FALSE, INFINITE, QS_ALLINPUT);
    } else {
        // Rounded up so the wait does not time out just short of the deadline: 15.2 ms becomes 16.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
        result = MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::max<long long>(ms, 1)),
                                           QS_ALLINPUT);
    }
    if (result == WAIT_FAILED)
        return std::unexpected(win::last_error().context("waiting for window messages"));
    return {};
}

core::Result<void> InstallerWindow::render_frame() {
    ImGuiIO& io = ImGui::GetIO();
    // A DPI change leaves the rebuild to this point, before NewFrame(), when no frame is using the
    // atlas.
    if (fonts_stale_) {
        fonts_stale_ = false;
        // frame_damage() compares draw data and not texture contents, so a new atlas must force a
        // full draw.
        repaint_ = true;
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        load_fonts();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplWin32_NewFrame();
    // The backends work in pixels; the view works in points.
    const ImVec2 pixels = io.DisplaySize;
    // At a scale of 1.5, 600 pixels become 400 points, and the framebuffer scale leads the
    // renderer back to 600. This must follow the backends' NewFrame(), which works in pixels, and
    // precede ImGui's, which lays out in points.
    io.DisplaySize = {pixels.x / dpi_scale_, pixels.y / dpi_scale_};
    io.DisplayFramebufferScale = {dpi_scale_, dpi_scale_};
    // -FLT_MAX is ImGui's mark for no mouse position, not a coordinate, so it is left unscaled.
    if (io.MousePos.x != -FLT_MAX) io.MousePos = {io.MousePos.x / dpi_scale_, io.MousePos.y / dpi_scale_};
    ImGui::NewFrame();

    if (!app_.window_styled) {
        EnumThreadWindows(GetCurrentThreadId(), style_top_level_window, 0);
        app_.window_styled = true;
    }
    const FrameCommands commands = draw_progress_view(app_);
    if (commands.close) {
        ImGui::EndFrame();
        close_requested_ = true;
        return {};
    }
    if (commands.start_drag && !in_move_loop_) drag_requested_ = true;

    ImGui::Render();
    ImDrawData& data = *ImGui::GetDrawData();
    const auto width = static_cast<GLsizei>(pixels.x);
    const auto height = static_cast<GLsizei>(pixels.y);
    // Recorded before draw(), which may narrow the clip rectangles in data: a later record would
    // hold those and make the next frame seem to differ in shape.
    record_frame(data, frame_);
    const FrameDamage damage = first_frame_shown_ ? frame_damage(shown_frame_, frame_) : FrameDamage{};
    // The view polls and smooths every frame, but a frame equal to the one shown is neither drawn nor,
    // unless the window lost its pixels, presented.
    if (damage.kind == FrameDamage::Kind::none && !repaint_) return {};
    // Unless the back buffer kept the last frame, or when the window lost its pixels, all is drawn again.
    draw(data, back_buffer_kept_ && !repaint_ ? damage : FrameDamage{}, width, height);
    if (!SwapBuffers(dc_)) return std::unexpected(win::last_error().context("presenting a frame"));
    // Cleared after the swap, so the request stands until a complete frame has been presented.
    repaint_ = false;
    if (!first_frame_shown_) {
        first_frame_shown_ = true;
        log::get(log::ui).debug("first frame shown");
        set_icon();
    }
    return {};
}

// Draws the frame into the back buffer; with a damaged region, only there, over the last frame's pixels:
// a software renderer's cost follows the pixels it shades, and most of the window stands still.
void InstallerWindow::draw(ImDrawData& data, const FrameDamage& damage, GLsizei width, GLsizei height) {
    std::optional<ScissorBox> scissor;
    if (damage.kind == FrameDamage::Kind::region) {
        // When the region cannot be clipped to, data is unchanged and scissor stays empty, so the
        // whole window is cleared and drawn.
        if (const auto clipped = clip_to_region(data, damage.region))
            scissor = renderer_scissor(data, *clipped);
    }
    glViewport(0, 0, width, height);
    glClearColor(background_colour.r / 255.0F, background_colour.g / 255.0F, background_colour.b / 255.0F,
                 1.0F);
    // glClear knows nothing of ImGui's clip rectangles; without the scissor it would wipe the kept
    // pixels outside the region.
    if (scissor) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(scissor->x, scissor->y, scissor->width, scissor->height);
    }
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    ImGui_ImplOpenGL3_RenderDrawData(&data);
    // The frame just drawn becomes the one to compare with, and the older record's storage serves
    // the next record_frame().
    std::swap(shown_frame_, frame_);
}

// The icon only shows in the taskbar and the window switcher, and handing it over costs the display driver
// tens of milliseconds under Wine, so it follows the first frame rather than delaying it.
void InstallerWindow::set_icon() {
    if (auto image = decode_embedded_png(KORVALE_IMAGE_WINDOW_ICON); !image) {
        log::get(log::ui).warn("failed to decode embedded icon for window: {}", image.error().text());
    } else if (auto icon = make_window_icon(*image); !icon) {
        log::get(log::ui).warn("failed to decode embedded icon for window: {}", icon.error().text());
    } else {
        icon_ = std::move(*icon);
    }
    // WM_SETICON does not hand over ownership, so icon_ has to live as long as the window uses it.
    // After a failure above, the window keeps its default icon.
    if (icon_.get() == nullptr) return;
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_.get()));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_.get()));
}

void InstallerWindow::begin_native_drag() {
    drag_requested_ = false;
    ImGuiIO& io = ImGui::GetIO();
    // Cleared beforehand as well, because frames rendered by the timer during the move would still
    // see the button held.
    io.MouseDown[ImGuiMouseButton_Left] = false;
    ReleaseCapture();
    // Poses as a press on a title bar, which the popup lacks, to start the system's move loop. The
    // call returns when that loop has ended.
    SendMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
    // The system's move loop took the button release, so ImGui never saw it.
    io.MouseDown[ImGuiMouseButton_Left] = false;
}

LRESULT CALLBACK InstallerWindow::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (ImGui_ImplWin32_WndProcHandler(hwnd, msg, wparam, lparam)) return 1;
    if (msg == WM_NCCREATE) {
        auto* created =
            static_cast<InstallerWindow*>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
        // Set here because handle_message() uses hwnd_ for messages that arrive before
        // CreateWindowExW has returned.
        created->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    auto* self = reinterpret_cast<InstallerWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Windows sends WM_GETMINMAXINFO ahead of WM_NCCREATE, when no object is attached yet.
    if (self == nullptr) return DefWindowProcW(hwnd, msg, wparam, lparam);
    // Nothing may be thrown through the system's call: the frame loop ends with the failure instead.
    try {
        return self->handle_message(msg, wparam, lparam);
    } catch (const std::exception& e) {
        try {
            self->loop_error_ = core::Error(fmt::format("window message {}: {}", msg, e.what()));
        } catch (...) {
            // Building the error text can itself throw; setting a flag cannot, so the loop still
            // ends.
            self->close_requested_ = true;
        }
    } catch (...) {
        self->close_requested_ = true;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

LRESULT InstallerWindow::handle_message(UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_CLOSE:
            // DefWindowProcW would destroy the window at once, with the GL context still in use.
            // The flag lets run() return and the destructor take things down in order.
            close_requested_ = true;
            return 0;
        case WM_ERASEBKGND:
            // Reports the background as erased, so Windows does not paint over the presented
            // pixels.
            return 1;
        // Uncovered or newly shown: what was presented before may be gone.
        case WM_PAINT: {
            PAINTSTRUCT paint;
            // The empty pair validates the update region; without it Windows would keep sending
            // WM_PAINT. The drawing waits for the next frame.
            BeginPaint(hwnd_, &paint);
            EndPaint(hwnd_, &paint);
            repaint_ = true;
            return 0;
        }
        case WM_GETMINMAXINFO: {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            const POINT size{static_cast<LONG>(std::lround(window_width * dpi_scale_)),
                             static_cast<LONG>(std::lround(window_height * dpi_scale_))};
            limits->ptMinTrackSize = size;
            limits->ptMaxTrackSize = size;
            limits->ptMaxSize = size;
            return 0;
        }
        case WM_SYSCOMMAND:
            // The system uses the low four bits itself: a double click on a caption sends 0xF032,
            // which masks to SC_MAXIMIZE, 0xF030.
            if ((wparam & 0xFFF0) == SC_MAXIMIZE || (wparam & 0xFFF0) == SC_SIZE) return 0;
            break;
        case WM_DPICHANGED: {
            // 96 dots per inch is a scale of 1, so 144 gives 1.5. Set before SetWindowPos(), so
            // that a WM_GETMINMAXINFO handled during the resize already uses it.
            dpi_scale_ = static_cast<float>(HIWORD(wparam)) / 96.0F;
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            fonts_stale_ = true;
            return 0;
        }
        // The system's move loop blocks the frame loop; a timer keeps the view moving meanwhile.
        case WM_ENTERSIZEMOVE:
            in_move_loop_ = true;
            SetTimer(hwnd_, move_loop_timer, 16, nullptr);
            return 0;
        case WM_EXITSIZEMOVE:
            KillTimer(hwnd_, move_loop_timer);
            in_move_loop_ = false;
            return 0;
        case WM_TIMER:
            // run() cannot act on these flags until the move loop returns, so after a close or a
            // failure the timer renders nothing more.
            if (wparam == move_loop_timer && !close_requested_ && !loop_error_) {
                if (auto rendered = render_frame(); !rendered) loop_error_ = std::move(rendered.error());
                return 0;
            }
            break;
        default:
            break;
    }
    return DefWindowProcW(hwnd_, msg, wparam, lparam);
}

}  // namespace

core::Result<void> run_installer_window(std::string_view title,
                                        const std::shared_ptr<core::LauncherState>& state) noexcept {
    // Whatever the toolkit or the system throws ends the window as its error, not the process.
    try {
        InstallerWindow window(state);
        if (auto opened = window.open(title); !opened) return opened;
        return window.run();
    } catch (const std::exception& e) {
        return core::fail(e.what());
    } catch (...) {
        return core::fail("unexpected failure");
    }
}

}  // namespace korvale::ui
