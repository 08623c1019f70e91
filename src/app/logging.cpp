#include "app/logging.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "installer/install_layout.h"
#include "win/crash_dump.h"
#include "win/directory_listing.h"
#include "win/environment.h"
#include "win/file_io.h"
#include "win/log_file.h"
#include "win/text.h"

namespace korvale::app {
namespace {

// The oldest files go once this process's own is there, so that starts at the same moment, each counting
// the others' new files, leave no more than the limit between them.
void remove_old_log_files(const std::filesystem::path& folder, const std::string& own) {
    const auto listed = win::list_directory(folder);
    if (!listed) return;
    std::vector<core::LogFileEntry> entries;
    for (const auto& entry : *listed) {
        if (!entry.is_folder) entries.push_back({win::narrow(entry.name), entry.last_write});
    }
    // A file another process still writes cannot be deleted and stays; so does one already gone.
    for (const auto& name : core::log_files_to_remove(entries, own))
        win::remove_file(folder / win::widen(name));
}

}  // namespace

void configure_logging_from_environment() {
    const auto filter = win::environment_text(L"KORVALE_LOG").value_or("info");
    const auto style = win::environment_text(L"KORVALE_LOG_STYLE").value_or("auto");
    log::configure(core::parse_log_filter(filter), core::parse_log_style(style));
}

void start_log_file(core::LogRole role) {
    auto opened = [role]() -> core::Result<std::filesystem::path> {
        auto folder = installer::log_folder();
        if (!folder) return std::unexpected(std::move(folder.error()));
        if (auto made = win::create_folders(*folder); !made)
            return std::unexpected(
                std::move(made.error()).context("creating " + win::narrow(folder->native())));
        const std::string name =
            core::log_file_name(role, std::chrono::system_clock::now(), win::current_process_id());
        const auto path = *folder / win::widen(name);
        auto file = win::open_log_file(path);
        if (!file)
            return std::unexpected(std::move(file.error()).context("opening " + win::narrow(path.native())));
        log::attach_file(std::move(*file), win::narrow(path.native()));
        // After the file: the dump's record is the file's last.
        win::write_crash_dumps_to(*folder / win::widen(core::crash_dump_name(name)));
        remove_old_log_files(*folder, name);
        return path;
    }();
    if (!opened) {
        log::forgo_file();
        log::get(log::bootstrapper)
            .warn("no log file ({}); logging to standard error only", opened.error().text());
        return;
    }
    log::get(log::bootstrapper).debug("log file {}", win::narrow(opened->native()));
}

}  // namespace korvale::app
