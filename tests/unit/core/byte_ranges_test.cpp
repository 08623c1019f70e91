/*
 * Checks the steps of fetching several byte ranges in one HTTP request: close spans are merged,
 * written as a Range header, and the multipart answer is taken apart again. The reader tests build
 * answers with part and run them through feed, which sets up a MultipartReader for bytes 2-4 and
 * 8-9 of a 20-byte file. Errors are compared by their full text, so rewording a message in the
 * reader breaks these tests.
 */
#include "core/byte_ranges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvale::core {
namespace {

TEST(ByteRanges, MergesSpansThatAreCloseAndSortsThem) {
    // Both ends of a span are inclusive, so {1000, 1000} is one byte.
    const std::vector<ByteSpan> spans = {{500, 599}, {0, 99}, {100, 149}, {160, 199}, {90, 120}, {1000, 1000}};
    // Bytes 150 to 159 lie between two of the spans. That gap of 10 is just small enough to be
    // merged here, but splits them when the limit is 0. Touching spans such as 0-99 and 100-149
    // merge even then.
    EXPECT_EQ(merge_spans(spans, 10), (std::vector<ByteSpan>{{0, 199}, {500, 599}, {1000, 1000}}));
    EXPECT_EQ(merge_spans(spans, 0), (std::vector<ByteSpan>{{0, 149}, {160, 199}, {500, 599}, {1000, 1000}}));
    EXPECT_EQ(merge_spans({}, 10), std::vector<ByteSpan>{});
}

TEST(ByteRanges, WritesTheRangeHeader) {
    const std::vector<ByteSpan> spans = {{0, 99}, {200, 200}};
    EXPECT_EQ(range_header_value(spans), "bytes=0-99,200-200");
}

TEST(ByteRanges, ReadsTheBoundaryOfAMultipartAnswer) {
    struct Case {
        const char* type;
        std::optional<std::string> boundary;
    };
    // The media type is matched without regard to case, quotes around a boundary are dropped, and
    // other parameters are skipped. An empty boundary or one with a control character is refused.
    const Case cases[] = {
        {"multipart/byteranges; boundary=3d6b6a416f9b5", "3d6b6a416f9b5"},
        {"Multipart/ByteRanges;boundary=\"a b:c\"", "a b:c"},
        {"multipart/byteranges; charset=x; boundary=zz", "zz"},
        {"multipart/byteranges", std::nullopt},
        {"multipart/mixed; boundary=zz", std::nullopt},
        {"multipart/byteranges; boundary=", std::nullopt},
        {"multipart/byteranges; boundary=bad\x01", std::nullopt},
        {"application/zip", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(multipart_boundary(c.type), c.boundary) << c.type;
}

struct Fed {
    Result<void> result;
    std::string data;  // "offset:bytes;" per piece handed on
    std::size_t parts = 0;
};

// Feeds the body one byte at a time as well as whole: a part head or delimiter split anywhere reads the same.
Fed feed(const std::string& body, bool bytewise) {
    // Takes the boundary, the ranges in the order asked for, and the size of the whole file.
    MultipartReader reader("XYZ", {{2, 4}, {8, 9}}, 20);
    Fed fed;
    // The sink always succeeds, so an error in the result comes from the reader itself.
    const auto sink = [&](std::uint64_t offset, std::string_view bytes) -> Result<void> {
        fed.data += std::to_string(offset) + ":" + std::string(bytes) + ";";
        return {};
    };
    if (bytewise) {
        for (const char c : body) {
            fed.result = reader.feed(std::string_view(&c, 1), sink);
            // Stops at the first error so that a later call cannot overwrite it.
            if (!fed.result) break;
        }
    } else {
        fed.result = reader.feed(body, sink);
    }
    // Only finish can tell that an answer stopped too early, as feed cannot know whether more
    // bytes will come. It is skipped after an error to keep the first message.
    if (fed.result) fed.result = reader.finish();
    fed.parts = reader.parts_done();
    return fed;
}

// The range and the data are not checked against each other, which lets the tests build parts that
// are too short or mislabelled.
std::string part(const char* range, const char* data) {
    return std::string("--XYZ\r\nContent-Type: application/zip\r\nContent-Range: ") + range + "\r\n\r\n" + data +
           "\r\n";
}

TEST(ByteRanges, ReadsAMultipartAnswerPartByPart) {
    const std::string body = "preamble\r\n" + part("bytes 2-4/20", "abc") + part("bytes 8-9/20", "de") + "--XYZ--\r\n";
    for (const bool bytewise : {false, true}) {
        const Fed fed = feed(body, bytewise);
        ASSERT_TRUE(fed.result) << fed.result.error().text();
        EXPECT_EQ(fed.parts, 2U);
        std::string joined;
        // Fed bytewise, the data may arrive in pieces such as "2:a;3:b;4:c;". Dropping digits,
        // colons and semicolons leaves the payload, which works because the payload holds letters
        // only.
        for (const char c : fed.data) {
            if (c != ';' && c != ':' && (c < '0' || c > '9')) joined += c;
        }
        EXPECT_EQ(joined, "abcde");
        if (!bytewise) {
            EXPECT_EQ(fed.data, "2:abc;8:de;");
        }
    }
}

TEST(ByteRanges, RefusesAMultipartAnswerThatIsNotWhatWasAsked) {
    struct Case {
        const char* what;
        std::string body;
        std::size_t parts;  // handed on whole before the refusal
        const char* error;
    };
    const std::string second = part("bytes 8-9/20", "de");
    // In the cut-off body only "d" arrives where 8-9 needs two bytes, hence short by 1. Without
    // the closing "--XYZ--" the answer is refused even though both parts are whole. With a foreign
    // boundary no part is ever found, so the count stays at 0.
    const Case cases[] = {
        {"other bytes", part("bytes 2-4/20", "abc") + part("bytes 7-8/20", "de") + "--XYZ--", 1,
         "part 2 of the answer holds bytes 7-8, not the 8-9 asked for"},
        {"other order", part("bytes 8-9/20", "de") + part("bytes 2-4/20", "abc") + "--XYZ--", 0,
         "part 1 of the answer holds bytes 8-9, not the 2-4 asked for"},
        {"another file size", part("bytes 2-4/21", "abc") + second + "--XYZ--", 0,
         "part 1 of the answer has Content-Range bytes 2-4/21"},
        {"no range", "--XYZ\r\nContent-Type: x\r\n\r\nabc\r\n" + second + "--XYZ--", 0,
         "part 1 of the answer has no Content-Range"},
        // The part's bytes run into what should be its delimiter: handed on, then refused.
        {"short part", part("bytes 2-4/20", "ab") + second + "--XYZ--", 1,
         "part 1 of the answer does not end where its range does"},
        {"cut off", part("bytes 2-4/20", "abc") + "--XYZ\r\nContent-Range: bytes 8-9/20\r\n\r\nd", 1,
         "part 2 of the answer is short by 1 bytes"},
        {"missing part", part("bytes 2-4/20", "abc") + "--XYZ--", 1, "the answer ends after 1 of 2 parts"},
        {"no close", part("bytes 2-4/20", "abc") + second, 2, "the answer ends after 2 of 2 parts"},
        {"extra part", part("bytes 2-4/20", "abc") + second + part("bytes 10-10/20", "f"), 2,
         "the answer has more parts than ranges asked for"},
        {"other boundary", "--ABC\r\nContent-Range: bytes 2-4/20\r\n\r\nabc\r\n--ABC--", 0,
         "the answer ends after 0 of 2 parts"},
        {"bad delimiter", "--XYZ!!\r\n", 0, "the answer's part delimiter is malformed"},
    };
    for (const auto& c : cases) {
        for (const bool bytewise : {false, true}) {
            // Both ways of feeding must give the same error and the same count of parts.
            const Fed fed = feed(c.body, bytewise);
            ASSERT_FALSE(fed.result) << c.what;
            EXPECT_EQ(fed.result.error().text(), c.error) << c.what;
            EXPECT_EQ(fed.parts, c.parts) << c.what;
        }
    }
}

TEST(ByteRanges, WritesSizesForPeople) {
    EXPECT_EQ(size_text(0), "0 bytes");
    EXPECT_EQ(size_text(999), "999 bytes");
    EXPECT_EQ(size_text(1'200), "1.2 KB");
    EXPECT_EQ(size_text(1'234'567), "1.2 MB");
    EXPECT_EQ(size_text(24'300'000), "24.3 MB");
    // This is 999.96 KB, which would round to 1000.0 KB, so the next unit is used.
    EXPECT_EQ(size_text(999'960), "1.0 MB");
    // Units are powers of 1000, so 2 to the 30th is about 1.07 GB and rounds up to 1.1.
    EXPECT_EQ(size_text(1'073'741'824), "1.1 GB");
}

}  // namespace
}  // namespace korvale::core
