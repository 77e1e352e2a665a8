/*
 * Tests the plan's CSV form and what is read out of its rows. PlanFile turns entries into text and
 * back, and its own reader is held against a slower reference built on Codec, first on chosen
 * shapes and then on generated texts, where rows and errors must both match. The file readers are
 * in turn held against the readers of whole text, with files larger than one piece. The remaining
 * tests cover the notes: how they are parsed into skip reasons and plan reasons, and how
 * PlanSummary counts them.
 */
#include "core/plan_file.h"

#include <gtest/gtest.h>

#include <random>

#include "core/codec.h"
#include "core/error.h"
#include "core/notes.h"
#include "core/numbers.h"
#include "core/plan_edit.h"
#include "core/plan_reasons.h"
#include "core/text.h"
#include "test_support.h"

namespace pallisto {
namespace {

using R = PlanReason::Case;
using S = SkipReason::Case;

// Ends with its line feed, so a test can append rows to it directly.
const std::string header = "source,destination,rule,size,sha256,note\n";

TEST(PlanFileTest, RoundTripKeepsEveryField) {
    // The rows gather what is easily lost on the way: commas, quotes and line breaks inside
    // fields, an empty destination, and sizes that are absent, zero, -1 or the largest 64-bit
    // value. An absent size must come back as absent and not as 0.
    const std::vector<PlanEntry> entries = {
        {"/s/a, b.pdf", "/d/doc/a, b.pdf", PlanRule::byExtension, 12, std::string(64, 'f'), ""},
        {"/s/\"q\".txt", "", PlanRule::skipped, std::nullopt, "", "skipped: hidden"},
        {"/s/line\nfeed", "/d/other/line\nfeed", PlanRule::other, -1, "",
         "a \"quoted\" note, with commas\r\nand breaks"},
        {"/s/Dir", "/d/other/Dir", PlanRule::folder, 0, "",
         "review; contains credential-like files"},
        {"/s/k.pem", "/d/_secrets/k.pem", PlanRule::credential, 1, "x", ""},
        {"/s/c.pdf", "/d/_duplicates/c.pdf", PlanRule::duplicate, 9223372036854775807, "y",
         "duplicate of a.pdf"},
    };
    const std::string text = PlanFile::encode(entries);
    EXPECT_TRUE(text.starts_with(header));
    EXPECT_TRUE(text.ends_with("duplicate of a.pdf\n"));
    EXPECT_EQ(PlanFile::decode(text), entries);
}

TEST(PlanFileTest, EncodesTheDocumentedLayout) {
    const std::vector<PlanEntry> entries = {
        {"/s/a.pdf", "/d/doc/a.pdf", PlanRule::byExtension, 3, "abc", "x, y"},
        {"/s/l", "", PlanRule::skipped, std::nullopt, "", ""},
    };
    // Quotes appear just around the field that holds a comma. An absent size and empty strings are
    // written as nothing between the commas, so the second row still has its six fields.
    EXPECT_EQ(PlanFile::encode(entries),
              header + "/s/a.pdf,/d/doc/a.pdf,extension,3,abc,\"x, y\"\n/s/l,,skipped,,,\n");
    // An empty plan is still a valid file: the header alone, which reads back as no rows.
    EXPECT_EQ(PlanFile::encode({}), header);
    EXPECT_TRUE(PlanFile::decode(header).empty());
}

TEST(PlanFileTest, ReadsTheCodecsWholeGrammar) {
    const PlanEntry plain{"/s/a", "/d/a", PlanRule::other, 1, "", "n"};
    struct Case {
        const char* what;
        std::string text;
        std::vector<PlanEntry> entries;
    };
    // A line feed, a carriage return or the pair ends a row, and the last row needs no ending.
    // Quotes may open and close in the middle of a field: in ab"c,d"e the comma is protected and
    // the marks vanish, giving "abc,de". Within quotes a doubled mark stands for one mark, and
    // line breaks are kept byte for byte.
    const Case cases[] = {
        {"no final line feed", header + "/s/a,/d/a,other,1,,n", {plain}},
        {"carriage returns end rows",
         "source,destination,rule,size,sha256,note\r\n/s/a,/d/a,other,1,,n\r",
         {plain}},
        {"lone carriage return",
         "source,destination,rule,size,sha256,note\r/s/a,/d/a,other,1,,n",
         {plain}},
        {"quote inside a field", header + "/s/a,/d/a,ot\"he\"r,1,,n\n", {plain}},
        {"quoted comma mid-field",
         header + "/s/a,/d/a,other,1,,ab\"c,d\"e\n",
         {{"/s/a", "/d/a", PlanRule::other, 1, "", "abc,de"}}},
        {"quoted empty last field",
         header + "/s/a,/d/a,other,1,,\"\"",
         {{"/s/a", "/d/a", PlanRule::other, 1, "", ""}}},
        {"doubled quotes and line breaks",
         header + "/s/a,/d/a,other,1,,\"x\"\"\r\ny\"\n",
         {{"/s/a", "/d/a", PlanRule::other, 1, "", "x\"\r\ny"}}},
        {"quoted header", "\"source\",destination,rule,size,sha256,\"note\"\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(PlanFile::decode(c.text), c.entries) << c.what;
}

// The plan reader straight from the codec's table, for comparison with the row-by-row reader.
std::vector<PlanEntry> decodeThroughTable(std::string_view text) {
    auto table = Codec::decode(text);
    if (!table) throw PallistoError::planInvalid("unterminated quoted field");
    // The emptiness test must come first, because an empty table has no row 0 to compare.
    if (table->empty() || (*table)[0] != PlanFile::header())
        throw PallistoError::planInvalid("unexpected header");
    std::vector<PlanEntry> entries;
    // Row 0 is the header, so entries start at 1. Adding 1 in the message counts rows from one
    // with the header included, which makes the first entry "bad row 2".
    for (std::size_t i = 1; i < table->size(); ++i) {
        const Row& row = (*table)[i];
        // The field count is checked before the rule is looked up, since a shorter row might have
        // no third field. A wrong count and an unknown rule end in the same error.
        const auto rule = row.size() == 6 ? planRuleFromRaw(row[2]) : std::nullopt;
        if (!rule) throw PallistoError::planInvalid("bad row " + std::to_string(i + 1));
        // A size that does not parse gives an absent size and does not reject the row.
        entries.push_back({row[0], row[1], *rule, parseInt64(row[3]), row[4], row[5]});
    }
    return entries;
}

// Decodes `text` both ways and expects the same rows or the same failure.
void expectSameAsCodec(const std::string& text) {
    // Optionals keep a failed read apart from a successful one with no rows. For the header alone
    // both sides hold an empty list, while for a bad row both hold nothing and the errors are
    // compared instead.
    std::optional<std::vector<PlanEntry>> expected, actual;
    std::optional<PallistoError> expectedError, actualError;
    try {
        expected = decodeThroughTable(text);
    } catch (const PallistoError& e) {
        expectedError = e;
    }
    try {
        actual = PlanFile::decode(text);
    } catch (const PallistoError& e) {
        actualError = e;
    }
    // A failed ASSERT leaves this helper but not the test that called it, so a caller that wants
    // to stop has to check for itself.
    ASSERT_EQ(actual, expected) << text;
    ASSERT_EQ(actualError, expectedError) << text;
}

TEST(PlanFileTest, AgreesWithTheCodecOnEveryShape) {
    const std::string row = "/s/x,/d/x,other,1,,n";
    // The shapes concentrate on the ends of rows and of the text, where a reader that works row by
    // row can most easily drift from a full parse. An empty line counts as a row with one empty
    // field and is therefore a bad row, whereas the end of the text after a line feed adds no row.
    const std::string shapes[] = {
        "",
        header,
        header + row,             // final row without a line feed
        header + row + "\r",      // carriage return
        header + row + "\r\n",    // carriage return and line feed
        header + row + "\r\r\n",  // a bare CR, then an empty row
        "source,destination,rule,size,sha256,note\r\n" + row + "\r\n",
        "source,destination,rule,size,sha256,note\r" + row,
        "source,destination,rule,size,sha256,note",  // header only, no line feed
        header + "\"\"",                             // a lone quoted empty field adds no row
        header + row + "\n\"\"",
        header + "\"\"\n",  // ...but with a line break it is a row
        header + "\n",      // an empty line is a row with one empty field
        header + row + "\n\n" + row + "\n",
        header + "/s/\"x,y\"z,/d/x,other,1,,n\n",  // quotes mid-field
        header + "/s/x,/d/x,ot\"he\"r,1,,n\n",
        header + "/s/x,/d/x,other,1,,\"a\"\"b\r\nc\"\n",
        header + "/s/x,/d/x,other,1,,\"n",  // unterminated
        header + "/s/x,/d/x,other,1,,n\"",
        "\"" + header,
        header + row + ",\n",  // seven fields
        header +
            "/s/a-long-path-past-sixteen-bytes,/d/a-long-path-past-sixteen-bytes/x,"
            "extension,123456789,0123456789abcdef0123456789abcdef,\"note, with; parts\"\n",
    };
    for (const auto& text : shapes) expectSameAsCodec(text);
}

TEST(PlanFileTest, AgreesWithTheCodecOnRandomTexts) {
    const char* heads[] = {"", "source,destination,rule,size,sha256,note\n",
                           "source,destination,rule,size,sha256,note\r\n",
                           "source,destination,rule,size,sha256,note\r",
                           "source,destination,rule,size,sha256,\"note\"\n"};
    // The pieces are joined without regard to sense, so quotes open in one piece and close in
    // another, and a carriage return may meet a line feed from the next. The long paths sit beside
    // very short fields to vary the lengths.
    const char* pieces[] = {",",
                            "\"",
                            "\n",
                            "\r",
                            "\r\n",
                            "a",
                            "7",
                            "other",
                            ",,,,other,,",
                            "\"\"",
                            "x\"y",
                            "/s/x,/d/x,other,1,,n\n",
                            "/s/a-path-longer-than-sixteen-bytes,/d/a-path-longer-than-sixteen,"};
    // The fixed seed yields the same sequence in each run, so a text that fails can be produced
    // again.
    std::mt19937 random(1);
    for (int round = 0; round < 5000; ++round) {
        // One head of the five is empty, so a share of the texts tests the header check; the
        // others usually get as far as the rows.
        std::string text = heads[random() % std::size(heads)];
        // Gives 0 to 11 pieces, so a head with nothing after it is tried too.
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
        expectSameAsCodec(text);
        // The helper's ASSERT ends just the helper. Without this check the loop would go on after
        // the first mismatch and could report thousands more.
        if (HasFatalFailure()) return;
    }
}

TEST(PlanFileTest, DecodingFailures) {
    struct Case {
        std::string text;
        std::string detail;
    };
    // The header must match in names, order, count and letter case. Rules are matched by their
    // text in the file, so "extension" is accepted but "byExtension" and "Other" are not. The
    // second row case has a good row first, which shows that the number names the failing row:
    // header 1, good row 2, bad row 3.
    const Case cases[] = {
        {"", "unexpected header"},
        {"\n", "unexpected header"},
        {"source,destination,size,rule,sha256,note\n", "unexpected header"},
        {"source,destination,rule,size,sha256,note,extra\n", "unexpected header"},
        {"Source,destination,rule,size,sha256,note\n", "unexpected header"},
        {header + "/s/a,/d/a,byExtension,1,,\n", "bad row 2"},
        {header + "/s/a,/d/a,extension,1,,\n/s/b,/d/b,Other,1,,\n", "bad row 3"},
        {header + "/s/a,/d/a,extension,1,\n", "bad row 2"},
        {header + "/s/a,/d/a,extension,1,,,\n", "bad row 2"},
        {header + "\n", "bad row 2"},
        {header + "/s/a,\"/d/a,extension,1,,\n", "unterminated quoted field"},
        // The whole text is read before rows are checked: the quote problem comes first.
        {header + "\n/s/a,/d/a,extension,1,,\"\n", "unterminated quoted field"},
        {"source\n\"", "unterminated quoted field"},
    };
    for (const auto& c : cases) {
        try {
            PlanFile::decode(c.text);
            // Reached when decode returns instead of throwing; without it a text that is wrongly
            // accepted would pass unnoticed.
            ADD_FAILURE() << "decoded: " << c.text;
        } catch (const PallistoError& e) {
            EXPECT_EQ(e, PallistoError::planInvalid(c.detail)) << c.text;
        }
    }
}

// Reading a plan file a piece at a time (1 MiB) gives the rows and the answer of scanning its
// whole text, with a quoted field of line feeds across a piece's end.
TEST(PlanFileTest, ScanningAFileAgreesWithScanningItsText) {
    std::string rows;
    // Adds short rows until they reach 1 MiB less 200 bytes, that is 1048576 - 200 = 1048376, so
    // the text that follows lies around the end of the first piece.
    for (int i = 0; rows.size() < (std::size_t{1} << 20) - 200; ++i)
        rows += "/s/a" + std::to_string(i) + ",/d/doc/a" + std::to_string(i) + ",extension,1,,\n";
    rows += "/s/q\",\"" + std::string(400, '\n') + "\",other,,,\n";
    const std::pair<const char*, std::string> cases[] = {
        {"long", header + rows + rows},
        {"bad row after a piece", header + rows + "/s/a,/d/a,Other,1,,\n"},
        {"not UTF-8 at the end", header + rows + "/s/\xff,/d/a,other,1,,\n"},
        {"no final line feed", header + rows + "/s/z,/d/z,skipped,,,"},
        {"no header", rows},
        {"empty", ""},
    };
    testing::TempDir dir;
    const std::string path = dir / "plan.csv";
    const auto collect = [](std::vector<std::string>& into) {
        // Joins source, destination and rule into one string per row. That is enough to show a
        // lost, doubled or wrongly cut row when the lists are compared; size, hash and note are
        // left to the decoding test below.
        return [&into](const PlanFile::RowView& row) {
            into.push_back(std::string(row.source) + "|" + std::string(row.destination) + "|" +
                           std::string(rawText(row.rule)));
        };
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        testing::writeFile(path, text);
        std::vector<std::string> fromText, fromFile;
        // The validity check stands first, so the scan is never run on text that is not UTF-8 and
        // the expected answer is then false. The byte FF cannot occur in UTF-8, which makes the
        // case with that byte fail here.
        const bool whole = isValidUtf8(text) && PlanFile::scan(text, collect(fromText));
        EXPECT_EQ(PlanFile::scanFile(path, collect(fromFile)), whole);
        // Rows are compared after a successful scan. When the answer is false just the answer has
        // to agree, not the rows the callback may have been given before the failure.
        if (whole) {
            EXPECT_EQ(fromFile, fromText);
        }
    }
    // A file that cannot be opened gives false, the same answer as text that does not scan, and
    // throws nothing.
    EXPECT_FALSE(PlanFile::scanFile(dir / "missing.csv", [](const PlanFile::RowView&) {}));
}

// Decoding a file a piece at a time into compact rows gives the rows of decoding its whole text,
// and nothing exactly where that throws or the text cannot be read; the checked scan tells text
// that does not decode from bytes that are no text.
TEST(PlanFileTest, DecodingAFileAgreesWithDecodingItsText) {
    std::string rows;
    // Size and hash vary with the row number, so fields taken from a neighbouring row would show.
    // Row 17, for example, has size 17 and a hash of 64 times the digit "1", as 17 % 16 is 1.
    for (int i = 0; rows.size() < (std::size_t{1} << 20) - 200; ++i)
        rows += "/s/a" + std::to_string(i) + ",/d/doc/a" + std::to_string(i) + ",extension," +
                std::to_string(i) + "," + std::string(64, "0123456789abcdef"[i % 16]) + ",n\n";
    rows += "/s/q\",\"" + std::string(400, '\n') + "\",other,,,\n";
    // In the case with a bad row before the invalid byte, the bad byte comes about 1 MiB later.
    // The checked scan must still answer that the bytes are no text, so it cannot settle on an
    // answer at the bad row but has to read on to the end.
    const std::pair<const char*, std::string> cases[] = {
        {"long", header + rows + rows},
        {"bad row after a piece", header + rows + "/s/a,/d/a,Other,1,,\n"},
        {"bad row, then not UTF-8", header + "/s/a,/d/a,Other,1,,\n" + rows + "/s/\xff,,,,,\n"},
        {"not UTF-8 at the end", header + rows + "/s/\xff,/d/a,other,1,,\n"},
        {"unterminated quote", header + rows + "/s/\"z,/d/z,skipped,,,\n"},
        {"no final line feed", header + rows + "/s/z,/d/z,skipped,,,"},
        {"no header", rows},
        {"empty", ""},
    };
    testing::TempDir dir;
    const std::string path = dir / "plan.csv";
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        testing::writeFile(path, text);
        // Stays empty both when the bytes are not UTF-8 and when decoding throws, because
        // decodeFile reports the two alike, by returning nothing.
        std::optional<std::vector<PlanEntry>> whole;
        if (isValidUtf8(text)) {
            try {
                whole = PlanFile::decode(text);
            } catch (const PallistoError&) {
            }
        }
        const auto decoded = PlanFile::decodeFile(path);
        // Has to be an ASSERT: decoded is dereferenced below whenever whole holds rows, so the
        // test must stop if the two disagree.
        ASSERT_EQ(decoded.has_value(), whole.has_value());
        if (whole) {
            EXPECT_EQ(decoded->entries(), *whole);
        }
        const auto scanned = PlanFile::scanFileChecked(path, [](const PlanFile::RowView&) {});
        // The result has two levels. No value means that the bytes are not text, false means text
        // that does not decode, and true means a plan that decodes.
        ASSERT_EQ(scanned.has_value(), isValidUtf8(text));
        if (scanned) {
            EXPECT_EQ(*scanned, whole.has_value());
        }
    }
    // A missing file gives nothing from either reader, so for the checked scan it looks the same
    // as bytes that are no text.
    EXPECT_FALSE(PlanFile::decodeFile(dir / "missing.csv"));
    EXPECT_FALSE(PlanFile::scanFileChecked(dir / "missing.csv", [](const PlanFile::RowView&) {}));
}

TEST(PlanFileTest, SizeThatIsNotANumberIsAbsent) {
    // The number has to fill the field, so "12x" is absent and not 12. A plus sign is allowed, and
    // a value of twenty nines, beyond the 64-bit range, becomes absent instead of being cut down.
    // All three rows are kept.
    const auto entries = PlanFile::decode(header +
                                          "/s/a,/d/a,extension,12x,,\n/s/b,/d/b,other,+7,,\n"
                                          "/s/c,/d/c,other,99999999999999999999,,\n");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].size, std::nullopt);
    EXPECT_EQ(entries[1].size, 7);
    EXPECT_EQ(entries[2].size, std::nullopt);
}

TEST(SkipReasonTest, FromNote) {
    struct Case {
        const char* note;
        SkipReason reason;
    };
    // The "skipped: " prefix may be missing, but the rest must match exactly: a capital letter or
    // a trailing space leads to the reason "other". For ages the number may be signed and
    // surrounded by several spaces, and the word after it may be left out. "14days" has no space
    // to end the number, so it is not read as an age.
    const Case cases[] = {
        {"skipped: symlink not followed", {S::symlink}},
        {"skipped: not a regular file", {S::notRegularFile}},
        {"skipped: cannot read file", {S::cannotRead}},
        {"skipped: cannot list directory", {S::cannotListFolder}},
        {"skipped: cannot stat", {S::cannotStat}},
        {"skipped: excluded by option", {S::excluded}},
        {"skipped: modified time unknown", {S::modifiedTimeUnknown}},
        {"skipped: reserved category folder", {S::reservedFolder}},
        {"skipped: hidden", {S::hidden}},
        {"skipped: partial download", {S::partialDownload}},
        {"skipped: kept in place by user", {S::keptByUser}},
        {"hidden", {S::hidden}},
        {"skipped: Hidden", {S::other}},
        {"skipped: hidden ", {S::other}},
        {"skipped: newer than 14 days", SkipReason::newerThan(14)},
        {"skipped: newer than   -3  days", SkipReason::newerThan(-3)},
        {"skipped: newer than +5", SkipReason::newerThan(5)},
        {"skipped: newer than soon", {S::other}},
        {"skipped: newer than ", {S::other}},
        {"skipped: newer than 14days", {S::other}},
        {"", {S::other}},
    };
    for (const auto& c : cases) EXPECT_EQ(skipReasonFromNote(c.note), c.reason) << c.note;
    // The day count takes part in equality. If it did not, the age cases above would pass with any
    // number.
    EXPECT_NE(SkipReason::newerThan(14), SkipReason::newerThan(15));
}

TEST(PlanReasonTest, ReasonsAndAttentionOfEachRowShape) {
    struct Case {
        const char* what;
        PlanEntry row;
        std::vector<PlanReason> reasons;
        bool attention;
    };
    // The rule picks the first reason, with the note refining it, and further note parts add more
    // reasons. A rename reports the last component of the destination, so "/d/_duplicates/b
    // (1).pdf" gives "b (1).pdf". In these cases attention is raised by a rename, by
    // credential-like files inside a folder or bundle, and by a skip. A credential or duplicate
    // row without such a part does not raise it, as its rule already explains where it goes. The
    // last case shows that note parts match by letter case.
    const Case cases[] = {
        {"credential by name",
         {"/s/k.pem", "/d/_secrets/k.pem", PlanRule::credential, 1, "", ""},
         {PlanReason::of(R::credentialName)},
         false},
        {"credential by content",
         {"/s/n.txt", "/d/_secrets/n.txt", PlanRule::credential, 1, "", "credential-like content"},
         {PlanReason::of(R::credentialContent)},
         false},
        {"duplicate, renamed",
         {"/s/b.pdf", "/d/_duplicates/b (1).pdf", PlanRule::duplicate, 1, "",
          "duplicate of a.pdf; renamed: name clash"},
         {PlanReason::duplicateOf("a.pdf"), PlanReason::renamed("b (1).pdf")},
         true},
        {"duplicate without a name",
         {"/s/b", "/d/_duplicates/b", PlanRule::duplicate, 1, "", ""},
         {PlanReason::duplicateOf("")},
         false},
        {"duplicate of existing",
         {"/s/b", "/d/_duplicates/b", PlanRule::duplicate, 1, "", "duplicate of existing /d/doc/b"},
         {PlanReason::of(R::duplicateOfExisting)},
         false},
        {"folder review with credentials",
         {"/s/D", "/d/other/D", PlanRule::folder, 0, "", "review; contains credential-like files"},
         {PlanReason::of(R::folderReview), PlanReason::of(R::containsCredentialFiles)},
         true},
        {"whole folder",
         {"/s/D", "/d/other/D", PlanRule::folder, 0, "", ""},
         {PlanReason::of(R::wholeFolder)},
         false},
        {"bundle with credentials",
         {"/s/T.app", "/d/app/T.app", PlanRule::byExtension, 0, "",
          "contains credential-like files"},
         {PlanReason::of(R::byFileType), PlanReason::of(R::containsCredentialFiles)},
         true},
        {"by file type",
         {"/s/a.pdf", "/d/doc/a.pdf", PlanRule::byExtension, 1, "", ""},
         {PlanReason::of(R::byFileType)},
         false},
        {"no matching type, renamed",
         {"/s/README", "/d/other/README (1)", PlanRule::other, 1, "", "renamed: name clash"},
         {PlanReason::of(R::noMatchingType), PlanReason::renamed("README (1)")},
         true},
        {"skipped, newer",
         {"/s/a", "", PlanRule::skipped, 1, "", "skipped: newer than 14 days"},
         {PlanReason::skipped(SkipReason::newerThan(14))},
         true},
        {"skipped, unknown",
         {"/s/a", "", PlanRule::skipped, 1, "", "skipped: newer than soon"},
         {PlanReason::skipped({S::other})},
         true},
        {"notes are case-sensitive",
         {"/s/D", "/d/other/D", PlanRule::folder, 0, "", "Review; Renamed: name clash"},
         {PlanReason::of(R::wholeFolder)},
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.row.reasons(), c.reasons) << c.what;
        EXPECT_EQ(c.row.needsAttention(), c.attention) << c.what;
    }
}

// Every note the inventory, the planner and plan editing write reads back as its own reason.
TEST(PlanReasonTest, EveryWrittenNoteReadsBackAsItsReason) {
    // Made by the real edit and not typed in, so the note tested is the one that keepInPlace
    // writes.
    const PlanEntry kept =
        PlanEdit::keepInPlace({"/s/a", "/d/doc/a", PlanRule::byExtension, 1, "", ""});
    // The notes come from the constants and functions shared with the writers. A changed wording
    // that the reader does not follow would therefore fail here, where copied literals would go on
    // passing. The large age is 2^32 + 30, which would shrink to 30 if the day count passed
    // through 32 bits.
    const std::pair<std::string, SkipReason> skips[] = {
        {std::string(SkipNote::cannotStat), {S::cannotStat}},
        {std::string(SkipNote::cannotList), {S::cannotListFolder}},
        {std::string(SkipNote::cannotRead), {S::cannotRead}},
        {std::string(SkipNote::symlink), {S::symlink}},
        {std::string(SkipNote::notRegular), {S::notRegularFile}},
        {std::string(SkipNote::unrepresentableInside), {S::other}},  // no case of its own
        {SkipNote::forReason(RootSkipText::excluded), {S::excluded}},
        {SkipNote::forReason(RootSkipText::reservedFolder), {S::reservedFolder}},
        {SkipNote::forReason(RootSkipText::hidden), {S::hidden}},
        {SkipNote::forReason(RootSkipText::partialDownload), {S::partialDownload}},
        {std::string(PlanNote::excluded), {S::excluded}},
        {std::string(PlanNote::modifiedTimeUnknown), {S::modifiedTimeUnknown}},
        {PlanNote::newerThan(4'294'967'326), SkipReason::newerThan(4'294'967'326)},
        {kept.note, {S::keptByUser}},
    };
    for (const auto& [note, reason] : skips) {
        const PlanEntry row{"/s/a", "", PlanRule::skipped, 1, "", note};
        EXPECT_EQ(row.reasons(), std::vector{PlanReason::skipped(reason)}) << note;
    }

    // The name holds the same "; " that separates the parts of a note. The reader has to remove
    // the rename part at the end without cutting the name at its own semicolon, so that "a; b.pdf"
    // comes back whole.
    const std::string duplicateOf = std::string(PlanNote::duplicateOf) + "a; b.pdf";
    // This note starts like the one for an ordinary duplicate, so the longer wording must be
    // recognized first. Otherwise it would be read as a duplicate of a file called "existing
    // /d/doc/b.pdf".
    const std::string existing = std::string(PlanNote::duplicateOfExisting) + "/d/doc/b.pdf";
    // Three parts in one note must give three reasons, in the order in which the parts are
    // written.
    const std::string flagged = joinNoteParts({std::string(PlanNote::review),
                                               std::string(PlanNote::containsCredentialFiles),
                                               std::string(PlanNote::renamed)});
    const std::pair<PlanEntry, std::vector<PlanReason>> rows[] = {
        {{"/s/n.txt", "/d/_secrets/n.txt", PlanRule::credential, 1, "",
          std::string(PlanNote::credentialContent)},
         {PlanReason::of(R::credentialContent)}},
        {{"/s/b.pdf", "/d/_duplicates/b.pdf", PlanRule::duplicate, 1, "",
          joinNoteParts({duplicateOf, std::string(PlanNote::renamed)})},
         {PlanReason::duplicateOf("a; b.pdf"), PlanReason::renamed("b.pdf")}},
        // A keeper's name is read back whole, whatever separators it holds.
        {{"/s/c.pdf", "/d/_duplicates/c.pdf", PlanRule::duplicate, 1, "",
          std::string(PlanNote::duplicateOf) + "a;b.pdf"},
         {PlanReason::duplicateOf("a;b.pdf")}},
        {{"/s/b.pdf", "/d/_duplicates/b.pdf", PlanRule::duplicate, 1, "", existing},
         {PlanReason::of(R::duplicateOfExisting)}},
        {{"/s/D", "/d/other/D (2)", PlanRule::folder, 0, "", flagged},
         {PlanReason::of(R::folderReview), PlanReason::of(R::containsCredentialFiles),
          PlanReason::renamed("D (2)")}},
    };
    for (const auto& [row, reasons] : rows) EXPECT_EQ(row.reasons(), reasons) << row.note;
}

TEST(PlanSummaryTest, EmptyPlan) {
    // Lines with a count of zero are printed too, so the summary has the same nine lines for any
    // of the plans tested here.
    EXPECT_EQ(PlanSummary::lines({}),
              (std::vector<std::string>{"Plan: 0 entries (nothing moved)", "  credential: 0",
                                        "  duplicate: 0", "  folder: 0", "  extension: 0",
                                        "  other: 0", "  skipped: 0", "  renamed (name clash): 0",
                                        "  folders flagged (credential-like files inside): 0"}));
}

TEST(PlanSummaryTest, CountsRulesRenamesAndFlaggedFolders) {
    // One row can count in several lines. The folder D is counted under its rule, as a rename and
    // as flagged. The bundle T.app counts under "extension", since that is its rule, and also as
    // flagged, because flagging follows the note and not the rule.
    const std::vector<PlanEntry> entries = {
        {"/s/a", "/d/doc/a", PlanRule::byExtension, 1, "", ""},
        {"/s/b", "/d/doc/b (1)", PlanRule::byExtension, 1, "", "renamed: name clash"},
        {"/s/D", "/d/other/D (1)", PlanRule::folder, 0, "",
         "review; contains credential-like files; renamed: name clash"},
        {"/s/T.app", "/d/app/T.app", PlanRule::byExtension, 0, "",
         "contains credential-like files"},
        {"/s/l", "", PlanRule::skipped, std::nullopt, "", "skipped: symlink not followed"},
    };
    // The expected numbers follow from the rows: a, b and T.app make 3 by extension, b and D make
    // 2 renames, and D and T.app make 2 flagged.
    EXPECT_EQ(PlanSummary::lines(entries),
              (std::vector<std::string>{"Plan: 5 entries (nothing moved)", "  credential: 0",
                                        "  duplicate: 0", "  folder: 1", "  extension: 3",
                                        "  other: 0", "  skipped: 1", "  renamed (name clash): 2",
                                        "  folders flagged (credential-like files inside): 2"}));
}

}  // namespace
}  // namespace pallisto
