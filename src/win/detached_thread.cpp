#include "win/detached_thread.h"

#include <windows.h>

#include <memory>
#include <utility>

#include "win/handle.h"
#include "win/system_error.h"

namespace korvale::win {
namespace {

using Work = std::move_only_function<void()>;

DWORD WINAPI run_work(void* parameter) {
    const std::unique_ptr<Work> work(static_cast<Work*>(parameter));
    try {
        (*work)();
    } catch (...) {
    }
    return 0;
}

}  // namespace

core::Result<void> start_detached_thread(std::move_only_function<void()> work) {
    // Not std::thread and detach(): the threading library gives a detached thread's record back for reuse as
    // soon as it finds the thread's function returned, while that thread is still ending and about to write
    // into the record once more. The next thread started is handed the same record and can then run another
    // thread's work, lose its own or its thread-local storage, or spin on a lock that was cleared. A thread
    // the system starts directly has its record made and given back by itself alone.
    auto owned = std::make_unique<Work>(std::move(work));
    const UniqueHandle thread(CreateThread(nullptr, 0, run_work, owned.get(), 0, nullptr));
    if (!thread) return std::unexpected(last_error().context("starting a thread"));
    (void)owned.release();  // the thread owns it now
    return {};
}

}  // namespace korvale::win
