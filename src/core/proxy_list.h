#pragma once
// The proxy texts of Windows' Internet settings and of the proxy environment variables, read without asking
// the system: which proxy a list names for a URL, and whether a host is exempt.

#include <optional>
#include <string>
#include <string_view>

#include "core/url_parts.h"

namespace korvale::core {

// From a Windows proxy list, entries separated by ";" or blanks, each "[scheme=][http://]host[:port]": the
// entry for the scheme, else the first entry without one, as curl takes a proxy ("http://host:port", port 80
// when none is given). nullopt when the list names no proxy for the scheme: that scheme goes direct.
std::optional<std::string> proxy_for_scheme(std::string_view list, std::string_view scheme);

// True when the URL matches an entry of a Windows bypass list: entries separated by ";", "," or blanks,
// "<local>" for host names without a dot, otherwise "[scheme://]host-pattern[:port]" with "*" matching any
// run of characters, compared without regard to case.
bool in_bypass_list(std::string_view list, const UrlParts& url);

// True when the host is exempt under a NO_PROXY value as the HTTP component reads it: "*" for every host,
// otherwise names separated by "," or blanks, each matching the host itself and the names below it
// (a leading dot is ignored). An IP address matches only an entry that writes it out (address ranges are
// not read).
bool in_no_proxy(std::string_view no_proxy, std::string_view host);

}  // namespace korvale::core
