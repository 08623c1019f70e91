#pragma once
// The journal of an update staged beside its install folder: written once every new file is staged and before
// the first is moved into the install, so that whoever takes the install next can finish the moves.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/entry_record.h"

namespace korvale::core {

struct StagedJournal {
    std::string version;  // what the marker names once every file is moved
    // The staged files, by their paths below the staged folder and the install folder alike, with the size
    // and last-write time they keep through the move.
    std::vector<RecordedEntry> moves;

    bool operator==(const StagedJournal&) const = default;
};

// A first line naming the format, the version, one entry-record line per move, and a last line that shows the
// journal whole. nullopt for an implausible version or a name the parser would refuse.
std::optional<std::string> format_staged_journal(const StagedJournal& journal);
// The journal written by format_staged_journal; nullopt for any other text, including a name that does not stay
// inside the folders or steps through "." or "..".
std::optional<StagedJournal> parse_staged_journal(std::string_view text);

}  // namespace korvale::core
