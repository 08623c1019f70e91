// The journal of a staged update is read back by whoever takes the install next, from a file anyone may have
// changed: reading never fails badly, what it accepts names only paths inside the folders and writes back to the
// same journal.
#include <string>

#include "core/safe_entry_path.h"
#include "core/staged_journal.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    const auto text = fuzz::as_text(data, size);
    if (const auto read = core::parse_staged_journal(text)) {
        for (const auto& move : read->moves) FUZZ_CHECK(core::safe_relative_path(move.name).has_value());
        const auto written = core::format_staged_journal(*read);
        FUZZ_CHECK(written.has_value());
        FUZZ_CHECK(core::parse_staged_journal(*written) == read);
    }
    return 0;
}
