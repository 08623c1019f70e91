#include "core/command_line_options.h"

#include <algorithm>

#include "core/launch_uri.h"
#include "core/place_file.h"
#include "core/utf.h"

namespace korvale::core {

namespace {

enum class Kind { unset, player, studio };

// The kind a launch URI argument asks for, or unset when the argument is no launch URI.
Kind launch_uri_kind(std::string_view arg) {
    const std::size_t colon = arg.find(':');
    // An argument without a colon cannot be a URI. One such as "C:\a" gets as far as the scheme
    // "c", matches neither name and is left for the later checks in scan_arguments.
    if (colon == std::string_view::npos) return Kind::unset;
    const std::string scheme = ascii_lower(arg.substr(0, colon));
    if (scheme == "korvale-player") return Kind::player;
    if (scheme == "korvale-studio") return Kind::studio;
    return Kind::unset;
}

bool is_supported_year(std::string_view year) {
    // The digit check comes first because the sum below is only right for '0' to '9'.
    if (year.size() != 4 || !std::ranges::all_of(year, [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const int value = (year[0] - '0') * 1000 + (year[1] - '0') * 100 + (year[2] - '0') * 10 + (year[3] - '0');
    return value >= 2008 && value <= 2030;
}

// The options, and which argument gave the place file to open.
struct Scan {
    CommandLineOptions options;
    std::optional<std::size_t> open_path_index;
};

Scan scan_arguments(std::span<const std::string> args) {
    CommandLineOptions options;
    std::optional<std::size_t> open_path_index;
    std::optional<std::string> year;
    Kind kind = Kind::unset;
    const auto fill_kind = [&](Kind k) {
        if (kind == Kind::unset) kind = k;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool takes_value = arg == "--play-url" || arg == "--client" || arg == "--open";
        if (takes_value) {
            if (i + 1 == args.size()) break;
            const std::string& value = args[++i];
            if (arg == "--play-url") {
                options.launch_uri = value;
            } else if (arg == "--client") {
                year = value;
            } else {
                options.open_path = value;
                open_path_index = i;
                fill_kind(Kind::studio);
            }
        } else if (arg == "--install" || arg == "--installer") {
            options.installer = true;
        } else if (arg == "--launch") {
            options.launch = true;
        } else if (arg == "--uninstall") {
            options.uninstall = true;
        } else if (arg == "--repair") {
            options.repair = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--studio") {
            kind = Kind::studio;
        } else if (arg == "--player") {
            kind = Kind::player;
        } else if (const Kind uri_kind = launch_uri_kind(arg); uri_kind != Kind::unset) {
            options.launch_uri = arg;
            fill_kind(uri_kind);
        } else if (has_place_file_extension(arg)) {
            options.open_path = arg;
            open_path_index = i;
            fill_kind(Kind::studio);
        }
    }

    if (!year && options.launch_uri) {
        // A URI that does not parse is reported later by the pipeline, not here.
        if (auto request = parse_launch_uri(*options.launch_uri)) year = request->client_year;
    }
    if (year && is_supported_year(*year)) options.client_year = *year;
    options.studio = kind == Kind::studio;
    return {std::move(options), open_path_index};
}

}  // namespace

bool is_launch_uri_argument(std::string_view arg) {
    return launch_uri_kind(arg) != Kind::unset;
}

CommandLineOptions parse_command_line(std::span<const std::string> args) {
    return scan_arguments(args).options;
}

std::vector<std::string> with_absolute_place_file(
    std::span<const std::string> args, const std::function<std::string(std::string_view)>& absolute) {
    std::vector<std::string> result(args.begin(), args.end());
    const auto index = scan_arguments(args).open_path_index;
    // The result copies the arguments in order, so an index found in args fits it. Of several
    // place files only the last is changed, since each one found replaces the index before it.
    if (index && !is_fully_qualified_path(result[*index])) result[*index] = absolute(result[*index]);
    return result;
}

std::string_view product_name(bool studio) {
    return studio ? "Korvale Studio" : "Korvale";
}

std::string window_title(const CommandLineOptions& options) {
    if (options.installer) return "Korvale Installer";
    return std::string(product_name(options.studio));
}

std::string initial_status_text(const CommandLineOptions& options) {
    const std::string product(product_name(options.studio));
    return (options.installer ? "Installing " : "Connecting to ") + product + " ...";
}

}  // namespace korvale::core
