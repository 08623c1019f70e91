/*
 * Ties the website fetch and the Discord pipe to the refresh rules in core. A refresh fetches
 * first, then lends the caller's connection to a short-lived adapter through which core checks,
 * publishes, reconnects or disables. The connection and the last published info belong to the
 * caller and carry over to the next refresh.
 */
#include "presence/presence_refresh.h"

#include "presence/presence_endpoints.h"

namespace korvale::presence {
namespace {

class DiscordChannel final : public core::ActivityChannel {
public:
    explicit DiscordChannel(DiscordConnection& connection) : connection_(connection) {}

    bool is_open() const override { return connection_.state == DiscordConnection::State::Open; }
    bool still_connected() override { return presence::still_connected(connection_); }
    bool connect_fresh() override {
        // Replaces the whole connection, start time included, whereas reconnect below keeps the
        // old start.
        connection_ = open_discord();
        return is_open();
    }
    bool publish(const core::PresenceInfo& info) override { return publish_presence(connection_, info); }
    bool reconnect() override {
        close_discord(connection_);
        return connect_discord(connection_);
    }
    void disable() override { release_discord(connection_); }

private:
    DiscordConnection& connection_;
};

}  // namespace

core::RefreshOutcome refresh_presence(DiscordConnection& connection,
                                      const std::optional<std::string>& place_id,
                                      const std::optional<std::string>& rpc_token,
                                      std::optional<core::PresenceInfo>& last_published) {
    std::optional<core::PresenceInfo> fetched;
    // Without a place core receives an empty optional, just as after a failed fetch.
    if (place_id) fetched = fetch_presence(*place_id, rpc_token);
    DiscordChannel channel(connection);
    return core::refresh_presence(channel, std::move(fetched), last_published);
}

}  // namespace korvale::presence
