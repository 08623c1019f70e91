#pragma once
// The Play-mode watch: a tick a second until the client exits, the presence refreshed every 30 ticks.

namespace korvale::core {

inline constexpr int presence_refresh_ticks = 30;

class PlayLoopPorts {
public:
    virtual ~PlayLoopPorts() = default;
    // True once the client has exited; a poll that fails counts as still running.
    virtual bool client_exited() = 0;
    virtual void refresh_presence() = 0;
    // May end early when the client exits.
    virtual void sleep_one_second() = 0;
};

// Returns when the client has exited; the first refresh comes on the first tick, the next ones every
// refresh_ticks ticks.
void run_play_loop(PlayLoopPorts& ports, int refresh_ticks = presence_refresh_ticks);

}  // namespace korvale::core
