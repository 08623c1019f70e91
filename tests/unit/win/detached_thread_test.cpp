#include "win/detached_thread.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

namespace korvale::win {
namespace {

// What a work saw of the thread it ran on.
struct Seen {
    int work = -1;
    int thread_local_value = -1;
    DWORD thread = 0;
};

TEST(DetachedThread, RunsEachWorkOnceOnAThreadOfItsOwnWithItsOwnThreadLocalStorage) {
    // Many at once, most of them ending while the next ones start: the start-up's pattern, many times over.
    constexpr int works = 200;
    std::vector<std::future<Seen>> seen;
    for (int i = 0; i < works; ++i) {
        auto promise = std::make_shared<std::promise<Seen>>();
        seen.push_back(promise->get_future());
        ASSERT_TRUE(start_detached_thread([promise, i] {
            thread_local int value = -1;
            value = i;
            // Fulfilling a promise goes through the library's once-only call, whose state is thread-local.
            promise->set_value(Seen{i, value, GetCurrentThreadId()});
        }));
    }
    for (int i = 0; i < works; ++i) {
        ASSERT_EQ(seen[i].wait_for(std::chrono::seconds(60)), std::future_status::ready) << "work " << i;
        const Seen got = seen[i].get();
        EXPECT_EQ(got.work, i);
        EXPECT_EQ(got.thread_local_value, i);
        EXPECT_NE(got.thread, GetCurrentThreadId());
    }
}

TEST(DetachedThread, AnExceptionEscapingTheWorkEndsItsThreadQuietly) {
    auto ended = std::make_shared<std::promise<void>>();
    auto answer = ended->get_future();
    // Runs when the work is destroyed, which its thread does only after it caught what the work threw.
    std::shared_ptr<void> on_destroyed(nullptr, [ended](void*) { ended->set_value(); });
    ASSERT_TRUE(start_detached_thread([on_destroyed = std::move(on_destroyed)] {
        (void)on_destroyed;
        throw std::runtime_error("escaped");
    }));
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

}  // namespace
}  // namespace korvale::win
