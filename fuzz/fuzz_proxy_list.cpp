// The proxy texts of the user's settings and of the environment: any list, bypass list, NO_PROXY value and
// URL is read without fault, a chosen proxy is one http:// address, and no proxy text shown keeps a
// password.
#include <string>

#include "core/proxy_list.h"
#include "core/url_parts.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    const auto pieces = fuzz::split_at(fuzz::as_text(data, size), '\n');
    if (pieces.size() < 3) return 0;
    const std::string& list = pieces[0];
    const std::string& bypass = pieces[1];
    const std::string& url = pieces[2];

    for (const char* scheme : {"https", "http"}) {
        if (const auto proxy = core::proxy_for_scheme(list, scheme)) {
            FUZZ_CHECK(proxy->starts_with("http://") && proxy->size() > 7);
            FUZZ_CHECK(proxy->find_first_of("; \t\r\n") == std::string::npos);
        }
    }
    if (const auto parts = core::url_parts(url)) {
        (void)core::in_bypass_list(bypass, *parts);
        (void)core::in_no_proxy(bypass, parts->host);
        FUZZ_CHECK(core::url_origin(url).find('@') == std::string::npos);
    }
    FUZZ_CHECK(core::proxy_without_credentials(list).find('@') == std::string::npos);
    return 0;
}
