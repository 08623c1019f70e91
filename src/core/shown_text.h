#pragma once
// Text that another program shows to people: the website's presence answers on their way into Discord.
// Discord measures text in UTF-16 units and refuses a whole activity over one text out of its bounds.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvale::core {

// The UTF-8 text without the characters a shown text never needs and a hostile one hides behind: C0 and C1
// controls (NUL included) and DEL, zero-width spaces and marks, the byte-order mark, and the bidirectional
// embedding, override and isolate characters. A zero-width joiner or non-joiner stays only between two
// characters it can join (emoji sequences and several scripts need them). Invalid UTF-8 becomes U+FFFD.
std::string without_hidden_characters(std::string_view text);

// The number of UTF-16 units the UTF-8 text takes (invalid sequences count as U+FFFD).
std::size_t utf16_length(std::string_view text);

// The longest start of the UTF-8 text that takes at most `units` UTF-16 units, cut between characters:
// never inside a surrogate pair, and not between a character and the combining marks, variation selectors,
// joiners or skin-tone modifiers that belong to it (unless that would leave nothing).
std::string_view first_utf16_units(std::string_view text, std::size_t units);

// An https URL with a host and no white space, control or hidden character anywhere in it.
bool is_clean_https_url(std::string_view url);

}  // namespace korvale::core
