// A borderless 520 x 320 window that clears itself every 16 ms through Dear ImGui's Win32 and OpenGL 3
// backends and draws nothing else: what any window of this toolkit costs.
#include <GL/gl.h>
#include <windows.h>

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_win32.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

// The backend's header leaves this declaration out so that it need not pull in windows.h; the
// program has to repeat it.
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hwnd, UINT msg, WPARAM wparam,
                                                             LPARAM lparam);

namespace {

// Set in window_proc and read by the loop in main. Both run on the one thread, since
// DispatchMessageW calls the procedure, so a plain bool is enough.
bool g_close = false;

// Dear ImGui sees each message first. WM_CLOSE stops here because DefWindowProcW would destroy the
// window while main still draws to it; main destroys it after the loop.
LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (ImGui_ImplWin32_WndProcHandler(hwnd, msg, wparam, lparam)) return 1;
    if (msg == WM_CLOSE) {
        g_close = true;
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

int main() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KorvaleWindowFloor";
    RegisterClassExW(&wc);
    const int x = (GetSystemMetrics(SM_CXSCREEN) - 520) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - 320) / 2;
    HWND hwnd = CreateWindowExW(WS_EX_APPWINDOW, wc.lpszClassName, L"Korvale floor", WS_POPUP | WS_SYSMENU, x,
                                y, 520, 320, nullptr, nullptr, wc.hInstance, nullptr);
    HDC dc = GetDC(hwnd);
    PIXELFORMATDESCRIPTOR format{};
    format.nSize = sizeof(format);
    format.nVersion = 1;
    format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    format.iPixelType = PFD_TYPE_RGBA;
    format.cColorBits = 32;
    format.cAlphaBits = 8;
    // The pixel format has to be set before wglCreateContext, which builds the context for it.
    SetPixelFormat(dc, ChoosePixelFormat(dc, &format), &format);
    HGLRC gl = wglCreateContext(dc);
    if (gl == nullptr || !wglMakeCurrent(dc, gl)) return 1;

    ImGui::CreateContext();
    // A null name keeps Dear ImGui from reading or writing its settings file.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplWin32_Init(hwnd);
    ImGui_ImplOpenGL3_Init("#version 130");
    ShowWindow(hwnd, SW_SHOW);

    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, 0x2, TIMER_ALL_ACCESS);
    // If the first call is refused, a timer without flags takes its place.
    if (timer == nullptr) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    bool first = true;
    // Frames start 16 ms apart, however long each takes, as the installer window's do.
    using Clock = std::chrono::steady_clock;
    Clock::time_point next = Clock::now();
    while (!g_close) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        const Clock::time_point now = Clock::now();
        if (now < next) {
            LARGE_INTEGER due{};
            // A negative due time is relative, in units of 100 ns: 5 ms left gives -50000. The
            // minimum of 1 keeps a remainder under 100 ns from becoming 0, which would be an
            // absolute time.
            due.QuadPart = -std::max<long long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(next - now).count() / 100, 1);
            SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
            // Input also ends the wait, so the loop handles messages and checks the clock again
            // before it draws.
            MsgWaitForMultipleObjects(1, &timer, FALSE, INFINITE, QS_ALLINPUT);
            continue;
        }
        // Counted from this frame's start, so a late frame is not followed by a burst: one due at
        // 16 ms but begun at 20 puts the next at 36.
        next = now + std::chrono::milliseconds(16);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplWin32_NewFrame();
        ImGui::NewFrame();
        ImGui::Render();
        glViewport(0, 0, 520, 320);
        glClearColor(42.0F / 255.0F, 9.0F / 255.0F, 13.0F / 255.0F, 1.0F);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        SwapBuffers(dc);
        if (first) {
            first = false;
            std::fputs("first frame shown\n", stderr);
            std::fflush(stderr);
        }
    }
    // The OpenGL backend deletes its objects here, which needs the GL context still current and
    // the ImGui context alive.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplWin32_Shutdown();
    ImGui::DestroyContext();
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(gl);
    ReleaseDC(hwnd, dc);
    DestroyWindow(hwnd);
    CloseHandle(timer);
    return 0;
}
