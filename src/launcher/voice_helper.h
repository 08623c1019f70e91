#pragma once
// The voice-chat helper started beside a client that got a voice ticket.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "win/process.h"

namespace korvale::launcher {

// What starting the helper touches beyond the client folder; a test replaces the parts it watches.
struct VoiceHelperPorts {
    std::function<bool()> is_wine;
    std::function<bool()> runtime_present;
    std::function<void(const std::filesystem::path& client_folder)> install_runtime;
    std::function<core::Result<win::Process>(const std::wstring& program,
                                             std::span<const std::string> arguments,
                                             const win::ProcessOptions& options)>
        start;
};

// The real ones: Wine detection, the registry, the runtime download, process creation.
VoiceHelperPorts system_voice_helper_ports();

// Starts the helper for the client process `pid`, installing what it needs first; blocking, never fails.
void start_voice_helper(const std::filesystem::path& client_executable, DWORD pid,
                        std::string_view voice_ticket);
void start_voice_helper(const std::filesystem::path& client_executable, DWORD pid,
                        std::string_view voice_ticket, const VoiceHelperPorts& ports);

}  // namespace korvale::launcher
