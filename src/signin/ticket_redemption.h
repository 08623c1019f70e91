#pragma once
// Redeeming the website's one-time launch ticket at the service for the player's session cookie.

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvale::signin {

// Exactly 64 characters, each "0"-"9" or "a"-"f".
bool is_launch_ticket(std::string_view ticket);
// The JSON body of the redemption request.
std::string redemption_body(std::string_view ticket);
// Posts the ticket to the redemption endpoint; the session cookie of the answer.
core::Result<std::string> redeem_ticket(std::string_view ticket);

}  // namespace korvale::signin
