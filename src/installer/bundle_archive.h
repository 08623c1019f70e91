#pragma once
// Unpacking a downloaded bundle archive over an install folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "installer/zip_entry_reader.h"

namespace korvale::installer {

inline constexpr std::size_t no_entry = static_cast<std::size_t>(-1);

// One file entry to write. Targets are kept as plain text below the destination: a path object holds a copy
// of each of its parts, and thousands of full paths are a megabyte of the working set.
struct PlannedFile {
    std::size_t index = 0;
    ZipEntryData data;
    std::wstring target;  // below the destination
    // Where the entry's bytes in the archive end: the next entry's local header, or the central directory.
    std::uint64_t end = 0;
    // The next file entry of the same name, written after this one by the same worker, so the last entry of a
    // name wins as it would unpacking one by one; `follows` marks the entries reached that way.
    std::size_t later = no_entry;
    bool follows = false;
};

enum class EntryKind : std::uint8_t { Skipped, Folder, File };

// What the unpacking does, worked out from the archive's directory before anything is written.
struct BundlePlan {
    std::wstring root;  // the destination, ending in a separator
    std::size_t total = 0;
    std::vector<EntryKind> kinds;  // per entry
    // Folder entries and the parents of file entries, each once, with the first entry that needs it.
    std::vector<std::pair<std::size_t, std::filesystem::path>> folders;
    std::vector<PlannedFile> files;  // in archive order
    // The first entry that fails before its data is read, and why; entries from it on are not written.
    std::optional<std::pair<std::size_t, core::Error>> refused;
};

struct UnpackOptions {
    // Called with the entry's index + 1 and the number of entries for each entry, in archive order, once it
    // and every entry before it are written. With `wanted`: the count of wanted files written so far and
    // their number.
    std::function<void(std::size_t done, std::size_t total)> after_entry;
    // Per file of the plan: only these are written; folders then come only as the parents of those.
    const std::vector<bool>* wanted = nullptr;
    // Before a file's bytes are read from the archive: waits until they are there; a failure stops.
    std::function<core::Result<void>(const PlannedFile&)> wait_for;
    // After a file is written and closed; on the writing thread.
    std::function<void(const PlannedFile&)> written;
};

// Reads the archive's directory, as strictly as the unpacking needs it.
core::Result<BundlePlan> plan_bundle(const std::filesystem::path& archive,
                                     const std::filesystem::path& destination);

// Writes each entry that has a safe relative path below the destination, replacing files of the same name (of
// two entries with one name, the later one wins); entries without a safe path are skipped unreported. Entries
// are written on several threads. Stops at the first failing entry: every entry before it is written, later
// ones may be; what was written stays.
core::Result<void> unpack_planned(const BundlePlan& plan, const std::filesystem::path& archive,
                                  const UnpackOptions& options);
// plan_bundle, then unpack_planned.
core::Result<void> unpack_bundle_archive(const std::filesystem::path& archive,
                                         const std::filesystem::path& destination, const UnpackOptions& options);

}  // namespace korvale::installer
