#include "core/safe_entry_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvale::core {
namespace {

using namespace std::string_literals;

TEST(SafeRelativePath, KeepsNamesInsideTheFolderUnchangedAndRefusesTheRest) {
    struct Case {
        std::string name;
        bool safe;
    };
    const std::vector<Case> cases = {
        {R"(..\evil.dll)", false},
        {"../evil.dll", false},
        {"..", false},
        {R"(C:\x.dll)", false},
        {"C:/x.dll", false},
        {"C:x.dll", false},
        {"c:", false},
        // Windows takes any single character before ":" as a drive, and so does the path type.
        {"1:x.dll", false},
        {"\xC3\xBC:x.dll", false},
        {R"(\x.dll)", false},
        {"/x.dll", false},
        {R"(\\server\share\x)", false},
        {"//server/share/x", false},
        {R"(\\?\C:\x)", false},
        {R"(\\.\C:\x)", false},
        {R"(a\..\..\x.dll)", false},
        {"a/../../x.dll", false},
        {R"(a/.\..\..\x.dll)", false},
        {"a/b/../../../x", false},
        {"a\0b.txt"s, false},
        {"\0"s, false},
        {R"(a\..\b.txt)", true},
        {"a/b/../../c.txt", true},
        {"./a/b", true},
        {"a/./b/", true},
        {"dir/", true},
        {R"(tools\)", true},
        {"a//b", true},
        {"plain.txt", true},
        {"a/C:x", false},
        // Windows-only meanings of a component: streams, dropped trailing dots and blanks, devices.
        {"a/file.txt:stream", false},
        {"evil.dll::$DATA", false},
        {R"(...\x)", false},
        {"a./b", false},
        {"dir /b", false},
        {"b.txt ", false},
        {"NUL", false},
        {"con.txt", false},
        {"a/Aux.tar.gz", false},
        {"prn /x", false},
        {"PRN .log", false},
        {R"(lib\COM1)", false},
        {"lpt9.dat", false},
        {"COM\xC2\xB9", false},
        {"CONOUT$", false},
        {"COM0", true},
        {"COM10", true},
        {"LPT", true},
        {"console.txt", true},
        {"nul2", true},
        {"a.b/c", true},
        {".hidden", true},
        // Flagged UTF-8 that is not: overlong, past U+10FFFF, a lone continuation byte, a surrogate.
        {"\xC0\xAE\xC0\xAE/x", false},
        {"\xF5\x80\x80\x80", false},
        {"a\x80", false},
        {"\xED\xA0\x80.txt", false},
        // A cut-short sequence is one replacement character, so Windows would read this ":" as a drive.
        {"\xE5:x", false},
        {"caf\xC3\xA9/\xC3\xBC.txt", true},
        // A character outside the BMP is two UTF-16 units, so the ":" is no drive; it still names a stream.
        {"\xF0\x9F\x98\x80:x", false},
        {".", true},
        {"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = c.safe ? std::optional(c.name) : std::nullopt;
        EXPECT_EQ(safe_relative_path(c.name), expected);
    }
}

TEST(IsFolderEntry, IsTrueForEitherTrailingSeparator) {
    struct Case {
        std::string name;
        bool folder;
    };
    const std::vector<Case> cases = {
        {"content/", true}, {R"(tools\)", true}, {"a/b/", true},  {"/", true},
        {"a/b", false},     {"a/.", false},      {"file", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_folder_entry(c.name), c.folder);
    }
}

}  // namespace
}  // namespace korvale::core
