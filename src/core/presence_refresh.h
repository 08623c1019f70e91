#pragma once
// The Play-mode presence refresh: what to send to Discord, and when to reconnect or give up.

#include <optional>

#include "core/presence_info.h"

namespace korvale::core {

// The Discord side as the refresh sees it.
class ActivityChannel {
public:
    virtual ~ActivityChannel() = default;
    virtual bool is_open() const = 0;
    // Whether the open connection still reaches Discord (a Discord that restarted broke it).
    virtual bool still_connected() = 0;
    // A new connection with a new activity start time.
    virtual bool connect_fresh() = 0;
    virtual bool publish(const PresenceInfo& info) = 0;
    // The close frame, then a new connection that keeps the start time.
    virtual bool reconnect() = 0;
    // Lets the pipe go; only a later connect_fresh opens it again.
    virtual void disable() = 0;
};

enum class RefreshOutcome {
    unreachable,  // no Discord to connect to
    unchanged,    // Discord already shows this activity
    sent,
    disabled,  // sending failed twice; the connection was let go
};

// One refresh. `fetched` is the website's answer (none when there is no place or no usable answer);
// `last_published` is what Discord shows now, kept across refreshes.
RefreshOutcome refresh_presence(ActivityChannel& channel, std::optional<PresenceInfo> fetched,
                                std::optional<PresenceInfo>& last_published);

}  // namespace korvale::core
