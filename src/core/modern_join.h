#pragma once
// Handing a place join to the modern client: wait until its logs show it can take a join, give it a
// short while to join from its deeplink by itself, and otherwise open the deeplink again.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvale::core {

inline constexpr std::chrono::seconds lua_app_wait{180};
inline constexpr std::chrono::seconds own_join_wait{30};

enum class JoinRecordLevel { info, warn, error };

enum class JoinOutcome {
    skipped,    // the client never reached the stage that takes a join
    joined,     // the client joined from its deeplink by itself
    forwarded,  // the deeplink was opened again
    failed,     // opening it again failed both ways
};

struct ClientExit {
    std::optional<std::uint32_t> code;
};

// What the join needs of the world; the watcher provides the real one, tests a scripted one.
class JoinPorts {
public:
    virtual ~JoinPorts() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep_one_second() = 0;
    // The client's log folder; none when LOCALAPPDATA is not set.
    virtual std::optional<std::filesystem::path> logs_dir() = 0;
    virtual bool log_contains(const std::filesystem::path& logs_dir, std::string_view marker) = 0;
    // The client's end once it has ended (with its exit code when known), none while it runs.
    virtual Result<std::optional<ClientExit>> poll_client() = 0;
    // The deeplink as the only argument of a second client start.
    virtual Result<void> open_through_client() = 0;
    // The deeplink through the command shell, which hands it to its registered program.
    virtual Result<void> open_through_shell() = 0;
    virtual void record(JoinRecordLevel level, std::string text) = 0;
};

// "exit code: 3", or "exit code: 0xc0000005" when the top bit is set; "exit code unknown" without one.
std::string format_exit_status(std::optional<std::uint32_t> code);

JoinOutcome forward_modern_join(JoinPorts& ports, std::string_view place_id);

}  // namespace korvale::core
