#include "launcher/voice_helper.h"

#include <string>
#include <system_error>
#include <vector>

#include "core/client_contract.h"
#include "core/log.h"
#include "core/voice_log_folders.h"
#include "launcher/webview2_runtime.h"
#include "win/text.h"
#include "win/wine.h"

namespace korvale::launcher {

VoiceHelperPorts system_voice_helper_ports() {
    return {
        .is_wine = win::is_wine,
        .runtime_present = [] { return webview2_runtime_present(); },
        .install_runtime = install_webview2_runtime,
        .start = win::start_process,
    };
}

void start_voice_helper(const std::filesystem::path& client_executable, DWORD pid,
                        std::string_view voice_ticket) {
    start_voice_helper(client_executable, pid, voice_ticket, system_voice_helper_ports());
}

void start_voice_helper(const std::filesystem::path& client_executable, DWORD pid,
                        std::string_view voice_ticket, const VoiceHelperPorts& ports) {
    if (!client_executable.has_parent_path()) return;
    const std::filesystem::path folder = client_executable.parent_path();
    const std::filesystem::path helper = folder / L"KorvaleVoice.exe";
    auto& logger = log::get(log::launcher);
    std::error_code error;
    if (!std::filesystem::exists(helper, error)) {
        logger.info("no voice helper in {}, voice chat unavailable", win::narrow(folder.native()));
        return;
    }
    // Wine has no WebView2 runtime of its own to find, and its installer does not run there.
    if (!ports.is_wine() && !ports.runtime_present()) ports.install_runtime(folder);

    std::vector<std::string> arguments{"--pid", std::to_string(pid)};
    for (const auto& logs : core::voice_log_folders(folder)) {
        arguments.emplace_back("--logs");
        arguments.push_back(win::narrow(logs.native()));
    }
    // The helper needs its ticket and nothing else of what the launch handed over: not the rpc token, not the
    // place to join.
    win::ProcessOptions options{
        .working_directory = folder.native(),
        .creation_flags = DETACHED_PROCESS,
        .environment = win::EnvironmentChanges{.remove = core::contract::handed_over_variables,
                                               .set = {{std::wstring(core::contract::voice_ticket_variable), win::widen(voice_ticket)}}},
    };
    auto started = ports.start(helper.native(), arguments, options);
    if (!started) {
        logger.warn("voice helper failed to start: {}", started.error().text());
        return;
    }
    // The helper runs on its own; its handles close here, unwaited for.
    logger.info("voice helper started for client pid {}", pid);
}

}  // namespace korvale::launcher
