/*
 * Appends log bytes to a file through one handle that stays open as long as the output object
 * lives. open_log_file hands the handle to a LogFile, whose write passes the bytes straight to
 * WriteFile without a buffer of its own.
 */
#include "win/log_file.h"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "win/handle.h"
#include "win/system_error.h"

namespace korvale::win {
namespace {

class LogFile final : public log::LogFileOutput {
public:
    explicit LogFile(UniqueHandle handle) : handle_(std::move(handle)) {}

    core::Result<void> write(std::string_view bytes) override {
        while (!bytes.empty()) {
            const auto chunk =
                static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
            DWORD written = 0;
            if (!WriteFile(handle_.get(), bytes.data(), chunk, &written, nullptr))
                return std::unexpected(last_error());
            // A call that succeeds without writing anything would otherwise repeat for ever.
            if (written == 0) return std::unexpected(system_error(ERROR_WRITE_FAULT));
            bytes.remove_prefix(written);
        }
        return {};
    }

private:
    UniqueHandle handle_;
};

}  // namespace

core::Result<std::unique_ptr<log::LogFileOutput>> open_log_file(const std::filesystem::path& file) {
    // FILE_APPEND_DATA without general write access puts each write at the end of the file, so no
    // seek is needed and earlier records cannot be overwritten.
    UniqueHandle handle(CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return std::unexpected(last_error());
    return std::make_unique<LogFile>(std::move(handle));
}

std::uint32_t current_process_id() {
    return GetCurrentProcessId();
}

}  // namespace korvale::win
