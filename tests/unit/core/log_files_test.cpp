#include "core/log_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace korvale::core {
namespace {

TEST(LogFiles, NameHoldsTheRoleTheUtcStartAndTheProcessId) {
    using namespace std::chrono;
    const auto started =
        sys_days{2026y / December / 21} + hours(10) + minutes(15) + seconds(0) + milliseconds(999);
    EXPECT_EQ(log_file_name(launcher_log_role, started, 4242), "launcher-20261221-101500-4242.log");
    EXPECT_EQ(log_file_name(watcher_log_role, sys_days{2027y / January / 2} + hours(3) + seconds(7), 7),
              "watcher-20270102-030007-7.log");
}

TEST(LogFiles, TheOldestGoByTheTimeInTheirNamesThenByFileTime) {
    struct Case {
        const char* what;
        std::vector<LogFileEntry> entries;
        std::size_t keep;
        std::vector<std::string> removed;
    };
    const std::string own = "launcher-20261221-101500-9.log";
    const std::vector<Case> cases = {
        {"at the limit with the own file", {{own, 0}, {"watcher-20261221-101400-8.log", 0}}, 2, {}},
        {"the name's time, whatever the role and the file time",
         {{"watcher-20261220-000000-1.log", 900},
          {"launcher-20261221-000000-2.log", 100},
          {"launcher-20261219-235959-3.log", 999},
          {own, 0}},
         2,
         {"watcher-20261220-000000-1.log", "launcher-20261219-235959-3.log"}},
        {"one second apart by file time",
         {{"launcher-20261221-000000-1.log", 50}, {"watcher-20261221-000000-2.log", 40}},
         2,
         {"watcher-20261221-000000-2.log"}},
        {"the own file counts even before a listing shows it",
         {{"launcher-20261221-000000-1.log", 0}, {"launcher-20261221-000001-2.log", 0}},
         2,
         {"launcher-20261221-000000-1.log"}},
        {"the own file stays when it looks oldest",
         {{own, 0}, {"launcher-20301221-000000-1.log", 0}, {"launcher-20301221-000001-2.log", 0}},
         2,
         {"launcher-20301221-000000-1.log"}},
        {"other names are no log files of ours",
         {{"notes.txt", 0},
          {"launcher-20261221-000000.log", 0},
          {"Launcher-20201221-000000-1.log", 0},
          {"launcher-2026122-000000-1.log", 0},
          {"launcher-20261221-000000-1.txt", 0},
          {"-20201221-000000-1.log", 0},
          {"launcher-20201221-000000-x.log", 0},
          {"launcher-20201221-000000-1.log", 0}},
         1,
         {"launcher-20201221-000000-1.log"}},
    };
    for (const auto& c : cases) EXPECT_EQ(log_files_to_remove(c.entries, own, c.keep), c.removed) << c.what;
}

TEST(LogFiles, CrashDumpsAreNamedLikeTheLogFileAndTheNewestFiveStay) {
    EXPECT_EQ(crash_dump_name("watcher-20270102-030007-7.log"), "watcher-20270102-030007-7.dmp");
    const std::string own = "launcher-20270102-030007-7.dmp";
    std::vector<LogFileEntry> entries = {{own, 0}, {"launcher-20270102-030007-7.log", 0}, {"notes.dmp", 0}};
    for (int i = 0; i < 6; ++i) entries.push_back({"watcher-2026010" + std::to_string(1 + i) + "-000000-1.dmp", 0});
    // The log files are not dumps, and the dumps count apart from the log files' twenty.
    EXPECT_EQ(crash_dumps_to_remove(entries, own),
              (std::vector<std::string>{"watcher-20260102-000000-1.dmp", "watcher-20260101-000000-1.dmp"}));
    EXPECT_TRUE(log_files_to_remove(entries, "launcher-20270102-030007-7.log", 1).empty());
}

}  // namespace
}  // namespace korvale::core
