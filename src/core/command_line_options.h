#pragma once
// Options of a launch process, read from its arguments, and the texts derived from them.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::core {

// What a launch process was asked to install and start.
struct CommandLineOptions {
    std::string client_year = "2021";
    std::optional<std::string> launch_uri{}, open_path{};
    bool studio = false, installer = false, launch = false;
    // Remove the install and everything of it (--uninstall), or check every installed file and fetch what is
    // damaged or missing (--repair); without any box (--quiet).
    bool uninstall = false, repair = false, quiet = false;
};

// Reads the options from the arguments that follow the program name.
CommandLineOptions parse_command_line(std::span<const std::string> args);

// Whether an argument is a launch URI: its text before the first colon is one of the two schemes, in any case.
bool is_launch_uri_argument(std::string_view arg);

// The arguments with the place file that parse_command_line takes made absolute by the given function, unless
// it is fully qualified already: the client starts in its own folder, where a relative path names another
// file.
std::vector<std::string> with_absolute_place_file(
    std::span<const std::string> args, const std::function<std::string(std::string_view)>& absolute);

// "Korvale Studio" for the editor, "Korvale" for the player.
std::string_view product_name(bool studio);

// Title of the installer window.
std::string window_title(const CommandLineOptions& options);

// Status text the installer window starts with.
std::string initial_status_text(const CommandLineOptions& options);

}  // namespace korvale::core
