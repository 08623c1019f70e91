#include "net/http_session.h"

#include <array>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/log.h"
#include "core/url_parts.h"
#include "win/detached_thread.h"

namespace korvale::net {
namespace {

// Detection asks the network (DHCP, then DNS) for a configuration script; on a network without one that can
// take seconds, and its answer does not change within a launch.
constexpr std::chrono::milliseconds detection_bound{2000};

class SharedCaches {
public:
    SharedCaches() : share_(curl_share_init()) {
        if (!share_) return;
        const bool ready =
            curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &lock) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &unlock) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
        if (!ready) {
            curl_share_cleanup(share_);
            share_ = nullptr;
        }
    }
    // Never cleaned up: the process ends without static destructors, and a request may still use it then.
    SharedCaches(const SharedCaches&) = delete;
    SharedCaches& operator=(const SharedCaches&) = delete;
    ~SharedCaches() = default;

    CURLSH* get() const { return share_; }

private:
    // Called by curl: nothing may be thrown through it.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
        try {
            static_cast<SharedCaches*>(user)->mutex_of(data).lock();
        } catch (...) {
        }
    }
    static void unlock(CURL*, curl_lock_data data, void* user) noexcept {
        static_cast<SharedCaches*>(user)->mutex_of(data).unlock();
    }
    std::mutex& mutex_of(curl_lock_data data) {
        const auto index = static_cast<std::size_t>(data);
        return mutexes_[index < mutexes_.size() ? index : 0];
    }

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// The user's settings, read once; started early by start_proxy_setup or by the first request that needs them.
class ProxySetupOnce {
public:
    void start() {
        const std::lock_guard lock(mutex_);
        if (future_.valid()) return;
        auto task = std::make_shared<std::packaged_task<ProxySetup()>>([] {
            const auto started = std::chrono::steady_clock::now();
            ProxySetup setup = read_proxy_setup(detection_bound);
            if (setup.detected) {
                const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - started);
                log::get(log::installer)
                    .debug("proxy auto-detection: {} ({} ms)",
                           *setup.detected ? **setup.detected : "failed: " + setup.detected->error().text(),
                           took.count());
            }
            return setup;
        });
        future_ = task->get_future().share();
        // No thread to spare: read them here.
        if (!win::start_detached_thread([task] { (*task)(); })) (*task)();
    }

    const ProxySetup& get() {
        start();
        std::shared_future<ProxySetup> future;
        {
            const std::lock_guard lock(mutex_);
            future = future_;
        }
        return future.get();
    }

private:
    std::mutex mutex_;
    std::shared_future<ProxySetup> future_;
};

ProxySetupOnce& proxy_setup() {
    static ProxySetupOnce* setup = new ProxySetupOnce();  // outlives every request thread
    return *setup;
}

// One decision per origin; a request that comes while another decides for its origin waits for that one.
class ProxyDecisions {
public:
    ProxyChoice choose(std::string_view url, std::chrono::milliseconds time_out) {
        const std::string origin = core::url_origin(url);
        std::shared_ptr<std::promise<ProxyChoice>> deciding;
        std::shared_future<ProxyChoice> decision;
        {
            const std::lock_guard lock(mutex_);
            if (auto found = decisions_.find(origin); found != decisions_.end()) {
                decision = found->second;
            } else {
                deciding = std::make_shared<std::promise<ProxyChoice>>();
                decision = deciding->get_future().share();
                decisions_.emplace(origin, decision);
            }
        }
        if (deciding) {
            try {
                ProxyChoice choice = decide(url, time_out);
                log::get(log::installer).debug("{}", describe(choice, url));
                deciding->set_value(std::move(choice));
            } catch (...) {
                deciding->set_exception(std::current_exception());
            }
        }
        return decision.get();
    }

private:
    static ProxyChoice decide(std::string_view url, std::chrono::milliseconds time_out) {
        if (auto chosen = choose_from_environment(url)) return std::move(*chosen);
        return choose_from_settings(url, proxy_setup().get(), time_out);
    }

    std::mutex mutex_;
    std::map<std::string, std::shared_future<ProxyChoice>> decisions_;
};

}  // namespace

CURLSH* session_share() {
    static SharedCaches* caches = new SharedCaches();  // outlives every request thread
    return caches->get();
}

ProxyChoice session_proxy(std::string_view url, std::chrono::milliseconds time_out) {
    static ProxyDecisions* decisions = new ProxyDecisions();  // outlives every request thread
    return decisions->choose(url, time_out);
}

void start_proxy_setup() {
    proxy_setup().start();
}

}  // namespace korvale::net
