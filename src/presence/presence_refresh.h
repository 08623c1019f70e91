#pragma once
// The Play-mode presence refresh over the real website and Discord pipe.

#include <optional>
#include <string>

#include "core/presence_info.h"
#include "core/presence_refresh.h"
#include "presence/discord_ipc.h"

namespace korvale::presence {

// Fetches the place's presence (when there is a place), then sends it to Discord when it changed,
// reconnecting or disabling the connection as needed.
core::RefreshOutcome refresh_presence(DiscordConnection& connection,
                                      const std::optional<std::string>& place_id,
                                      const std::optional<std::string>& rpc_token,
                                      std::optional<core::PresenceInfo>& last_published);

}  // namespace korvale::presence
