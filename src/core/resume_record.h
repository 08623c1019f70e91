#pragma once
// The small record kept beside a partial download: what its bytes are, so a later run may continue it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvale::core {

struct ResumeRecord {
    std::string url;
    std::string version;
    std::string validator;   // the If-Range value: an ETag or a Last-Modified date
    std::uint64_t size = 0;  // the whole body's announced size

    bool operator==(const ResumeRecord&) const = default;
};

// One "name value" line per field after a first line naming the format. nullopt when a field holds a line
// end or another control character, or is empty, or the size is 0: such a download is not kept for later.
std::optional<std::string> format_resume_record(const ResumeRecord& record);
// The record written by format_resume_record; nullopt for any other text.
std::optional<ResumeRecord> parse_resume_record(std::string_view text);

}  // namespace korvale::core
