/*
 * Tells whether the client has written a given marker to its newest log. A call lists the log
 * folder, has core::newest_player_log choose an entry, and searches that file from its start. No
 * position is remembered, so every poll repeats the listing and the search.
 */
#include "presence/client_log_probe.h"

#include <windows.h>

#include <string>
#include <vector>

#include "core/client_contract.h"
#include "core/player_log.h"
#include "win/directory_listing.h"
#include "win/environment.h"
#include "win/handle.h"
#include "win/text.h"

namespace korvale::presence {

std::optional<std::filesystem::path> client_logs_dir() {
    const auto local = win::environment_folder(L"LOCALAPPDATA");
    if (!local) return std::nullopt;
    return *local / win::widen(core::contract::client_data_folder) / win::widen(core::contract::logs_folder);
}

namespace {

bool file_contains(const std::filesystem::path& file, std::string_view marker) {
    // The client may be writing the file: it is opened for reading with every kind of sharing.
    const win::UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return false;
    return core::chunks_contain(
        [&](std::span<char> buffer) -> std::optional<std::size_t> {
            DWORD read = 0;
            // A failed read gives no value, while the end of the file gives 0, because ReadFile
            // succeeds there with a count of zero.
            if (!ReadFile(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
                return std::nullopt;
            return read;
        },
        marker);
}

bool newest_log_contains(const std::filesystem::path& logs_dir, std::uint64_t since,
                         std::string_view marker) {
    const auto listed = win::list_directory(logs_dir);
    if (!listed) return false;
    std::vector<core::LogFolderEntry> entries;
    entries.reserve(listed->size());
    // Folders are copied too, and in listing order, so that an index into entries is also one into
    // listed: a newest of 2 means listed[2]. Skipping entries here would open the wrong file.
    for (const auto& entry : *listed) {
        entries.push_back({win::narrow(entry.name), entry.last_write, entry.is_folder});
    }
    const auto newest = core::newest_player_log(entries, since);
    if (!newest) return false;
    // Uses the wide name from the listing, so opening the file does not depend on converting the
    // narrowed name back.
    return file_contains(logs_dir / (*listed)[*newest].name, marker);
}

}  // namespace

// An exception leaving a noexcept function ends the process, and building lists and paths can
// throw, so the catch-all has to stay.
bool client_log_contains(const std::filesystem::path& logs_dir, std::uint64_t since,
                         std::string_view marker) noexcept {
    // Whatever goes wrong reads as an unseen marker; the join decides what that means.
    try {
        return newest_log_contains(logs_dir, since, marker);
    } catch (...) {
        return false;
    }
}

}  // namespace korvale::presence
