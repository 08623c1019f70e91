// A stand-in for the voice-chat helper, published beside the client as "KorvaleVoice.exe": records how it
// was started and exits.
// KORVALE_VOICE_RECORD: file to write (UTF-8 JSON: command line, arguments, working folder, environment,
// pid, and "console": whether the program has a console window, "attached_to_parent": whether attaching
// to the parent's console succeeded, which it does only for a program started without one of its own).

#include <windows.h>

#include "process_record.h"
#include "win/environment.h"

int main() {
    const auto record = korvale::win::environment_raw(L"KORVALE_VOICE_RECORD");
    if (!record) return 2;
    auto out = korvale::stand_in::start_record();
    out["console"] = GetConsoleWindow() != nullptr;
    const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
    out["attached_to_parent"] = attached;
    if (attached) FreeConsole();
    korvale::stand_in::write_record(*record, out);
    return 0;
}
