#pragma once
// Reading the process environment.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvale::win {

// The raw value of a variable, if it exists (an empty value counts as existing).
std::optional<std::wstring> environment_raw(std::wstring_view name);
// The value as UTF-8 text, only if it exists and is valid Unicode.
std::optional<std::string> environment_text(std::wstring_view name);
// The folder a variable names, only if its value is an absolute path: an empty or relative one would put
// files below whatever the working folder happens to be.
std::optional<std::filesystem::path> environment_folder(std::wstring_view name);
// True when the variable exists, whatever its value.
bool environment_exists(std::wstring_view name);
// environment_text, and the variable removed from this process's environment: the value is meant for this
// process alone, not for what it starts.
std::optional<std::string> take_environment_text(std::wstring_view name);

}  // namespace korvale::win
