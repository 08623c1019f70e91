#include "core/proxy_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvale::core {
namespace {

struct SchemeCase {
    const char* list;
    const char* scheme;
    std::optional<std::string> proxy;
};

TEST(ProxyList, PicksTheEntryForTheScheme) {
    const SchemeCase cases[] = {
        {"proxy:3128", "https", "http://proxy:3128"},
        {"proxy", "https", "http://proxy:80"},
        {"http://proxy:3128/", "https", "http://proxy:3128"},
        {"https=secure:8443;http=plain:8080", "https", "http://secure:8443"},
        {"http=plain:8080;https=secure:8443", "http", "http://plain:8080"},
        {"HTTPS=Secure:8443", "https", "http://Secure:8443"},
        {"http=plain:8080 ftp=files:21", "https", std::nullopt},  // the scheme is not named: direct
        {"http=plain:8080;fallback:3128", "https", "http://fallback:3128"},
        {"https=http://secure:8443", "https", "http://secure:8443"},
        {"https=socks://s:1080;any:3128", "https", "http://any:3128"},  // not an HTTP proxy: not taken
        {"https=bad:port;https=good:1", "https", "http://good:1"},
        {"[::1]:3128", "https", "http://[::1]:3128"},
        {"[::1]", "https", "http://[::1]:80"},
        {"proxy:0", "https", std::nullopt},
        {"proxy:70000", "https", std::nullopt},
        {":3128", "https", std::nullopt},
        {"proxy:3128/path", "https", std::nullopt},
        {"", "https", std::nullopt},
        {" ; ;", "https", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(proxy_for_scheme(c.list, c.scheme), c.proxy) << c.list;
}

struct BypassCase {
    const char* list;
    const char* url;
    bool bypassed;
};

TEST(ProxyList, BypassListsFollowWindowsRules) {
    const BypassCase cases[] = {
        {"<local>", "https://localhost:18443/", true},
        {"<local>", "https://intranet/", true},
        {"<LOCAL>", "https://intranet/", true},
        {"<local>", "https://api.example.com/", false},
        {"<local>", "https://127.0.0.1/", false},
        {"<local>", "https://[::1]/", false},
        {"localhost", "https://LocalHost:18443/", true},
        {"localhost", "https://localhost.example.com/", false},
        {"*.example.com", "https://api.example.com/", true},
        {"*.example.com", "https://example.com/", false},
        {"*example.com", "https://example.com/", true},
        {"api.*", "https://api.example.com/", true},
        {"10.*", "https://10.1.2.3/", true},
        {"10.*", "https://110.1.2.3/", false},
        {"*", "https://anything/", true},
        {"a*b*c", "https://axxbyyc/", true},
        {"a*b*c", "https://axxbyy/", false},
        {"localhost:18443", "https://localhost:18443/", true},
        {"localhost:18444", "https://localhost:18443/", false},
        {"localhost:*", "https://localhost:18443/", true},
        {"https://localhost", "https://localhost:18443/", true},
        {"http://localhost", "https://localhost:18443/", false},
        {"[::1]", "https://[::1]:18443/", true},
        {"[::1]:18443", "https://[::1]:18443/", true},
        {"::1", "https://[::1]:18443/", true},
        {"<-loopback>", "https://localhost/", false},
        {"one.test; two.test,three.test  localhost", "https://localhost/", true},
        {"", "https://localhost/", false},
        {";;", "https://localhost/", false},
        {"localhost:port", "https://localhost/", false},
    };
    for (const auto& c : cases) {
        const auto url = url_parts(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(in_bypass_list(c.list, *url), c.bypassed) << c.list << " / " << c.url;
    }
}

TEST(ProxyList, NoProxyMatchesNamesAndTheNamesBelowThem) {
    const BypassCase cases[] = {
        {"localhost", "localhost", true},
        {"LOCALHOST", "localhost", true},
        {"example.com", "api.example.com", true},
        {".example.com", "api.example.com", true},
        {"example.com", "example.com.", true},
        {"example.com", "badexample.com", false},
        {"*", "anything", true},
        {"a.test, localhost", "localhost", true},
        {"a.test localhost", "localhost", true},
        {"*, a.test", "localhost", false},  // "*" counts only alone
        {"2.3.4", "1.2.3.4", false},        // addresses are never matched as a suffix
        {"1.2.3.4", "1.2.3.4", true},
        {"::1", "[::1]", true},
        {"[::1]", "::1", true},
        {"", "localhost", false},
        {",,", "localhost", false},
    };
    for (const auto& c : cases) EXPECT_EQ(in_no_proxy(c.list, c.url), c.bypassed) << c.list << " / " << c.url;
}

}  // namespace
}  // namespace korvale::core
