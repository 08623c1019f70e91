#pragma once
// The current user's proxy settings as WinHTTP reports them, and WinHTTP's proxy resolution for a URL.

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvale::win {

struct UserProxySettings {
    bool auto_detect = false;
    std::string auto_config_url;  // empty: no automatic configuration script
    std::string proxy;            // the manual proxy list, empty when none is set
    std::string bypass;           // the manual bypass list
};

// What the settings panel holds for the current user.
core::Result<UserProxySettings> user_proxy_settings();

// What an automatic configuration script or auto-detection gives for the URL. Empty proxy: direct.
struct ResolvedProxy {
    std::string proxy;   // a proxy list, as in the manual settings
    std::string bypass;  // a bypass list for it
};

// The automatic proxy detection (DHCP, then DNS): the configuration script's URL it finds, or an error. It
// has no time-out of its own; callers bound it.
core::Result<std::string> detect_proxy_script();

// Runs WinHTTP's resolution as the settings ask (script, detection or both); each of its network steps is
// bounded by the time-out. An error when no script is found or it cannot be run.
core::Result<ResolvedProxy> resolve_proxy(const UserProxySettings& settings, std::string_view url,
                                          std::chrono::milliseconds time_out);

}  // namespace korvale::win
