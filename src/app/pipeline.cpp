#include "app/pipeline.h"

#include <atomic>
#include <fmt/format.h>

#include "core/command_line_options.h"
#include "core/launch_uri.h"
#include "core/log.h"

namespace korvale::app {
namespace {

std::atomic<bool> g_launch_flag{false};

}  // namespace

void set_launch_flag(bool value) { g_launch_flag.store(value); }
bool launch_flag() { return g_launch_flag.load(); }

core::Result<void> run_pipeline(core::LauncherState& state) {
    const core::LaunchInputs in = state.inputs();
    const std::string product(core::product_name(in.studio));
    if (!in.installer) state.set_status(core::LaunchPhase::Starting, fmt::format("Starting {} ...", product), std::nullopt);

    // Installing and starting the client join here as their stages land.
    if (in.launch_uri) {
        auto request = core::parse_launch_uri(*in.launch_uri);
        if (!request) return std::unexpected(std::move(request.error()).context("parsing launch URI"));
    }
    state.set_status(core::LaunchPhase::Ready, fmt::format("{} is ready. Launch from the website to start.", product), 1.0F);
    return {};
}

void run_pipeline_worker(const std::shared_ptr<core::LauncherState>& state) {
    auto result = run_pipeline(*state);
    if (result) return;
    const std::string chain = result.error().text();
    log::get(log::bootstrapper).error("launch pipeline failed: {}", chain);
    state->record_failure(fmt::format("Launch failed: {}", chain));
}

}  // namespace korvale::app
