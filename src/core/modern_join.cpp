/*
 * Takes a place join through its stages: wait for the LuaApp marker in the client's logs, allow
 * the client time to join by itself, and otherwise open the deeplink again. Both waits are loops
 * that poll the client and its logs about once a second. Time, sleeping, logs and process calls
 * all go through JoinPorts, so the code here holds only the order of steps and what each failure
 * leads to.
 */
#include "core/modern_join.h"

#include <fmt/format.h>

#include "core/client_contract.h"

namespace korvale::core {
namespace {

using Level = JoinRecordLevel;

JoinOutcome skip(JoinPorts& ports, std::string_view place_id) {
    ports.record(Level::error,
                 fmt::format("client did not reach LuaApp; skipped automatic join for place {}", place_id));
    return JoinOutcome::skipped;
}

// True once the client's logs show the LuaApp stage; false on a skip path (already recorded).
bool wait_for_lua_app(JoinPorts& ports, const std::filesystem::path& logs) {
    const auto deadline = ports.now() + lua_app_wait;
    for (;;) {
        // The deadline is tested first, so once it has passed a marker in the log no longer
        // counts. A timeout records nothing here; the error comes from skip.
        if (ports.now() >= deadline) return false;
        // A failed poll only warns, and the marker is still looked for in the same round.
        if (auto polled = ports.poll_client(); !polled) {
            ports.record(Level::warn,
                         fmt::format("could not check 2026 client status: {}", polled.error().text()));
        } else if (*polled) {
            // The exit is checked before the log, so a client that wrote the marker and then ended
            // still counts as not ready.
            ports.record(Level::warn, fmt::format("2026 client exited before LuaApp (status {})",
                                                  format_exit_status((*polled)->code)));
            return false;
        }
        if (ports.log_contains(logs, contract::marker_lua_app)) {
            ports.record(Level::info, "2026 client reached LuaApp; forwarding the place join");
            return true;
        }
        ports.sleep_one_second();
    }
}

// True when the client joined by itself; false when the join is to be forwarded.
bool wait_for_own_join(JoinPorts& ports) {
    const auto logs = ports.logs_dir();
    if (!logs) return false;
    const auto deadline = ports.now() + own_join_wait;
    for (;;) {
        if (ports.now() >= deadline) {
            ports.record(Level::warn,
                         "2026 client did not join from the deeplink; forwarding the place join");
            return false;
        }
        // A client that has gone cannot join by itself; a failing poll proves nothing.
        if (const auto polled = ports.poll_client(); polled && *polled) return false;
        // Either marker is enough to count as joined.
        if (ports.log_contains(*logs, contract::marker_joining_game) ||
            ports.log_contains(*logs, contract::marker_ugc_game)) {
            ports.record(Level::info, "2026 client joined from the deeplink");
            return true;
        }
        ports.sleep_one_second();
    }
}

JoinOutcome forward(JoinPorts& ports, std::string_view place_id) {
    // The shell is tried only when the client exe could not be started with the link, so one
    // success never opens the join twice.
    if (auto opened = ports.open_through_client(); !opened) {
        ports.record(Level::warn,
                     fmt::format("could not hand the join to the client exe ({}); using the shell",
                                 opened.error().text()));
        if (auto shell = ports.open_through_shell(); !shell) {
            ports.record(Level::error, fmt::format("could not forward modern place join for place {}: {}",
                                                   place_id, shell.error().text()));
            return JoinOutcome::failed;
        }
    }
    ports.record(Level::info, fmt::format("forwarded modern place join for place {}", place_id));
    return JoinOutcome::forwarded;
}

}  // namespace

std::string format_exit_status(std::optional<std::uint32_t> code) {
    if (!code) return "exit code unknown";
    // Windows error statuses have the top bit set and are known by their hex form: 0xC0000005
    // would read 3221225477 in decimal.
    if (*code & 0x80000000U) return fmt::format("exit code: {:#x}", *code);
    return fmt::format("exit code: {}", *code);
}

JoinOutcome forward_modern_join(JoinPorts& ports, std::string_view place_id) {
    const auto logs = ports.logs_dir();
    if (!logs) {
        ports.record(Level::warn,
                     "LOCALAPPDATA is unavailable; cannot wait for the 2026 client before joining");
        return skip(ports, place_id);
    }
    if (!wait_for_lua_app(ports, *logs)) return skip(ports, place_id);
    // From here on the result is never skipped: a client that ends or stays idle during this wait
    // still gets the join forwarded.
    if (wait_for_own_join(ports)) return JoinOutcome::joined;
    return forward(ports, place_id);
}

}  // namespace korvale::core
