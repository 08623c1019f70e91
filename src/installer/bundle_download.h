#pragma once
// Downloading a bundle into its partial file: continuing what an earlier run left of the same URL and
// version, and resuming within the run when the body breaks off.

#include <filesystem>
#include <string_view>

#include "core/error.h"
#include "net/http_client.h"

namespace korvale::installer {

struct BundleDownload {
    bool resumed = false;  // some of the file's bytes came before a range request continued it
};

// Leaves the whole bundle in the partial file. A partial file without a matching record is deleted first;
// a break in the body is resumed up to three times with a short growing pause, each logged as a warning.
// On failure the partial file and its record stay for the next run.
core::Result<BundleDownload> download_bundle(std::string_view url, std::string_view version,
                                             const std::filesystem::path& partial,
                                             const net::ProgressCallback& progress);

// Nothing but an archive reaches the unpacking: a downloaded partial file that does not begin as a zip archive
// does is discarded with its record ("downloaded bundle is not a zip archive").
core::Result<void> keep_if_zip_archive(const std::filesystem::path& partial);

// The record of what the partial file holds: "<partial>.resume" beside it.
std::filesystem::path resume_record_path(const std::filesystem::path& partial);

// True when the partial file's record says it holds part of this URL at this version.
bool continues_download(const std::filesystem::path& partial, std::string_view url, std::string_view version);

// Deletes the partial file and its record; failures are ignored.
void discard_partial_download(const std::filesystem::path& partial);

}  // namespace korvale::installer
