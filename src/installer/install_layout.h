#pragma once
// Where everything lives below the install root (%LOCALAPPDATA%\Korvale, from the known-folder service).

#include <filesystem>
#include <string>
#include <string_view>

#include "core/client_kind.h"
#include "core/error.h"

namespace korvale::installer {

namespace fs = std::filesystem;

// The install root, asked anew each call; the error is "no LOCALAPPDATA".
core::Result<fs::path> install_root();
// "clients" or "Studio" below the root.
core::Result<fs::path> kind_folder(core::ClientKind kind);
core::Result<fs::path> install_folder(core::ClientKind kind, std::string_view client_year);
core::Result<fs::path> client_executable(core::ClientKind kind, std::string_view client_year);
// The bundle while it is downloaded and unpacked: beside the install folder, "<year>.zip.partial".
core::Result<fs::path> partial_download(core::ClientKind kind, std::string_view client_year);
fs::path partial_download_path(const fs::path& install_folder);
// An update staged beside the install folder before it is moved in: "<year>.staged".
fs::path staged_update_path(const fs::path& install_folder);
core::Result<fs::path> state_folder();
// "LATEST-<year>" or "LATEST-studio-<year>".
std::string marker_file_name(core::ClientKind kind, std::string_view client_year);
core::Result<fs::path> marker_file(core::ClientKind kind, std::string_view client_year);
core::Result<fs::path> global_version_file();
core::Result<fs::path> launcher_copy();
// "launcher-logs": one log file per process of this executable. A global wipe keeps it.
core::Result<fs::path> log_folder();
// The launcher executable while this process downloads it: the launcher copy's path ending in
// ".exe.<process id>.partial", a file of this process's own.
fs::path launcher_download_path(const fs::path& launcher_copy);
// The new launcher while this process's self-update downloads it ("bootstrapper.update.<process id>.exe"),
// and the copy the last self-update replaced.
core::Result<fs::path> self_update_download();
core::Result<fs::path> previous_launcher_copy();
// True for the name of a file that a launcher update or copy leaves only while it works: any process's
// self-update download, and the temporary files the copies are written through.
bool is_launcher_leftover(std::wstring_view file_name);

// Makes sure the client's own folders exist three levels above its executable's folder; never fails.
void prepare_client_folders(const fs::path& client_folder);

}  // namespace korvale::installer
