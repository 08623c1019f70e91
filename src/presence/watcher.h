#pragma once
// The presence watcher: a windowless copy of the program that starts the client and follows it.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

namespace korvale::presence {

enum class WatchMode { Play, Studio };

struct WatcherRequest {
    WatchMode mode = WatchMode::Play;
    std::string client_path;
    std::vector<std::string> client_arguments;
    std::optional<std::string> voice_ticket;
    std::optional<std::string> rpc_token;
    std::optional<std::string> modern_join_place_id;
};

// Starts the client named by the first argument with the rest and returns when it has exited.
core::Result<void> run_watcher(WatchMode mode, std::span<const std::string> arguments);

}  // namespace korvale::presence
