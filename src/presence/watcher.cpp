#include "presence/watcher.h"

#include <windows.h>

#include <algorithm>
#include <fmt/format.h>

#include "core/log.h"
#include "launcher/client_contract.h"
#include "win/environment.h"
#include "win/named_mutex.h"
#include "win/process.h"
#include "win/text.h"

namespace korvale::presence {
namespace {

constexpr const wchar_t* kHandedOverVariables[] = {L"KORVALE_VOICE_TICKET", L"KORVALE_RPC_TOKEN",
                                                    L"KORVALE_MODERN_JOIN_PLACE_ID"};

bool all_of_shape(std::string_view text, std::size_t min, std::size_t max, auto accept) {
    return text.size() >= min && text.size() <= max && std::ranges::all_of(text, accept);
}

std::optional<std::string> keep_if(std::optional<std::string> value, bool (*valid)(std::string_view)) {
    if (value && !valid(*value)) return std::nullopt;
    return value;
}

bool is_rpc_token(std::string_view text) {
    return all_of_shape(text, 64, 64, [](unsigned char c) { return std::isxdigit(c) != 0; });
}

bool is_place_id(std::string_view text) {
    return all_of_shape(text, 1, 20, [](unsigned char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::wstring> parent_folder(const std::wstring& path) {
    const auto cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos || cut == 0) return std::nullopt;
    return path.substr(0, cut);
}

}  // namespace

core::Result<void> run_watcher(WatchMode mode, std::span<const std::string> arguments) {
    if (arguments.empty()) return core::fail("rpc watcher requires a client path");

    WatcherRequest request{mode, arguments.front(), {arguments.begin() + 1, arguments.end()},
                           win::environment_text(L"KORVALE_VOICE_TICKET"),
                           keep_if(win::environment_text(L"KORVALE_RPC_TOKEN"), is_rpc_token),
                           keep_if(win::environment_text(L"KORVALE_MODERN_JOIN_PLACE_ID"), is_place_id)};
    const bool modern = std::ranges::find(request.client_arguments, launcher::contract::modern_client_argument) != request.client_arguments.end();
    std::vector<std::string> client_arguments = request.client_arguments;
    if (modern && request.modern_join_place_id) {
        client_arguments.emplace_back(launcher::contract::deeplink_option);
        client_arguments.push_back(std::string(launcher::contract::deeplink_prefix) + *request.modern_join_place_id);
    }

    // The client inherits this process's environment, so the handed-over values go first.
    for (const wchar_t* name : kHandedOverVariables) SetEnvironmentVariableW(name, nullptr);

    const std::wstring program = win::widen(request.client_path);
    auto client = win::start_process(program, client_arguments, {.working_directory = parent_folder(program)});
    if (!client) return std::unexpected(std::move(client.error()));
    log::get(log::rpc).info("watching client pid {}", client->id);

    std::optional<win::CreatedMutex> running_lock;
    if (mode == WatchMode::Play) {
        if (auto created = win::create_named_mutex(L"Local\\KorvalePlayerRunning")) running_lock = std::move(*created);
    }

    auto code = win::wait_for_exit(*client);
    if (!code) return std::unexpected(std::move(code.error()));
    log::get(log::rpc).info("client exited with code {}", *code);
    return {};
}

}  // namespace korvale::presence
