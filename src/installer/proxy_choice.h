#pragma once
// Which proxy a request takes: the proxy environment variables when one is set, otherwise the current
// user's Windows settings (manual, automatic configuration script, auto-detection).

#include <chrono>
#include <string>
#include <string_view>

namespace korvale::installer {

struct ProxyChoice {
    // True: the HTTP component is told `proxy` ("" for direct). False: the environment's variables apply and
    // the HTTP component reads them itself.
    bool set_option = false;
    std::string proxy;   // the proxy the request goes through, "" when it goes direct; may hold credentials
    std::string reason;  // where the choice came from, for the log; never holds credentials
};

// Decides for the URL; never fails (what cannot be read or resolved means direct, or the manual proxy when
// one is set). The time-out bounds each network step of an automatic configuration.
ProxyChoice choose_proxy(std::string_view url, std::chrono::milliseconds time_out);

// The choice as one log line's text, credentials left out.
std::string describe(const ProxyChoice& choice, std::string_view url);

}  // namespace korvale::installer
