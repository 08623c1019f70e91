/*
 * Gives the visible top-level windows of one client process their branded title and icons, and
 * repeats this about once a second until the process ends. start_watching gathers the process
 * handle, its id and the icons into a BrandingWatch, and keep_watching then visits the windows and
 * waits on that handle in turn. Exceptions stop at the window callback or at the noexcept entry
 * points, so a failure costs only the branding.
 */
#include "brand/branding.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/branded_title.h"
#include "core/log.h"
#include "core/resource_ids.h"
#include "win/handle.h"
#include "win/text.h"

namespace korvale::brand {
namespace {

// Applies to each send. One window takes up to four sends per visit (title, icon query, two
// icons), so a window that never answers can hold a visit for about two seconds.
constexpr UINT message_timeout_ms = 500;
constexpr DWORD visit_interval_ms = 1000;
constexpr int title_units = 512;

// A failed or timed-out send is left for the next visit to try again.
bool send_with_timeout(HWND window, UINT message, WPARAM wparam, LPARAM lparam, DWORD_PTR* answer = nullptr) {
    DWORD_PTR ignored = 0;
    // The return value tells only whether the window answered; what it answered goes to the
    // separate result, where 0 from WM_GETICON just means no icon is set.
    return SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG, message_timeout_ms,
                               answer != nullptr ? answer : &ignored) != 0;
}

void brand_title(HWND window) {
    std::array<wchar_t, title_units> buffer{};
    const int length = GetWindowTextW(window, buffer.data(), static_cast<int>(buffer.size()));
    if (length <= 0) return;
    const auto title = core::branded_title(win::narrow(std::wstring_view(buffer.data(), static_cast<std::size_t>(length))));
    if (!title) return;
    // Has to outlive the send below, which passes a bare pointer into it.
    const std::wstring wide = win::widen(*title);
    send_with_timeout(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

void brand_icons(HWND window, const ClientIcons& icons) {
    DWORD_PTR current = 0;
    const bool answered = send_with_timeout(window, WM_GETICON, ICON_BIG, 0, &current);
    // A window that already has the big icon costs one query per visit. An unanswered query falls
    // through and both icons are sent.
    if (answered && reinterpret_cast<HICON>(current) == icons.big) return;
    send_with_timeout(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icons.small));
    send_with_timeout(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icons.big));
}

BOOL CALLBACK visit_window(HWND window, LPARAM data) {
    // An exception must not unwind through the system's enumeration; the window waits for the next visit.
    try {
        const auto& context = *reinterpret_cast<const BrandingContext*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        // TRUE moves on to the next window, where FALSE would end the enumeration. A window still
        // hidden is picked up by a later visit once it shows.
        if (owner != context.process_id || !IsWindowVisible(window)) return TRUE;
        brand_title(window);
        if (context.icons.small != nullptr && context.icons.big != nullptr) brand_icons(window, context.icons);
    } catch (...) {
    }
    return TRUE;
}

HICON load_client_icon(int size) {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(KORVALE_ICON_CLIENT),
                                         IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

}  // namespace

IconSizes client_icon_sizes(int small_icon_width, int icon_width) {
    // The big icon is never narrower than 48: a system width of 32 gives 48, while 64 stays 64.
    return {small_icon_width, std::max(icon_width, 48)};
}

ClientIcons load_client_icons(IconSizes sizes) {
    return {load_client_icon(sizes.small), load_client_icon(sizes.big)};
}

void visit_client_windows(const BrandingContext& context) {
    // EnumWindows returns only after its last callback, so the caller's context stays valid
    // throughout.
    EnumWindows(visit_window, reinterpret_cast<LPARAM>(&context));
}

void watch_client_windows(DWORD process_id) noexcept {
    watch_client_windows(win::UniqueHandle(OpenProcess(SYNCHRONIZE, FALSE, process_id)), process_id,
                         BrandParts::titles_and_icons);
}

std::optional<BrandingWatch> start_watching(win::UniqueHandle process, DWORD process_id,
                                            BrandParts parts) noexcept {
    try {
        auto& log = log::get(log::brand);
        if (!process) {
            log.warn("brand: cannot open pid {}", process_id);
            return std::nullopt;
        }
        // The icons stay null unless the parts ask for them, and visit_window then sets titles
        // only.
        BrandingWatch watch{std::move(process), {.process_id = process_id}};
        if (parts == BrandParts::titles_and_icons) {
            watch.context.icons = load_client_icons(
                client_icon_sizes(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CXICON)));
            if (watch.context.icons.small == nullptr || watch.context.icons.big == nullptr) {
                log.warn("brand: client icon resource missing");
            }
        }
        log.info("brand: watching pid {}", process_id);
        return watch;
    } catch (...) {
        return std::nullopt;  // the client runs on unbranded
    }
}

void keep_watching(const BrandingWatch& watch) noexcept {
    try {
        // The first visit comes before any wait. The wait is both the pause and the exit test: it
        // returns at once when the process ends, and any result but a timeout, a failed wait
        // included, leaves the loop.
        do {
            visit_client_windows(watch.context);
        } while (WaitForSingleObject(watch.process.get(), visit_interval_ms) == WAIT_TIMEOUT);
        log::get(log::brand).debug("brand: pid {} has ended", watch.context.process_id);
    } catch (...) {
        // The client runs on unbranded.
    }
}

void watch_client_windows(win::UniqueHandle process, DWORD process_id, BrandParts parts) noexcept {
    if (const auto watch = start_watching(std::move(process), process_id, parts)) keep_watching(*watch);
}

}  // namespace korvale::brand
