/*
 * Trades the launch ticket for a session cookie and saves it, stopping at the first failure with a
 * note of the step.
 */
#include "signin/sign_in.h"

#include <filesystem>

#include "signin/cookie_store.h"
#include "signin/ticket_redemption.h"
#include "win/environment.h"

namespace korvale::signin {

core::Result<void> sign_in_client(std::string_view ticket) {
    // Looked up before redeeming, so that a one-time ticket is not spent when there is no folder
    // to save into.
    const auto local_app_data = win::environment_folder(L"LOCALAPPDATA");
    if (!local_app_data) return core::fail("no LOCALAPPDATA");
    const auto cookie = core::with_context(redeem_ticket(ticket), "exchanging the launch ticket");
    if (!cookie) return std::unexpected(cookie.error());
    return core::with_context(save_session(*local_app_data, *cookie),
                              "saving the client session");
}

}  // namespace korvale::signin
