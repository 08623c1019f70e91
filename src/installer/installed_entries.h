#pragma once
// What an install folder already holds of a bundle: the record of the files written from bundles (kept in
// the state folder) and, where the record cannot vouch for a file, the file's own CRC-32.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/entry_record.h"
#include "core/error.h"
#include "win/handle.h"

namespace korvale::installer {

// The record of one install: "<marker>.entries" beside the installed-version marker.
std::filesystem::path entry_record_path(const std::filesystem::path& marker);

class InstalledEntries {
public:
    // Reads the record; a missing or damaged one is an empty record (it only costs reading the files), as is
    // one beyond any bundle's size (with a warning).
    InstalledEntries(std::filesystem::path record, const std::filesystem::path& install_folder);
    InstalledEntries(const InstalledEntries&) = delete;
    InstalledEntries& operator=(const InstalledEntries&) = delete;
    ~InstalledEntries();

    // True when the file at the target (below the install folder) has this size and CRC-32. A record line is
    // trusted while the file's size and last-write time still match it (unless check_contents was called);
    // otherwise the file is read.
    bool holds(const std::wstring& target, std::uint64_t size, std::uint32_t crc);
    // From now on every file is read for its CRC-32, whatever the record says: a repair trusts no record.
    void check_contents() { trust_record_ = false; }
    // Notes a file just written with this size and CRC-32, appended to the record at once so that a run
    // stopped later still knows it. Safe to call from several threads.
    void written(const std::wstring& target, std::uint64_t size, std::uint32_t crc);
    // Rewrites the record with one line per file of the bundle just installed (each file asked about or
    // written through this record); failures are ignored (the next update reads more).
    void save();

    // Notes a file written at `path` instead of the target, to be moved there with its size and last-write
    // time: kept apart from the lines of the files at the targets, which it does not describe until it is moved.
    // Safe to call from several threads.
    void staged(const std::wstring& target, const std::wstring& path, std::uint64_t size, std::uint32_t crc);
    // Forgets every file noted as staged: they were removed.
    void forget_staged();
    // The files noted as staged, named by their targets.
    std::vector<core::RecordedEntry> staged_files();
    // Writes the record the install has once the staged files are moved: one line per file of the bundle, the
    // staged ones as staged.
    core::Result<void> save_staged(const std::filesystem::path& file);

private:
    struct NameLess {
        bool operator()(const std::wstring& a, const std::wstring& b) const;
    };
    void note(const std::wstring& target, const core::RecordedEntry& entry);
    std::string bundle_text(bool with_staged);  // under the mutex

    std::filesystem::path record_;
    std::wstring root_;  // the install folder with a trailing separator
    std::mutex mutex_;
    std::map<std::wstring, core::RecordedEntry, NameLess> entries_;
    std::set<std::wstring, NameLess> asked_;  // the names this install's bundle has
    std::map<std::wstring, core::RecordedEntry, NameLess> staged_;
    win::UniqueHandle appender_;
    bool append_failed_ = false;
    bool trust_record_ = true;
};

}  // namespace korvale::installer
