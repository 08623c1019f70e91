#include "installer/bundle_download.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/resume_record.h"
#include "net/file_download.h"
#include "win/file_io.h"
#include "win/text.h"

namespace korvale::installer {
namespace {

namespace fs = std::filesystem;

constexpr int max_resumes = 3;
// Doubled before each further resume: a network that is back within seconds costs seconds.
constexpr std::chrono::milliseconds first_pause{500};
constexpr int bundle_timeout_seconds = 600;

std::optional<std::uint64_t> size_of(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error) return std::nullopt;
    return size;
}

std::optional<core::ResumeRecord> read_record(const fs::path& file) {
    const auto text = win::read_file(file);
    if (!text) return std::nullopt;
    return core::parse_resume_record(*text);
}

}  // namespace

fs::path resume_record_path(const fs::path& partial) {
    fs::path record = partial;
    return record += L".resume";
}

bool continues_download(const fs::path& partial, std::string_view url, std::string_view version) {
    const auto kept = read_record(resume_record_path(partial));
    return kept && kept->url == url && kept->version == version;
}

core::Result<void> keep_if_zip_archive(const fs::path& partial) {
    if (net::file_starts_with(partial, "PK")) return {};
    discard_partial_download(partial);
    return core::fail("downloaded bundle is not a zip archive");
}

void discard_partial_download(const fs::path& partial) {
    win::remove_file(partial);
    win::remove_file(resume_record_path(partial));
}

core::Result<BundleDownload> download_bundle(std::string_view url, std::string_view version,
                                             const fs::path& partial, const net::ProgressCallback& progress) {
    auto& log = log::get(log::installer);
    const fs::path record_file = resume_record_path(partial);

    // What the partial file's bytes are, as far as the last response told; nullopt: they cannot be continued.
    std::optional<core::ResumeRecord> record;
    std::optional<net::DownloadResume> resume;
    if (auto kept = read_record(record_file); kept && kept->url == url && kept->version == version) {
        const auto size = size_of(partial);
        // A partial file as long as the whole may have failed its unpacking: it is fetched again.
        if (size && *size > 0 && *size < kept->size) {
            log.info("continuing the download of {} at byte {} of {}", url, *size, kept->size);
            resume = net::DownloadResume{*size, kept->size, kept->validator};
            record = std::move(kept);
        }
    }
    if (!resume) discard_partial_download(partial);

    auto client = net::make_http_client(bundle_timeout_seconds);
    if (!client) return std::unexpected(std::move(client.error()));

    BundleDownload result;
    net::DownloadOptions options;
    options.progress = progress;
    options.on_start = [&](const net::DownloadStart& start) -> core::Result<void> {
        if (start.appending) {
            result.resumed = true;
            return {};
        }
        // A body from the beginning: whatever was recorded or appended before no longer describes the file.
        result.resumed = false;
        record.reset();
        if (start.validator && start.total) {
            core::ResumeRecord fresh{std::string(url), std::string(version), *start.validator, *start.total};
            if (auto text = core::format_resume_record(fresh)) {
                record = std::move(fresh);
                // Without the record on disk only the next run loses the chance to continue.
                if (win::write_file_atomically(record_file, *text)) return {};
            }
        }
        win::remove_file(record_file);
        return {};
    };

    int resumes = 0;
    for (;;) {
        options.resume = resume;
        auto outcome = net::download_resumable(*client, url, partial, options);
        if (outcome.result) {
            win::remove_file(record_file);
            return result;
        }
        const core::Error& error = outcome.result.error();
        // A partial file that cannot be reopened is held by another run downloading the same bundle: it is
        // that run's, so this one fails without touching it.
        if (outcome.append_refused) return std::unexpected(error);
        if (outcome.range_refused) {
            log.warn("the server did not continue the download of {} ({}); starting it again", url,
                     error.text());
            discard_partial_download(partial);
            record.reset();
            resume.reset();
            continue;  // without a range this cannot happen again until a resume asks for one
        }
        if (!outcome.interrupted || !record || resumes == max_resumes) return std::unexpected(error);
        const std::uint64_t have = size_of(partial).value_or(0);
        ++resumes;
        const auto pause = first_pause * (1 << (resumes - 1));
        log.warn("the download of {} broke off at byte {} of {} ({}); resuming in {} ms ({} of {})", url,
                 have, record->size, error.text(), pause.count(), resumes, max_resumes);
        std::this_thread::sleep_for(pause);
        resume.reset();
        if (have > 0 && have < record->size) resume = net::DownloadResume{have, record->size, record->validator};
    }
}

}  // namespace korvale::installer
