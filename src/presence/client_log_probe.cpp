#include "presence/client_log_probe.h"

#include <string>
#include <vector>

#include "core/client_contract.h"
#include "core/player_log.h"
#include "core/utf.h"
#include "win/directory_listing.h"
#include "win/environment.h"
#include "win/file_io.h"
#include "win/text.h"

namespace korvale::presence {

std::optional<std::filesystem::path> client_logs_dir() {
    const auto local = win::environment_folder(L"LOCALAPPDATA");
    if (!local) return std::nullopt;
    return *local / win::widen(core::contract::client_data_folder) / win::widen(core::contract::logs_folder);
}

bool client_log_contains(const std::filesystem::path& logs_dir, std::uint64_t since,
                         std::string_view marker) {
    const auto listed = win::list_directory(logs_dir);
    if (!listed) return false;
    std::vector<core::LogFolderEntry> entries;
    entries.reserve(listed->size());
    for (const auto& entry : *listed) {
        entries.push_back({win::narrow(entry.name), entry.last_write, entry.is_folder});
    }
    const auto newest = core::newest_player_log(entries, since);
    if (!newest) return false;
    // The client may be writing the file: it is opened for reading with every kind of sharing.
    const auto content = win::read_file(logs_dir / (*listed)[*newest].name);
    if (!content) return false;
    return core::sanitize_utf8(*content).find(marker) != std::string::npos;
}

}  // namespace korvale::presence
