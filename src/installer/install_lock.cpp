#include "installer/install_lock.h"

#include <fmt/format.h>

#include "core/lock_names.h"
#include "core/log.h"

namespace korvale::installer {

std::optional<InstallLock> try_install_lock(core::ClientKind kind, std::string_view client_year) {
    auto owned = win::try_own_named_mutex(core::install_lock_name(kind, client_year));
    if (!owned) return std::nullopt;
    return InstallLock(std::move(*owned));
}

core::Result<InstallLock> wait_for_install_lock(core::ClientKind kind, std::string_view client_year,
                                                std::chrono::seconds limit, const InstallWaitShown& shown) {
    if (auto taken = try_install_lock(kind, client_year)) return std::move(*taken);
    const std::string_view name = core::display_name(kind);
    auto& log = log::get(log::installer);
    log.info("another launch is installing {} {}; waiting for it", name, client_year);
    const auto start = std::chrono::steady_clock::now();
    const std::wstring lock_name = core::install_lock_name(kind, client_year);
    for (;;) {
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
        if (waited >= limit) {
            return core::fail(
                fmt::format("another launch is still installing {} {} after {} s", name, client_year, limit.count()));
        }
        if (shown) shown(waited);
        if (auto owned = win::own_named_mutex_within(lock_name, std::chrono::seconds(1))) {
            log.info("the other launch's install of {} {} ended after {} ms; checking it again", name, client_year,
                     std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                         .count());
            return InstallLock(std::move(*owned));
        }
    }
}

core::Result<InstallLock> wait_for_install_lock(core::LauncherState& state, core::ClientKind kind,
                                                std::string_view client_year, std::chrono::seconds limit) {
    const std::string text =
        fmt::format("Waiting for another launch to finish installing {} ...", core::display_name(kind));
    return wait_for_install_lock(kind, client_year, limit, [&](std::chrono::seconds waited) {
        if (waited.count() == 0) state.set_status(core::LaunchPhase::Installing, text, std::nullopt);
    });
}

}  // namespace korvale::installer
