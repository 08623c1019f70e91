#pragma once
// Waiting for the WebView2 runtime installer: a bounded number of non-blocking polls, one second apart.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/error.h"

namespace korvale::core {

inline constexpr int installer_wait_rounds = 300;

// "exit code: 1"; a code with bit 31 set (an NTSTATUS or HRESULT) as "exit code: 0x" and lower-case hex.
std::string installer_exit_text(std::uint32_t code);

struct InstallerWaitPorts {
    // The exit code once the installer has ended, none while it runs.
    std::function<Result<std::optional<std::uint32_t>>()> poll;
    std::function<void()> sleep_one_second;
};

// Success when the installer exits with 0 within the rounds; otherwise the failure's text: its exit code,
// "WebView2 installer timed out", or the error of a failing poll.
Result<void> wait_for_installer(const InstallerWaitPorts& ports, int rounds = installer_wait_rounds);

}  // namespace korvale::core
