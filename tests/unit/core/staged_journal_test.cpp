#include "core/staged_journal.h"

#include <gtest/gtest.h>

#include <string>

namespace korvale::core {
namespace {

const StagedJournal journal{"v2",
                            {{"b.bin", 153600, 0x1234abcd, 133500000000000000},
                             {"content\\d.bin", 97280, 0x0badf00d, 133500000000000001}}};

TEST(StagedJournal, RoundTrips) {
    const auto text = format_staged_journal(journal);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "korvale-staged-update 1\nversion v2\n1234abcd 153600 133500000000000000 b.bin\n"
              "0badf00d 97280 133500000000000001 content\\d.bin\nend\n");
    EXPECT_EQ(parse_staged_journal(*text), journal);
    const StagedJournal nothing{"v3", {}};
    EXPECT_EQ(parse_staged_journal(*format_staged_journal(nothing)), nothing);
}

TEST(StagedJournal, RefusesWhatCannotBeWrittenOrRead) {
    for (auto change :
         {+[](StagedJournal& j) { j.version.clear(); }, +[](StagedJournal& j) { j.version = "v2\n"; },
          +[](StagedJournal& j) { j.version = " v2"; }, +[](StagedJournal& j) { j.moves[0].name = "..\\b.bin"; },
          +[](StagedJournal& j) { j.moves[0].name = "content\\..\\b.bin"; },
          +[](StagedJournal& j) { j.moves[0].name = ".\\b.bin"; },
          +[](StagedJournal& j) { j.moves[0].name = "C:\\b.bin"; },
          +[](StagedJournal& j) { j.moves[0].name = "\\b.bin"; },
          +[](StagedJournal& j) { j.moves[0].name = "content\\\\b.bin"; },
          +[](StagedJournal& j) { j.moves[0].name = "b\r.bin"; }}) {
        StagedJournal bad = journal;
        change(bad);
        EXPECT_EQ(format_staged_journal(bad), std::nullopt) << bad.version << " " << bad.moves[0].name;
    }
    const std::string good = *format_staged_journal(journal);
    for (const std::string& text :
         {std::string(), good.substr(0, good.size() - 4), good.substr(0, good.size() - 1),
          "korvale-staged-update 2" + good.substr(23), good + "end\n",
          std::string("korvale-staged-update 1\nversion \nend\n"),
          std::string("korvale-staged-update 1\nversion v2\n1234abcd 15x 1 b.bin\nend\n"),
          std::string("korvale-staged-update 1\nversion v2\n1234abcd 1 1 ..\\b.bin\nend\n"),
          std::string("korvale-staged-update 1\nversion v2\n1234abcd 1 1 b\\..\\..\\c.bin\nend\n"),
          std::string("korvale-staged-update 1\n1234abcd 1 1 b.bin\nversion v2\nend\n")}) {
        EXPECT_EQ(parse_staged_journal(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace korvale::core
