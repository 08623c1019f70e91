#include "core/presence_refresh.h"

namespace korvale::core {

RefreshOutcome refresh_presence(ActivityChannel& channel, std::optional<PresenceInfo> fetched,
                                std::optional<PresenceInfo>& last_published) {
    // A failing website keeps what is on screen; before anything was shown, the generic activity.
    const PresenceInfo next = fetched ? std::move(*fetched) : last_published.value_or(PresenceInfo{});

    if (channel.is_open() && !channel.still_connected()) {
        // What Discord showed went with the old connection, so the current activity goes out even if
        // unchanged.
        last_published.reset();
        if (!channel.reconnect()) {
            channel.disable();
            return RefreshOutcome::unreachable;
        }
    }
    if (!channel.is_open()) {
        if (!channel.connect_fresh()) return RefreshOutcome::unreachable;
        // A Discord reached anew shows nothing yet, so the current activity goes out even if unchanged.
        last_published.reset();
    }
    if (last_published == next) return RefreshOutcome::unchanged;

    if (channel.publish(next) || (channel.reconnect() && channel.publish(next))) {
        last_published = next;
        return RefreshOutcome::sent;
    }
    channel.disable();
    return RefreshOutcome::disabled;
}

}  // namespace korvale::core
