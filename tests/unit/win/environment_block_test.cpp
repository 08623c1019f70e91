/*
 * Checks the text of an environment block built from inherited entries plus removals and settings.
 * A helper cuts the block at its NULs so that the result can be compared as a list, order
 * included.
 */
#include "win/environment_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvale::win {
namespace {

// Splits a block back into its entries; the block must end with an empty entry.
std::vector<std::wstring> entries_of(const std::wstring& block) {
    std::vector<std::wstring> out;
    std::size_t at = 0;
    while (at < block.size() && block[at] != L'\0') {
        const std::size_t end = block.find(L'\0', at);
        out.push_back(block.substr(at, end - at));
        at = end + 1;
    }
    // The loop stops on the empty entry's NUL, which must be the last character.
    EXPECT_EQ(at + 1, block.size()) << "the block must end with one extra NUL";
    return out;
}

TEST(MakeEnvironmentBlock, RemovesAndSetsWithoutRegardToCaseAndSortsByName) {
    const std::vector<std::wstring> inherited = {L"Path=C:\\bin", L"=C:=C:\\work", L"korvale_rpc_token=old",
                                                 L"KORVALE_VOICE_TICKET=secret", L"apple=1", L"Zeta=2"};
    const EnvironmentChanges changes{.remove = {L"KORVALE_RPC_TOKEN", L"korvale_voice_ticket", L"MISSING"},
                                     .set = {{L"KORVALE_MODERN_JOIN_PLACE_ID", L"1818"}, {L"PATH", L"D:\\x"}}};
    // PATH replaces Path and brings its own spelling, and removing the absent MISSING changes
    // nothing. Ignoring case puts apple before KORVALE; by character code it would come last.
    EXPECT_EQ(entries_of(make_environment_block(inherited, changes)),
              (std::vector<std::wstring>{L"=C:=C:\\work", L"apple=1", L"KORVALE_MODERN_JOIN_PLACE_ID=1818",
                                         L"PATH=D:\\x", L"Zeta=2"}));
}

TEST(MakeEnvironmentBlock, AnEmptyEnvironmentStillEndsTheBlock) {
    // Compared directly because entries_of expects a single NUL after the last entry, while an
    // empty block has two.
    EXPECT_EQ(make_environment_block({}, {}), std::wstring(2, L'\0'));
}

}  // namespace
}  // namespace korvale::win
