#pragma once
// What the bootstrapper relies on of the outside client and editor, in one place.

#include <string>
#include <string_view>
#include <vector>

#include "core/client_kind.h"

namespace korvale::core::contract {

inline constexpr std::string_view player_executable = "VantorPlayer.exe";
inline constexpr std::string_view studio_executable = "VantorStudio.exe";
inline constexpr std::string_view voice_helper_executable = "KorvaleVoice.exe";
inline constexpr std::string_view settings_file = "AppSettings.xml";

// Below %LOCALAPPDATA%: the client's own folder, its logs and its session store's folder.
inline constexpr std::string_view client_data_folder = "Vantor";
inline constexpr std::string_view logs_folder = "logs";
inline constexpr std::string_view local_storage_folder = "LocalStorage";
// Player log files have names that contain this and end in ".log".
inline constexpr std::string_view player_log_name_part = "player";
inline constexpr std::string_view player_log_extension = ".log";

inline constexpr std::string_view marker_lua_app = "stage:LuaApp)";
inline constexpr std::string_view marker_joining_game = "Joining game";
inline constexpr std::string_view marker_ugc_game = "stage:UGCGame)";

inline constexpr std::string_view deeplink_prefix = "vantor://experiences/start?placeId=";
inline constexpr std::string_view deeplink_option = "--deeplink";
// Only the modern client generation gets this argument.
inline constexpr std::string_view modern_client_argument = "--rloc";
// Top-level windows of the client carry this in their titles.
inline constexpr std::string_view window_title_part = "Vantor";

// The variables through which the launch hands its values to the watcher. The client, and every other program
// started for it, never sees them: each start removes them from the environment it passes on.
inline constexpr std::wstring_view voice_ticket_variable = L"KORVALE_VOICE_TICKET";
inline constexpr std::wstring_view rpc_token_variable = L"KORVALE_RPC_TOKEN";
inline constexpr std::wstring_view modern_join_place_id_variable = L"KORVALE_MODERN_JOIN_PLACE_ID";
inline const std::vector<std::wstring> handed_over_variables = {
    std::wstring(voice_ticket_variable), std::wstring(rpc_token_variable),
    std::wstring(modern_join_place_id_variable)};

constexpr std::string_view client_executable(ClientKind kind) {
    return kind == ClientKind::Studio ? studio_executable : player_executable;
}

}  // namespace korvale::core::contract
