#pragma once
// The client's session cookie: finding it among a response's set-cookie headers, the cookie text of the
// client's store (Netscape cookie lines joined by "; ") and the store file's JSON text around its payload.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvale::core {

inline constexpr std::string_view session_cookie_name = ".VANTORSECURITY";

// The first acceptable session cookie value among the "set-cookie" headers, in the order given.
std::optional<std::string> find_session_cookie(
    const std::vector<std::pair<std::string, std::string>>& headers);
// 32 to 4096 bytes, each 0x21-0x7E but not "," or ";".
bool is_session_cookie_value(std::string_view value);

// The store's line for the session cookie, valid on the service domain and its subdomains.
std::string session_cookie_entry(std::string_view service_domain, std::string_view cookie);
// The cookie text split at every "; ".
std::vector<std::string_view> split_cookie_entries(std::string_view text);
// The existing entries without blank ones and without any session entry, then the new entry, joined by "; ".
std::string cookie_text_with_session(const std::vector<std::string_view>& existing, std::string_view entry);

// The whole store file around a base64 payload.
std::string cookie_store_file_text(std::string_view payload);
// The payload of a store file's "CookiesData" member; none when the member is not found.
std::optional<std::string_view> cookie_store_payload(std::string_view file_text);

}  // namespace korvale::core
