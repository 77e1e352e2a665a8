#include "core/text.h"

#include <gtest/gtest.h>

namespace pallisto {
namespace {

const std::string nfcE = "caf\xC3\xA9";   // é precomposed
const std::string nfdE = "cafe\xCC\x81";  // e + combining acute

TEST(TextTest, NameKeyComposesThenLowerCases) {
    EXPECT_EQ(nameKey("CAFE\xCC\x81"), nfcE);
    EXPECT_EQ(nameKey(nfdE), nameKey(nfcE));
    EXPECT_EQ(nameKey("Media"), "media");
    EXPECT_EQ(nameKey("\xC4\xB0"), "i\xCC\x87");  // default (not Turkish) lower-casing of İ
    EXPECT_EQ(nfc("\xFF\xFE"), "\xFF\xFE");       // invalid UTF-8 is left alone
}

TEST(TextTest, TextOrderIsCodePointOrderOfNfcThenOwnBytes) {
    EXPECT_LT(textCompare("B", "a"), 0);
    EXPECT_LT(textCompare("a", "b"), 0);
    EXPECT_EQ(textCompare("x", "x"), 0);
    // Equal NFC forms are ordered by their own code points, so sorting is deterministic.
    EXPECT_NE(textCompare(nfcE, nfdE), 0);
    EXPECT_EQ(textCompare(nfcE, nfdE) < 0, nfcE < nfdE);
    // NFD "cafe\u0301" sorts with "café", not before "cafz".
    EXPECT_GT(textCompare(nfdE, "cafz"), 0);

    std::vector<std::string> names = {"b", nfdE, "B", "a", nfcE, "cafz"};
    sortTextOrder(names);
    const std::vector<std::string> expected = {
        "B", "a", "b", "cafz", nfcE < nfdE ? nfcE : nfdE, nfcE < nfdE ? nfdE : nfcE};
    EXPECT_EQ(names, expected);
}

TEST(TextTest, FileManagerOrderIgnoresCaseAndReadsNumbers) {
    // Each pair in the order a file manager lists it.
    const std::pair<std::string_view, std::string_view> ordered[] = {
        {"file2.txt", "file10.txt"}, {"file9", "file010"},
        {"apple", "Banana"},         {"Apple", "banana"},
        {"Cafe\xCC\x81", "cafes"},  // decomposed é sorts as é does
        {"caf\xC3\xA9", "cafes"},    {"report copy.pdf", "report.pdf"},
    };
    for (const auto& [first, second] : ordered) {
        EXPECT_LT(fileManagerCompare(first, second), 0) << first << " / " << second;
        EXPECT_GT(fileManagerCompare(second, first), 0) << first << " / " << second;
    }
    EXPECT_EQ(fileManagerCompare("README", "readme"), 0);
    EXPECT_EQ(fileManagerCompare("Cafe\xCC\x81", "caf\xC3\xA9"), 0);
    EXPECT_EQ(fileManagerSortKey("file2").compare(fileManagerSortKey("file10")) < 0, true);
}

TEST(TextTest, NameContainsComparesNameKeys) {
    EXPECT_TRUE(nameContains("Cafe\xCC\x81 Menu.pdf", "CAF\xC3\x89"));
    EXPECT_TRUE(nameContains("Report.PDF", "port.p"));
    EXPECT_TRUE(nameContains("anything", ""));
    EXPECT_FALSE(nameContains("report.pdf", "reports"));
}

TEST(TextTest, CharacterCountCountsGraphemeClusters) {
    EXPECT_EQ(characterCount(""), 0u);
    EXPECT_EQ(characterCount("abc"), 3u);
    EXPECT_EQ(characterCount(nfdE), 4u);
    EXPECT_EQ(characterCount("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), 1u);  // thumbs up + skin tone
    EXPECT_EQ(characterCount("a\r\nb"), 3u);
}

TEST(TextTest, ExtensionAndBase) {
    struct Case {
        const char* name;
        const char* extension;
        const char* base;
    };
    const Case cases[] = {
        {"archive.tar.gz", "gz", "archive.tar"},
        {".env", "", ".env"},
        {".env.local", "local", ".env"},
        {"notes.", "", "notes"},
        {"README", "", "README"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nameExtension(c.name), c.extension) << c.name;
        EXPECT_EQ(nameBase(c.name), c.base) << c.name;
    }
}

TEST(TextTest, Utf8ValidityAndEscaping) {
    EXPECT_TRUE(isValidUtf8(nfcE));
    EXPECT_FALSE(isValidUtf8("a\xFF"));
    EXPECT_FALSE(isValidUtf8("\xC3"));          // cut sequence
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));  // encoded surrogate
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));      // overlong
    // Past and across the eight-byte steps over ASCII.
    EXPECT_TRUE(isValidUtf8("abcdefg\xC3\xA9xyzabcdefgh"));
    EXPECT_FALSE(isValidUtf8("abcdefghijklmnop\xFF"));
    EXPECT_FALSE(isValidUtf8("abcdefghijklmno\xC3"));
    EXPECT_EQ(escapeInvalidUtf8("a\xFF"
                                "b\xC3\xA9"),
              "a\\xFFb\xC3\xA9");
}

}  // namespace
}  // namespace pallisto
