// The HTTP client's operations that answer in memory: text GETs, streamed GETs and POSTs.
#include "net/http_client.h"

#include <fmt/format.h>

#include <string>

#include "core/text.h"
#include "core/utf.h"
#include "net/endpoints.h"
#include "net/http_transfer.h"

namespace korvale::net {

using namespace transfer;

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

namespace {

constexpr std::size_t max_text_body = 1024 * 1024;

// Text bodies are read whole into memory, so a runaway one is cut off.
core::Result<void> append_text_body(std::string& body, std::string_view bytes) {
    if (bytes.size() > max_text_body - body.size()) {
        return core::fail(fmt::format("response body larger than {} bytes", max_text_body));
    }
    body.append(bytes);
    return {};
}

}  // namespace

core::Result<HttpClient> make_http_client(int timeout_seconds) {
    return make_client(installer_user_agent(), timeout_seconds);
}

core::Result<HttpClient> make_presence_client() {
    auto client = make_client(presence_user_agent(), 4);
    if (client) client->impl().total_limit = client->impl().timeout;
    return client;
}

core::Result<std::string> fetch_text(HttpClient& client, std::string_view url) {
    Impl& impl = client.impl();
    std::string body;
    Transfer transfer(impl.timeout, BodyLimit::WholeBody,
                      [&](std::string_view bytes) { return append_text_body(body, bytes); });
    if (auto started = start_request(impl, url, transfer); !started)
        return std::unexpected(std::move(started.error()));
    if (auto done = perform(impl, transfer, url); !done) return std::unexpected(std::move(done.error()));
    if (auto status = check_status(impl, url); !status) return std::unexpected(std::move(status.error()));
    return std::string(core::trim_unicode_whitespace(core::sanitize_utf8(body)));
}

core::Result<void> get_streamed(HttpClient& client, std::string_view url, const StreamedGet& request) {
    Impl& impl = client.impl();
    Transfer transfer(impl.timeout, BodyLimit::EachRead, {});
    bool head_given = false;
    const auto give_head = [&]() -> core::Result<void> {
        head_given = true;
        return request.on_head(response_status(impl), transfer.head.headers());
    };
    transfer.on_body = [&](std::string_view bytes) -> core::Result<void> {
        if (!head_given) {
            if (auto taken = give_head(); !taken) return taken;
        }
        return request.on_body(bytes);
    };
    if (auto started = start_request(impl, url, transfer); !started) return started;
    auto lines = header_lines(request.request_headers);
    if (!lines) return std::unexpected(std::move(lines.error()));
    if (auto set = Options(impl.easy.get()).set(CURLOPT_HTTPHEADER, lines->get()).result(); !set) return set;
    if (auto done = perform(impl, transfer, url); !done) return done;
    if (!head_given) return give_head();
    return {};
}

core::Result<HttpResponse> post(HttpClient& client, std::string_view url, const Headers& headers,
                                std::string_view body, const PostOptions& options) {
    Impl& impl = client.impl();
    HttpResponse response;
    Transfer transfer(impl.timeout, BodyLimit::WholeBody,
                      [&](std::string_view bytes) { return append_text_body(response.body, bytes); });
    transfer.idempotent = false;
    if (auto started = start_request(impl, url, transfer); !started)
        return std::unexpected(std::move(started.error()));

    auto list = header_lines(headers);
    if (!list) return std::unexpected(std::move(list.error()));
    auto set = Options(impl.easy.get())
                   .set(CURLOPT_HTTPHEADER, list->get())
                   .set(CURLOPT_POST, 1L)
                   .set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()))
                   .set(CURLOPT_POSTFIELDS, body.data())
                   .set(CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L)
                   .result();
    if (!set) return std::unexpected(std::move(set.error()));

    if (auto done = perform(impl, transfer, url); !done) return std::unexpected(std::move(done.error()));
    response.status = response_status(impl);
    response.headers = transfer.head.take_headers();
    return response;
}

}  // namespace korvale::net
