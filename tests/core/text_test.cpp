#include "core/text.h"

#include <gtest/gtest.h>

#include "tests/core/search_fold_cases.h"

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

TEST(TextTest, SearchFoldsTheTurkishIsAsOne) {
    for (const testing::SearchFoldCase& c : testing::searchFoldCases) {
        EXPECT_EQ(nameContains(c.name, c.query), c.found) << c.name << " / " << c.query;
    }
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

// What a message or the tool shows of a name: controls, line feeds and the characters that
// reorder or hide text escaped byte by byte; every other character, unassigned ones and
// neighbours of the escaped ranges included, as it is.
TEST(TextTest, EscapeForDisplay) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"x.pdf\npallisto-cli: forged line", "x.pdf\\x0Apallisto-cli: forged line"},
        {"esc\x1b[31m\r\x7f", "esc\\x1B[31m\\x0D\\x7F"},
        {"c1 \xc2\x9b \xc2\xa0", "c1 \\xC2\\x9B \xc2\xa0"},
        // U+202E reads "bidi-exe.png" on a terminal.
        {"bidi-\xe2\x80\xaegnp.exe", "bidi-\\xE2\\x80\\xAEgnp.exe"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         "\\xE2\\x80\\xAA\\xE2\\x80\\xAB\\xE2\\x80\\xAC\\xE2\\x80\\xAD"},
        {"\xe2\x81\xa6i\xe2\x81\xa9", "\\xE2\\x81\\xA6i\\xE2\\x81\\xA9"},
        {"zw\xe2\x80\x8bsp\xe2\x80\x8f", "zw\\xE2\\x80\\x8Bsp\\xE2\\x80\\x8F"},
        // U+200A, U+2010, U+2029, U+202F, U+2065 and U+206A stay.
        {"\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\x8a\xe2\x80\x90\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"caf\xc3\xa9 \xe2\x80\xa6", "caf\xc3\xa9 \xe2\x80\xa6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeForDisplay(c.text), c.shown) << c.text;
        EXPECT_EQ(hasHiddenCharacters(c.text), c.shown != c.text) << c.text;
    }
    EXPECT_EQ(escapeForDisplay("two\nlines\t", KeepLineFeeds::yes), "two\nlines\\x09");
}

}  // namespace
}  // namespace pallisto
