#include "win/test_hooks.h"

// Only a test build compiles the hooks' bodies: elsewhere the variables' names are not even in the program.
#ifdef KORVALE_TEST_HOOKS

#include <windows.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "win/environment.h"

namespace korvale::win::test_hooks {
namespace {

// The entire text must be a number in int's range: "12" gives 12, while "12x" and "" give nothing.
std::optional<int> whole_number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The requested number of seconds, or the smaller whole number a test set in the variable.
int fewer_seconds(const wchar_t* variable, int requested) {
    const auto text = environment_text(variable);
    const auto seconds = text ? whole_number(*text) : std::nullopt;
    return seconds && *seconds >= 1 && *seconds < requested ? *seconds : requested;
}

}  // namespace

int http_timeout_seconds(int requested) {
    return fewer_seconds(L"KORVALE_TEST_HTTP_TIMEOUT", requested);
}

int presence_refresh_seconds(int requested) {
    return fewer_seconds(L"KORVALE_TEST_PRESENCE_REFRESH_SECONDS", requested);
}

void pause_point(std::string_view name) {
    // Read once, at the first call; later changes to the variable have no effect.
    static const std::optional<std::string> wanted = environment_text(L"KORVALE_TEST_PAUSE_AT");
    if (!wanted) return;
    // Splits at the last '#', so a point's name may itself contain one.
    const auto mark = wanted->rfind('#');
    if (mark == std::string::npos || std::string_view(*wanted).substr(0, mark) != name) return;
    const auto at = whole_number(std::string_view(*wanted).substr(mark + 1));
    static std::mutex lock;
    static std::map<std::string, int, std::less<>> passes;
    int pass = 0;
    {
        // The lock covers only the counting, so a thread that pauses does not block others passing
        // the same point.
        const std::lock_guard guard(lock);
        pass = ++passes[std::string(name)];
    }
    if (!at || pass != *at) return;
    std::fprintf(stderr, "test pause at %s\n", wanted->c_str());
    std::fflush(stderr);
    static const std::optional<std::wstring> until = environment_raw(L"KORVALE_TEST_PAUSE_UNTIL");
    if (!until) {
        for (;;) Sleep(INFINITE);
    }
    while (GetFileAttributesW(until->c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(50);
}

void crash_point(std::string_view name) {
    static const std::optional<std::string> wanted = environment_text(L"KORVALE_TEST_CRASH_AT");
    if (!wanted || !wanted->starts_with(name)) return;
    const std::string_view how = std::string_view(*wanted).substr(name.size());
    if (how == ":terminate") std::terminate();
    if (!how.empty()) return;
    // The crash asked for. Read through a volatile, so that the compiler keeps a write it could otherwise call
    // undefined and drop.
    int* volatile target = nullptr;
    // cppcheck-suppress nullPointer
    *target = 1;
}

bool pretend_not_wine() {
    return environment_exists(L"KORVALE_TEST_NOT_WINE");
}

bool refuse_watcher_start() {
    return environment_exists(L"KORVALE_TEST_NO_WATCHER");
}

bool no_system_font() {
    return environment_exists(L"KORVALE_TEST_NO_SYSTEM_FONT");
}

bool lose_first_start() {
    static std::atomic<bool> lost{false};
    // The flag is touched only when the variable is set; exchange then lets exactly one thread see
    // false and lose its start.
    return environment_exists(L"KORVALE_TEST_LOSE_FIRST_START") && !lost.exchange(true);
}

}  // namespace korvale::win::test_hooks

#else

namespace korvale::win::test_hooks {

int http_timeout_seconds(int requested) {
    return requested;
}

int presence_refresh_seconds(int requested) {
    return requested;
}

void pause_point(std::string_view /*name*/) {}

void crash_point(std::string_view /*name*/) {}

bool pretend_not_wine() {
    return false;
}

bool refuse_watcher_start() {
    return false;
}

bool no_system_font() {
    return false;
}

bool lose_first_start() {
    return false;
}

}  // namespace korvale::win::test_hooks

#endif
