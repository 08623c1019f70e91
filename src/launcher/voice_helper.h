#pragma once
// The voice-chat helper started beside a client that got a voice ticket.

#include <windows.h>

#include <filesystem>
#include <string_view>

namespace korvale::launcher {

// Starts the helper for the client process `pid`, installing what it needs first; blocking, never fails.
void start_voice_helper(const std::filesystem::path& client_executable, DWORD pid,
                        std::string_view voice_ticket);

}  // namespace korvale::launcher
