#include "launcher/spawn.h"

#include <fmt/format.h>

#include "brand/branding.h"
#include "launcher/launch_log.h"
#include "settings.h"
#include "win/detached_thread.h"

namespace korvale::launcher {

namespace {

// A handle the branding thread may wait on for as long as it runs; none when it cannot be made.
win::UniqueHandle synchronize_handle(const win::Process& child) {
    HANDLE copy = nullptr;
    const HANDLE self = GetCurrentProcess();
    // The copy carries SYNCHRONIZE alone: enough to wait for the client's end, not to query or
    // terminate it.
    if (!DuplicateHandle(self, child.process.get(), self, &copy, SYNCHRONIZE, FALSE, 0)) return {};
    return win::UniqueHandle(copy);
}

}  // namespace

core::Result<win::Process> spawn_client(const ClientCommand& command, bool modern,
                                        brand::BrandParts branding) {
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
        // Without a thread the client runs unbranded.
        if (auto watch = brand::start_watching(synchronize_handle(*child), child->id, branding)) {
            (void)win::start_detached_thread([watch = std::move(*watch)] { brand::keep_watching(watch); });
        }
    }
    return child;
}

}  // namespace korvale::launcher
