// A launch link from the website: parsed, turned into the client's arguments, put on a command line and split
// back by the child exactly as given, and logged without a trace of the ticket.
#include <string>
#include <vector>

#include "core/client_arguments.h"
#include "core/command_line.h"
#include "core/launch_uri.h"
#include "core/place_id.h"
#include "core/utf.h"
#include "fuzz_support.h"

namespace {

using namespace korvale;

void check_shapes(const core::LaunchRequest& request) {
    if (request.rpc_token) FUZZ_CHECK(core::is_rpc_token(*request.rpc_token));
    if (request.place_id) FUZZ_CHECK(core::is_place_id(*request.place_id));
    if (request.universe_id) FUZZ_CHECK(core::is_place_id(*request.universe_id));
    if (request.user_id) FUZZ_CHECK(core::is_place_id(*request.user_id));
    if (request.client_year) FUZZ_CHECK(request.client_year->size() == 4);
    // Values are decoded, then made valid UTF-8, before any check sees them.
    for (const auto* field : {&request.game_info, &request.place_launcher_url, &request.launch_exp,
                              &request.client_version, &request.voice_ticket, &request.task}) {
        if (*field) FUZZ_CHECK(core::is_valid_utf8(**field));
    }
    FUZZ_CHECK(core::is_valid_utf8(request.launch_mode));
}

void check_command_line_round_trip(const std::vector<std::string>& arguments) {
    std::vector<std::u16string> wide{
        u"C:\\Users\\p\\AppData\\Local\\Korvale\\clients\\2021\\VantorPlayer.exe"};
    for (const auto& argument : arguments) {
        FUZZ_CHECK(core::is_valid_utf8(argument));
        wide.push_back(core::utf8_to_utf16(argument));
        FUZZ_CHECK(core::utf16_to_utf8(wide.back()) == argument);
    }
    const auto line = core::build_command_line(wide);
    FUZZ_CHECK(line.has_value());
    FUZZ_CHECK(core::split_command_line(*line) == wide);
    FUZZ_CHECK(core::program_arguments(*line) == arguments);
}

// The ticket's places hold the ticket, and the logged list does not depend on the ticket at all: the same
// request with another ticket logs the same text.
void check_ticket_masked(core::ClientKind kind, const core::LaunchRequest& request,
                         const core::ClientArguments& arguments) {
    // The legacy style keeps the ticket's places when there is none; they are empty then.
    for (const auto& at : arguments.ticket) {
        FUZZ_CHECK(at.argument < arguments.list.size() && at.offset <= arguments.list[at.argument].size());
        FUZZ_CHECK(arguments.list[at.argument].substr(at.offset) == request.game_info.value_or(""));
    }
    if (!request.game_info) return;
    core::LaunchRequest other = request;
    other.game_info =
        std::string(request.game_info->size() + 3, request.game_info->front() == 'Q' ? 'R' : 'Q');
    const auto other_arguments = core::build_client_arguments(kind, other);
    FUZZ_CHECK(core::format_logged_arguments(arguments.list, arguments.ticket) ==
               core::format_logged_arguments(other_arguments.list, other_arguments.ticket));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    const auto request = core::parse_launch_uri(text);
    FUZZ_CHECK(request.has_value() == (text.find(':') != std::string_view::npos));
    if (!request) return 0;
    check_shapes(*request);
    for (const auto kind : {core::ClientKind::Player, core::ClientKind::Studio}) {
        const auto arguments = core::build_client_arguments(kind, *request);
        check_command_line_round_trip(arguments.list);
        check_ticket_masked(kind, *request, arguments);
        (void)core::determine_place_id(std::nullopt, arguments.list);
    }
    return 0;
}
