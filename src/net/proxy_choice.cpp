#include "net/proxy_choice.h"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "core/log.h"
#include "core/proxy_list.h"
#include "core/url_parts.h"
#include "win/detached_thread.h"
#include "win/environment.h"
#include "win/proxy_settings.h"
#include "win/text.h"

namespace korvale::net {
namespace {

// The longest any single step of an automatic configuration may take, whatever the client's time-out.
constexpr std::chrono::seconds longest_resolution_step{10};
// The longest the whole resolution through a configuration script may take: a script server that accepts
// and never answers, or trickles its answer, holds WinHTTP for as long as it likes. A machine under load
// takes seconds for the first resolution alone (WinHTTP's script engine is loaded then), so the bound leaves
// room for that.
constexpr std::chrono::seconds script_bound{5};

// The scripts that gave no answer within the bound: not asked again by this process.
class SilentScripts {
public:
    bool contains(const std::string& url) {
        const std::lock_guard lock(mutex_);
        return urls_.contains(url);
    }
    // True for the first report of the URL.
    bool add(const std::string& url) {
        const std::lock_guard lock(mutex_);
        return urls_.insert(url).second;
    }

private:
    std::mutex mutex_;
    std::set<std::string> urls_;
};

SilentScripts& silent_scripts() {
    static auto* scripts = new SilentScripts();  // outlives the resolution threads left behind
    return *scripts;
}

// The answer of `work`, run on a thread of its own and waited for at most `bound`; none when it takes longer,
// and the thread is then left behind (it holds nothing but copies and its own answer). WinHTTP's detection and
// resolution cannot be told a time-out of their own.
template <typename T, typename Work>
std::optional<core::Result<T>> answer_within(Work work, std::chrono::milliseconds bound) {
    try {
        auto answer = std::make_shared<std::promise<core::Result<T>>>();
        auto future = answer->get_future();
        auto started = win::start_detached_thread([answer, work = std::move(work)] { answer->set_value(work()); });
        if (!started) return core::fail(fmt::format("it could not be run: {}", started.error().text()));
        if (future.wait_for(bound) == std::future_status::ready) return future.get();
    } catch (const std::exception& e) {
        return core::fail(fmt::format("it could not be run: {}", e.what()));
    }
    return std::nullopt;
}

// WinHTTP's resolution, waited for at most `bound`; `timed_out` tells that case apart.
core::Result<win::ResolvedProxy> resolve_within(const win::UserProxySettings& script, std::string_view url,
                                                std::chrono::milliseconds step, std::chrono::milliseconds bound,
                                                bool& timed_out) {
    auto resolved = answer_within<win::ResolvedProxy>(
        [script, target = std::string(url), step] { return win::resolve_proxy(script, target, step); }, bound);
    timed_out = !resolved;
    if (resolved) return std::move(*resolved);
    return core::fail(fmt::format("no answer within {} s", std::chrono::duration_cast<std::chrono::seconds>(bound).count()));
}

struct Variable {
    std::string name;
    std::string value;
};

// The first of the names that is set to something; an empty value counts as unset, as the HTTP component
// reads it.
std::optional<Variable> first_set(std::initializer_list<std::string> names) {
    for (const auto& name : names) {
        auto value = win::environment_text(win::widen(name));
        if (value && !value->empty()) return Variable{name, std::move(*value)};
    }
    return std::nullopt;
}

// The variables the HTTP component reads for a scheme, in its order (upper-case HTTP_PROXY is not one).
std::optional<Variable> proxy_variable(std::string_view scheme) {
    const std::string lower = fmt::format("{}_proxy", scheme);
    std::string upper = lower;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    if (scheme == "http") return first_set({lower, "all_proxy", "ALL_PROXY"});
    return first_set({lower, upper, "all_proxy", "ALL_PROXY"});
}

ProxyChoice direct(bool set_option, std::string reason) {
    return {set_option, std::string(), std::move(reason)};
}

// A proxy list and its bypass list applied to the URL.
ProxyChoice from_lists(std::string_view list, std::string_view bypass, const core::UrlParts& url,
                       std::string_view source) {
    auto proxy = core::proxy_for_scheme(list, url.scheme);
    if (!proxy) return direct(true, fmt::format("no proxy for {} in {}", url.scheme, source));
    if (core::in_bypass_list(bypass, url))
        return direct(true, fmt::format("on the bypass list of {}", source));
    return {true, std::move(*proxy), std::string(source)};
}

}  // namespace

ProxySetup read_proxy_setup(std::chrono::milliseconds detection_bound) {
    ProxySetup setup{win::user_proxy_settings(), std::nullopt};
    if (!setup.settings || !setup.settings->auto_detect) return setup;
    auto detected = answer_within<std::string>([] { return win::detect_proxy_script(); }, detection_bound);
    setup.detected = detected ? std::move(*detected)
                              : core::fail(fmt::format("no answer within {} ms", detection_bound.count()));
    return setup;
}

std::optional<ProxyChoice> choose_from_environment(std::string_view url) {
    const auto parts = core::url_parts(url);
    if (!parts) return direct(false, "not a URL with a host");

    const auto no_proxy = first_set({"no_proxy", "NO_PROXY"});
    if (const auto variable = proxy_variable(parts->scheme)) {
        if (no_proxy && core::in_no_proxy(no_proxy->value, parts->host))
            return direct(false, fmt::format("exempt by {} in the environment", no_proxy->name));
        return ProxyChoice{false, variable->value, fmt::format("{} in the environment", variable->name)};
    }
    // The HTTP component would still apply NO_PROXY to a proxy set here; deciding it first keeps the log
    // true.
    if (no_proxy && core::in_no_proxy(no_proxy->value, parts->host))
        return direct(true, fmt::format("exempt by {} in the environment", no_proxy->name));
    return std::nullopt;
}

ProxyChoice choose_from_settings(std::string_view url, const ProxySetup& setup, std::chrono::milliseconds time_out) {
    const auto parts = core::url_parts(url);
    if (!parts) return direct(false, "not a URL with a host");
    if (!setup.settings) {
        return direct(true, fmt::format("the user's proxy settings could not be read: {}",
                                        setup.settings.error().text()));
    }
    const win::UserProxySettings& settings = *setup.settings;
    std::string automatic;
    if (settings.auto_detect || !settings.auto_config_url.empty()) {
        const std::string source = settings.auto_config_url.empty()
                                       ? std::string("the proxy auto-detection")
                                       : fmt::format("the proxy configuration script {}",
                                                     core::without_credentials(settings.auto_config_url));
        // A detected script comes first, as Windows has it; the configured one is the fallback.
        win::UserProxySettings script;
        if (setup.detected && *setup.detected) script.auto_config_url = **setup.detected;
        if (script.auto_config_url.empty()) script.auto_config_url = settings.auto_config_url;
        core::Result<win::ResolvedProxy> resolved = core::fail("no automatic proxy configuration is set");
        bool timed_out = false;
        const std::string shown_script = core::without_credentials(script.auto_config_url);
        // Whole seconds, so the warning and the reasons name the bound as it is.
        const auto bound = std::max(std::chrono::seconds(1),
                                    std::min<std::chrono::seconds>(
                                        script_bound, std::chrono::duration_cast<std::chrono::seconds>(4 * time_out)));
        if (!script.auto_config_url.empty() && silent_scripts().contains(script.auto_config_url)) {
            resolved = core::fail(fmt::format("no answer within {} s before", bound.count()));
        } else if (!script.auto_config_url.empty()) {
            resolved = resolve_within(script, url, std::min<std::chrono::milliseconds>(time_out, longest_resolution_step),
                                      bound, timed_out);
        } else if (setup.detected && !*setup.detected) {
            resolved = std::unexpected(setup.detected->error());
        }
        if (timed_out && silent_scripts().add(script.auto_config_url)) {
            log::get(log::installer)
                .warn("the proxy configuration script {} gave no answer within {} s; going on {} without it", shown_script,
                      bound.count(), settings.proxy.empty() ? "direct" : "through the manual proxy");
        }
        if (resolved) {
            if (resolved->proxy.empty()) return direct(true, fmt::format("{} says direct", source));
            return from_lists(resolved->proxy, resolved->bypass, *parts, source);
        }
        automatic = fmt::format("{} failed: {}", source, resolved.error().text());
    }
    // Windows falls back to the manual proxy when the automatic configuration finds nothing.
    if (!settings.proxy.empty()) {
        ProxyChoice manual =
            from_lists(settings.proxy, settings.bypass, *parts, "the user's manual proxy settings");
        if (!automatic.empty()) manual.reason = fmt::format("{}; {}", automatic, manual.reason);
        return manual;
    }
    if (!automatic.empty()) return direct(true, automatic);
    return direct(true, "no proxy in the user's settings");
}

std::string describe(const ProxyChoice& choice, std::string_view url) {
    return fmt::format(
        "proxy for {}: {} ({})", core::url_origin(url),
        choice.proxy.empty() ? std::string("direct") : core::proxy_without_credentials(choice.proxy),
        choice.reason);
}

}  // namespace korvale::net
