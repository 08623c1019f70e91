#pragma once
// The one place a client process is created, by the launch stage and by the presence watcher alike.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brand/branding.h"
#include "core/error.h"
#include "win/process.h"

namespace korvale::launcher {

struct ClientCommand {
    std::filesystem::path program{};
    std::vector<std::string> arguments{};
    // Applied to the child's environment only; this process keeps its own.
    std::vector<std::wstring> remove_environment{};
    std::vector<std::pair<std::wstring, std::wstring>> set_environment{};
    std::optional<std::filesystem::path> working_directory{};
};

// Writes the launch log line, starts the client and, for a modern client, the branding watcher thread,
// which follows the client through a handle of its own (a process id alone could name another program
// once the client has gone).
core::Result<win::Process> spawn_client(const ClientCommand& command, bool modern,
                                        brand::BrandParts branding = brand::BrandParts::titles_and_icons);

}  // namespace korvale::launcher
