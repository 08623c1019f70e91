#include "installer/bundle_update.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/byte_ranges.h"
#include "core/log.h"
#include "core/zip_entry_names.h"
#include "installer/bundle_archive.h"
#include "net/http_client.h"
#include "net/range_fetch.h"
#include "win/handle.h"
#include "win/system_error.h"
#include "win/test_hooks.h"
#include "win/text.h"

namespace korvale::installer {
namespace {

namespace fs = std::filesystem;

constexpr int bundle_timeout_seconds = 600;
// Entries closer than this are fetched as one range, the bytes between them included.
constexpr std::uint64_t merge_gap = 32 * 1024;
constexpr std::uint64_t progress_step = 65536;
// The most received bytes held before they are written to the partial file.
constexpr std::size_t write_batch = 256 * 1024;

// The partial file as a sparse copy of the bundle: each fetched part written at its own offset.
class PartialCopy {
public:
    // Readable by the unpacking threads, but not writable through another handle: another run installing
    // the same bundle cannot reset the file under this one.
    core::Result<void> create(const fs::path& path, std::uint64_t size) {
        file_.reset(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file_) return failure(path, "creating");
        // Where the file system has sparse files, the parts never fetched take no room; elsewhere they are
        // zeros.
        DWORD returned = 0;
        (void)DeviceIoControl(file_.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
        LARGE_INTEGER end{};
        end.QuadPart = static_cast<LONGLONG>(size);
        if (!SetFilePointerEx(file_.get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(file_.get())) {
            return failure(path, "sizing");
        }
        path_ = path;
        return {};
    }

    core::Result<void> reopen(const fs::path& path) {
        file_.reset(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file_) return failure(path, "opening");
        path_ = path;
        return {};
    }

    core::Result<void> write(std::uint64_t offset, std::string_view bytes) {
        while (!bytes.empty()) {
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD written = 0;
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
            if (!WriteFile(file_.get(), bytes.data(), chunk, &written, &at) || written == 0) {
                return failure(path_, "writing");
            }
            bytes.remove_prefix(written);
            offset += written;
        }
        return {};
    }

    void close() { file_.reset(); }

private:
    static core::Result<void> failure(const fs::path& path, std::string_view doing) {
        return std::unexpected(win::last_error().context(fmt::format("{} {}", doing, win::narrow(path.native()))));
    }

    win::UniqueHandle file_;
    fs::path path_;
};

// How far the fetched parts have come, for the unpacking threads that wait on them. The parts arrive in
// ascending order, so every wanted byte below `available` is in the partial file. A waiter is woken only once
// the bytes it waits for are there: a wake-up is a round trip through Wine's server, too dear for every read.
class Arrivals {
public:
    void reached(std::uint64_t offset) {
        {
            const std::lock_guard lock(mutex_);
            available_ = std::max(available_, offset);
            if (waiting_.empty() || available_ < *waiting_.begin()) return;
        }
        changed_.notify_all();
    }
    void ended(bool complete) {
        {
            const std::lock_guard lock(mutex_);
            ended_ = true;
            complete_ = complete;
        }
        changed_.notify_all();
    }
    core::Result<void> wait_for(std::uint64_t end) {
        std::unique_lock lock(mutex_);
        if (available_ < end && !ended_) {
            const auto waiting = waiting_.insert(end);
            changed_.wait(lock, [&] { return available_ >= end || ended_; });
            waiting_.erase(waiting);
        }
        if (available_ >= end || complete_) return {};
        return core::fail("the download of the bundle's parts stopped");
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::multiset<std::uint64_t> waiting_;  // the ends the unpacking threads wait for
    std::uint64_t available_ = 0;
    bool ended_ = false;
    bool complete_ = false;
};

// Download and unpacking run at once; the bar shows both: 0.7 for the bytes, 0.25 for the files.
class SharedProgress {
public:
    explicit SharedProgress(const std::function<void(float)>& show) : show_(show) {}
    void downloaded(float share) {
        download_.store(share);
        update();
    }
    void unpacked(float share) {
        unpack_.store(share);
        update();
    }

private:
    void update() {
        const std::lock_guard lock(mutex_);
        if (show_) show_(0.7F * download_.load() + 0.25F * unpack_.load());
    }
    const std::function<void(float)>& show_;
    std::atomic<float> download_{0.0F};
    std::atomic<float> unpack_{0.0F};
    std::mutex mutex_;
};

float share(std::uint64_t done, std::uint64_t total) {
    return total == 0 ? 1.0F : std::min(1.0F, static_cast<float>(static_cast<double>(done) / static_cast<double>(total)));
}

RangeInstallOutcome fall_back(core::Error error) {
    return {std::unexpected(std::move(error)), true};
}

}  // namespace

NeededFiles needed_files(const BundlePlan& plan, InstalledEntries& entries) {
    NeededFiles needed{std::vector<bool>(plan.files.size(), false)};
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        const PlannedFile& entry = plan.files[i];
        if (entry.later != no_entry) continue;  // a later entry of the same name replaces it
        ++needed.files;
        if (entries.holds(entry.target, entry.data.size, entry.data.crc)) continue;
        needed.wanted[i] = true;
        ++needed.needed;
    }
    return needed;
}

RangeInstallOutcome install_by_ranges(const RangeInstall& install) {
    auto& log = log::get(log::installer);
    auto client = net::make_http_client(bundle_timeout_seconds);
    if (!client) return fall_back(std::move(client.error()));

    // The directory: the archive's end records, then the directory itself where the first read missed it.
    std::string tail;
    auto file = net::RangedFile::open(*client, install.url, core::archive_tail_size, tail);
    if (!file) return fall_back(std::move(file.error()));
    const std::uint64_t size = file->size();
    const std::uint64_t tail_offset = size - tail.size();
    std::uint64_t fetched = tail.size();
    PartialCopy partial;
    if (auto made = partial.create(install.partial, size); !made) return fall_back(std::move(made.error()));
    if (auto written = partial.write(tail_offset, tail); !written) return fall_back(std::move(written.error()));
    const core::ArchiveReader read = [&](std::uint64_t offset, std::size_t length) -> core::Result<std::string> {
        length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size - std::min(offset, size)));
        if (offset >= tail_offset) return tail.substr(static_cast<std::size_t>(offset - tail_offset), length);
        std::string bytes;
        if (length == 0) return bytes;
        const core::ByteSpan span{offset, offset + length - 1};
        auto got = file->fetch(std::span(&span, 1), [&](std::uint64_t at, std::string_view part) {
            bytes.append(part);
            return partial.write(at, part);
        });
        if (!got) return std::unexpected(std::move(got.error()));
        fetched += bytes.size();
        return bytes;
    };
    auto directory = core::locate_central_directory(read, size);
    if (!directory) return fall_back(std::move(directory.error()));
    if (directory->offset < tail_offset) {
        if (auto got = read(directory->offset, static_cast<std::size_t>(tail_offset - directory->offset)); !got)
            return fall_back(std::move(got.error()));
    }
    partial.close();
    tail = std::string();
    win::test_hooks::pause_point("range-directory");

    // The same reading of the directory, and the same refusals, as a whole downloaded bundle gets.
    auto planned = plan_bundle(install.partial, install.staging.empty() ? install.folder : install.staging);
    if (!planned) return fall_back(std::move(planned.error()));
    const BundlePlan& plan = *planned;
    if (plan.refused) return fall_back(plan.refused->second);

    const auto [wanted, needed, files] = needed_files(plan, *install.entries);
    std::vector<core::ByteSpan> spans;
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        if (wanted[i]) spans.push_back({plan.files[i].data.header_offset, plan.files[i].end - 1});
    }
    spans = core::merge_spans(std::move(spans), merge_gap);
    std::uint64_t to_fetch = 0;
    for (const auto& span : spans) to_fetch += span.size();
    // Nearly every byte from the first wanted entry to the last one wanted (a first install, or an update
    // that changed almost everything): one range for all of them, a single answer unpacked as it streams in.
    if (!spans.empty()) {
        const core::ByteSpan body{spans.front().first, spans.back().last};
        if (to_fetch >= body.size() / 10 * 9) spans.assign(1, body);
    }
    // The archive's last bytes came with its end records and are in the partial file already.
    std::erase_if(spans, [&](const core::ByteSpan& span) { return span.first >= tail_offset; });
    if (!spans.empty()) spans.back().last = std::min(spans.back().last, tail_offset - 1);
    to_fetch = 0;
    for (const auto& span : spans) to_fetch += span.size();
    if (spans.size() == 1 && to_fetch >= std::min(directory->offset, tail_offset) / 10 * 9) {
        log.debug("{}: the bundle's body streams into the unpacking, bytes {}-{} in one range", install.label,
                  spans.front().first, spans.front().last);
    }
    log.info("{}: {} of {} files {}, downloading {} of {}", install.label, needed, files, install.needs,
             core::size_text(fetched + to_fetch), core::size_text(size));

    if (install.before_first_write && needed > 0) install.before_first_write();
    if (auto reopened = partial.reopen(install.partial); !reopened) return fall_back(std::move(reopened.error()));

    SharedProgress progress(install.progress);
    Arrivals arrivals;
    std::optional<core::Error> fetch_failure;
    const auto fetch_start = std::chrono::steady_clock::now();
    std::jthread fetcher([&] {
        std::uint64_t got = 0;
        std::uint64_t reported = 0;
        // Received bytes go to the file in batches: under Wine each write is a round trip through its server,
        // and curl hands over a TLS record or so at a time.
        std::string pending;
        std::uint64_t pending_at = 0;
        const auto flush = [&]() -> core::Result<void> {
            if (pending.empty()) return {};
            if (auto written = partial.write(pending_at, pending); !written) return written;
            pending_at += pending.size();
            pending.clear();
            arrivals.reached(pending_at);
            return {};
        };
        auto done = file->fetch(spans, [&](std::uint64_t offset, std::string_view bytes) -> core::Result<void> {
            if (!pending.empty() && offset != pending_at + pending.size()) {
                if (auto flushed = flush(); !flushed) return flushed;
            }
            if (pending.empty()) {
                pending.reserve(write_batch);
                pending_at = offset;
            }
            pending.append(bytes);
            if (pending.size() >= write_batch) {
                if (auto flushed = flush(); !flushed) return flushed;
            }
            got += bytes.size();
            while (got - reported >= progress_step) {
                reported += progress_step;
                progress.downloaded(share(reported, to_fetch));
                win::test_hooks::pause_point("download");
            }
            return {};
        });
        if (done) done = flush();
        if (!done) fetch_failure = std::move(done.error());
        progress.downloaded(done ? 1.0F : share(got, to_fetch));
        arrivals.ended(done.has_value());
        if (!done) return;
        log.debug("{}: the bundle's parts downloaded in {} ms, unpacked as they arrived", install.label,
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - fetch_start)
                      .count());
        win::test_hooks::pause_point("downloaded");
    });

    UnpackOptions options;
    options.wanted = &wanted;
    options.wait_for = [&](const PlannedFile& entry) { return arrivals.wait_for(entry.end); };
    options.written = [&](const PlannedFile& entry) {
        if (install.staging.empty()) {
            install.entries->written(entry.target, entry.data.size, entry.data.crc);
        } else {
            install.entries->staged(entry.target, plan.root + entry.target, entry.data.size, entry.data.crc);
            win::test_hooks::pause_point("staged-file");
        }
    };
    options.after_entry = [&](std::size_t done, std::size_t total) { progress.unpacked(share(done, total)); };
    auto unpacked = unpack_planned(plan, install.partial, options);
    fetcher.join();
    partial.close();
    if (fetch_failure) return fall_back(std::move(*fetch_failure));
    if (!unpacked) return {std::move(unpacked), false, needed, files};
    if (install.staging.empty()) install.entries->save();
    return {{}, false, needed, files};
}

}  // namespace korvale::installer
