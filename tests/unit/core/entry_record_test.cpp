#include "core/entry_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvale::core {
namespace {

TEST(EntryRecord, ReadsBackWhatItWrote) {
    const std::vector<RecordedEntry> entries = {
        {"VantorPlayer.exe", 1234, 0xDEADBEEF, 133'000'000'000'000'000ULL},
        {"content\\a b\\Jürgen.txt", 0, 0, 1},
    };
    std::string text(entry_record_header());
    for (const auto& entry : entries) text += format_entry_line(entry).value();
    EXPECT_EQ(parse_entry_record(text), entries);
}

TEST(EntryRecord, LeavesOutWhatCannotBeTrusted) {
    const std::string good = "0000000a 5 7 a.txt\n";
    struct Case {
        const char* what;
        std::string text;
        std::size_t kept;
    };
    const Case cases[] = {
        {"no header", good, 0},
        {"another format", "korvale-entries 2\n" + good, 0},
        {"a line cut short", std::string(entry_record_header()) + good + "0000000b 5 7 b.t", 1},
        {"short CRC", std::string(entry_record_header()) + "a 5 7 a.txt\n" + good, 1},
        {"no name", std::string(entry_record_header()) + "0000000a 5 7 \n" + good, 1},
        {"letters for a size", std::string(entry_record_header()) + "0000000a 5x 7 a.txt\n" + good, 1},
        {"missing time", std::string(entry_record_header()) + "0000000a 5 a.txt\n" + good, 1},
        {"control character", std::string(entry_record_header()) + "0000000a 5 7 a\x1b.txt\n" + good, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_entry_record(c.text).size(), c.kept) << c.what;
    EXPECT_EQ(format_entry_line({"a\nb", 1, 1, 1}), std::nullopt);
    EXPECT_EQ(format_entry_line({"", 1, 1, 1}), std::nullopt);
}

}  // namespace
}  // namespace korvale::core
