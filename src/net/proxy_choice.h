#pragma once
// Which proxy a request takes: the proxy environment variables when one is set, otherwise the current
// user's Windows settings (manual, automatic configuration script, auto-detection).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "win/proxy_settings.h"

namespace korvale::net {

struct ProxyChoice {
    // True: the HTTP component is told `proxy` ("" for direct). False: the environment's variables apply and
    // the HTTP component reads them itself.
    bool set_option = false;
    std::string proxy;   // the proxy the request goes through, "" when it goes direct; may hold credentials
    std::string reason;  // where the choice came from, for the log; never holds credentials
};

// What the user's settings say, read once per process: the settings themselves and, when they ask for the
// automatic detection, what it found (the configuration script's URL) or why it found nothing.
struct ProxySetup {
    core::Result<win::UserProxySettings> settings;
    std::optional<core::Result<std::string>> detected;  // absent when detection is off
};

// Reads the settings and runs the detection they ask for, the detection bounded by the time given.
ProxySetup read_proxy_setup(std::chrono::milliseconds detection_bound);

// The choice the environment variables make for the URL, when they make one.
std::optional<ProxyChoice> choose_from_environment(std::string_view url);

// Decides for the URL from the settings; never fails (what cannot be read or resolved means direct, or the
// manual proxy when one is set). The time-out bounds each network step of the configuration script.
ProxyChoice choose_from_settings(std::string_view url, const ProxySetup& setup, std::chrono::milliseconds time_out);

// The choice as one log line's text, credentials left out.
std::string describe(const ProxyChoice& choice, std::string_view url);

}  // namespace korvale::net
