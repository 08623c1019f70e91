#include "presence/watcher.h"

#include <fmt/format.h>

#include <windows.h>

#include <chrono>
#include <exception>
#include <filesystem>

#include "core/client_arguments.h"
#include "core/client_contract.h"
#include "core/launch_uri.h"
#include "core/log.h"
#include "core/place_id.h"
#include "core/play_loop.h"
#include "core/player_log.h"
#include "launcher/spawn.h"
#include "launcher/voice_helper.h"
#include "launcher/webview2_runtime.h"
#include "presence/discord_ipc.h"
#include "presence/modern_join.h"
#include "presence/presence_endpoints.h"
#include "presence/presence_refresh.h"
#include "win/detached_thread.h"
#include "win/directory_listing.h"
#include "win/environment.h"
#include "win/named_mutex.h"
#include "win/process.h"
#include "win/process_clock.h"
#include "win/test_hooks.h"
#include "win/text.h"

namespace korvale::presence {
namespace {

// A value that fails its check is treated as if it had never been given. The rpc token and place
// id later go into URLs unescaped, which relies on this check.
std::optional<std::string> keep_if(std::optional<std::string> value, bool (*valid)(std::string_view)) {
    if (value && !valid(*value)) return std::nullopt;
    return value;
}

// Runs one step of the watcher's own work. Whatever goes wrong in it, the watcher keeps following the
// client: it holds the running lock until the client exits and clears the activity after.
template <class Step>
void guarded(const char* step, Step&& run) noexcept {
    try {
        run();
    } catch (const std::exception& e) {
        // Logging can throw as well, and an exception leaving this noexcept function would
        // terminate the watcher.
        try {
            log::get(log::rpc).debug("{} failed: {}", step, e.what());
        } catch (...) {
        }
    } catch (...) {
    }
}

const char* refresh_text(core::RefreshOutcome outcome) {
    switch (outcome) {
        case core::RefreshOutcome::unreachable:
            return "Discord not reachable";
        case core::RefreshOutcome::unchanged:
            return "unchanged";
        case core::RefreshOutcome::sent:
            return "activity sent";
        case core::RefreshOutcome::disabled:
            return "sending failed; connection let go";
    }
    return "";
}

// When join_pending is true the request must hold a modern join place id, since it is dereferenced
// here. For the id 123 the client gets two more arguments at the end: the deeplink option, then
// the deeplink prefix followed by 123.
launcher::ClientCommand client_command(const WatcherRequest& request, bool join_pending) {
    launcher::ClientCommand command{.program = win::widen(request.client_path),
                                    .arguments = request.client_arguments,
                                    .remove_environment = core::contract::handed_over_variables};
    if (join_pending) {
        command.arguments.emplace_back(core::contract::deeplink_option);
        command.arguments.push_back(std::string(core::contract::deeplink_prefix) +
                                    *request.modern_join_place_id);
    }
    // A bare file name has no parent path, and the working directory is then left unset.
    if (command.program.has_parent_path()) command.working_directory = command.program.parent_path();
    return command;
}

void start_voice_helper_thread(const std::string& client_path, DWORD pid, const std::string& ticket) {
    // Without a thread, or when the helper fails, the client runs on without voice chat.
    (void)win::start_detached_thread([path = std::filesystem::path(win::widen(client_path)), pid, ticket] {
        launcher::start_voice_helper(path, pid, ticket);
    });
}

class WatcherPlayLoop final : public core::PlayLoopPorts {
public:
    WatcherPlayLoop(const win::Process& client, const WatcherRequest& request,
                    const std::optional<std::string>& place_id, DiscordConnection& connection)
        : client_(client), request_(request), place_id_(place_id), connection_(connection) {}

    // A failing poll is ignored: the next tick polls again.
    bool client_exited() override {
        const auto exited = win::poll_exit(client_);
        return exited && exited->has_value();
    }
    void refresh_presence() override {
        guarded("presence refresh", [&] {
            const auto outcome =
                presence::refresh_presence(connection_, place_id_, request_.rpc_token, last_published_);
            log::get(log::rpc).debug("presence refresh: {}", refresh_text(outcome));
            // A test changes Discord and the website here, between two refreshes.
            win::test_hooks::pause_point(fmt::format("presence refresh: {}", refresh_text(outcome)));
        });
    }
    // The wait ends at once when the client does.
    void sleep_one_second() override { (void)win::wait_for_exit_within(client_, 1000); }

private:
    const win::Process& client_;
    const WatcherRequest& request_;
    const std::optional<std::string>& place_id_;
    DiscordConnection& connection_;
    // Empty until something has been published, and kept across ticks so that core can tell an
    // unchanged presence from a new one.
    std::optional<core::PresenceInfo> last_published_;
};

void run_studio_flow(const win::Process& client, const std::optional<std::string>& place_id,
                     DiscordConnection& connection) {
    guarded("studio activity", [&] {
        // Studio's activity is sent once, not refreshed. It goes out without a name when there is
        // no place or the fetch gave none.
        std::optional<std::string> place_name;
        if (place_id) place_name = fetch_place_name(*place_id);
        if (connection.state == DiscordConnection::State::Open)
            (void)publish_studio_activity(connection, place_name);
    });
    // A failing wait counts as the client's exit.
    (void)win::wait_for_exit(client);
}

}  // namespace

core::Result<void> run_watcher(WatchMode mode, std::span<const std::string> arguments) {
    if (arguments.empty()) return core::fail("rpc watcher requires a client path");

    const WatcherRequest request{
        mode,
        arguments.front(),
        {arguments.begin() + 1, arguments.end()},
        win::environment_text(core::contract::voice_ticket_variable),
        keep_if(win::environment_text(core::contract::rpc_token_variable), core::is_rpc_token),
        keep_if(win::environment_text(core::contract::modern_join_place_id_variable), core::is_place_id)};
    // What arrived, without the secrets themselves.
    log::get(log::rpc).debug(
        "rpc watcher ({}) for {}: voice ticket {}, rpc token {}, modern join place id {}",
        mode == WatchMode::Play ? "play" : "studio", request.client_path,
        request.voice_ticket ? "given" : "none", request.rpc_token ? "given" : "none",
        request.modern_join_place_id.value_or("none"));
    log::get(log::rpc).debug("rpc watcher pid {}", GetCurrentProcessId());
    const bool modern = core::is_modern_client(request.client_arguments);
    const bool join_pending = modern && request.modern_join_place_id;

    auto client = launcher::spawn_client(client_command(request, join_pending), modern);
    if (!client) {
        return std::unexpected(std::move(client.error()).context(fmt::format("spawning {}", request.client_path)));
    }
    log::stage_done("client start", win::since_process_start());
    log::get(log::rpc).info("watching client pid {}", client->id);

    std::optional<win::CreatedMutex> running_lock;
    if (mode == WatchMode::Play) {
        if (auto created = win::create_named_mutex(L"Local\\KorvalePlayerRunning")) {
            running_lock = std::move(*created);
        }
        if (request.voice_ticket) {
            start_voice_helper_thread(request.client_path, client->id, *request.voice_ticket);
        }
    }

    const auto place_id = core::determine_place_id(request.modern_join_place_id, request.client_arguments);
    log::get(log::rpc).debug("place id {}", place_id.value_or("none"));

    if (join_pending) {
        guarded("modern join", [&] {
            const std::uint64_t since = core::log_probe_since(win::file_time_now());
            forward_modern_join(*client, std::filesystem::path(win::widen(request.client_path)), *place_id,
                                since);
        });
    }

    DiscordConnection connection;
    guarded("connecting to Discord", [&] { connection = open_discord(); });

    if (mode == WatchMode::Play) {
        WatcherPlayLoop loop(*client, request, place_id, connection);
        // A tick is a second.
        core::run_play_loop(loop, win::test_hooks::presence_refresh_seconds(core::presence_refresh_ticks));
    } else {
        run_studio_flow(*client, place_id, connection);
    }
    log::get(log::rpc).info("client exited");

    guarded("clearing the activity", [&] {
        if (connection.state == DiscordConnection::State::Open) clear_activity(connection);
    });
    release_discord(connection);
    launcher::remove_webview2_installer_leftover();
    return {};
}

}  // namespace korvale::presence
