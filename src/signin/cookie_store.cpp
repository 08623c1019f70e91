/*
 * Locates, reads and rewrites the client's cookie file. Reading peels off the JSON, the base64 and
 * the user protection in that order and gives none at the first layer that fails. Saving merges
 * the session into the entries already there, wraps the text again and swaps the finished file in.
 */
#include "signin/cookie_store.h"

#include <windows.h>

#include <fmt/format.h>

#include <vector>

#include "core/base64.h"
#include "core/client_contract.h"
#include "core/cookie_text.h"
#include "core/utf.h"
#include "settings.h"
#include "signin/data_protection.h"
#include "win/file_io.h"
#include "win/system_error.h"
#include "win/text.h"

namespace korvale::signin {

std::filesystem::path cookie_store_folder(const std::filesystem::path& local_app_data) {
    namespace contract = core::contract;
    return local_app_data / win::widen(contract::client_data_folder) /
           win::widen(contract::local_storage_folder);
}

std::filesystem::path cookie_store_file(const std::filesystem::path& local_app_data) {
    return cookie_store_folder(local_app_data) /
           win::widen(fmt::format("{}_VantorCookies.dat", settings::service_domain));
}

std::optional<std::string> read_cookie_text(const std::filesystem::path& store_file) {
    const auto file_text = win::read_file(store_file);
    if (!file_text || !core::is_valid_utf8(*file_text)) return std::nullopt;
    const auto payload = core::cookie_store_payload(*file_text);
    if (!payload) return std::nullopt;
    const auto blob = core::base64_decode(*payload);
    if (!blob) return std::nullopt;
    auto text = unprotect_for_user(*blob);
    // The decrypted bytes need their own UTF-8 check, because the one above covered only the outer
    // file text.
    if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
    return text;
}

core::Result<void> save_session(const std::filesystem::path& local_app_data, std::string_view cookie) {
    if (auto made = win::create_folders(cookie_store_folder(local_app_data)); !made) return made;
    const auto store = cookie_store_file(local_app_data);
    // A missing or unreadable store counts as empty, so the new file then starts from the session
    // entry alone.
    const std::string existing = read_cookie_text(store).value_or(std::string());
    const std::string text = core::cookie_text_with_session(
        core::split_cookie_entries(existing), core::session_cookie_entry(settings::service_domain, cookie));
    const auto blob = protect_for_user(text);
    if (!blob) return std::unexpected(blob.error());

    auto temporary = store;
    // Appends to the full name, so "x.dat" becomes "x.dat.new" in the same folder and the later
    // move stays on one volume.
    temporary += L".new";
    if (auto written = win::write_file(temporary, core::cookie_store_file_text(core::base64_encode(*blob)));
        !written) {
        return written;
    }
    // The old store stays in place until this move. Without the replace flag the move would fail
    // whenever a store already exists.
    if (!MoveFileExW(temporary.c_str(), store.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return std::unexpected(win::last_error());
    }
    return {};
}

}  // namespace korvale::signin
