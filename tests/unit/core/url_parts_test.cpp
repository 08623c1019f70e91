#include "core/url_parts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvale::core {
namespace {

struct PartsCase {
    const char* url;
    std::optional<UrlParts> parts;
};

TEST(UrlParts, SplitsSchemeHostAndPort) {
    const PartsCase cases[] = {
        {"https://localhost:18443/setup/2021/version.txt", UrlParts{"https", "localhost", 18443}},
        {"HTTPS://Api.Example.COM/x?y#z", UrlParts{"https", "api.example.com", 443}},
        {"http://proxy", UrlParts{"http", "proxy", 80}},
        {"https://me:se@cret@host:8443/", UrlParts{"https", "host", 8443}},
        {"https://[::1]:18443/", UrlParts{"https", "::1", 18443}},
        {"https://[fe80::1]/", UrlParts{"https", "fe80::1", 443}},
        {"ftp://files:21", UrlParts{"ftp", "files", 21}},
        {"localhost:18443", std::nullopt},
        {"https://", std::nullopt},
        {"https://:443/", std::nullopt},
        {"https://host:0/", std::nullopt},
        {"https://host:65536/", std::nullopt},
        {"https://host:12a/", std::nullopt},
        {"https://[::1/", std::nullopt},
        {"https://[::1]x/", std::nullopt},
        {"1http://host/", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parts = url_parts(c.url);
        ASSERT_EQ(parts.has_value(), c.parts.has_value()) << c.url;
        if (!parts) continue;
        EXPECT_EQ(parts->scheme, c.parts->scheme) << c.url;
        EXPECT_EQ(parts->host, c.parts->host) << c.url;
        EXPECT_EQ(parts->port, c.parts->port) << c.url;
    }
}

TEST(UrlParts, OriginsAndTextsNeverShowCredentials) {
    const std::pair<const char*, const char*> without[] = {
        {"http://me:secret@proxy:3128", "http://proxy:3128"},
        {"http://me:p@ss@proxy:3128/", "http://proxy:3128/"},
        {"me:secret@proxy:3128", "proxy:3128"},
        {"http://proxy:3128/path@x", "http://proxy:3128/path@x"},
        {"proxy:3128", "proxy:3128"},
        {"", ""},
    };
    for (const auto& [text, want] : without) EXPECT_EQ(without_credentials(text), want) << text;

    const std::pair<const char*, const char*> proxies[] = {
        {"http://me:secret@proxy:3128", "http://proxy:3128"},
        {"http://me:pa/ss@proxy:3128", "http://proxy:3128"},
        {"me:p@ss@proxy:3128", "proxy:3128"},
        {"socks5://me:pw@[::1]:1080", "socks5://[::1]:1080"},
        {"http://proxy:3128", "http://proxy:3128"},
        {"", ""},
    };
    for (const auto& [text, want] : proxies) EXPECT_EQ(proxy_without_credentials(text), want) << text;

    EXPECT_EQ(url_origin("https://user:pw@localhost:18443/setup/x?y"), "https://localhost:18443");
    EXPECT_EQ(url_origin("https://Host/"), "https://host:443");
    EXPECT_EQ(url_origin("https://[::1]:8/"), "https://[::1]:8");
    EXPECT_EQ(url_origin("user:pw@not a url"), "not a url");
}

}  // namespace
}  // namespace korvale::core
