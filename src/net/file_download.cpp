// Downloads into a file, fresh or continued by range from a partial one.
#include "net/file_download.h"

#include <windows.h>

#include <fmt/format.h>

#include <algorithm>

#include "core/range_request.h"
#include "net/http_transfer.h"
#include "win/handle.h"
#include "win/system_error.h"
#include "win/text.h"

namespace korvale::net {

using namespace transfer;

namespace {

constexpr std::uint64_t progress_step = 65536;

std::string path_text(const std::filesystem::path& path) {
    return win::narrow(path.native());
}

// Writes each read of a streamed body straight to the file, and reports progress once per 64 KiB of it.
class FileWriter {
public:
    FileWriter(const std::filesystem::path& path, const ProgressCallback& progress)
        : path_(path), progress_(progress) {}

    bool is_open() const { return static_cast<bool>(file_); }

    // Creates the file, or with append_at above 0 continues an existing file of exactly that size.
    core::Result<void> open(std::optional<std::uint64_t> total, std::uint64_t append_at = 0) {
        total_ = total;
        received_ = append_at;
        reported_ = append_at;
        const DWORD disposition = append_at > 0 ? OPEN_EXISTING : CREATE_ALWAYS;
        file_.reset(CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
        if (!file_) {
            return std::unexpected(win::last_error().context(
                fmt::format("{} {}", append_at > 0 ? "opening" : "creating", path_text(path_))));
        }
        if (append_at > 0) {
            LARGE_INTEGER size{};
            LARGE_INTEGER end{};
            if (!GetFileSizeEx(file_.get(), &size) ||
                !SetFilePointerEx(file_.get(), LARGE_INTEGER{}, &end, FILE_END)) {
                return std::unexpected(
                    win::last_error().context(fmt::format("opening {}", path_text(path_))));
            }
            if (static_cast<std::uint64_t>(size.QuadPart) != append_at) {
                file_.reset();
                return core::fail(fmt::format("{} holds {} bytes, not the {} the download continues from",
                                              path_text(path_), size.QuadPart, append_at));
            }
        }
        return {};
    }

    core::Result<void> write(std::string_view bytes) {
        while (!bytes.empty()) {
            DWORD written = 0;
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
            if (!WriteFile(file_.get(), bytes.data(), chunk, &written, nullptr) || written == 0) {
                return std::unexpected(
                    win::last_error().context(fmt::format("writing {}", path_text(path_))));
            }
            bytes.remove_prefix(written);
            received_ += written;
        }
        // Every 64 KiB step passed by this read, so the bar moves as evenly as the bytes arrive.
        while (received_ - reported_ >= progress_step) {
            reported_ += progress_step;
            report(reported_);
        }
        return {};
    }

    core::Result<void> finish() {
        if (received_ != reported_) {
            reported_ = received_;
            report(reported_);
        }
        file_.reset();
        return {};
    }

private:
    void report(std::uint64_t received) const {
        if (total_ && progress_) progress_(received, *total_);
    }

    const std::filesystem::path& path_;
    const ProgressCallback& progress_;
    std::uint64_t received_ = 0;
    std::uint64_t reported_ = 0;
    std::optional<std::uint64_t> total_;
    win::UniqueHandle file_;
};

}  // namespace

core::Result<void> download_to_file(HttpClient& client, std::string_view url,
                                    const std::filesystem::path& file, const ProgressCallback& progress) {
    DownloadOptions options;
    options.progress = progress;
    return download_resumable(client, url, file, options).result;
}

DownloadOutcome download_resumable(HttpClient& client, std::string_view url,
                                   const std::filesystem::path& file, const DownloadOptions& options) {
    Impl& impl = client.impl();
    DownloadOutcome outcome;
    FileWriter writer(file, options.progress);
    Transfer transfer(impl.timeout, BodyLimit::EachRead, {});
    // The status is known before the file is created, so a 404 leaves no file behind.
    const auto open_file = [&]() -> core::Result<void> {
        const long status = response_status(impl);
        if (auto checked = check_status(impl, url); !checked) {
            outcome.range_refused = options.resume && status == 416;
            return checked;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(impl.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        DownloadStart start;
        std::uint64_t append_at = 0;
        if (options.resume && status == 206) {
            const auto value = core::single_header(transfer.head.headers(), "Content-Range");
            const auto range = value ? core::parse_content_range(*value) : std::nullopt;
            if (!range || !core::continues_at(*range, options.resume->offset, options.resume->total)) {
                outcome.range_refused = true;
                return core::fail(fmt::format(
                    "the server answered a range request from byte {} with {}", options.resume->offset,
                    value ? fmt::format("Content-Range {}", *value) : std::string("no Content-Range")));
            }
            start.appending = true;
            start.total = range->total;
            append_at = options.resume->offset;
        } else if (length > 0) {
            start.total = static_cast<std::uint64_t>(length);
        }
        start.validator = core::range_validator(transfer.head.headers());
        if (options.on_start) {
            if (auto accepted = options.on_start(start); !accepted) return accepted;
        }
        if (auto opened = writer.open(start.total, append_at); !opened) {
            outcome.append_refused = append_at > 0;
            return opened;
        }
        return {};
    };
    transfer.on_body = [&](std::string_view bytes) {
        if (!writer.is_open()) {
            if (auto opened = open_file(); !opened) return opened;
        }
        return writer.write(bytes);
    };
    const auto finish = [&](core::Result<void> result) {
        outcome.result = std::move(result);
        return std::move(outcome);
    };
    if (auto started = start_request(impl, url, transfer); !started) return finish(std::move(started));

    HeaderLines lines;
    if (options.resume) {
        auto made = header_lines({{"Range", fmt::format("bytes={}-", options.resume->offset)},
                                  {"If-Range", options.resume->validator}});
        if (!made) return finish(std::unexpected(std::move(made.error())));
        lines = std::move(*made);
        if (auto set = Options(impl.easy.get()).set(CURLOPT_HTTPHEADER, lines.get()).result(); !set)
            return finish(std::move(set));
    }
    if (auto done = perform(impl, transfer, url); !done) {
        const long status = response_status(impl);
        outcome.interrupted = !transfer.failure && transfer.head_done() && (status == 200 || status == 206);
        // What arrived before the break is good: keep it all in the file, so a resume asks only for the rest.
        if (outcome.interrupted && writer.is_open()) (void)writer.finish();
        return finish(std::move(done));
    }
    if (!writer.is_open()) {  // an empty body never reaches the write callback
        if (auto opened = open_file(); !opened) return finish(std::move(opened));
    }
    return finish(writer.finish());
}

bool file_starts_with(const std::filesystem::path& file, std::string_view signature) {
    win::UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return false;
    std::string head(signature.size(), '\0');
    std::size_t got = 0;
    while (got < head.size()) {
        DWORD n = 0;
        if (!ReadFile(handle.get(), head.data() + got, static_cast<DWORD>(head.size() - got), &n, nullptr) ||
            n == 0)
            return false;
        got += n;
    }
    return head == signature;
}

}  // namespace korvale::net
