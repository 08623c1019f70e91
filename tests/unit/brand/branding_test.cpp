/*
 * Checks three things: icon loading, a single visit that retitles a process's windows and sets
 * their icons, and the watcher that follows a client until it ends. The window tests make windows
 * in the test process and pass its own id as the client's, so a visit acts on windows whose
 * procedure counts the icon messages. The watcher tests run against a short-lived cmd.exe, an
 * empty handle or an id that cannot be opened, and judge the outcome by the lines written to the
 * brand logger. The icon counts are static and outlive a test, so they are cleared before a visit
 * is measured.
 */
#include "brand/branding.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "win/process.h"

namespace korvale::brand {
namespace {

// GetIconInfo hands out copies of both bitmaps that the caller must delete. The size is read from
// the colour bitmap, since the mask of a monochrome icon is twice as high as the icon. A failed
// call gives 0 by 0, which matches no wanted size.
std::pair<int, int> icon_size(HICON icon) {
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) return {0, 0};
    BITMAP bitmap{};
    GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return {bitmap.bmWidth, bitmap.bmHeight};
}

TEST(Branding, ClientIconsLoadAtTheSystemSizesWithTheBigOneAtLeast48) {
    struct Case {
        int small_icon_width;
        int icon_width;
        IconSizes want;
    };
    // The small size is taken as given, while the big one is raised to at least 48: a system width
    // of 32 becomes 48, but 48 and 64 stay as they are.
    for (const auto& [small_icon_width, icon_width, want] :
         std::vector<Case>{{16, 32, {16, 48}}, {24, 48, {24, 48}}, {32, 64, {32, 64}}}) {
        SCOPED_TRACE(icon_width);
        const IconSizes sizes = client_icon_sizes(small_icon_width, icon_width);
        EXPECT_EQ(sizes, want);
        const ClientIcons icons = load_client_icons(sizes);
        ASSERT_NE(icons.small, nullptr);
        ASSERT_NE(icons.big, nullptr);
        EXPECT_EQ(icon_size(icons.small), std::make_pair(want.small, want.small));
        EXPECT_EQ(icon_size(icons.big), std::make_pair(want.big, want.big));
    }
}

// Windows of this thread, whose procedure counts the icons it is sent.
class TestWindows {
public:
    // Each test makes its own object, so the class may already be registered by an earlier one.
    // That second registration fails harmlessly: the class is never unregistered and its procedure
    // is static.
    TestWindows() {
        WNDCLASSW type{};
        type.lpfnWndProc = procedure;
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = L"KorvaleBrandingTest";
        RegisterClassW(&type);
    }
    // DestroyWindow works only on the thread that created the window, so the object must end on
    // the thread that called make.
    ~TestWindows() {
        for (HWND window : windows_) DestroyWindow(window);
    }
    // A copy would hold the same handles and destroy the windows a second time.
    TestWindows(const TestWindows&) = delete;
    TestWindows& operator=(const TestWindows&) = delete;

    // Returns null when the window cannot be made, and keeps only real handles for the destructor.
    // The caller must not destroy the window itself.
    HWND make(const wchar_t* title, bool visible) {
        HWND window = CreateWindowW(L"KorvaleBrandingTest", title, WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0),
                                    0, 0, 200, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (window != nullptr) windows_.push_back(window);
        return window;
    }

    static std::wstring title(HWND window) {
        wchar_t text[512] = {};
        GetWindowTextW(window, text, 512);
        return text;
    }

    // Static because the window procedure has no object to reach. Reading a window that got no
    // icon message inserts it with 0, which is what the check on the hidden window relies on.
    static inline std::map<HWND, int> icons_set;

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        // The message still goes on to DefWindowProcW, which stores the icon; without that,
        // WM_GETICON would find nothing afterwards.
        if (message == WM_SETICON) ++icons_set[window];
        return DefWindowProcW(window, message, wparam, lparam);
    }

    std::vector<HWND> windows_;
};

// Windows need a display. A plain CTest run has none and skips these tests; the end-to-end suite runs them
// on a virtual display with KORVALE_TEST_DISPLAY set, where a window that cannot be made is a failure.
class BrandingWindows : public ::testing::Test {
protected:
    void SetUp() override {
        // The probe window stays in the fixture, hidden, until the test ends.
        if (windows.make(L"display check", false) != nullptr) return;
        // With no buffer the call returns the size needed, terminator included, so even a variable
        // set to an empty value counts as set.
        if (GetEnvironmentVariableW(L"KORVALE_TEST_DISPLAY", nullptr, 0) != 0) FAIL() << "no window on the display";
        GTEST_SKIP() << "no display; tests/e2e/test_branding.py runs these on one";
    }

    TestWindows windows;
};

// Gives the icon last set through WM_SETICON for that size, or null if none was set.
HICON window_icon(HWND window, WPARAM which) {
    return reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, which, 0));
}

TEST_F(BrandingWindows, VisitRetitlesAndSetsIconsOnceOnVisibleWindowsOfTheProcess) {
    HWND twice = windows.make(L"Vantor Player - Vantor", true);
    // Icons do not depend on the title: this one holds no exact match and stays as it is, yet its
    // window must still get both icons.
    HWND plain = windows.make(L"vantor, in lower case", true);
    HWND hidden = windows.make(L"Vantor hidden", false);
    ASSERT_TRUE(twice && plain && hidden);
    TestWindows::icons_set.clear();
    const BrandingContext context{.icons = load_client_icons({16, 48}), .process_id = GetCurrentProcessId()};

    visit_client_windows(context);
    EXPECT_EQ(TestWindows::title(twice), L"Korvale Player - Korvale");
    EXPECT_EQ(TestWindows::title(plain), L"vantor, in lower case");
    EXPECT_EQ(TestWindows::title(hidden), L"Vantor hidden");
    for (HWND window : {twice, plain}) {
        EXPECT_EQ(window_icon(window, ICON_BIG), context.icons.big);
        EXPECT_EQ(window_icon(window, ICON_SMALL), context.icons.small);
        // One message for the big icon and one for the small.
        EXPECT_EQ(TestWindows::icons_set[window], 2);
    }
    EXPECT_EQ(window_icon(hidden, ICON_BIG), nullptr);
    EXPECT_EQ(TestWindows::icons_set[hidden], 0);

    // A window that already carries the big icon is not sent the icons again.
    visit_client_windows(context);
    EXPECT_EQ(TestWindows::icons_set[twice], 2);
    EXPECT_EQ(TestWindows::icons_set[plain], 2);
}

TEST_F(BrandingWindows, WithoutBothIconsOnlyTheTitleIsBranded) {
    HWND window = windows.make(L"Vantor", true);
    ASSERT_NE(window, nullptr);
    TestWindows::icons_set.clear();
    const ClientIcons loaded = load_client_icons({16, 48});

    // The big icon is real, so the missing small one alone must hold back both, while the title
    // still changes.
    visit_client_windows({.icons = {.small = nullptr, .big = loaded.big}, .process_id = GetCurrentProcessId()});
    EXPECT_EQ(TestWindows::title(window), L"Korvale");
    EXPECT_EQ(TestWindows::icons_set[window], 0);
    // Another process id: nothing of this process is touched.
    SetWindowTextW(window, L"Vantor");
    visit_client_windows({.icons = loaded, .process_id = GetCurrentProcessId() + 4});
    // The title was put back to the unbranded text first, so a visit that wrongly matched this
    // process would show here.
    EXPECT_EQ(TestWindows::title(window), L"Vantor");
    EXPECT_EQ(TestWindows::icons_set[window], 0);
}

// The brand logger's records while it lives.
class BrandRecords {
public:
    // The level is lowered to debug so that debug records reach the ring buffer as well.
    BrandRecords() : logger_(log::get(log::brand)), level_(logger_.level()) {
        logger_.set_level(spdlog::level::debug);
        logger_.sinks().push_back(sink_);
    }
    ~BrandRecords() {
        // Takes off the last sink, whichever it is, so no other sink may be added and left behind
        // while this object lives, and nested objects must end in reverse order.
        logger_.sinks().pop_back();
        logger_.set_level(level_);
    }
    BrandRecords(const BrandRecords&) = delete;
    BrandRecords& operator=(const BrandRecords&) = delete;

    // Returns the bare messages, oldest first, without time or level. The payload is not
    // null-terminated, so its size is passed along.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& record : sink_->last_raw()) out.emplace_back(record.payload.data(), record.payload.size());
        return out;
    }

private:
    // Must stay declared before level_, whose initializer reads the level through this reference.
    spdlog::logger& logger_;
    spdlog::level::level_enum level_;
    // Holds the last 16 records; a longer run would silently lose its oldest lines.
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
};

TEST(Branding, AClientThatHasEndedEndsTheWatcherAfterItsFirstWait) {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::vector<std::string> arguments{"/c", "exit"};
    auto client = win::start_process(std::wstring(system) + L"\\cmd.exe", arguments);
    ASSERT_TRUE(client.has_value());
    // Waiting here makes sure the process has ended before the watcher starts, so its first wait
    // can return at once.
    ASSERT_TRUE(win::wait_for_exit(*client).has_value());
    const DWORD pid = client->id;
    const std::string id = std::to_string(pid);

    {
        // The process object lives on while its handle is open: the watcher opens it, visits once, and ends.
        const BrandRecords records;
        const auto started = std::chrono::steady_clock::now();
        watch_client_windows(pid);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_EQ(records.lines(), (std::vector<std::string>{"brand: watching pid " + id,
                                                              "brand: pid " + id + " has ended"}));
    }
}

TEST(Branding, AHandedOverHandleIsFollowedAndTitlesOnlyLoadsNoIcons) {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::vector<std::string> arguments{"/c", "exit"};
    auto client = win::start_process(std::wstring(system) + L"\\cmd.exe", arguments);
    ASSERT_TRUE(client.has_value());
    const DWORD pid = client->id;
    const std::string id = std::to_string(pid);
    {
        // The client's own handle, not a new opening of its id; no icon is loaded, so none can be missing.
        const BrandRecords records;
        // Nothing waited for the client, so it may still be running here and the watcher has to
        // see it end. The handle is moved away, which is why the id was copied out earlier.
        watch_client_windows(std::move(client->process), pid, BrandParts::titles_only);
        EXPECT_EQ(records.lines(), (std::vector<std::string>{"brand: watching pid " + id,
                                                              "brand: pid " + id + " has ended"}));
    }
    // The first recorder has ended with its block, so this one starts empty.
    const BrandRecords records;
    // An empty handle is reported like a failed opening; the id is passed along and shows up in
    // the message.
    watch_client_windows(win::UniqueHandle(), 42, BrandParts::titles_only);
    EXPECT_EQ(records.lines(), std::vector<std::string>{"brand: cannot open pid 42"});
}

TEST(Branding, AProcessThatCannotBeOpenedIsOneWarning) {
    // Process id 0 is the system idle process, which no program may open.
    const BrandRecords records;
    // The whole list is compared, so an additional "watching" or "has ended" line would fail the
    // test.
    watch_client_windows(0);
    EXPECT_EQ(records.lines(), std::vector<std::string>{"brand: cannot open pid 0"});
}

}  // namespace
}  // namespace korvale::brand
