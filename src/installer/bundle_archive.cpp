#include "installer/bundle_archive.h"

#include <windows.h>
#include <zip.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/safe_entry_path.h"
#include "core/zip_entry_names.h"
#include "installer/zip_entry_reader.h"
#include "win/file_io.h"
#include "win/handle.h"
#include "win/system_error.h"
#include "win/test_hooks.h"
#include "win/text.h"

namespace korvale::installer {

namespace fs = std::filesystem;

namespace {

// Bundle files are mostly a few hundred KiB: a few writes each.
constexpr std::size_t copy_buffer_size = 128 * 1024;
// Entries are written on several threads: under Wine each file's creation, first write and close are
// round trips to the Wine server, and inflating and checking the data is work for more than one core. Each
// thread adds about 1 MiB to the working set (its buffers and stacks); past three the time hardly improves.
constexpr std::size_t max_workers = 3;

struct ArchiveCloser {
    // Read-only: nothing to write back, so discarding is closing.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchiveOwner = std::unique_ptr<zip_t, ArchiveCloser>;

class ZipError {
public:
    ZipError() { zip_error_init(&error_); }
    explicit ZipError(int code) { zip_error_init_with_code(&error_, code); }
    ZipError(const ZipError&) = delete;
    ZipError& operator=(const ZipError&) = delete;
    ~ZipError() { zip_error_fini(&error_); }

    zip_error_t* get() { return &error_; }
    core::Error error() { return core::Error(zip_error_strerror(&error_)); }

private:
    zip_error_t error_;
};

std::string path_text(const fs::path& path) {
    return win::narrow(path.native());
}

// What the unpacking needs of an entry's name exactly as stored: the archive reader hides a NUL (it turns it
// into a blank), and gives no local header offsets.
struct StoredEntry {
    std::uint64_t header_offset = 0;
    bool has_nul = false;
};

// Read before the archive reader opens and kept without the names: the two directories of a bundle of
// thousands of entries would otherwise be in memory at once, and that memory stays in the working set.
struct StoredDirectory {
    std::vector<StoredEntry> entries;
    std::uint64_t offset = 0;  // where the central directory starts
};

core::Result<StoredDirectory> stored_entries(const fs::path& file) {
    // Shared for writing too: while a bundle is fetched in parts, its file is still being written.
    win::UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!handle || !GetFileSizeEx(handle.get(), &size)) return std::unexpected(win::last_error());
    const auto read_at = [&](std::uint64_t offset, std::size_t length) -> core::Result<std::string> {
        std::string bytes(length, '\0');
        std::size_t got = 0;
        while (got < length) {
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset + got);
            at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
            DWORD n = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length - got, 1U << 20));
            if (!ReadFile(handle.get(), bytes.data() + got, chunk, &n, &at)) {
                if (GetLastError() == ERROR_HANDLE_EOF) break;
                return std::unexpected(win::last_error());
            }
            if (n == 0) break;
            got += n;
        }
        bytes.resize(got);
        return bytes;
    };
    const auto archive_size = static_cast<std::uint64_t>(size.QuadPart);
    auto names = core::read_stored_entry_names(read_at, archive_size);
    if (!names) return std::unexpected(std::move(names.error()));
    auto directory = core::locate_central_directory(read_at, archive_size);
    if (!directory) return std::unexpected(std::move(directory.error()));
    StoredDirectory stored;
    stored.offset = directory->offset;
    stored.entries.reserve(names->size());
    for (const auto& name : *names) stored.entries.push_back({name.header_offset, core::has_nul(name)});
    return stored;
}

core::Result<void> create_folders(const fs::path& folder) {
    if (auto made = win::create_folders(folder); !made) {
        return std::unexpected(
            std::move(made.error()).context(fmt::format("creating {}", path_text(folder))));
    }
    return {};
}

// Checking the local headers against the central directory is left off: it refuses archives that read fine
// (duplicate names, data before the archive) and adds no safety, since names come from the central directory
// and every entry's data is checked against its CRC-32.
core::Result<ArchiveOwner> open_archive(const fs::path& file) {
    ZipError error;
    zip_source_t* source = zip_source_win32w_create(file.c_str(), 0, -1, error.get());
    if (source == nullptr) return std::unexpected(error.error());
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, error.get());
    if (archive == nullptr) {
        zip_source_free(source);
        return std::unexpected(error.error());
    }
    return ArchiveOwner(archive);
}

core::Result<void> write_all(HANDLE file, std::span<const char> bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
            return std::unexpected(win::last_error());
        }
        bytes = bytes.subspan(written);
    }
    return {};
}

// `path` holds the destination with its trailing separator, and is reused for each entry's full path.
core::Result<void> copy_entry(ZipEntryReader& reader, const PlannedFile& entry, std::wstring& path,
                              std::size_t root_length, std::span<char> buffer) {
    auto start = reader.data_start(entry.data);
    if (!start) return std::unexpected(std::move(start.error()));
    path.resize(root_length);
    path += entry.target;
    win::UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return std::unexpected(win::last_error().context(fmt::format("creating {}", win::narrow(path))));
    }
    return reader.read(entry.data, *start, buffer, [&](std::span<const char> bytes) {
        auto written = write_all(file.get(), bytes);
        win::test_hooks::pause_point("unpack-inside");
        return written;
    });
}

// Windows compares file names without regard to case.
bool same_name_less(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_LESS_THAN;
}

struct NameLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const { return same_name_less(a, b); }
};

// An entry the reader would refuse to open, found before anything is written.
std::optional<core::Error> refusal(const zip_stat_t& stat) {
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
        return ZipError(ZIP_ER_NOPASSWD).error();
    }
    if ((stat.valid & ZIP_STAT_COMP_METHOD) == 0 ||
        (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)) {
        return ZipError(ZIP_ER_COMPNOTSUPP).error();
    }
    constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
    if ((stat.valid & needed) != needed) return ZipError(ZIP_ER_INCONS).error();
    return std::nullopt;
}

// Links the file entries that share a name, in archive order.
void link_same_names(std::vector<PlannedFile>& files) {
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return same_name_less(files[a].target, files[b].target);
    });
    for (std::size_t i = 1; i < order.size(); ++i) {
        PlannedFile& earlier = files[order[i - 1]];
        PlannedFile& later = files[order[i]];
        if (same_name_less(earlier.target, later.target)) continue;
        earlier.later = order[i];
        later.follows = true;
    }
}

core::Result<BundlePlan> plan_unpacking(zip_t* archive, const std::vector<StoredEntry>& stored,
                                        std::uint64_t directory_offset, const fs::path& destination) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) return core::fail(zip_strerror(archive));
    BundlePlan plan;
    plan.total = static_cast<std::size_t>(count);
    if (stored.size() != plan.total) {
        return core::fail(
            fmt::format("the archive lists {} entries, its central directory {}", plan.total, stored.size()));
    }
    const fs::path root = destination.lexically_normal();
    plan.root = root.native();
    if (!plan.root.empty() && plan.root.back() != L'\\') plan.root += L'\\';

    plan.kinds.assign(plan.total, EntryKind::Skipped);
    std::set<std::wstring, NameLess> folders;
    const auto add_folder = [&](std::size_t index, fs::path folder) {
        if (folders.insert(folder.native()).second) plan.folders.emplace_back(index, std::move(folder));
    };
    for (std::size_t index = 0; index < plan.total; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, ZIP_FL_ENC_STRICT, &stat) != 0) {
            plan.refused.emplace(index, core::Error(zip_strerror(archive)));
            break;
        }
        const std::string_view name = stat.name;
        const auto relative = stored[index].has_nul ? std::nullopt : core::safe_relative_path(name);
        if (!relative) continue;
        // Resolved as Windows would, so creating the parents makes no folder that a ".." steps out of.
        fs::path target = (root / fs::path(win::widen(*relative))).lexically_normal();
        if (!target.native().starts_with(plan.root) || target.native().size() == plan.root.size()) continue;

        if (core::is_folder_entry(name)) {
            add_folder(index, std::move(target));
            plan.kinds[index] = EntryKind::Folder;
            continue;
        }
        if (auto refused = refusal(stat)) {
            plan.refused.emplace(index, std::move(*refused));
            break;
        }
        add_folder(index, target.parent_path());
        plan.files.push_back({.index = index,
                              .data = {.header_offset = stored[index].header_offset,
                                       .compressed_size = stat.comp_size,
                                       .size = stat.size,
                                       .crc = stat.crc,
                                       .deflated = stat.comp_method == ZIP_CM_DEFLATE},
                              .target = target.native().substr(plan.root.size())});
        plan.kinds[index] = EntryKind::File;
    }
    link_same_names(plan.files);
    // Each file's bytes in the archive run from its local header to the next entry's, or to the directory.
    std::vector<std::uint64_t> starts;
    starts.reserve(stored.size() + 1);
    for (const auto& entry : stored) starts.push_back(entry.header_offset);
    starts.push_back(directory_offset);
    std::sort(starts.begin(), starts.end());
    for (auto& file : plan.files) {
        const auto next = std::upper_bound(starts.begin(), starts.end(), file.data.header_offset);
        file.end = next == starts.end() ? directory_offset : *next;
        if (file.end <= file.data.header_offset) file.end = file.data.header_offset + 1;
    }
    return plan;
}

// The writing, shared by the workers: which file entry is next, where to stop, the first failure, and the
// progress, reported in archive order as each entry and every one before it is done.
class Unpacking {
public:
    Unpacking(const BundlePlan& plan, const UnpackOptions& options)
        : plan_(plan),
          options_(options),
          kinds_(plan.kinds),
          done_(plan.total, false),
          stop_at_(plan.refused ? plan.refused->first : plan.total) {
        if (options.wanted) {
            // Only the wanted files are written and counted.
            for (auto& kind : kinds_) {
                if (kind == EntryKind::Folder) kind = EntryKind::Skipped;
            }
            for (std::size_t i = 0; i < plan.files.size(); ++i) {
                if (!(*options.wanted)[i]) {
                    kinds_[plan.files[i].index] = EntryKind::Skipped;
                } else {
                    ++wanted_;
                }
            }
        }
    }

    std::size_t stop_at() const { return stop_at_.load(); }

    // Later entries are not started after a failure; earlier ones are still written.
    void fail(std::size_t index, core::Error error) {
        const std::lock_guard lock(mutex_);
        if (failure_ && failure_->first <= index) return;
        failure_.emplace(index, std::move(error));
        if (index < stop_at_.load()) stop_at_.store(index);
    }

    void finished(std::size_t index) {
        const std::lock_guard lock(mutex_);
        done_[index] = true;
        report();
    }

    // Writes file entries until none is left; never throws.
    void work(ZipEntryReader& reader, std::span<char> buffer) noexcept {
        std::size_t current = plan_.total;
        try {
            std::wstring path = plan_.root;
            for (std::size_t first = next_++; first < plan_.files.size(); first = next_++) {
                if (plan_.files[first].follows) continue;
                for (std::size_t at = first; at != no_entry; at = plan_.files[at].later) {
                    const PlannedFile& entry = plan_.files[at];
                    if (entry.index >= stop_at()) break;
                    if (options_.wanted && !(*options_.wanted)[at]) continue;
                    current = entry.index;
                    if (options_.wait_for) {
                        if (auto ready = options_.wait_for(entry); !ready) {
                            fail(entry.index, std::move(ready.error()));
                            break;
                        }
                    }
                    win::test_hooks::pause_point("unpack-entry");
                    if (auto copied = copy_entry(reader, entry, path, plan_.root.size(), buffer); !copied) {
                        fail(entry.index, std::move(copied.error()));
                        break;
                    }
                    if (options_.written) options_.written(entry);
                    finished(entry.index);
                }
            }
        } catch (const std::exception& e) {
            fail_quietly(current, e.what());
        } catch (...) {
            fail_quietly(current, "unexpected failure");
        }
    }

    core::Result<void> result() {
        const std::lock_guard lock(mutex_);
        // The earlier of the refusal found in planning and the first failure in writing.
        if (plan_.refused && (!failure_ || plan_.refused->first < failure_->first))
            return std::unexpected(plan_.refused->second);
        if (failure_) return std::unexpected(std::move(failure_->second));
        if (out_of_memory_) return core::fail("unpacking: out of memory");
        return {};
    }

private:
    void report() {
        for (; reported_ < plan_.total; ++reported_) {
            const bool skipped = kinds_[reported_] == EntryKind::Skipped;
            if (!skipped && !done_[reported_]) break;
            if (skipped || !options_.after_entry) continue;
            if (options_.wanted) {
                options_.after_entry(++counted_, wanted_);
            } else {
                options_.after_entry(reported_ + 1, plan_.total);
            }
        }
    }

    void fail_quietly(std::size_t index, const char* what) noexcept {
        try {
            fail(index, core::Error(fmt::format("unpacking: {}", what)));
        } catch (...) {
            // Not even the error fits in memory: the stop still holds every worker back, and the result says
            // the unpacking failed.
            stop_at_.store(0);
            out_of_memory_ = true;
        }
    }

    const BundlePlan& plan_;
    const UnpackOptions& options_;
    std::vector<EntryKind> kinds_;
    std::size_t wanted_ = 0;
    std::size_t counted_ = 0;
    std::atomic<std::size_t> next_{0};
    std::mutex mutex_;
    std::vector<bool> done_;
    std::size_t reported_ = 0;
    std::atomic<std::size_t> stop_at_;
    std::optional<std::pair<std::size_t, core::Error>> failure_;
    std::atomic<bool> out_of_memory_{false};
};

}  // namespace

core::Result<BundlePlan> plan_bundle(const fs::path& archive_file, const fs::path& destination) {
    auto stored = stored_entries(archive_file);
    if (!stored) {
        // What the archive reader finds wrong comes first, as it did when it opened the archive first.
        if (auto opened = open_archive(archive_file); !opened) return std::unexpected(std::move(opened.error()));
        return std::unexpected(std::move(stored.error()).context("reading the entry names"));
    }
    auto opened = open_archive(archive_file);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return plan_unpacking(opened->get(), stored->entries, stored->offset, destination);
}

core::Result<void> unpack_bundle_archive(const fs::path& archive_file, const fs::path& destination,
                                         const UnpackOptions& options) {
    auto plan = plan_bundle(archive_file, destination);
    if (!plan) return std::unexpected(std::move(plan.error()));
    return unpack_planned(*plan, archive_file, options);
}

core::Result<void> unpack_planned(const BundlePlan& plan, const fs::path& archive_file,
                                  const UnpackOptions& options) {
    Unpacking unpacking(plan, options);
    for (const auto& [index, folder] : plan.folders) {
        if (index >= unpacking.stop_at()) break;
        if (auto made = create_folders(folder); !made) {
            unpacking.fail(index, std::move(made.error()));
            break;
        }
    }
    for (std::size_t index = 0; index < unpacking.stop_at(); ++index) {
        if (plan.kinds[index] == EntryKind::Folder) unpacking.finished(index);
    }

    // Each worker reads through a handle of its own; this thread is one of them.
    const std::size_t wanted = std::min<std::size_t>(
        {max_workers, std::max(1U, std::thread::hardware_concurrency()), plan.files.size()});
    constexpr std::size_t buffer_size = copy_buffer_size;
    std::vector<ZipEntryReader> readers;
    while (readers.size() < std::max<std::size_t>(wanted, 1)) {
        auto reader = ZipEntryReader::open(archive_file);
        if (!reader) {
            if (readers.empty()) return std::unexpected(std::move(reader.error()));
            break;  // fewer workers, same result
        }
        readers.push_back(std::move(*reader));
    }
    // Left uninitialised: stored entries never touch these, so their pages stay out of the working set.
    std::vector<std::unique_ptr<char[]>> buffers;
    for (std::size_t i = 0; i < readers.size(); ++i) buffers.emplace_back(new char[buffer_size]);
    {
        std::vector<std::jthread> workers;
        for (std::size_t i = 1; i < readers.size(); ++i) {
            try {
                workers.emplace_back(
                    [&, i] { unpacking.work(readers[i], std::span(buffers[i].get(), buffer_size)); });
            } catch (const std::system_error&) {
                break;  // the threads that did start and this one do the rest
            }
        }
        unpacking.work(readers[0], std::span(buffers[0].get(), buffer_size));
    }
    return unpacking.result();
}

}  // namespace korvale::installer
