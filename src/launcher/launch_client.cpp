/*
 * Carries out the last stage of a launch: it signs a modern Player client in when the launch URI
 * carries the data for it, then starts a second copy of this program as watcher, and creates the
 * client itself when that copy cannot be started. The URI is parsed once into an optional request,
 * which is dropped for Studio. From there the launch data travels to the watcher in environment
 * variables, while a direct start passes the voice ticket straight to the voice helper. Sign-in
 * comes before either start.
 */
#include "launcher/launch_client.h"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "core/client_arguments.h"
#include "core/client_contract.h"
#include "core/launch_uri.h"
#include "core/log.h"
#include "core/place_id.h"
#include "installer/install_layout.h"
#include "launcher/launch_log.h"
#include "launcher/spawn.h"
#include "launcher/voice_helper.h"
#include "launcher/wine_support.h"
#include "settings.h"
#include "signin/sign_in.h"
#include "win/process.h"
#include "win/running_image.h"
#include "win/process_clock.h"
#include "win/test_hooks.h"
#include "win/text.h"
#include "win/wine.h"

namespace korvale::launcher {
namespace {

// A missing URI and one that does not parse give the same empty result, so a malformed URI costs
// the launch its tickets and place but does not stop it.
std::optional<core::LaunchRequest> parse_quietly(const std::optional<std::string>& launch_uri) {
    if (!launch_uri) return std::nullopt;
    auto request = core::parse_launch_uri(*launch_uri);
    if (!request) return std::nullopt;
    return std::move(*request);
}

// Each handed-over variable is set when there is a value and removed otherwise, so none leaks from this
// process.
void hand_over(win::EnvironmentChanges& changes, std::wstring_view name,
               const std::optional<std::string>& value) {
    if (value) {
        changes.set.emplace_back(std::wstring(name), win::widen(*value));
    } else {
        changes.remove.emplace_back(name);
    }
}

// Returns nothing on purpose of the flow: success and failure are both written to the two logs,
// and the launch goes on either way.
void sign_in(std::string_view ticket) {
    const auto signed_in = signin::sign_in_client(ticket);
    const std::string outcome = signed_in ? "ok" : "failed: " + signed_in.error().text();
    log::get(log::launcher).info("client sign-in {}", outcome);
    write_launch_log(fmt::format("v{} sign-in {}", settings::launcher_version, outcome));
}

// False tells the caller to start the client itself. True says that the watcher process was
// created, not that the client came up.
bool start_watcher(core::ClientKind kind, const std::filesystem::path& executable,
                   const std::vector<std::string>& arguments,
                   const std::optional<core::LaunchRequest>& request,
                   const std::optional<std::string>& modern_join_place_id) {
    if (win::test_hooks::refuse_watcher_start()) return false;
    // The watcher is this same executable in another mode, so without its own path there is
    // nothing to start.
    const auto self = win::running_image_path();
    if (!self) return false;
    // The order is mode flag, client path, then the client's arguments unchanged: a Player launch
    // with arguments a and b gives "--rpc-play", the path, "a", "b".
    std::vector<std::string> watcher_arguments{
        kind == core::ClientKind::Studio ? "--rpc-studio" : "--rpc-play", win::narrow(executable.native())};
    watcher_arguments.insert(watcher_arguments.end(), arguments.begin(), arguments.end());

    win::EnvironmentChanges changes;
    hand_over(changes, core::contract::voice_ticket_variable, request ? request->voice_ticket : std::nullopt);
    hand_over(changes, core::contract::rpc_token_variable, request ? request->rpc_token : std::nullopt);
    // An id that fails is_place_id counts as missing, which removes the variable instead of
    // passing the bad text on.
    hand_over(changes, core::contract::modern_join_place_id_variable,
              modern_join_place_id && core::is_place_id(*modern_join_place_id) ? modern_join_place_id
                                                                               : std::nullopt);
    // The returned process object is a temporary, so its handles are gone after this statement and
    // the watcher runs on unwaited for.
    return win::start_process(*self, watcher_arguments, {.environment = std::move(changes)}).has_value();
}

// The fallback when no watcher could be started. A failure to create the client is returned; a
// voice helper that does not start is not.
core::Result<void> start_directly(const std::filesystem::path& executable,
                                  const std::vector<std::string>& arguments,
                                  const std::optional<core::LaunchRequest>& request, bool modern) {
    // A bare file name has an empty parent path; then no folders are prepared and no working
    // directory is set for the child.
    const bool has_folder = executable.has_parent_path();
    if (has_folder) installer::prepare_client_folders(executable.parent_path());
    if (win::is_wine()) remove_wine_grab_pointer_override();

    // A voice ticket variable set in this process does not reach the client; the request's ticket
    // goes to the voice helper below.
    ClientCommand command{
        .program = executable, .arguments = arguments, .remove_environment = {std::wstring(core::contract::voice_ticket_variable)}};
    if (has_folder) command.working_directory = executable.parent_path();
    // This process ends 1.2 seconds after the start, and icons it owns would go blank with it.
    auto child = spawn_client(command, modern, brand::BrandParts::titles_only);
    if (!child) {
        const std::string context = fmt::format("spawning {}", win::narrow(executable.native()));
        return std::unexpected(std::move(child.error()).context(context));
    }
    // The id is all the helper needs. start_voice_helper can block on a runtime install, and these
    // two handles are not kept open meanwhile.
    const DWORD pid = child->id;
    child->process.reset();
    child->thread.reset();

    if (request && request->voice_ticket) start_voice_helper(executable, pid, *request->voice_ticket);
    return {};
}

}  // namespace

// Sign-in, start and the closing pause run one after another on the calling thread. On an error it
// returns before the Launched status and mark_finished, so the state still says Starting.
core::Result<void> launch_client(core::ClientKind kind, std::string_view product_name,
                                 const std::filesystem::path& executable,
                                 const core::ClientArguments& client_arguments,
                                 const std::optional<std::string>& launch_uri, core::LauncherState& state) {
    state.set_status(core::LaunchPhase::Starting, fmt::format("Starting {} ...", product_name), 1.0F);

    const std::vector<std::string>& arguments = client_arguments.list;
    log::get(log::launcher)
        .info("spawning {} {}", win::narrow(executable.native()),
              core::format_logged_arguments(arguments, client_arguments.ticket));
    const auto parsed = parse_quietly(launch_uri);

    // Runs before either way of starting, so a direct start prepares the same folder a second
    // time.
    if (executable.has_parent_path()) installer::prepare_client_folders(executable.parent_path());

    // Studio's watcher never gets launch data.
    const std::optional<core::LaunchRequest> request =
        kind == core::ClientKind::Player ? parsed : std::nullopt;
    const bool modern = core::is_modern_client(arguments);
    const std::optional<std::string> modern_join_place_id =
        modern && request ? request->place_id : std::nullopt;

    if (modern && request && request->game_info) sign_in(*request->game_info);

    // After a successful watcher start neither the client nor the voice helper is started from
    // here; doing both would risk a second client.
    if (start_watcher(kind, executable, arguments, request, modern_join_place_id)) {
        log::stage_done("watcher start", win::since_process_start());
    } else {
        if (auto started = start_directly(executable, arguments, request, modern); !started) return started;
        log::stage_done("client start", win::since_process_start());
    }

    state.set_status(core::LaunchPhase::Launched, "Have fun!", 1.0F);
    // Keeps the final message up before mark_finished. After a direct start of a modern client,
    // the detached branding thread also has this time to work.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    state.mark_finished();
    return {};
}

}  // namespace korvale::launcher
