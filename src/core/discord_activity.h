#pragma once
// The documents the Discord client receives: the handshake, the SET_ACTIVITY command with the Play or
// Studio activity, and the close payload. Written as compact UTF-8 JSON with object keys in ascending
// byte order; a field without a value is left out, never written as null.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/presence_info.h"

namespace korvale::core {

// "https://<API host>/setup/rpc/icon.png", the image shown when a place has no icon of its own.
std::string service_icon_url();

// The activity for a player in a place; `start` is in whole seconds since the Unix epoch.
nlohmann::json play_activity(const PresenceInfo& info, std::uint64_t start);
// The activity for the editor, with the name of the place being edited when known.
nlohmann::json studio_activity(const std::optional<std::string>& place_name, std::uint64_t start);

// {"client_id":"<id>","v":1}
std::string handshake_payload(std::string_view application_id);
// {"args":{"activity":<activity or null>,"pid":<pid>},"cmd":"SET_ACTIVITY","nonce":"<nonce>"}
std::string set_activity_payload(const nlohmann::json& activity, std::uint32_t pid, std::string_view nonce);
// {}
std::string close_payload();

// Compact JSON text of a document; text that is not UTF-8 is written with U+FFFD in its place.
std::string compact_json(const nlohmann::json& document);

}  // namespace korvale::core
