#pragma once
// HTTPS access to the service: one client per operation, built-in trusted roots, bounded redirects. The
// clients of a process share its session (http_session.h): connections, TLS sessions, proxy decisions.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvale::installer {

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
// GET streamed into a new file at the path, replacing any file of that name.
core::Result<void> download_to_file(HttpClient& client, std::string_view url,
                                    const std::filesystem::path& file, const ProgressCallback& progress = {});
// Where a download continues a partial file.
struct DownloadResume {
    std::uint64_t offset = 0;  // bytes already in the file
    std::uint64_t total = 0;   // the size of the whole body they belong to
    std::string validator;     // the ETag or Last-Modified those bytes came with, sent as If-Range
};

// What the final response says about the body, told before its first byte is written.
struct DownloadStart {
    bool appending = false;                // a 206 continuing the file at the resume offset
    std::optional<std::uint64_t> total;    // the whole body's size, when announced
    std::optional<std::string> validator;  // what may guard a later range request for this body
};

struct DownloadOptions {
    ProgressCallback progress;
    // Ask for the rest from the offset: a 206 for exactly that rest appends, a 200 replaces the file.
    std::optional<DownloadResume> resume;
    // A failure ends the download before anything is written.
    std::function<core::Result<void>(const DownloadStart&)> on_start;
};

struct DownloadOutcome {
    core::Result<void> result;
    bool interrupted = false;    // the body broke off after a 200 or 206 head (a reset, a stall)
    bool range_refused = false;  // the range was answered with 416, or with a 206 for other bytes
    bool append_refused = false;  // the partial file could not be opened to continue it (another run holds it)
};

// download_to_file with the choices above; the progress counts the bytes of the whole body.
DownloadOutcome download_resumable(HttpClient& client, std::string_view url,
                                   const std::filesystem::path& file, const DownloadOptions& options);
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
// True when the file opens and its first two bytes equal the signature ("PK", "MZ").
bool file_starts_with(const std::filesystem::path& file, std::string_view signature);

}  // namespace korvale::installer
