#pragma once
// Hooks that only a test build acts on (the dev preset's KORVALE_TEST_HOOKS); in every other build they do
// nothing and read no environment.

#include <string_view>

namespace korvale::win::test_hooks {

// The time-out to use: the requested one, or the shorter one a test set in KORVALE_TEST_HTTP_TIMEOUT, so
// that a stalled transfer fails within seconds instead of minutes.
int http_timeout_seconds(int requested);

// The seconds between two presence refreshes: the requested number, or the smaller one a test set in
// KORVALE_TEST_PRESENCE_REFRESH_SECONDS, so that a test of the refresh rules sees several refreshes in seconds.
int presence_refresh_seconds(int requested);

// A named point of a long job. When KORVALE_TEST_PAUSE_AT is "name#k", the k-th pass of this process through
// the point writes "test pause at name#k" to standard error and waits there for good: a test kills the
// process at exactly that point. When KORVALE_TEST_PAUSE_UNTIL names a file, the pause lasts only until that
// file exists: a test acts on the paused process's files, then lets it go on.
void pause_point(std::string_view name);

// A named point where a test makes the process crash. When KORVALE_TEST_CRASH_AT is "name", the process
// writes through a null pointer there (an access violation); when it is "name:terminate", it calls
// std::terminate, as a C++ exception that nothing catches would.
void crash_point(std::string_view name);

// True when KORVALE_TEST_NOT_WINE is set: the program takes its Windows path under Wine, so that the tests,
// which run under Wine, reach it too.
bool pretend_not_wine();

// True when KORVALE_TEST_NO_WATCHER is set: the launch starts the client itself, as it does when the
// presence watcher cannot be started.
bool refuse_watcher_start();

// True when KORVALE_TEST_NO_SYSTEM_FONT is set: the window finds no font through the system, as when the
// font mapper has none to give, and draws with the toolkit's built-in one.
bool no_system_font();

// True once per process, at its first process start, when KORVALE_TEST_LOSE_FIRST_START is set: that start
// fails as Wine fails a child that dies while it is being set up, and nothing is started.
bool lose_first_start();

}  // namespace korvale::win::test_hooks
