#pragma once
// Making sure a modern client started for a place really joins it.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "win/process.h"

namespace korvale::presence {

// Waits for the client's LuaApp stage, then for its own join, and opens the join deeplink again
// (through the client executable, else through the shell) when it did not join by itself. `since` is
// the file time from which the client's logs count. The outcome is only logged.
void forward_modern_join(const win::Process& client, const std::filesystem::path& client_path,
                         std::string_view place_id, std::uint64_t since);

}  // namespace korvale::presence
