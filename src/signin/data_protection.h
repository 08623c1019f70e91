#pragma once
// Windows data protection (DPAPI) for the current user, as the client's cookie store uses it.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvale::signin {

// The protected blob: no description, no extra entropy, never a prompt.
core::Result<std::string> protect_for_user(std::string_view plain);
// The plain bytes, or none when the blob is damaged or belongs to someone else.
std::optional<std::string> unprotect_for_user(std::string_view blob);

}  // namespace korvale::signin
