#include "launcher/voice_helper.h"

#include "core/log.h"

namespace korvale::launcher {

void start_voice_helper(const std::filesystem::path&, DWORD, std::string_view) {
    // The helper and its WebView2 runtime land here.
    log::get(log::launcher).debug("voice helper not started: not available in this build");
}

}  // namespace korvale::launcher
