#include "net/prefetch.h"

#include <fmt/format.h>

#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "net/http_client.h"
#include "win/detached_thread.h"

namespace korvale::net {
namespace {

using Answer = core::Result<std::string>;

class Prefetches {
public:
    void start(std::string url, int timeout_seconds) {
        auto answer = std::make_shared<std::promise<Answer>>();
        {
            const std::lock_guard lock(mutex_);
            if (answers_.contains(url)) return;
            answers_.emplace(url, answer->get_future());
        }
        auto started = win::start_detached_thread([answer, url, timeout_seconds] {
            // Whatever escapes the fetch becomes the answer's error.
            try {
                Answer text = [&] {
                    // The client ends before the answer is handed over, so the stage that takes it finds
                    // the client's connection free for its own requests.
                    auto client = make_http_client(timeout_seconds);
                    return client ? fetch_text(*client, url) : Answer(std::unexpected(client.error()));
                }();
                answer->set_value(std::move(text));
            } catch (const std::exception& e) {
                answer->set_value(core::fail(fmt::format("fetching {}: {}", url, e.what())));
            }
        });
        if (!started) {
            // No thread to spare: the stage asks itself.
            const std::lock_guard lock(mutex_);
            answers_.erase(url);
        }
    }

    std::optional<Answer> take(std::string_view url) {
        std::future<Answer> future;
        {
            const std::lock_guard lock(mutex_);
            const auto found = answers_.find(std::string(url));
            if (found == answers_.end()) return std::nullopt;
            future = std::move(found->second);
            answers_.erase(found);
        }
        try {
            return future.get();
        } catch (const std::exception&) {
            return std::nullopt;  // the fetch's thread died without an answer: the stage asks itself
        }
    }

    void discard() {
        const std::lock_guard lock(mutex_);
        answers_.clear();
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::future<Answer>> answers_;
};

Prefetches& prefetches() {
    static Prefetches* all = new Prefetches();  // outlives the fetch threads
    return *all;
}

}  // namespace

void prefetch_text(std::string url, int timeout_seconds) {
    prefetches().start(std::move(url), timeout_seconds);
}

std::optional<core::Result<std::string>> take_prefetched(std::string_view url) {
    return prefetches().take(url);
}

void discard_prefetched() {
    prefetches().discard();
}

}  // namespace korvale::net
