#pragma once
// The activity shown in a locally running Discord client, sent over its IPC pipe.

#include <cstdint>
#include <optional>
#include <string>

#include "core/presence_info.h"
#include "win/pipe_client.h"

namespace korvale::presence {

struct DiscordConnection {
    enum class State { Open, Disabled };
    State state = State::Disabled;
    std::optional<win::PipeClient> pipe;
    std::string application_id;
    // Activity start, whole seconds since the Unix epoch.
    std::uint64_t start = 0;
};

// A new connection to this build's Discord application, its start time taken right after the
// connect succeeded; Disabled when no Discord answered.
DiscordConnection open_discord();

// Opens the first existing pipe "\\?\pipe\discord-ipc-0" to "-9" and performs the handshake; on
// success the connection is Open. The start time is left as it is.
bool connect_discord(DiscordConnection& connection);
// Whether the open pipe still reaches Discord; drains the replies nobody reads.
bool still_connected(DiscordConnection& connection);
// SET_ACTIVITY with the Play activity.
bool publish_presence(DiscordConnection& connection, const core::PresenceInfo& info);
// SET_ACTIVITY with the Studio activity.
bool publish_studio_activity(DiscordConnection& connection, const std::optional<std::string>& place_name);
// SET_ACTIVITY with no activity, then the close frame.
void clear_activity(DiscordConnection& connection);
// The close frame.
void close_discord(DiscordConnection& connection);
// Closes the pipe and marks the connection Disabled.
void release_discord(DiscordConnection& connection);

}  // namespace korvale::presence
