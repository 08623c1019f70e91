/*
 * Polls the installer until it exits, a poll fails or the rounds run out, and turns the outcome
 * into a result.
 */
#include "core/installer_wait.h"

#include <fmt/format.h>

namespace korvale::core {

std::string installer_exit_text(std::uint32_t code) {
    // 1603 is shown in decimal, 0x80070005 in hex.
    if ((code & 0x80000000U) != 0) return fmt::format("exit code: 0x{:x}", code);
    return fmt::format("exit code: {}", code);
}

Result<void> wait_for_installer(const InstallerWaitPorts& ports, int rounds) {
    for (int round = 1; round <= rounds; ++round) {
        auto exited = ports.poll();
        if (!exited) return unexpected(std::move(exited.error()));
        // The outer level is the poll's success, the inner one whether an exit code exists yet.
        if (*exited) {
            if (**exited == 0) return {};
            return fail(fmt::format("WebView2 installer exited with {}", installer_exit_text(**exited)));
        }
        // No sleep after the last round: nothing would look again.
        if (round < rounds) ports.sleep_one_second();
    }
    return fail("WebView2 installer timed out");
}

}  // namespace korvale::core
