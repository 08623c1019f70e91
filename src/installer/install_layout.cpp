#include "installer/install_layout.h"

#include <shlobj.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <string>

#include "core/client_contract.h"
#include "core/log_files.h"
#include "core/utf.h"
#include "win/file_io.h"
#include "win/known_folder.h"
#include "win/text.h"

namespace korvale::installer {

core::Result<fs::path> install_root() {
    // All three folders must resolve: a profile without them is not one we can install into.
    const auto profile = win::known_folder_path(FOLDERID_Profile);
    const auto roaming = win::known_folder_path(FOLDERID_RoamingAppData);
    const auto local = win::known_folder_path(FOLDERID_LocalAppData);
    if (!profile || !roaming || !local) return core::fail("no LOCALAPPDATA");
    // Only the local folder goes into the path; the other two are looked up just to be tested.
    return *local / L"Korvale";
}

core::Result<fs::path> log_folder() {
    return core::transform(install_root(),
                           [](const fs::path& root) { return root / fs::u8path(core::log_folder_name); });
}

core::Result<fs::path> kind_folder(core::ClientKind kind) {
    return core::transform(install_root(), [kind](const fs::path& root) {
        return root / (kind == core::ClientKind::Studio ? L"Studio" : L"clients");
    });
}

core::Result<fs::path> install_folder(core::ClientKind kind, std::string_view client_year) {
    return core::transform(kind_folder(kind), [client_year](const fs::path& folder) {
        return folder / fs::u8path(client_year);
    });
}

core::Result<fs::path> client_executable(core::ClientKind kind, std::string_view client_year) {
    return core::transform(install_folder(kind, client_year), [kind](const fs::path& folder) {
        return folder / fs::u8path(core::contract::client_executable(kind));
    });
}

fs::path partial_download_path(const fs::path& install_folder) {
    // Extends the last name instead of adding a component: clients\2017 becomes
    // clients\2017.zip.partial. The folder must come without a trailing separator, or the result
    // would be a file inside it.
    fs::path partial = install_folder;
    return partial += L".zip.partial";
}

fs::path staged_update_path(const fs::path& install_folder) {
    fs::path staged = install_folder;
    return staged += L".staged";
}

core::Result<fs::path> partial_download(core::ClientKind kind, std::string_view client_year) {
    return core::transform(install_folder(kind, client_year), partial_download_path);
}

core::Result<fs::path> state_folder() {
    return core::transform(install_root(), [](const fs::path& root) { return root / L"state"; });
}

std::string marker_file_name(core::ClientKind kind, std::string_view client_year) {
    // Both kinds keep their markers in one state folder, so the kind has to be in the name:
    // without it a player and a Studio install of the same year would share a marker.
    return fmt::format("{}-{}", kind == core::ClientKind::Studio ? "LATEST-studio" : "LATEST", client_year);
}

core::Result<fs::path> marker_file(core::ClientKind kind, std::string_view client_year) {
    return core::transform(state_folder(), [&](const fs::path& folder) {
        return folder / fs::u8path(marker_file_name(kind, client_year));
    });
}

core::Result<fs::path> global_version_file() {
    return core::transform(state_folder(), [](const fs::path& folder) { return folder / L"GLOBAL-VERSION"; });
}

core::Result<fs::path> launcher_copy() {
    return core::transform(install_root(),
                           [](const fs::path& root) { return root / L"KorvalePlayerLauncher.exe"; });
}

fs::path launcher_download_path(const fs::path& launcher_copy) {
    fs::path partial = launcher_copy;
    return partial.replace_extension(fmt::format(L"exe.{}.partial", GetCurrentProcessId()));
}

core::Result<fs::path> self_update_download() {
    return core::transform(install_root(), [](const fs::path& root) {
        // The process id keeps two launchers updating at once from writing the same file.
        // is_launcher_leftover matches this prefix and suffix, so change them together.
        return root / (L"bootstrapper.update." + std::to_wstring(GetCurrentProcessId()) + L".exe");
    });
}

bool is_launcher_leftover(std::wstring_view file_name) {
    const std::string name = core::ascii_lower(win::narrow(file_name));
    if (name.starts_with("bootstrapper.update.") && name.ends_with(".exe")) return true;
    if (name.starts_with("korvaleplayerlauncher.exe.") && name.ends_with(".partial")) return true;
    return (name.starts_with("korvaleplayerlauncher.exe.") || name.starts_with("bootstrapper.old.exe.")) &&
           name.ends_with(".tmp");
}

core::Result<fs::path> previous_launcher_copy() {
    return core::transform(install_root(),
                           [](const fs::path& root) { return root / L"bootstrapper.old.exe"; });
}

void prepare_client_folders(const fs::path& client_folder) {
    fs::path base = client_folder;
    // Climbs three parents: D:\a\b\c\d gives D:\a. A path that runs out sooner, such as D:\a\b,
    // returns with nothing made.
    for (int level = 0; level < 3; ++level) {
        if (!base.has_relative_path() || base.parent_path() == base) return;
        base = base.parent_path();
    }
    for (const wchar_t* name : {L"meta", L"logs", L"logs/archive", L"LocalStorage"}) {
        (void)win::create_folders(base / name);
    }
}

}  // namespace korvale::installer
