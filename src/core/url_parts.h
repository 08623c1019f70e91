#pragma once
// The parts of an absolute URL that routing decisions look at, and URL texts made safe to show.

#include <optional>
#include <string>
#include <string_view>

namespace korvale::core {

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // lower case; an IPv6 literal without its brackets
    int port = 0;        // the given port, else the scheme's default (80, 443), else 0
};

// "scheme://[user[:password]@]host[:port][/...]"; nullopt for anything else (no scheme, no host, a bad port).
std::optional<UrlParts> url_parts(std::string_view url);

// "scheme://host:port" of the URL, without credentials, path or query; the text itself when it is no URL
// of that shape (with any "user:password@" still taken out).
std::string url_origin(std::string_view url);

// The text with any "user[:password]@" before the host taken out, scheme given or not:
// "http://me:secret@proxy:3128" gives "http://proxy:3128", "me@proxy:3128" gives "proxy:3128".
std::string without_credentials(std::string_view url);

// A proxy text ("[scheme://][user[:password]@]host[:port]") without its credentials. A proxy has no path, so
// everything before the last "@" is taken for them, even a "/" that a careless password holds:
// "http://me:pa/ss@proxy:3128" gives "http://proxy:3128".
std::string proxy_without_credentials(std::string_view proxy);

}  // namespace korvale::core
