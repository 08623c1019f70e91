/*
 * Shows activities in the local Discord client over its named pipe: it finds a pipe, shakes hands,
 * then sends framed JSON commands. The connection object carries what lasts between calls:
 * application id, pipe, state and the start time given to activities. Without a pipe every send
 * returns false. A failed send neither drops the pipe nor changes the state; reconnecting and
 * releasing are left to the caller.
 */
#include "presence/discord_ipc.h"

#include <windows.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>

#include "core/discord_activity.h"
#include "core/discord_frame.h"
#include "core/log.h"
#include "core/uuid.h"
#include "settings.h"
#include "win/random.h"

namespace korvale::presence {
namespace {

using core::DiscordOpcode;

// Discord answers in milliseconds; a peer that takes longer is treated as gone, so the watcher keeps
// following the client instead of waiting on the pipe. The connect's limit covers the handshake and its
// reply together.
constexpr std::chrono::seconds frame_time_limit{3};
constexpr std::chrono::seconds connect_time_limit{3};
// A handshake reply is a small document; a peer announcing more is not believed.
constexpr std::uint32_t max_reply_bytes = 1 << 20;

// Read data and write data; shared for reading, writing and deletion.
constexpr DWORD pipe_access = FILE_READ_DATA | FILE_WRITE_DATA;
constexpr DWORD pipe_share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::uint64_t unix_seconds_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A system clock set before 1970 gives a negative count, which the cast alone would turn into
    // a huge number.
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

using Clock = std::chrono::steady_clock;

// Never negative: with a 3-second deadline, 1.2 seconds spent leave 1800 ms, and 3.5 seconds spent
// leave 0.
std::chrono::milliseconds left_until(Clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// True means the frame was written within the limit, not that Discord accepted it; no answer is
// read here.
bool send_frame(DiscordConnection& connection, DiscordOpcode opcode, const std::string& payload,
                std::chrono::milliseconds limit = frame_time_limit) {
    if (!connection.pipe) return false;
    const auto sent = connection.pipe->write_all(core::encode_discord_frame(opcode, payload), limit);
    if (!sent) log::get(log::rpc).debug("discord: frame not sent: {}", sent.error().text());
    return static_cast<bool>(sent);
}

// Both reads share one deadline, so a header that arrives after 2 seconds leaves the payload 1
// second.
core::Result<void> read_handshake_reply(win::PipeClient& pipe, Clock::time_point deadline) {
    auto header = pipe.read_exact(core::discord_header_size, left_until(deadline));
    if (!header) return std::unexpected(std::move(header.error()));
    const auto length = core::decode_discord_header(*header).length;
    // Checked before the payload is read, so the peer's number alone cannot set the size of that
    // read: 1048576 bytes pass, 1048577 do not.
    if (length > max_reply_bytes) return core::fail(fmt::format("a reply of {} bytes", length));
    auto payload = pipe.read_exact(length, left_until(deadline));
    if (!payload) return std::unexpected(std::move(payload.error()));
    if (!core::is_discord_reply_payload(*payload)) return core::fail("a reply that is not UTF-8 JSON");
    return {};
}

// A null activity is how clear_activity takes the display down. Each command gets a fresh random
// UUID, and without random bytes nothing is sent. The process id in the payload is this program's,
// not the client's.
bool send_activity(DiscordConnection& connection, const nlohmann::json& activity) {
    std::array<std::uint8_t, 16> random{};
    if (!win::fill_random(random)) return false;
    const std::string payload = core::set_activity_payload(
        activity, static_cast<std::uint32_t>(GetCurrentProcessId()), core::format_uuid_v4(random));
    return send_frame(connection, DiscordOpcode::Command, payload);
}

}  // namespace

// Returns a connection either way; after a failure it has no pipe and is Disabled. The application
// id must be set before connect_discord, which sends it in the handshake.
DiscordConnection open_discord() {
    DiscordConnection connection;
    connection.application_id = std::string(settings::discord_app_id);
    if (connect_discord(connection)) {
        // Set here and not in connect_discord, so connecting again with the same object keeps the
        // start time already shown.
        connection.start = unix_seconds_now();
    } else {
        release_discord(connection);
    }
    return connection;
}

// Tries discord-ipc-0 to discord-ipc-9 and settles on the first pipe that opens: if its handshake
// fails, the higher numbers are not tried. A false result can leave that pipe in the connection,
// which open_discord clears through release_discord.
bool connect_discord(DiscordConnection& connection) {
    for (int n = 0; n <= 9; ++n) {
        const std::wstring name = L"\\\\?\\pipe\\discord-ipc-" + std::to_wstring(n);
        auto pipe = win::PipeClient::open(name, pipe_access, pipe_share);
        if (!pipe) continue;
        connection.pipe = std::move(*pipe);
        // Taken before the handshake is sent, so time spent writing comes off the time for the
        // reply.
        const auto deadline = Clock::now() + connect_time_limit;
        if (!send_frame(connection, DiscordOpcode::Handshake,
                        core::handshake_payload(connection.application_id), connect_time_limit))
            return false;
        if (auto reply = read_handshake_reply(*connection.pipe, deadline); !reply) {
            log::get(log::rpc).debug("discord: handshake on discord-ipc-{} failed: {}", n,
                                     reply.error().text());
            return false;
        }
        connection.state = DiscordConnection::State::Open;
        log::get(log::rpc).debug("discord: connected on discord-ipc-{}", n);
        return true;
    }
    log::get(log::rpc).debug("discord: no pipe to connect to");
    return false;
}

// Sending reads no answers, so this is where incoming data is dealt with after the handshake. A
// failed drain is the sign of a broken connection; the pipe stays in place for the caller to
// replace or release.
bool still_connected(DiscordConnection& connection) {
    if (!connection.pipe) return false;
    const auto drained = connection.pipe->drain();
    if (!drained)
        log::get(log::rpc).debug("discord: the connection broke ({}); reconnecting", drained.error().text());
    return static_cast<bool>(drained);
}

bool publish_presence(DiscordConnection& connection, const core::PresenceInfo& info) {
    return send_activity(connection, core::play_activity(info, connection.start));
}

bool publish_studio_activity(DiscordConnection& connection, const std::optional<std::string>& place_name) {
    return send_activity(connection, core::studio_activity(place_name, connection.start));
}

void clear_activity(DiscordConnection& connection) {
    (void)send_activity(connection, nullptr);
    // The close frame is tried even when the clearing command failed.
    close_discord(connection);
}

// Tells Discord goodbye but leaves the pipe open and the state as it was; release_discord does the
// rest.
void close_discord(DiscordConnection& connection) {
    (void)send_frame(connection, DiscordOpcode::Close, core::close_payload());
}

// Sends nothing, so close_discord has to come first if Discord is to be told. It also works on a
// connection that never opened.
void release_discord(DiscordConnection& connection) {
    connection.pipe.reset();
    connection.state = DiscordConnection::State::Disabled;
}

}  // namespace korvale::presence
