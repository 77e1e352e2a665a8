/*
 * Checks the reading and writing of comma-separated tables. Decoding runs through named inputs
 * with their expected rows, and unterminated quotes stand apart because they give no table at all.
 * Encoding is compared as exact text, and a last test joins both directions on fields that hold
 * separators, quotes and line breaks.
 */
#include "core/codec.h"

#include <gtest/gtest.h>

namespace pallisto {
namespace {

struct DecodeCase {
    const char* name;
    std::string text;
    Table table;
};

TEST(CodecTest, DecodesEachShape) {
    const std::vector<DecodeCase> cases = {
        {"empty text", "", {}},
        {"two fields, no final line feed", "a,b", {{"a", "b"}}},
        {"two fields, final line feed", "a,b\n", {{"a", "b"}}},
        {"blank line between rows", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
        {"carriage return ends a row", "a\rb\r\nc", {{"a"}, {"b"}, {"c"}}},
        {"quote opening mid-field", "ab\"c,d\"e", {{"abc,de"}}},
        {"doubled quote inside quotes", "\"say \"\"hi\"\"\"", {{"say \"hi\""}}},
        {"line breaks inside quotes stay", "\"a\r\nb\"\n", {{"a\r\nb"}}},
        {"empty fields", ",,\n", {{"", "", ""}}},
        {"rows of different lengths", "a\nb,c\n", {{"a"}, {"b", "c"}}},
        {"lone quoted empty field adds nothing", "\"\"", {}},
        {"non-ASCII passes through", "é,ü\n", {{"é", "ü"}}},
    };
    for (const auto& c : cases) {
        const auto decoded = Codec::decode(c.text);
        // Stops here on failure, as the next line dereferences the result.
        ASSERT_TRUE(decoded.has_value()) << c.name;
        EXPECT_EQ(*decoded, c.table) << c.name;
    }
}

TEST(CodecTest, UnterminatedQuoteFails) {
    EXPECT_FALSE(Codec::decode("a,\"b\nc").has_value());
    EXPECT_FALSE(Codec::decode("\"").has_value());
    // The first quote opens, the next two stand for one literal quote, and the field is still open
    // at the end.
    EXPECT_FALSE(Codec::decode("x\"\"\"").has_value());
}

TEST(CodecTest, EncodesQuotingOnlyWhereNeeded) {
    // An empty table still writes a line feed, although empty text is what decodes to an empty
    // table.
    EXPECT_EQ(Codec::encode({}), "\n");
    EXPECT_EQ(Codec::encode({{"a", "", "b c"}}), "a,,b c\n");
    EXPECT_EQ(Codec::encode({{"x,y", "say \"hi\"", "cr\r", "lf\n"}}),
              "\"x,y\",\"say \"\"hi\"\"\",\"cr\r\",\"lf\n\"\n");
}

TEST(CodecTest, RoundTripsAwkwardFields) {
    const Table table = {
        {"plain", "comma,inside", "quote\"inside", "\"leading", "trailing\""},
        {"cr\ronly", "lf\nonly", "crlf\r\nboth", "", "  spaces  "},
        {"\xE2\x80\xA8", "tab\tin", "\"\"", ",", "\n"},
    };
    const auto decoded = Codec::decode(Codec::encode(table));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, table);
}

}  // namespace
}  // namespace pallisto
