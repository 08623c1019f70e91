#include "core/play_loop.h"

namespace korvale::core {

void run_play_loop(PlayLoopPorts& ports, int refresh_ticks) {
    int ticks = refresh_ticks;
    for (;;) {
        if (ports.client_exited()) return;
        if (ticks >= refresh_ticks) {
            ports.refresh_presence();
            ticks = 0;
            // A refresh can take seconds: a client that ended meanwhile does not wait for the next tick.
            if (ports.client_exited()) return;
        }
        ports.sleep_one_second();
        ++ticks;
    }
}

}  // namespace korvale::core
