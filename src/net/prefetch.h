#pragma once
// Texts asked for ahead of the stage that needs them, each on a thread of its own, so that requests whose
// answers a launch is certain to need run side by side. Only the text is fetched: the stage that takes it
// judges it, logs and writes as it would after asking itself.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvale::net {

// Starts fetching the URL's text (as fetch_text does) with an installer client of this time-out.
void prefetch_text(std::string url, int timeout_seconds);

// The answer of the prefetch of exactly this URL, waiting for it when it is still on its way; nothing when
// none was started. Each answer is taken once: a later ask of the same URL fetches anew.
std::optional<core::Result<std::string>> take_prefetched(std::string_view url);

// Forgets every answer not yet taken; fetches still on their way end unheard.
void discard_prefetched();

}  // namespace korvale::net
