#include "core/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvale::core {
namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\xBF", 3), "+/+/"},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64_encode(c.bytes), c.text);
        EXPECT_EQ(base64_decode(c.text), c.bytes);
    }
}

TEST(Base64, EveryByteValueAtEveryPositionRoundTrips) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    for (std::size_t length = 0; length <= bytes.size(); length += 85) {
        for (std::size_t shift = 0; shift < 3; ++shift) {
            const std::string piece = bytes.substr(shift, length);
            EXPECT_EQ(base64_decode(base64_encode(piece)), piece);
        }
    }
}

TEST(Base64, RejectsAnythingButCanonicalText) {
    const std::vector<std::string> cases = {
        "Zg",        // padding left out
        "Zg=",       // padding cut short
        "Zm9vY",     // length not a multiple of four
        "Zh==",      // trailing bits set under "=="
        "Zm9=",      // trailing bits set under "="
        "Z===",      // three padding characters
        "====",      // padding alone
        "Zg==Zg==",  // padding before the end
        "Zm=v",      // padding inside a group
        " Zg=",      // white space
        "Zg==\n",    // line break
        "Zm9v\r\n",  // line break after a full group
        "Zg\n=",     // line break standing in for padding
        "Zm9v\n\nZg",
        "-_-_",  // the URL-safe alphabet
        "Zm9*",  // a character outside every alphabet
        std::string("Zm\0v", 4),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(base64_decode(text), std::nullopt);
    }
}

}  // namespace
}  // namespace korvale::core
