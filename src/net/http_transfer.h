#pragma once
// The request machinery under the HTTP client's operations: one curl handle per client, the state of one
// request shared with curl's callbacks, the proxy decision and the time-out watchdog. Only the files of the
// client's operations include it.

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/response_head.h"
#include "net/http_client.h"

namespace korvale::net {

using Headers = core::HeaderList;

// Hands a client's curl handle back to the process's idle handles, its open connections with it, so that
// the next client (on whichever thread) goes on them; one handle is only ever used by one thread at a time.
void release_easy_handle(CURL* easy) noexcept;

struct HttpClient::Impl {
    struct EasyCleanup {
        void operator()(CURL* easy) const { release_easy_handle(easy); }
    };
    std::unique_ptr<CURL, EasyCleanup> easy;
    std::string user_agent;
    std::chrono::seconds timeout{};
    // When set, each request ends within this from its start: the proxy decision, every redirect hop and the
    // whole body together.
    std::optional<std::chrono::milliseconds> total_limit;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
};

namespace transfer {

using Clock = std::chrono::steady_clock;
using Impl = HttpClient::Impl;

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
    bool idempotent = true;              // false for a POST: never sent twice
    bool answered = false;               // a byte of a head came
    CURL* easy = nullptr;                // the handle carrying the transfer, for the watchdog's questions
    int sockets_opened = 0;              // by curl for this transfer: none means a kept connection carried it
    bool stale_connection = false;       // a kept connection gave no head within the short limit

    bool head_done() const { return head.complete(); }
};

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

struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderLines = std::unique_ptr<curl_slist, ListCleanup>;

// Resets the handle and sets what every request needs, plus the URL, its proxy and the transfer's callbacks.
core::Result<void> start_request(Impl& client, std::string_view url, Transfer& transfer);
// A failure raised by a callback stays in the transfer, so the caller can tell it from a transport failure.
core::Result<void> perform(Impl& client, Transfer& transfer, std::string_view url);
// Request headers as curl takes them.
core::Result<HeaderLines> header_lines(const Headers& headers);
long response_status(Impl& client);
// A 4xx or 5xx status as an error naming the URL.
core::Result<void> check_status(Impl& client, std::string_view url);
// A client with its own curl handle, the user agent and the time-out in whole seconds.
core::Result<HttpClient> make_client(std::string user_agent, int timeout_seconds);

}  // namespace transfer
}  // namespace korvale::net
