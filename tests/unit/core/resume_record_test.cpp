#include "core/resume_record.h"

#include <gtest/gtest.h>

#include <string>

namespace korvale::core {
namespace {

const ResumeRecord record{"https://localhost:18443/setup/2021/v1-client.zip", "v1",
                          "Sun, 06 Nov 1994 08:49:37 GMT", 123456789};

TEST(ResumeRecord, RoundTrips) {
    const auto text = format_resume_record(record);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "korvale-partial-download 1\nurl https://localhost:18443/setup/2021/v1-client.zip\nversion v1\n"
              "validator Sun, 06 Nov 1994 08:49:37 GMT\nsize 123456789\n");
    EXPECT_EQ(parse_resume_record(*text), record);
    ResumeRecord tagged = record;
    tagged.validator = "\"a b\"";
    EXPECT_EQ(parse_resume_record(*format_resume_record(tagged)), tagged);
}

TEST(ResumeRecord, RefusesWhatCannotBeKeptOrRead) {
    for (auto change :
         {+[](ResumeRecord& r) { r.url.clear(); }, +[](ResumeRecord& r) { r.validator = "\"a\"\n"; },
          +[](ResumeRecord& r) { r.version = "v\r1"; }, +[](ResumeRecord& r) { r.size = 0; }}) {
        ResumeRecord bad = record;
        change(bad);
        EXPECT_EQ(format_resume_record(bad), std::nullopt);
    }
    const std::string good = *format_resume_record(record);
    for (const std::string& text :
         {std::string(), good.substr(0, good.size() - 1), good + "extra\n",
          "korvale-partial-download 2" + good.substr(26),
          std::string("korvale-partial-download 1\nurl x\nversion v1\nvalidator \"a\"\nsize 0\n"),
          std::string("korvale-partial-download 1\nurl x\nversion v1\nvalidator \"a\"\nsize 12x\n"),
          std::string("korvale-partial-download 1\nversion v1\nurl x\nvalidator \"a\"\nsize 1\n"),
          std::string("korvale-partial-download 1\nurl \nversion v1\nvalidator \"a\"\nsize 1\n"),
          std::string("korvale-partial-download 1\nurlx\nversion v1\nvalidator \"a\"\nsize 1\n")}) {
        EXPECT_EQ(parse_resume_record(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace korvale::core
