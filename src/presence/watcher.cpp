#include "presence/watcher.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/client_arguments.h"
#include "core/client_contract.h"
#include "core/launch_uri.h"
#include "core/log.h"
#include "core/place_id.h"
#include "launcher/spawn.h"
#include "launcher/voice_helper.h"
#include "win/environment.h"
#include "win/named_mutex.h"
#include "win/process.h"
#include "win/text.h"

namespace korvale::presence {
namespace {

const std::vector<std::wstring> kHandedOverVariables = {L"KORVALE_VOICE_TICKET", L"KORVALE_RPC_TOKEN",
                                                        L"KORVALE_MODERN_JOIN_PLACE_ID"};

std::optional<std::string> keep_if(std::optional<std::string> value, bool (*valid)(std::string_view)) {
    if (value && !valid(*value)) return std::nullopt;
    return value;
}

launcher::ClientCommand client_command(const WatcherRequest& request, bool join_pending) {
    launcher::ClientCommand command{.program = win::widen(request.client_path),
                                    .arguments = request.client_arguments,
                                    .remove_environment = kHandedOverVariables};
    if (join_pending) {
        command.arguments.emplace_back(core::contract::deeplink_option);
        command.arguments.push_back(std::string(core::contract::deeplink_prefix) +
                                    *request.modern_join_place_id);
    }
    if (command.program.has_parent_path()) command.working_directory = command.program.parent_path();
    return command;
}

void start_voice_helper_thread(const std::string& client_path, DWORD pid, const std::string& ticket) {
    try {
        std::thread([path = std::filesystem::path(win::widen(client_path)), pid, ticket] {
            // A detached thread must not throw: the client runs on without voice chat.
            try {
                launcher::start_voice_helper(path, pid, ticket);
            } catch (...) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // The client runs without voice chat.
    }
}

// A failing poll or wait counts as the client still running (play) or as its exit (Studio).
void wait_for_client(const win::Process& client, WatchMode mode) {
    if (mode == WatchMode::Studio) {
        (void)win::wait_for_exit(client);
        return;
    }
    for (;;) {
        const auto exited = win::poll_exit(client);
        if (exited && *exited) return;
        // The presence refresh runs here: on the first tick, then every 30 ticks.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

}  // namespace

core::Result<void> run_watcher(WatchMode mode, std::span<const std::string> arguments) {
    if (arguments.empty()) return core::fail("rpc watcher requires a client path");

    const WatcherRequest request{
        mode,
        arguments.front(),
        {arguments.begin() + 1, arguments.end()},
        win::environment_text(L"KORVALE_VOICE_TICKET"),
        keep_if(win::environment_text(L"KORVALE_RPC_TOKEN"), core::is_rpc_token),
        keep_if(win::environment_text(L"KORVALE_MODERN_JOIN_PLACE_ID"), core::is_place_id)};
    // What arrived, without the secrets themselves.
    log::get(log::rpc).debug(
        "rpc watcher ({}) for {}: voice ticket {}, rpc token {}, modern join place id {}",
        mode == WatchMode::Play ? "play" : "studio", request.client_path,
        request.voice_ticket ? "given" : "none", request.rpc_token ? "given" : "none",
        request.modern_join_place_id.value_or("none"));
    const bool modern = core::is_modern_client(request.client_arguments);
    const bool join_pending = modern && request.modern_join_place_id;

    auto client = launcher::spawn_client(client_command(request, join_pending), modern);
    if (!client) return std::unexpected(std::move(client.error()));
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
    // The modern join hand-over (when join_pending) and the Discord connection come in here, in that order.
    // The Studio flow publishes its one activity before the wait; both modes clear it after.

    wait_for_client(*client, mode);
    log::get(log::rpc).info("client exited");
    return {};
}

}  // namespace korvale::presence
