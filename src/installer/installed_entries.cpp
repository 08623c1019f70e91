#include "installer/installed_entries.h"

#include <windows.h>
#include <zlib.h>

#include <memory>
#include <optional>
#include <string_view>

#include "core/log.h"
#include "win/file_io.h"
#include "win/text.h"

namespace korvale::installer {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t read_buffer_size = 128 * 1024;
// A record of a bundle with tens of thousands of files stays below this; a larger one is not the record of
// any bundle, and reading it whole would cost the update seconds.
constexpr std::uint64_t longest_record = 8 * 1024 * 1024;

struct FileFacts {
    std::uint64_t size = 0;
    std::uint64_t write_time = 0;
};

std::optional<FileFacts> facts_of(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
    return FileFacts{(static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                     (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                         data.ftLastWriteTime.dwLowDateTime};
}

// The file's CRC-32 and how many bytes it had; nullopt when it cannot be read whole.
std::optional<std::pair<std::uint32_t, std::uint64_t>> crc_of(const std::wstring& path) {
    win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return std::nullopt;
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[read_buffer_size]);
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t total = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer.get(), static_cast<DWORD>(read_buffer_size), &got, nullptr)) {
            return std::nullopt;
        }
        if (got == 0) break;
        crc = crc32_z(crc, buffer.get(), got);
        total += got;
    }
    return std::pair{static_cast<std::uint32_t>(crc), total};
}

// Replaces the record as a whole, so a reader sees the old one or the new one. Not the shared atomic write:
// the record is bookkeeping that a stop at any point may lose, and the points where a test stops that write
// belong to the version files.
bool replace_record(const fs::path& record, std::string_view text) {
    fs::path temporary = record;
    temporary += L".tmp";
    if (!win::write_file(temporary, text)) return false;
    if (MoveFileExW(temporary.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
        win::remove_file(temporary);
        return false;
    }
    return true;
}

}  // namespace

fs::path entry_record_path(const fs::path& marker) {
    fs::path record = marker;
    return record += L".entries";
}

bool InstalledEntries::NameLess::operator()(const std::wstring& a, const std::wstring& b) const {
    // Windows compares file names without regard to case.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_LESS_THAN;
}

InstalledEntries::InstalledEntries(fs::path record, const fs::path& install_folder)
    : record_(std::move(record)), root_(install_folder.lexically_normal().native()) {
    if (!root_.empty() && root_.back() != L'\\') root_ += L'\\';
    if (const auto facts = facts_of(record_.native()); facts && facts->size > longest_record) {
        log::get(log::installer)
            .warn("the record of installed files {} is {} bytes, more than any bundle's; ignoring it and writing "
                  "it anew",
                  win::narrow(record_.native()), facts->size);
        return;
    }
    const auto text = win::read_file(record_);
    if (!text) return;
    for (auto& entry : core::parse_entry_record(*text)) {
        std::wstring target = win::widen(entry.name);
        entries_.insert_or_assign(std::move(target), std::move(entry));
    }
}

InstalledEntries::~InstalledEntries() = default;

bool InstalledEntries::holds(const std::wstring& target, std::uint64_t size, std::uint32_t crc) {
    const std::wstring path = root_ + target;
    {
        const std::lock_guard lock(mutex_);
        asked_.insert(target);
    }
    const auto facts = facts_of(path);
    if (!facts || facts->size != size) return false;
    if (trust_record_) {
        const std::lock_guard lock(mutex_);
        const auto found = entries_.find(target);
        if (found != entries_.end() && found->second.size == facts->size &&
            found->second.write_time == facts->write_time) {
            return found->second.crc == crc;
        }
    }
    const auto computed = crc_of(path);
    if (!computed || computed->second != size) return false;
    // Read while it had these facts: a line the next update can trust, unless the file changed meanwhile.
    if (const auto after = facts_of(path); after && after->size == facts->size &&
                                          after->write_time == facts->write_time) {
        note(target, {win::narrow(target), size, computed->first, facts->write_time});
    }
    return computed->first == crc;
}

void InstalledEntries::written(const std::wstring& target, std::uint64_t size, std::uint32_t crc) {
    const auto facts = facts_of(root_ + target);
    if (!facts || facts->size != size) return;
    note(target, {win::narrow(target), size, crc, facts->write_time});
}

void InstalledEntries::note(const std::wstring& target, const core::RecordedEntry& entry) {
    const auto line = core::format_entry_line(entry);
    const std::lock_guard lock(mutex_);
    entries_.insert_or_assign(target, entry);
    asked_.insert(target);
    if (!line || append_failed_) return;
    if (!appender_) {
        // Written whole first, so the lines appended after it never join a line an earlier run left cut short.
        std::string text(core::entry_record_header());
        for (const auto& [name, recorded] : entries_) {
            if (auto kept = core::format_entry_line(recorded)) text += *kept;
        }
        if (auto states = record_.parent_path(); !states.empty()) (void)win::create_folders(states);
        if (!replace_record(record_, text)) {
            append_failed_ = true;
            return;
        }
        appender_.reset(CreateFileW(record_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!appender_) append_failed_ = true;
        return;  // the line is in the text just written
    }
    DWORD written = 0;
    if (!WriteFile(appender_.get(), line->data(), static_cast<DWORD>(line->size()), &written, nullptr) ||
        written != line->size()) {
        append_failed_ = true;
    }
}

std::string InstalledEntries::bundle_text(bool with_staged) {
    // Only the files of the bundle just installed: names of earlier bundles would stay in it forever.
    std::string text(core::entry_record_header());
    for (const auto& [name, recorded] : entries_) {
        if (!asked_.contains(name) || (with_staged && staged_.contains(name))) continue;
        if (auto line = core::format_entry_line(recorded)) text += *line;
    }
    if (!with_staged) return text;
    for (const auto& [name, recorded] : staged_) {
        if (auto line = core::format_entry_line(recorded)) text += *line;
    }
    return text;
}

void InstalledEntries::save() {
    const std::lock_guard lock(mutex_);
    appender_.reset();
    std::erase_if(entries_, [&](const auto& entry) { return !asked_.contains(entry.first); });
    const std::string text = bundle_text(false);
    if (auto states = record_.parent_path(); !states.empty()) (void)win::create_folders(states);
    (void)replace_record(record_, text);
    append_failed_ = false;
}

void InstalledEntries::staged(const std::wstring& target, const std::wstring& path, std::uint64_t size,
                              std::uint32_t crc) {
    const auto facts = facts_of(path);
    if (!facts || facts->size != size) return;
    const std::lock_guard lock(mutex_);
    staged_.insert_or_assign(target, core::RecordedEntry{win::narrow(target), size, crc, facts->write_time});
}

void InstalledEntries::forget_staged() {
    const std::lock_guard lock(mutex_);
    staged_.clear();
}

std::vector<core::RecordedEntry> InstalledEntries::staged_files() {
    const std::lock_guard lock(mutex_);
    std::vector<core::RecordedEntry> files;
    files.reserve(staged_.size());
    for (const auto& [name, recorded] : staged_) files.push_back(recorded);
    return files;
}

core::Result<void> InstalledEntries::save_staged(const fs::path& file) {
    const std::lock_guard lock(mutex_);
    return win::write_file(file, bundle_text(true));
}

}  // namespace korvale::installer
