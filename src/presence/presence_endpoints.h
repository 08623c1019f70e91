#pragma once
// The website's presence and place-name answers, each fetched with a new presence client.

#include <optional>
#include <string>
#include <string_view>

#include "core/presence_info.h"

namespace korvale::presence {

// "/client/rpc-presence?placeId=<id>[&token=<token>]"; none on any failure or without a usable name.
std::optional<core::PresenceInfo> fetch_presence(std::string_view place_id,
                                                 const std::optional<std::string>& rpc_token);

// "/client/place-name?placeId=<id>"; none on any failure or without a usable name.
std::optional<std::string> fetch_place_name(std::string_view place_id);

}  // namespace korvale::presence
