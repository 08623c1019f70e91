#include "launcher/spawn.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "brand/branding.h"
#include "launcher/launch_log.h"
#include "settings.h"

namespace korvale::launcher {

core::Result<win::Process> spawn_client(const ClientCommand& command, bool modern) {
    write_launch_log(
        modern ? fmt::format("v{} modern=true inject=DISABLED plain-spawn", settings::launcher_version)
               : fmt::format("v{} modern=false plain-spawn", settings::launcher_version));

    win::ProcessOptions options;
    if (command.working_directory) options.working_directory = command.working_directory->native();
    if (!command.remove_environment.empty() || !command.set_environment.empty()) {
        options.environment = win::EnvironmentChanges{command.remove_environment, command.set_environment};
    }
    auto child = win::start_process(command.program.native(), command.arguments, options);
    if (!child) return child;

    if (modern) {
        try {
            std::thread([pid = child->id] { brand::watch_client_windows(pid); }).detach();
        } catch (const std::system_error&) {
            // The client runs unbranded.
        }
    }
    return child;
}

}  // namespace korvale::launcher
