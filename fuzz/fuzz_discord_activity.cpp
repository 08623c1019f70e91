// The activity built from whatever the website answers: every text Discord shows takes 2 to 128 UTF-16 units,
// is valid UTF-8 and clean (no hidden or control character, no blank at either end, no joiner left at its
// end), whether the texts come through the presence answer's keep rules or straight in.
#include <nlohmann/json.hpp>

#include <string>

#include "core/discord_activity.h"
#include "core/presence_info.h"
#include "core/shown_text.h"
#include "core/text.h"
#include "core/utf.h"
#include "fuzz_support.h"

namespace {

using korvale::core::utf16_length;

void check_text(const nlohmann::json& value) {
    FUZZ_CHECK(value.is_string());
    const auto& text = value.get_ref<const std::string&>();
    FUZZ_CHECK(korvale::core::is_valid_utf8(text));
    const std::size_t units = utf16_length(text);
    FUZZ_CHECK(units >= 2 && units <= 128);
    FUZZ_CHECK(korvale::core::without_hidden_characters(text) == text);
    FUZZ_CHECK(korvale::core::trim_unicode_whitespace(text) == text);
    FUZZ_CHECK(!text.ends_with("\xE2\x80\x8D") && !text.ends_with("\xE2\x80\x8C"));
}

void check_activity(const nlohmann::json& activity) {
    check_text(activity["details"]);
    check_text(activity["state"]);
    check_text(activity["assets"]["large_text"]);
    if (activity["assets"].contains("small_text")) check_text(activity["assets"]["small_text"]);
    for (const auto& button : activity["buttons"]) check_text(button["label"]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    const auto text = fuzz::as_text(data, size);

    // The website's answer as the watcher reads it.
    if (const auto info = core::parse_presence_answer(text)) check_activity(core::play_activity(*info, 1));
    check_activity(core::studio_activity(core::parse_place_name_answer(text), 1));

    // Texts straight in: the builder's own cut and cleaning keep the promise without the keep rules.
    const auto pieces = fuzz::split_at(text, '\x01');
    core::PresenceInfo raw;
    if (!pieces.empty()) raw.name = pieces[0];
    if (pieces.size() > 1) raw.creator = pieces[1];
    check_activity(core::play_activity(raw, 1));
    if (!pieces.empty()) check_activity(core::studio_activity(pieces[0], 1));
    return 0;
}
