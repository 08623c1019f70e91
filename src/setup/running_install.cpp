#include "setup/running_install.h"

#include <string>

#include "core/lock_names.h"
#include "core/log.h"
#include "core/windows_path.h"
#include "win/named_mutex.h"
#include "win/running_programs.h"
#include "win/text.h"

namespace korvale::setup {

core::RunningInstall what_runs(const std::filesystem::path& root) {
    auto& logger = log::get(log::installer);
    core::RunningInstall running;
    running.player_watcher = win::named_mutex_exists(core::player_running_lock);
    running.headless_launch = win::named_mutex_exists(core::headless_launch_lock);
    running.launch_under_way = win::named_mutex_exists(core::launch_lock);
    auto programs = win::running_programs();
    if (!programs) {
        logger.warn("could not list the running programs ({}); going on without that check", programs.error().text());
        return running;
    }
    const std::string root_text = win::narrow(root.native());
    for (const auto& program : *programs) {
        const std::string image = win::narrow(program.image);
        if (core::is_below_windows_folder(image, root_text)) {
            logger.info("process {} runs {} from the install root", program.id, image);
            running.programs_below_root.push_back(image);
        }
    }
    return running;
}

}  // namespace korvale::setup
