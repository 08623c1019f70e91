#pragma once
// HTTPS access to the service: one client per operation, built-in trusted roots, bounded redirects. The
// clients of a process share its session (http_session.h): TLS sessions, name look-ups, proxy decisions; a
// client's connections go on to the next client once it ends.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvale::net {

// Bytes received so far and the announced total; called only when the total is known and above 0.
using ProgressCallback = std::function<void(std::uint64_t received, std::uint64_t total)>;

struct HttpResponse {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received, names as sent
    std::string body;
};

class HttpClient {
public:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// The installer client: installer user agent, the given time-out in whole seconds.
core::Result<HttpClient> make_http_client(int timeout_seconds);
// The presence client: the shorter user agent and a 4-second time-out.
core::Result<HttpClient> make_presence_client();

// GET; the body decoded as UTF-8 (invalid sequences replaced) and trimmed of white space at both ends.
core::Result<std::string> fetch_text(HttpClient& client, std::string_view url);
// A GET with extra request headers whose answer is handed over as it arrives: the status and head once,
// before the first byte of the body (also for an empty body), then the body piece by piece. A failure of
// either callback ends the request with that failure; any status reaches on_head (4xx/5xx are not errors
// here). The client's connection stays open for its next request where the server allows.
struct StreamedGet {
    std::vector<std::pair<std::string, std::string>> request_headers;
    std::function<core::Result<void>(long status, const std::vector<std::pair<std::string, std::string>>&)>
        on_head;
    std::function<core::Result<void>(std::string_view bytes)> on_body;
};
core::Result<void> get_streamed(HttpClient& client, std::string_view url, const StreamedGet& request);

struct PostOptions {
    // Off: a 3xx answer comes back as it is, so the body goes to the URL's host and nowhere else.
    bool follow_redirects = true;
};

// POST with extra request headers; any status comes back (4xx/5xx are not errors here), with all headers.
core::Result<HttpResponse> post(HttpClient& client, std::string_view url,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                std::string_view body, const PostOptions& options = {});
}  // namespace korvale::net
