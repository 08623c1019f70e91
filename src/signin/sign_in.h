#pragma once
// Signing the modern client in: the launch ticket redeemed for a session, saved in the client's store.

#include <string_view>

#include "core/error.h"

namespace korvale::signin {

// Redeems the one-time launch ticket and writes the session into the client's cookie store. Blocking.
core::Result<void> sign_in_client(std::string_view ticket);

}  // namespace korvale::signin
