#pragma once
// The client's session store: %LOCALAPPDATA%\Vantor\LocalStorage\<service domain>_VantorCookies.dat, a JSON
// file whose "CookiesData" is the base64 of the cookie text protected for the current user.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvale::signin {

std::filesystem::path cookie_store_folder(const std::filesystem::path& local_app_data);
std::filesystem::path cookie_store_file(const std::filesystem::path& local_app_data);

// The store's cookie text; none when the file is missing, damaged, foreign or not UTF-8.
std::optional<std::string> read_cookie_text(const std::filesystem::path& store_file);
// Replaces the store's session entry with one for this cookie, keeping every other entry.
core::Result<void> save_session(const std::filesystem::path& local_app_data, std::string_view cookie);

}  // namespace korvale::signin
