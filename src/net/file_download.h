#pragma once
// Downloading a body into a file: written as it arrives, continued by range where a partial file and its
// validator allow, with what the server said about the body before its first byte is written.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "net/http_client.h"

namespace korvale::net {

// GET streamed into a new file at the path, replacing any file of that name.
core::Result<void> download_to_file(HttpClient& client, std::string_view url,
                                    const std::filesystem::path& file, const ProgressCallback& progress = {});
// Where a download continues a partial file.
struct DownloadResume {
    std::uint64_t offset = 0;  // bytes already in the file
    std::uint64_t total = 0;   // the size of the whole body they belong to
    std::string validator;     // the ETag or Last-Modified those bytes came with, sent as If-Range
};

// What the final response says about the body, told before its first byte is written.
struct DownloadStart {
    bool appending = false;                // a 206 continuing the file at the resume offset
    std::optional<std::uint64_t> total;    // the whole body's size, when announced
    std::optional<std::string> validator;  // what may guard a later range request for this body
};

struct DownloadOptions {
    ProgressCallback progress;
    // Ask for the rest from the offset: a 206 for exactly that rest appends, a 200 replaces the file.
    std::optional<DownloadResume> resume;
    // A failure ends the download before anything is written.
    std::function<core::Result<void>(const DownloadStart&)> on_start;
};

struct DownloadOutcome {
    core::Result<void> result;
    bool interrupted = false;    // the body broke off after a 200 or 206 head (a reset, a stall)
    bool range_refused = false;  // the range was answered with 416, or with a 206 for other bytes
    bool append_refused = false;  // the partial file could not be opened to continue it (another run holds it)
};

// download_to_file with the choices above; the progress counts the bytes of the whole body.
DownloadOutcome download_resumable(HttpClient& client, std::string_view url,
                                   const std::filesystem::path& file, const DownloadOptions& options);
// True when the file opens and its first two bytes equal the signature ("PK", "MZ").
bool file_starts_with(const std::filesystem::path& file, std::string_view signature);

}  // namespace korvale::net
