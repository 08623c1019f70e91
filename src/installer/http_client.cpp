#include "installer/http_client.h"

#include <windows.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/range_request.h"
#include "core/response_head.h"
#include "core/text.h"
#include "core/url_parts.h"
#include "core/utf.h"
#include "installer/endpoints.h"
#include "installer/http_session.h"
#include "installer/proxy_choice.h"
#include "settings.h"
#include "win/handle.h"
#include "win/system_error.h"
#include "win/test_hooks.h"
#include "win/text.h"

// Proxies: curl reads https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY, no_proxy and NO_PROXY itself as
// long as CURLOPT_PROXY stays unset, so when one of those proxy variables is set it is left unset. It ignores
// upper-case HTTP_PROXY on purpose, which costs nothing here: that variable only ever applies to http://
// URLs, and this client requests https:// only. Without such a variable the user's Windows settings decide
// (session_proxy, once per origin).

namespace korvale::installer {

using Headers = core::HeaderList;

struct HttpClient::Impl {
    struct EasyCleanup {
        void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
    };
    std::unique_ptr<CURL, EasyCleanup> easy;
    std::string user_agent;
    std::chrono::seconds timeout{};
    // When set, each request ends within this from its start: the proxy decision, every redirect hop and the
    // whole body together.
    std::optional<std::chrono::milliseconds> total_limit;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

namespace {

using Clock = std::chrono::steady_clock;
using Impl = HttpClient::Impl;

// curl's receive buffer, which is also the most one write to the file carries. Under Wine every socket read
// is a round trip to the Wine server, so a small buffer makes the download wait on those trips; curl's
// Schannel code decrypts record by record and moves the rest of its buffer each time, so a very large one
// costs copying instead. 256 KiB sits at the bottom of that curve.
constexpr long receive_buffer_size = 256 * 1024;
constexpr std::uint64_t progress_step = 65536;

constexpr std::size_t max_text_body = 1024 * 1024;

// How the time-out bounds the body once the head is in.
enum class BodyLimit {
    WholeBody,  // text bodies: the whole body within the time-out
    EachRead,   // streamed bodies: each wait for new bytes within the time-out
};

// The state of one request, shared with curl's callbacks.
struct Transfer {
    using BodyConsumer = std::function<core::Result<void>(std::string_view)>;
    Transfer(std::chrono::seconds time_out, BodyLimit body_limit, BodyConsumer consumer)
        : timeout(time_out), limit(body_limit), on_body(std::move(consumer)) {}

    std::chrono::seconds timeout;
    BodyLimit limit;
    BodyConsumer on_body;

    // The wait for each head runs from the request (or the end of the previous hop's head), so a server
    // that trickles header lines cannot hold the request open; interim 1xx heads count towards the next.
    Clock::time_point head_wait_start = Clock::now();
    Clock::time_point last_activity = head_wait_start;
    Clock::time_point head_time{};
    curl_off_t seen_down = 0;
    curl_off_t seen_up = 0;
    std::optional<Clock::time_point> deadline;  // the request's total limit, when its client has one
    bool timed_out = false;
    std::chrono::milliseconds proxy_time{};  // deciding the proxy, before the request went out
    std::optional<core::Error> failure;  // raised by a callback; ends the transfer
    core::ResponseHead head;             // of the latest response
    std::string proxy;                   // the proxy in use, "" when direct; named in transport errors

    bool head_done() const { return head.complete(); }
};

// curl's callbacks are C functions: nothing may be thrown through them. A failure ends the transfer with
// the callback's error, or a generic one when even that cannot be recorded.
template <class F>
std::size_t guarded(Transfer& transfer, std::size_t failed, F&& body) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (const std::exception& e) {
        try {
            transfer.failure = core::Error(fmt::format("handling the response: {}", e.what()));
        } catch (...) {
        }
    } catch (...) {
    }
    return failed;
}

core::Result<void> init_curl_once() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] {
        code = curl_global_init(CURL_GLOBAL_DEFAULT);
        // The certificate check loads the revocation checker for each certificate and unloads it after;
        // under Wine that reloads it and the DLLs it pulls in several times per connection. A reference held
        // for the process's life makes it one load.
        // cppcheck-suppress leakReturnValNotUsed
        LoadLibraryExW(L"cryptnet.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    });
    if (code != CURLE_OK)
        return core::fail(fmt::format("initialising the HTTP component: {}", curl_easy_strerror(code)));
    return {};
}

// Sets options in a row and keeps the first failure.
class Options {
public:
    explicit Options(CURL* easy) : easy_(easy) {}
    template <class T>
    Options& set(CURLoption option, T value) {
        if (code_ == CURLE_OK) code_ = curl_easy_setopt(easy_, option, value);
        return *this;
    }
    core::Result<void> result() const {
        if (code_ != CURLE_OK)
            return core::fail(fmt::format("setting up the HTTP request: {}", curl_easy_strerror(code_)));
        return {};
    }

private:
    CURL* easy_;
    CURLcode code_ = CURLE_OK;
};

// A kept connection must not pass to the processes this one starts (the watcher, a restarted launcher).
int on_socket(void*, curl_socket_t socket, curlsocktype) noexcept {
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    return CURL_SOCKOPT_OK;
}

// What every request of a client gets, set anew after each reset.
core::Result<void> set_client_options(Impl& client) {
    curl_blob roots{};
    // NOCOPY: the PEM text has static storage; curl copies the blob record itself.
    roots.data = const_cast<char*>(settings::trusted_roots_pem.data());
    roots.len = settings::trusted_roots_pem.size();
    roots.flags = CURL_BLOB_NOCOPY;
    return Options(client.easy.get())
        .set(CURLOPT_ERRORBUFFER, client.error_buffer.data())
        .set(CURLOPT_USERAGENT, client.user_agent.c_str())
        .set(CURLOPT_PROTOCOLS_STR, "https")
        // Bundles and the launcher are run after download: never let a redirect downgrade to http.
        .set(CURLOPT_REDIR_PROTOCOLS_STR, "https")
        .set(CURLOPT_FOLLOWLOCATION, 1L)
        .set(CURLOPT_MAXREDIRS, 10L)
        .set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))
        .set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2))
        // Without a CA blob, Wine's Schannel accepts any certificate; with one, curl checks the chain
        // against these roots alone, so the Windows store is never consulted.
        .set(CURLOPT_CAINFO_BLOB, &roots)
        .set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT))
        .set(CURLOPT_SSL_VERIFYPEER, 1L)
        .set(CURLOPT_SSL_VERIFYHOST, 2L)
        .set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(client.timeout.count()))
        // A proxy's "200 Connection established" is not the server's answer: keep it out of the head.
        .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)
        .set(CURLOPT_BUFFERSIZE, receive_buffer_size)
        // Connections, TLS sessions and name look-ups of the process's session.
        .set(CURLOPT_SHARE, session_share())
        .set(CURLOPT_SOCKOPTFUNCTION, &on_socket)
        .result();
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    return guarded(transfer, 0, [&]() -> std::size_t {
        const std::size_t length = size * count;
        const std::string_view line(data, length);
        const auto now = Clock::now();
        // A status line after a finished final head is the next hop of a redirect: its own wait begins.
        if (line.starts_with("HTTP/") && transfer.head.complete() && transfer.head.status() >= 200) {
            transfer.head_wait_start = now;
        }
        transfer.last_activity = now;
        if (auto added = transfer.head.add_line(line); !added) {
            transfer.failure = std::move(added.error());
            return 0;
        }
        if (transfer.head.complete()) transfer.head_time = now;
        return length;
    });
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    return guarded(transfer, 0, [&]() -> std::size_t {
        if (auto written = transfer.on_body(std::string_view(data, size * count)); !written) {
            transfer.failure = std::move(written.error());
            return 0;
        }
        return size * count;
    });
}

// The watchdog: curl calls this about once a second even while no data arrives.
int on_transfer_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    const auto now = Clock::now();
    if (down != transfer.seen_down || up != transfer.seen_up) {
        transfer.seen_down = down;
        transfer.seen_up = up;
        transfer.last_activity = now;
    }
    Clock::time_point since = transfer.last_activity;
    if (!transfer.head_done()) {
        since = transfer.head_wait_start;
    } else if (transfer.limit == BodyLimit::WholeBody) {
        since = transfer.head_time;
    }
    if (now - since <= transfer.timeout && !(transfer.deadline && now >= *transfer.deadline)) return 0;
    transfer.timed_out = true;
    return 1;
}

// Text bodies are read whole into memory, so a runaway one is cut off.
core::Result<void> append_text_body(std::string& body, std::string_view bytes) {
    if (bytes.size() > max_text_body - body.size()) {
        return core::fail(fmt::format("response body larger than {} bytes", max_text_body));
    }
    body.append(bytes);
    return {};
}

std::string timeout_text(const Transfer& transfer) {
    const auto seconds = transfer.timeout.count();
    if (transfer.deadline) return fmt::format("timed out after {} seconds in total", seconds);
    if (!transfer.head_done())
        return fmt::format("timed out after {} seconds waiting for the response", seconds);
    if (transfer.limit == BodyLimit::WholeBody)
        return fmt::format("timed out after {} seconds reading the response body", seconds);
    return fmt::format("timed out after {} seconds without data from the server", seconds);
}

// Resets the handle and sets what every request needs, plus the URL, its proxy and the transfer's callbacks.
core::Result<void> start_request(Impl& client, std::string_view url, Transfer& transfer) {
    curl_easy_reset(client.easy.get());
    client.error_buffer[0] = '\0';
    if (auto set = set_client_options(client); !set) return set;
    std::chrono::milliseconds proxy_steps = client.timeout;
    if (client.total_limit) {
        transfer.deadline = Clock::now() + *client.total_limit;
        // An automatic proxy configuration takes up to four network steps, twice when the script's server
        // asks for a logon: an eighth each keeps even that within the limit.
        proxy_steps = std::max(std::chrono::milliseconds(1), *client.total_limit / 8);
    }
    const auto deciding = Clock::now();
    const ProxyChoice proxy = session_proxy(url, proxy_steps);
    transfer.proxy_time = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - deciding);
    transfer.proxy = proxy.proxy;
    // curl copies option strings, so the choice may go out of scope.
    if (proxy.set_option) {
        if (auto set = Options(client.easy.get()).set(CURLOPT_PROXY, proxy.proxy.c_str()).result(); !set)
            return set;
    }
    if (transfer.deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*transfer.deadline - Clock::now());
        if (auto set =
                Options(client.easy.get())
                    .set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, left.count())))
                    .result();
            !set)
            return set;
    }
    return Options(client.easy.get())
        .set(CURLOPT_URL, std::string(url).c_str())
        .set(CURLOPT_HEADERFUNCTION, &on_header)
        .set(CURLOPT_HEADERDATA, &transfer)
        .set(CURLOPT_WRITEFUNCTION, &on_body)
        .set(CURLOPT_WRITEDATA, &transfer)
        .set(CURLOPT_NOPROGRESS, 0L)
        .set(CURLOPT_XFERINFOFUNCTION, &on_transfer_progress)
        .set(CURLOPT_XFERINFODATA, &transfer)
        .result();
}

std::int64_t info_ms(CURL* easy, CURLINFO info) {
    curl_off_t microseconds = 0;
    curl_easy_getinfo(easy, info, &microseconds);
    return static_cast<std::int64_t>(microseconds / 1000);
}

// Where the request's time went: connecting (with the name look-up), the TLS handshake, the wait for the
// head. The query stays out: it may carry a token.
void log_timing(CURL* easy, std::string_view url, const Transfer& transfer) {
    const std::int64_t connected = info_ms(easy, CURLINFO_CONNECT_TIME_T);
    const std::int64_t secured = std::max(connected, info_ms(easy, CURLINFO_APPCONNECT_TIME_T));
    const std::int64_t head = info_ms(easy, CURLINFO_STARTTRANSFER_TIME_T);
    long connects = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    log::get(log::installer)
        .debug("request {} in {} ms: proxy {} ms, connect {} ms, TLS {} ms, head {} ms, {} connection",
               core::without_credentials(url.substr(0, url.find('?'))),
               transfer.proxy_time.count() + info_ms(easy, CURLINFO_TOTAL_TIME_T), transfer.proxy_time.count(),
               connected, secured - connected, std::max<std::int64_t>(0, head - secured),
               connects > 0 ? "new" : "reused");
}

// A failure raised by a callback stays in the transfer, so the caller can tell it from a transport failure.
core::Result<void> perform(Impl& client, Transfer& transfer, std::string_view url) {
    const CURLcode code = curl_easy_perform(client.easy.get());
    log_timing(client.easy.get(), url, transfer);
    if (transfer.failure) return std::unexpected(*transfer.failure);
    if (code == CURLE_OPERATION_TIMEDOUT && transfer.deadline) transfer.timed_out = true;
    const auto transport_failure = [&](std::string message) -> core::Result<void> {
        if (transfer.proxy.empty()) return std::unexpected(core::Error(std::move(message)));
        const std::string shown = core::proxy_without_credentials(transfer.proxy);
        // curl quotes a proxy it cannot use whole, credentials and all.
        for (auto at = message.find(transfer.proxy); at != std::string::npos;
             at = message.find(transfer.proxy, at + shown.size()))
            message.replace(at, transfer.proxy.size(), shown);
        return std::unexpected(core::Error(std::move(message)).context(fmt::format("via proxy {}", shown)));
    };
    if (transfer.timed_out) return transport_failure(timeout_text(transfer));
    // curl refuses a header line beyond its own buffer limit this way, before the line reaches us.
    if (code == CURLE_OUT_OF_MEMORY && !transfer.head_done()) return core::fail("response head too large");
    if (code != CURLE_OK) {
        const char* message =
            client.error_buffer[0] != '\0' ? client.error_buffer.data() : curl_easy_strerror(code);
        return transport_failure(message);
    }
    return {};
}

struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderLines = std::unique_ptr<curl_slist, ListCleanup>;

// Request headers as curl takes them.
core::Result<HeaderLines> header_lines(const Headers& headers) {
    HeaderLines list;
    for (const auto& [name, value] : headers) {
        // "Name:" alone would remove the header; "Name;" is curl's way to send it empty.
        const std::string line =
            value.empty() ? fmt::format("{};", name) : fmt::format("{}: {}", name, value);
        curl_slist* head = curl_slist_append(list.get(), line.c_str());  // the same list, grown
        if (!head) return core::fail("setting up the HTTP request: out of memory");
        if (!list) list.reset(head);
    }
    return list;
}

long response_status(Impl& client) {
    long status = 0;
    curl_easy_getinfo(client.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

core::Result<void> check_status(Impl& client, std::string_view url) {
    const long status = response_status(client);
    if (status >= 400 && status <= 599) return core::fail(fmt::format("HTTP status {} for {}", status, url));
    return {};
}

core::Result<HttpClient> make_client(std::string user_agent, int timeout_seconds) {
    if (auto ready = init_curl_once(); !ready) return std::unexpected(std::move(ready.error()));
    if (timeout_seconds < 1)
        return core::fail(fmt::format("invalid HTTP time-out of {} seconds", timeout_seconds));
    auto impl = std::make_unique<Impl>();
    impl->easy.reset(curl_easy_init());
    if (!impl->easy) return core::fail("initialising the HTTP component: curl_easy_init failed");
    impl->user_agent = std::move(user_agent);
    impl->timeout = std::chrono::seconds(win::test_hooks::http_timeout_seconds(timeout_seconds));
    // Fails here, not at the first request, when TLS or the built-in roots are not supported.
    if (auto set = set_client_options(*impl); !set) return std::unexpected(std::move(set.error()));
    return HttpClient(std::move(impl));
}

std::string path_text(const std::filesystem::path& path) {
    return win::narrow(path.native());
}

// Writes each read of a streamed body straight to the file, and reports progress once per 64 KiB of it.
class FileWriter {
public:
    FileWriter(const std::filesystem::path& path, const ProgressCallback& progress)
        : path_(path), progress_(progress) {}

    bool is_open() const { return static_cast<bool>(file_); }

    // Creates the file, or with append_at above 0 continues an existing file of exactly that size.
    core::Result<void> open(std::optional<std::uint64_t> total, std::uint64_t append_at = 0) {
        total_ = total;
        received_ = append_at;
        reported_ = append_at;
        const DWORD disposition = append_at > 0 ? OPEN_EXISTING : CREATE_ALWAYS;
        file_.reset(CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
        if (!file_) {
            return std::unexpected(win::last_error().context(
                fmt::format("{} {}", append_at > 0 ? "opening" : "creating", path_text(path_))));
        }
        if (append_at > 0) {
            LARGE_INTEGER size{};
            LARGE_INTEGER end{};
            if (!GetFileSizeEx(file_.get(), &size) ||
                !SetFilePointerEx(file_.get(), LARGE_INTEGER{}, &end, FILE_END)) {
                return std::unexpected(
                    win::last_error().context(fmt::format("opening {}", path_text(path_))));
            }
            if (static_cast<std::uint64_t>(size.QuadPart) != append_at) {
                file_.reset();
                return core::fail(fmt::format("{} holds {} bytes, not the {} the download continues from",
                                              path_text(path_), size.QuadPart, append_at));
            }
        }
        return {};
    }

    core::Result<void> write(std::string_view bytes) {
        while (!bytes.empty()) {
            DWORD written = 0;
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
            if (!WriteFile(file_.get(), bytes.data(), chunk, &written, nullptr) || written == 0) {
                return std::unexpected(
                    win::last_error().context(fmt::format("writing {}", path_text(path_))));
            }
            bytes.remove_prefix(written);
            received_ += written;
        }
        // Every 64 KiB step passed by this read, so the bar moves as evenly as the bytes arrive.
        while (received_ - reported_ >= progress_step) {
            reported_ += progress_step;
            report(reported_);
        }
        return {};
    }

    core::Result<void> finish() {
        if (received_ != reported_) {
            reported_ = received_;
            report(reported_);
        }
        file_.reset();
        return {};
    }

private:
    void report(std::uint64_t received) const {
        if (total_ && progress_) progress_(received, *total_);
    }

    const std::filesystem::path& path_;
    const ProgressCallback& progress_;
    std::uint64_t received_ = 0;
    std::uint64_t reported_ = 0;
    std::optional<std::uint64_t> total_;
    win::UniqueHandle file_;
};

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

core::Result<void> download_to_file(HttpClient& client, std::string_view url,
                                    const std::filesystem::path& file, const ProgressCallback& progress) {
    DownloadOptions options;
    options.progress = progress;
    return download_resumable(client, url, file, options).result;
}

DownloadOutcome download_resumable(HttpClient& client, std::string_view url,
                                   const std::filesystem::path& file, const DownloadOptions& options) {
    Impl& impl = client.impl();
    DownloadOutcome outcome;
    FileWriter writer(file, options.progress);
    Transfer transfer(impl.timeout, BodyLimit::EachRead, {});
    // The status is known before the file is created, so a 404 leaves no file behind.
    const auto open_file = [&]() -> core::Result<void> {
        const long status = response_status(impl);
        if (auto checked = check_status(impl, url); !checked) {
            outcome.range_refused = options.resume && status == 416;
            return checked;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(impl.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        DownloadStart start;
        std::uint64_t append_at = 0;
        if (options.resume && status == 206) {
            const auto value = core::single_header(transfer.head.headers(), "Content-Range");
            const auto range = value ? core::parse_content_range(*value) : std::nullopt;
            if (!range || !core::continues_at(*range, options.resume->offset, options.resume->total)) {
                outcome.range_refused = true;
                return core::fail(fmt::format(
                    "the server answered a range request from byte {} with {}", options.resume->offset,
                    value ? fmt::format("Content-Range {}", *value) : std::string("no Content-Range")));
            }
            start.appending = true;
            start.total = range->total;
            append_at = options.resume->offset;
        } else if (length > 0) {
            start.total = static_cast<std::uint64_t>(length);
        }
        start.validator = core::range_validator(transfer.head.headers());
        if (options.on_start) {
            if (auto accepted = options.on_start(start); !accepted) return accepted;
        }
        if (auto opened = writer.open(start.total, append_at); !opened) {
            outcome.append_refused = append_at > 0;
            return opened;
        }
        return {};
    };
    transfer.on_body = [&](std::string_view bytes) {
        if (!writer.is_open()) {
            if (auto opened = open_file(); !opened) return opened;
        }
        return writer.write(bytes);
    };
    const auto finish = [&](core::Result<void> result) {
        outcome.result = std::move(result);
        return std::move(outcome);
    };
    if (auto started = start_request(impl, url, transfer); !started) return finish(std::move(started));

    HeaderLines lines;
    if (options.resume) {
        auto made = header_lines({{"Range", fmt::format("bytes={}-", options.resume->offset)},
                                  {"If-Range", options.resume->validator}});
        if (!made) return finish(std::unexpected(std::move(made.error())));
        lines = std::move(*made);
        if (auto set = Options(impl.easy.get()).set(CURLOPT_HTTPHEADER, lines.get()).result(); !set)
            return finish(std::move(set));
    }
    if (auto done = perform(impl, transfer, url); !done) {
        const long status = response_status(impl);
        outcome.interrupted = !transfer.failure && transfer.head_done() && (status == 200 || status == 206);
        // What arrived before the break is good: keep it all in the file, so a resume asks only for the rest.
        if (outcome.interrupted && writer.is_open()) (void)writer.finish();
        return finish(std::move(done));
    }
    if (!writer.is_open()) {  // an empty body never reaches the write callback
        if (auto opened = open_file(); !opened) return finish(std::move(opened));
    }
    return finish(writer.finish());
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

bool file_starts_with(const std::filesystem::path& file, std::string_view signature) {
    win::UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return false;
    std::string head(signature.size(), '\0');
    std::size_t got = 0;
    while (got < head.size()) {
        DWORD n = 0;
        if (!ReadFile(handle.get(), head.data() + got, static_cast<DWORD>(head.size() - got), &n, nullptr) ||
            n == 0)
            return false;
        got += n;
    }
    return head == signature;
}

}  // namespace korvale::installer
