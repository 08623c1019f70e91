#include "core/signer_keys.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace korvale::core {
namespace {

TEST(SignerKeys, WritesLowercaseHex) {
    const std::array<std::uint8_t, 4> bytes{0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(lower_hex(bytes), "000fa5ff");
    EXPECT_EQ(lower_hex({}), "");
}

TEST(SignerKeys, FindsOnlyAWholeListedKey) {
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    struct Case {
        std::string keys, digest;
        bool listed;
    };
    const Case cases[] = {
        {a, a, true},
        {a + ";" + b, b, true},
        {a + ";" + b, a, true},
        {a, b, false},
        {"", a, false},
        {a, "", false},
        {a + ";", "", false},
        {";" + a, "", false},
        {a + b, a, false},                          // a prefix of one key is not that key
        {a, a.substr(0, 63), false},                // nor is a shorter digest
        {std::string(64, 'A'), a, false},           // the digest is compared exactly
    };
    for (const auto& c : cases) EXPECT_EQ(is_listed_key(c.keys, c.digest), c.listed) << c.keys << " / " << c.digest;
}

}  // namespace
}  // namespace korvale::core
