// The session cookie's texts from outside: set-cookie headers of the redemption answer, the cookie text
// found in the client's store, and the store file around its payload.
#include <string>
#include <utility>
#include <vector>

#include "core/base64.h"
#include "core/cookie_text.h"
#include "fuzz_support.h"

namespace {

using namespace korvale;

void check_headers(std::string_view text) {
    // One header per line, "name: value".
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& line : fuzz::split_at(text, '\n')) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
    }
    if (const auto cookie = core::find_session_cookie(headers)) {
        FUZZ_CHECK(core::is_session_cookie_value(*cookie));
        bool found = false;
        for (const auto& [name, value] : headers) found = found || value.find(*cookie) != std::string::npos;
        FUZZ_CHECK(found);
    }
}

void check_cookie_text(std::string_view text) {
    const auto entries = core::split_cookie_entries(text);
    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        FUZZ_CHECK(entries[i].find("; ") == std::string_view::npos);
        if (i > 0) joined += "; ";
        joined += entries[i];
    }
    FUZZ_CHECK(joined == text);

    const std::string cookie(40, 'A');
    const auto entry = core::session_cookie_entry("localhost", cookie);
    const auto updated = core::cookie_text_with_session(entries, entry);
    // Exactly one session entry remains, the new one, last.
    const auto after = core::split_cookie_entries(updated);
    FUZZ_CHECK(after.back() == entry);
    for (std::size_t i = 0; i + 1 < after.size(); ++i) {
        FUZZ_CHECK(after[i].find("VANTORSECURITY") == std::string_view::npos);
    }
}

void check_store_file(std::string_view text) {
    if (const auto payload = core::cookie_store_payload(text)) {
        // A view into the file's own text, never past it.
        FUZZ_CHECK(payload->data() >= text.data() &&
                   payload->data() + payload->size() <= text.data() + text.size());
        FUZZ_CHECK(payload->find('"') == std::string_view::npos);
        if (const auto blob = core::base64_decode(*payload))
            FUZZ_CHECK(core::base64_encode(*blob) == *payload);
    }
    // The store written for a payload gives that payload back.
    const auto payload = core::base64_encode(text);
    FUZZ_CHECK(core::cookie_store_payload(core::cookie_store_file_text(payload)) == payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte picks which text the rest is.
    if (size == 0) return 0;
    const auto text = fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            check_headers(text);
            break;
        case 1:
            check_cookie_text(text);
            break;
        default:
            check_store_file(text);
            break;
    }
    return 0;
}
