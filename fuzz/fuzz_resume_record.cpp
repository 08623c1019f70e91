// The record kept beside a partial download is read back by a later run from a file anyone may have changed:
// reading never fails badly, what it accepts writes back to the same record, and a record that can be written
// reads back unchanged.
#include <string>

#include "core/resume_record.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    const auto text = fuzz::as_text(data, size);

    if (const auto read = core::parse_resume_record(text)) {
        const auto written = core::format_resume_record(*read);
        FUZZ_CHECK(written.has_value());
        FUZZ_CHECK(core::parse_resume_record(*written) == read);
    }

    // The same bytes as the four fields of a record to be written.
    const auto pieces = fuzz::split_at(text, '\n');
    if (pieces.size() >= 4) {
        core::ResumeRecord record{pieces[0], pieces[1], pieces[2], 0};
        for (const char c : pieces[3]) record.size = record.size * 31 + static_cast<unsigned char>(c);
        if (const auto written = core::format_resume_record(record)) {
            FUZZ_CHECK(core::parse_resume_record(*written) == record);
        }
    }
    return 0;
}
