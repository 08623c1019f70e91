#include "setup/uninstall.h"

#include <windows.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <array>
#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "core/lock_names.h"
#include "core/log.h"
#include "core/uninstall_refusal.h"
#include "core/windows_path.h"
#include "installer/install_layout.h"
#include "setup/apps_entry.h"
#include "setup/running_install.h"
#include "setup/shell_registration.h"
#include "win/directory_listing.h"
#include "win/file_io.h"
#include "win/message_box.h"
#include "win/named_mutex.h"
#include "win/path_resolution.h"
#include "win/running_image.h"
#include "win/self_deleting_copy.h"
#include "win/temporary_folder.h"
#include "win/test_hooks.h"
#include "win/text.h"

namespace korvale::setup {
namespace {

constexpr std::string_view kCaption = "Uninstall Korvale";
constexpr std::string_view kFinishMode = "--finish-uninstall";

spdlog::logger& logger() {
    return log::get(log::installer);
}

std::string text_of(const std::filesystem::path& path) {
    return win::narrow(path.native());
}

// The steps that failed, by name; the uninstall goes on past each.
class FailedSteps {
public:
    void add(std::string step, const std::string& why) {
        logger().error("uninstall step failed: {}: {}", step, why);
        names_.push_back(std::move(step));
    }
    bool empty() const { return names_.empty(); }
    std::string joined() const {
        std::string text;
        for (const auto& name : names_) text += (text.empty() ? "" : "; ") + name;
        return text;
    }

private:
    std::vector<std::string> names_;
};

// Logs and tells the player why the uninstall does not go on; true when it does not.
bool refused(const std::filesystem::path& root, bool quiet) {
    const auto refusal = core::uninstall_refusal(what_runs(root));
    if (!refusal) return false;
    logger().warn("uninstall refused: {}", *refusal);
    if (!quiet) win::show_error_box(*refusal, kCaption);
    return true;
}

void log_key(const KeyRemoval& key, std::string_view what, FailedSteps& failed) {
    using Outcome = KeyRemoval::Outcome;
    switch (key.outcome) {
        case Outcome::Removed:
            logger().info("removed the {} HKEY_CURRENT_USER\\{}{}", what, key.key,
                          key.detail.empty() ? "" : fmt::format(" ({})", key.detail));
            break;
        case Outcome::NotOurs:
            logger().info("kept the {} HKEY_CURRENT_USER\\{}: it is not this install's ({})", what, key.key,
                          key.detail);
            break;
        case Outcome::Missing:
            logger().info("the {} HKEY_CURRENT_USER\\{} is not there", what, key.key);
            break;
        case Outcome::Failed:
            failed.add(fmt::format("removing the {} HKEY_CURRENT_USER\\{}", what, key.key), key.detail);
            break;
    }
}

// Everything of the root but the launcher copy, then, when nothing else is left, the copy and the root: a
// root that stays keeps the program its entry runs.
core::Result<void> remove_root_tree(const std::filesystem::path& root,
                                    const std::filesystem::path& launcher) {
    auto entries = win::list_directory(root);
    if (!entries) return std::unexpected(std::move(entries.error()).context(text_of(root)));
    std::string why;
    for (const auto& entry : *entries) {
        if (entry.name == launcher.filename().native()) continue;
        if (auto removed = win::remove_tree(root / entry.name); !removed)
            why += (why.empty() ? "" : "; ") + removed.error().text();
    }
    if (!why.empty()) return core::fail(std::move(why));
    return win::remove_tree(root);
}

bool remove_root(const std::filesystem::path& root, const std::filesystem::path& launcher,
                 FailedSteps& failed) {
    // This process's own log file is in the root's log folder, open until now.
    log::close_file();
    auto removed = win::path_exists(root) ? remove_root_tree(root, launcher) : core::Result<void>{};
    if (!win::path_exists(root)) {
        logger().info("removed the install root {}", text_of(root));
        return true;
    }
    failed.add(fmt::format("removing the install root {}", text_of(root)),
               removed ? std::string("it is still there") : removed.error().text());
    return false;
}

// The install root first; the shell keys and the entry, which start this launcher copy, last, so that a
// root that stays keeps its entry and the player can run the uninstall again.
void remove_install(const std::filesystem::path& root, const std::filesystem::path& launcher,
                    FailedSteps& failed) {
    const bool root_gone = remove_root(root, launcher, failed);
    for (const KeyRemoval& key : remove_shell_registration(launcher)) log_key(key, "registry key", failed);
    if (!root_gone) {
        logger().warn(
            "kept the Apps & Features entry HKEY_CURRENT_USER\\{}: the install root is not removed "
            "completely, and the entry runs the uninstall again",
            win::narrow(apps_entry_key()));
        return;
    }
    log_key(remove_apps_entry(launcher), "Apps & Features entry", failed);
}

int report_failure(const FailedSteps& failed, bool quiet) {
    logger().error("the uninstall left something behind: {}", failed.joined());
    if (!quiet) {
        win::show_error_box(
            fmt::format("Korvale could not be removed completely.\n\nWhat failed: {}", failed.joined()),
            kCaption);
    }
    return 1;
}

// The end of the uninstall for the player: a box unless quiet, and the exit code.
int conclude(const FailedSteps& failed, bool quiet) {
    if (!failed.empty()) return report_failure(failed, quiet);
    logger().info("Korvale is uninstalled");
    if (!quiet) win::show_info_box("Korvale has been removed from this computer.", kCaption);
    return 0;
}

}  // namespace

int run_uninstall(bool quiet) {
    auto root = installer::install_root();
    auto launcher = installer::launcher_copy();
    if (!root || !launcher) {
        const std::string why = (!root ? root.error() : launcher.error()).text();
        logger().error("uninstall refused: {}", why);
        if (!quiet) win::show_error_box(fmt::format("Korvale cannot be uninstalled: {}", why), kCaption);
        return 1;
    }
    logger().info("uninstall of Korvale from {}{}", text_of(*root), quiet ? " (quiet)" : "");
    // Made before the checks, so that a launch starting after them finds it and refuses; held until the end,
    // by the finishing copy too.
    auto lock = win::create_named_mutex(core::uninstall_lock);
    if (!lock || lock->already_existed) {
        const std::string why = lock ? std::string("another uninstall of Korvale is under way")
                                     : "the uninstall's lock: " + lock.error().text();
        logger().warn("uninstall refused: {}", why);
        if (!quiet) win::show_error_box(fmt::format("Korvale cannot be uninstalled: {}", why), kCaption);
        return 1;
    }
    if (refused(*root, quiet)) return 1;
    if (!quiet) {
        if (!win::ask_yes_no(
                "Remove Korvale, with every game and Studio build it installed, from this computer?",
                kCaption)) {
            logger().info("uninstall cancelled: nothing was removed");
            return 1;
        }
        // The question may have waited long enough for a game to start.
        if (refused(*root, quiet)) return 1;
    }

    // A process's working folder cannot be deleted: work from the temporary folder.
    if (auto temp = win::temporary_folder(); temp) (void)win::set_working_folder(*temp);
    FailedSteps failed;
    auto self = win::running_image_path();
    const bool runs_from_root = self && core::is_below_windows_folder(win::narrow(*self), text_of(*root));
    if (!runs_from_root) {
        remove_install(*root, *launcher, failed);
        return conclude(failed, quiet);
    }
    // This program's own file cannot go while it runs: a copy of it in the temporary folder removes the
    // install once this process has ended, and tells the player. Nothing goes before that copy runs.
    std::vector<std::string> rest;
    if (quiet) rest.emplace_back("--quiet");
    const std::wstring name = fmt::format(L"KorvaleUninstall-{}.exe", GetCurrentProcessId());
    const std::array<HANDLE, 1> lock_handle{lock->handle.get()};
    auto finisher = win::start_self_deleting_copy(name, kFinishMode, rest, lock_handle);
    if (!finisher) {
        failed.add("starting the copy that removes the install root", finisher.error().text());
        logger().error("nothing was removed");
        return report_failure(failed, quiet);
    }
    logger().info("the install root goes once this process has ended, removed by {} (process {})",
                  win::narrow(finisher->path), finisher->id);
    win::test_hooks::pause_point("uninstall-finisher-started");
    return 0;
}

int run_uninstall_finisher(std::span<const std::string> args) {
    const bool quiet = args.size() > 1 && args[1] == "--quiet";
    auto root = installer::install_root();
    auto launcher = installer::launcher_copy();
    // Only the uninstall starts this, holding its lock, with a handle of its own process, which runs this
    // install's launcher copy: anything else removes nothing.
    auto starter = [&]() -> core::Result<win::Starter> {
        if (args.empty()) return core::fail("no handle of the starting process");
        if (!root || !launcher) return std::unexpected((!root ? root.error() : launcher.error()));
        if (!win::named_mutex_exists(core::uninstall_lock)) return core::fail("no uninstall is under way");
        auto found = win::starter_process(args.front());
        if (!found) return found;
        if (!win::is_same_file(found->image, *launcher)) {
            return core::fail(fmt::format("process {} runs {}, not this install's launcher copy", found->id,
                                          win::narrow(found->image)));
        }
        return found;
    }();
    if (!starter) {
        logger().error("{} is started by the uninstall only: {}", kFinishMode, starter.error().text());
        return 1;
    }
    auto ended = win::wait_for_starter(*starter, 60'000);
    if (!ended) {
        logger().error("{} is started by the uninstall only: {}", kFinishMode, ended.error().text());
        return 1;
    }
    if (!*ended)
        logger().warn("the uninstall has not ended after 60 seconds; removing the install root anyway");
    // Checked again: whatever started while this copy waited keeps the whole install.
    if (refused(*root, quiet)) return 1;
    FailedSteps failed;
    // The system may hold the ended program's file a moment longer: try again for a few seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (win::path_exists(*root) && std::chrono::steady_clock::now() < deadline) {
        if (remove_root_tree(*root, *launcher) && !win::path_exists(*root)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    remove_install(*root, *launcher, failed);
    return conclude(failed, quiet);
}

}  // namespace korvale::setup
