// The request machinery shared by the HTTP client's operations: curl handle set-up, callbacks, watchdog, timing.
#include "net/http_transfer.h"

#include <windows.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "core/url_parts.h"
#include "net/http_session.h"
#include "net/proxy_choice.h"
#include "settings.h"
#include "win/test_hooks.h"

namespace korvale::net::transfer {
namespace {

// curl's receive buffer, which is also the most one write to the file carries. Under Wine every socket read
// is a round trip to the Wine server, so a small buffer makes the download wait on those trips; curl's
// Schannel code decrypts record by record and moves the rest of its buffer each time, so a very large one
// costs copying instead. 256 KiB sits at the bottom of that curve.
constexpr long receive_buffer_size = 256 * 1024;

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

// A kept connection must not pass to the processes this one starts (the watcher, a restarted launcher).
int on_socket(void* user, curl_socket_t socket, curlsocktype) noexcept {
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    if (user != nullptr) ++static_cast<Transfer*>(user)->sockets_opened;
    return CURL_SOCKOPT_OK;
}

// Handles whose clients have ended, with the connections they keep open; few, as the stages run few
// requests at once.
class IdleHandles {
public:
    CURL* take() {
        const std::lock_guard lock(mutex_);
        if (idle_.empty()) return nullptr;
        CURL* easy = idle_.back();
        idle_.pop_back();
        return easy;
    }
    void give(CURL* easy) noexcept {
        // Nothing of the ended client (its error buffer, its transfer's callbacks) stays set.
        curl_easy_reset(easy);
        try {
            const std::lock_guard lock(mutex_);
            if (idle_.size() < kept) {
                idle_.push_back(easy);
                return;
            }
        } catch (...) {
        }
        curl_easy_cleanup(easy);
    }

private:
    static constexpr std::size_t kept = 4;
    std::mutex mutex_;
    std::vector<CURL*> idle_;
};

IdleHandles& idle_handles() {
    static auto* handles = new IdleHandles();  // outlives every request thread
    return *handles;
}

// A kept connection that the network dropped without a word takes a request and never answers it; a new
// connection is tried after this rather than after the whole time-out.
std::chrono::milliseconds stale_limit(std::chrono::seconds timeout) {
    return std::clamp<std::chrono::milliseconds>(timeout / 3, std::chrono::seconds(1), std::chrono::seconds(5));
}

// What every request of a client gets, set anew after each reset.
core::Result<void> set_client_options(Impl& client) {
    curl_blob roots{};
    // NOCOPY: the PEM text has static storage; curl copies the blob record itself.
    roots.data = const_cast<char*>(settings::trusted_roots_pem.data());
    roots.len = settings::trusted_roots_pem.size();
    roots.flags = CURL_BLOB_NOCOPY;
    // curl refuses a buffer size while the handle still holds the buffer of an earlier transfer (one that
    // failed on a redirect keeps it): that buffer was made with this very size.
    if (const CURLcode sized = curl_easy_setopt(client.easy.get(), CURLOPT_BUFFERSIZE, receive_buffer_size);
        sized != CURLE_OK && sized != CURLE_BAD_FUNCTION_ARGUMENT)
        return core::fail(fmt::format("setting up the HTTP request: {}", curl_easy_strerror(sized)));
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
        // TLS sessions and name look-ups of the process's session; connections stay with the handle.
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
        transfer.answered = true;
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
    if (!transfer.answered && transfer.sockets_opened == 0 && transfer.idempotent &&
        now - transfer.head_wait_start > stale_limit(transfer.timeout)) {
        // No socket of its own and the request sent: a kept connection carries it, and nothing came back.
        curl_off_t sent_at = 0;
        if (curl_easy_getinfo(transfer.easy, CURLINFO_PRETRANSFER_TIME_T, &sent_at) == CURLE_OK && sent_at > 0) {
            transfer.stale_connection = true;
            return 1;
        }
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

std::string timeout_text(const Transfer& transfer) {
    const auto seconds = transfer.timeout.count();
    if (transfer.deadline) return fmt::format("timed out after {} seconds in total", seconds);
    if (!transfer.head_done())
        return fmt::format("timed out after {} seconds waiting for the response", seconds);
    if (transfer.limit == BodyLimit::WholeBody)
        return fmt::format("timed out after {} seconds reading the response body", seconds);
    return fmt::format("timed out after {} seconds without data from the server", seconds);
}

std::int64_t info_ms(CURL* easy, CURLINFO info) {
    curl_off_t microseconds = 0;
    curl_easy_getinfo(easy, info, &microseconds);
    return static_cast<std::int64_t>(microseconds / 1000);
}

// Where the request's time went: connecting (with the name look-up), the TLS handshake, the wait for the
// head. The query stays out: it may carry a token.
void log_timing(CURL* easy, std::string_view url, const Transfer& transfer, CURLcode code) {
    const std::int64_t connected = info_ms(easy, CURLINFO_CONNECT_TIME_T);
    const std::int64_t secured = std::max(connected, info_ms(easy, CURLINFO_APPCONNECT_TIME_T));
    const std::int64_t head = info_ms(easy, CURLINFO_STARTTRANSFER_TIME_T);
    long connects = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    // curl counts only the connections it made: one it tried and could not make is no kept one either.
    std::string_view connection = "reused connection";
    if (connects > 0) {
        connection = "new connection";
    } else if (transfer.sockets_opened > 0) {
        connection = "failed connect";
    } else if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) {
        connection = "failed name look-up";
    }
    log::get(log::installer)
        .debug("request {} in {} ms: proxy {} ms, connect {} ms, TLS {} ms, head {} ms, {}",
               core::without_credentials(url.substr(0, url.find('?'))),
               transfer.proxy_time.count() + info_ms(easy, CURLINFO_TOTAL_TIME_T), transfer.proxy_time.count(),
               connected, secured - connected, std::max<std::int64_t>(0, head - secured),
               connection);
}

}  // namespace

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
    // curl reads https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY, no_proxy and NO_PROXY itself as long as
    // CURLOPT_PROXY stays unset, so when one of those variables is set the choice leaves it unset. It ignores
    // upper-case HTTP_PROXY on purpose, which costs nothing here: that variable only ever applies to http://
    // URLs, and this client requests https:// only. Without such a variable the user's Windows settings
    // decide, once per origin.
    const auto deciding = Clock::now();
    const ProxyChoice proxy = session_proxy(url, proxy_steps);
    transfer.proxy_time = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - deciding);
    // The wait for the answer starts when the request can go out: the proxy decision has bounds of its own, and
    // a client's total limit still counts it.
    transfer.head_wait_start = transfer.last_activity = Clock::now();
    transfer.proxy = proxy.proxy;
    transfer.easy = client.easy.get();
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
        .set(CURLOPT_SOCKOPTDATA, &transfer)
        .result();
}

core::Result<void> perform(Impl& client, Transfer& transfer, std::string_view url) {
    CURLcode code = curl_easy_perform(client.easy.get());
    if (transfer.stale_connection && !transfer.failure) {
        // Nothing of the answer reached the caller: the same request once more, on a connection of its own.
        log::get(log::installer)
            .debug("request {} got no answer within {} ms on a kept connection; asking again on a new connection",
                   core::without_credentials(url.substr(0, url.find('?'))), stale_limit(transfer.timeout).count());
        transfer.stale_connection = false;
        transfer.idempotent = false;  // once
        transfer.head = core::ResponseHead{};
        transfer.head_wait_start = transfer.last_activity = Clock::now();
        transfer.seen_down = transfer.seen_up = 0;
        if (auto set = Options(client.easy.get()).set(CURLOPT_FRESH_CONNECT, 1L).result(); !set) return set;
        code = curl_easy_perform(client.easy.get());
    }
    log_timing(client.easy.get(), url, transfer, code);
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
    CURL* easy = idle_handles().take();
    impl->easy.reset(easy != nullptr ? easy : curl_easy_init());
    if (!impl->easy) return core::fail("initialising the HTTP component: curl_easy_init failed");
    impl->user_agent = std::move(user_agent);
    impl->timeout = std::chrono::seconds(win::test_hooks::http_timeout_seconds(timeout_seconds));
    // Fails here, not at the first request, when TLS or the built-in roots are not supported.
    if (auto set = set_client_options(*impl); !set) return std::unexpected(std::move(set.error()));
    return HttpClient(std::move(impl));
}

}  // namespace korvale::net::transfer

namespace korvale::net {

void release_easy_handle(CURL* easy) noexcept {
    if (easy != nullptr) transfer::idle_handles().give(easy);
}

}  // namespace korvale::net
