#pragma once
// One process at a time changes an install of a kind and year: its folder, partial download, marker and record.

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "core/client_kind.h"
#include "core/error.h"
#include "core/launcher_state.h"
#include "win/named_mutex.h"

namespace korvale::installer {

// Holds the install's named lock until it goes. A lock left by a killed process passes to the next taker.
// The lock belongs to the thread that took it: it must go on that thread.
class InstallLock {
public:
    explicit InstallLock(win::OwnedMutex mutex) : mutex_(std::move(mutex)) {}

private:
    win::OwnedMutex mutex_;
};

// Takes the lock without waiting; none while another process holds it.
std::optional<InstallLock> try_install_lock(core::ClientKind kind, std::string_view client_year);

// Called while the lock is waited for: once when the wait begins, then about once a second.
using InstallWaitShown = std::function<void(std::chrono::seconds waited)>;

// Takes the lock, waiting at most `limit` while another process holds it; `shown` is told how long it has
// waited. Fails with "another launch is still installing Korvale 2021 after 600 s" at the limit.
core::Result<InstallLock> wait_for_install_lock(core::ClientKind kind, std::string_view client_year,
                                                std::chrono::seconds limit, const InstallWaitShown& shown);
// The same, the window showing the wait in its status text.
core::Result<InstallLock> wait_for_install_lock(core::LauncherState& state, core::ClientKind kind,
                                                std::string_view client_year, std::chrono::seconds limit);

}  // namespace korvale::installer
