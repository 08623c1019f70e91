#include "setup/uninstall.h"

#include <windows.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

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
#include "setup/shell_registration.h"
#include "win/file_io.h"
#include "win/message_box.h"
#include "win/named_mutex.h"
#include "win/running_image.h"
#include "win/running_programs.h"
#include "win/self_deleting_copy.h"
#include "win/temporary_folder.h"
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

core::RunningInstall what_runs(const std::filesystem::path& root) {
    core::RunningInstall running;
    running.player_watcher = win::named_mutex_exists(core::player_running_lock);
    running.headless_launch = win::named_mutex_exists(core::headless_launch_lock);
    auto programs = win::running_programs();
    if (!programs) {
        logger().warn("could not list the running programs ({}); going on without that check",
                      programs.error().text());
        return running;
    }
    for (const auto& program : *programs) {
        const std::string image = win::narrow(program.image);
        if (core::is_below_windows_folder(image, text_of(root))) {
            logger().info("process {} runs {} from the install root", program.id, image);
            running.programs_below_root.push_back(image);
        }
    }
    return running;
}

void remove_registration(const std::filesystem::path& launcher, FailedSteps& failed) {
    using Outcome = KeyRemoval::Outcome;
    for (const KeyRemoval& key : remove_shell_registration(launcher)) {
        switch (key.outcome) {
            case Outcome::Removed:
                logger().info("removed the registry key HKEY_CURRENT_USER\\{}{}", key.key,
                              key.detail.empty() ? "" : fmt::format(" ({})", key.detail));
                break;
            case Outcome::NotOurs:
                logger().info("kept the registry key HKEY_CURRENT_USER\\{}: it is not this install's ({})", key.key,
                              key.detail);
                break;
            case Outcome::Missing:
                logger().info("the registry key HKEY_CURRENT_USER\\{} is not there", key.key);
                break;
            case Outcome::Failed:
                failed.add(fmt::format("removing the registry key HKEY_CURRENT_USER\\{}", key.key), key.detail);
                break;
        }
    }
}

void remove_entry(FailedSteps& failed) {
    const std::string key = "HKEY_CURRENT_USER\\" + win::narrow(apps_entry_key());
    if (auto removed = remove_apps_entry(); !removed) {
        failed.add(fmt::format("removing the Apps & Features entry {}", key), removed.error().text());
        return;
    }
    logger().info("removed the Apps & Features entry {}", key);
}

bool remove_root(const std::filesystem::path& root, FailedSteps& failed) {
    // This process's own log file is in the root's log folder, open until now.
    log::close_file();
    auto removed = win::path_exists(root) ? win::remove_tree(root) : core::Result<void>{};
    if (!win::path_exists(root)) {
        logger().info("removed the install root {}", text_of(root));
        return true;
    }
    failed.add(fmt::format("removing the install root {}", text_of(root)),
               removed ? std::string("it is still there") : removed.error().text());
    return false;
}

int report_failure(const FailedSteps& failed, bool quiet) {
    logger().error("the uninstall left something behind: {}", failed.joined());
    if (!quiet) {
        win::show_error_box(fmt::format("Korvale could not be removed completely.\n\nWhat failed: {}", failed.joined()),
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
    const auto refused = [&] {
        const auto refusal = core::uninstall_refusal(what_runs(*root));
        if (!refusal) return false;
        logger().warn("uninstall refused: {}", *refusal);
        if (!quiet) win::show_error_box(*refusal, kCaption);
        return true;
    };
    if (refused()) return 1;
    if (!quiet) {
        if (!win::ask_yes_no("Remove Korvale, with every game and Studio build it installed, from this computer?",
                             kCaption)) {
            logger().info("uninstall cancelled: nothing was removed");
            return 1;
        }
        // The question may have waited long enough for a game to start.
        if (refused()) return 1;
    }

    // A process's working folder cannot be deleted: work from the temporary folder.
    if (auto temp = win::temporary_folder(); temp) (void)win::set_working_folder(*temp);
    FailedSteps failed;
    remove_registration(*launcher, failed);
    remove_entry(failed);

    auto self = win::running_image_path();
    const bool runs_from_root = self && core::is_below_windows_folder(win::narrow(*self), text_of(*root));
    if (!runs_from_root) {
        remove_root(*root, failed);
        return conclude(failed, quiet);
    }
    // This program's own file cannot go while it runs: a copy of it in the temporary folder removes the
    // install root once this process has ended, and tells the player.
    std::vector<std::string> rest;
    if (quiet) rest.emplace_back("--quiet");
    const std::wstring name = fmt::format(L"KorvaleUninstall-{}.exe", GetCurrentProcessId());
    auto finisher = win::start_self_deleting_copy(name, kFinishMode, rest);
    if (!finisher) {
        failed.add("starting the copy that removes the install root", finisher.error().text());
        // What this process can remove itself still goes.
        remove_root(*root, failed);
        return conclude(failed, quiet);
    }
    logger().info("the install root goes once this process has ended, removed by {} (process {})",
                  win::narrow(finisher->path), finisher->id);
    return failed.empty() ? 0 : report_failure(failed, quiet);
}

int run_uninstall_finisher(std::span<const std::string> args) {
    const bool quiet = args.size() > 1 && args[1] == "--quiet";
    if (args.empty()) {
        logger().error("{} is started by the uninstall only", kFinishMode);
        return 1;
    }
    auto ended = win::wait_for_starter(args.front(), 60'000);
    if (!ended) {
        logger().error("{} is started by the uninstall only: {}", kFinishMode, ended.error().text());
        return 1;
    }
    if (!*ended) logger().warn("the uninstall has not ended after 60 seconds; removing the install root anyway");
    auto root = installer::install_root();
    FailedSteps failed;
    if (!root) {
        failed.add("removing the install root", root.error().text());
        return conclude(failed, quiet);
    }
    // The system may hold the ended program's file a moment longer: try again for a few seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (win::path_exists(*root) && std::chrono::steady_clock::now() < deadline) {
        if (win::remove_tree(*root) && !win::path_exists(*root)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    remove_root(*root, failed);
    return conclude(failed, quiet);
}

}  // namespace korvale::setup
