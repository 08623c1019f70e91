#pragma once
// The launch stage: from "Starting" to "Have fun!", through the presence watcher or a direct start.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/client_arguments.h"
#include "core/client_kind.h"
#include "core/error.h"
#include "core/launcher_state.h"

namespace korvale::launcher {

// Starts the installed client with the arguments, normally through a presence watcher copy of this program.
// Fails only when the client's own direct start fails ("spawning {}").
core::Result<void> launch_client(core::ClientKind kind, std::string_view product_name,
                                 const std::filesystem::path& executable,
                                 const core::ClientArguments& arguments,
                                 const std::optional<std::string>& launch_uri, core::LauncherState& state);

}  // namespace korvale::launcher
