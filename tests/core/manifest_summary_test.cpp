/*
 * Compares the ways of reading a manifest with one another: ManifestFile::load() of the whole file
 * sets the expected result, and scanning rows, summarising a file and summarising text must agree
 * with it in entries, mode and error. Generated texts put quoted line feeds across the point where
 * a first piece of 1 MiB ends, since a reader in pieces could cut a row there. Smaller handwritten
 * manifests then fix the totals themselves, including sums at the edge of 63 bits.
 */
#include "core/manifest_summary.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

#include "core/error.h"
#include "test_support.h"

namespace pallisto {
namespace {

const std::string header = "path,kind,size,mtime,sha256,note,flags\n";

// Rows of every sort: below the top level and not, quoted commas, quotes and line feeds.
std::string someRows(std::string_view lineEnd = "\n") {
    // With i % 7 == 0 the path is plain item0, a top-level row listed many times over; otherwise
    // it lies in a folder, as item3/f10 does for i = 10. Every third row carries the credential
    // flag, and every fifth is followed by a folder row whose quoted path holds line feeds. That
    // extra row ends in a plain line feed whatever lineEnd is, so the carriage return case mixes
    // both line ends.
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        const std::string n = std::to_string(i);
        text += "item" + std::to_string(i % 7) + (i % 7 == 0 ? "" : "/f" + n) + ",file," + n +
                ",2024-05-01T08:09:10.000Z," + std::string(64, 'a') + ",,";
        text += i % 3 == 0 ? "credential-content" : "";
        text += lineEnd;
        if (i % 5 == 0)
            text += "\"item1/with, \"\"quotes\"\"\nand\r\nline feeds" + n + "\",dir,,,,,\n";
    }
    return text;
}

// `text` made longer than the first piece a file is read in (1 MiB), with a quoted field full
// of line feeds across the piece's end.
std::string acrossFirstPiece(std::string text) {
    while (text.size() < (std::size_t{1} << 20) - 40) text += "item2/pad,file,1,,,,\n";
    text += "\"item2/";
    for (int i = 0; i < 20; ++i) text += "line\n";
    return text + "\",file,1,,,,\n";
}

// One of the two is set: the loaded manifest, or the error that stopped the loading.
struct Read {
    std::optional<ManifestFile::Loaded> loaded;
    std::optional<PallistoError> error;
};

Read loadWhole(const std::string& path) {
    try {
        return {ManifestFile::load(path), std::nullopt};
    } catch (const PallistoError& e) {
        return {std::nullopt, e};
    }
}

TEST(ManifestSummaryTest, ReadingAFileInPiecesAgreesWithReadingItWhole) {
    const std::string rows = someRows();
    // The quoted field alone is 1,000 bytes longer than 1 MiB, so no single piece can hold it,
    // wherever the piece starts.
    const std::string longField = "\"" + std::string((1 << 20) + 1000, 'x') + "\n\",dir,,,,,\n";
    const struct {
        std::string what;
        std::string text;
    } cases[] = {
        {"normal", acrossFirstPiece(header + rows) + rows},
        {"root marker", acrossFirstPiece("#pallisto mode=root\n" + header) + rows},
        {"other marker", "#pallisto mode=other\n" + header + rows},
        {"marker ended after a carriage return", "#pallisto mode=root\r\n" + header + rows},
        {"marker never ended", "#pallisto mode=root"},
        {"carriage returns", acrossFirstPiece(header + someRows("\r\n"))},
        {"a field longer than a piece", header + rows + longField + rows},
        {"empty", ""},
        {"header only", header},
        {"bad row at the end", acrossFirstPiece(header) + rows + "x,nope,,,,,\n"},
        {"bad row first, not UTF-8 at the end",
         acrossFirstPiece(header + "x,nope,,,,,\n") + "\xFF\n"},
        {"not UTF-8 at the end", acrossFirstPiece(header) + "bad\xC3,file,,,,,\n"},
        {"unterminated quote at the end", acrossFirstPiece(header) + "\"open,file,,,,,\n"},
        {"no header", rows},
        {"no final line feed", header + rows + "last,file,1,,,,"},
    };
    testing::TempDir dir;
    const std::string path = dir / "manifest.csv";
    for (const auto& c : cases) {
        testing::writeFile(path, c.text);
        const Read whole = loadWhole(path);

        std::vector<ManifestEntry> scanned;
        const auto mode = ManifestFile::scanFile(
            path, [&](const ManifestFile::RowView& row) { scanned.push_back(row.entry()); });
        // scanFile() tells of a failure by returning no mode. By then it may already have handed
        // on rows that came before the damage, so the rows are compared only when both readings
        // succeeded.
        EXPECT_EQ(mode.has_value(), whole.loaded.has_value()) << c.what;
        if (mode && whole.loaded) {
            EXPECT_EQ(*mode, whole.loaded->mode) << c.what;
            EXPECT_EQ(scanned, whole.loaded->entries) << c.what;
        }

        try {
            const ManifestSummary summary = ManifestSummary::load(path);
            // Stops before the expected value is used if load() accepted what the whole reading
            // refused. In the opposite case the handler below compares the error with an empty one
            // and fails.
            ASSERT_TRUE(whole.loaded) << c.what;
            EXPECT_EQ(summary, ManifestSummary::of(whole.loaded->entries, whole.loaded->mode))
                << c.what;
            EXPECT_EQ(ManifestSummary::fromText(c.text), summary) << c.what;
        } catch (const PallistoError& e) {
            EXPECT_EQ(std::optional(e), whole.error) << c.what;
        }
    }
}

TEST(ManifestSummaryTest, TopLevelRowsHandedOnAsReadAgreeWithTheKeptOnes) {
    const std::string rows = someRows();
    const struct {
        std::string what;
        std::string text;
    } cases[] = {
        {"normal", acrossFirstPiece(header + rows) + rows},
        {"root marker", "#pallisto mode=root\n" + header + rows},
        {"a path listed twice", header + "a,file,1,,,,\nb,dir,,,,,\na,file,2,,,,\n"},
        {"header only", header},
        {"bad row at the end", acrossFirstPiece(header) + rows + "x,nope,,,,,\n"},
        {"not UTF-8 at the end", acrossFirstPiece(header) + "bad\xC3,file,,,,,\n"},
    };
    testing::TempDir dir;
    const std::string path = dir / "manifest.csv";
    for (const auto& c : cases) {
        testing::writeFile(path, c.text);
        std::optional<ManifestSummary> kept;
        std::optional<PallistoError> keptError;
        try {
            kept = ManifestSummary::load(path);
        } catch (const PallistoError& e) {
            keptError = e;
        }
        std::vector<ManifestEntry> handed;
        try {
            // The first callback takes each top-level row instead of the summary keeping it. The
            // second empties the list, so rows handed on before it runs do not count towards the
            // result.
            ManifestSummary summary = ManifestSummary::load(
                path, [&](ManifestEntry&& entry) { handed.push_back(std::move(entry)); },
                [&] { handed.clear(); });
            ASSERT_TRUE(kept) << c.what;
            EXPECT_TRUE(summary.topLevel.empty()) << c.what;
            // Putting the handed rows back makes one comparison cover their order and repeats as
            // well as the totals and the mode.
            summary.topLevel = handed;
            EXPECT_EQ(summary, *kept) << c.what;
        } catch (const PallistoError& e) {
            EXPECT_EQ(std::optional(e), keptError) << c.what;
        }
    }
}

TEST(ManifestSummaryTest, KeepsTopLevelRowsAndTheTotalsOfEachFolder) {
    // Both rows for a are kept at the top level in file order, and the size 1 of the second is not
    // added to the folder. Folder a gets 5 + 7 = 12 from files at two depths, and its mark from
    // the flag on y. Folder b is marked although id_rsa has no flag and no size, and the 9 of the
    // symlink adds nothing to c.
    const auto summary = ManifestSummary::fromText(header +
                                                   "a,dir,,,,,\n"
                                                   "a/x,file,5,,,,\n"
                                                   "b/id_rsa,file,,,,,\n"
                                                   "a/sub,dir,,,,,\n"
                                                   "a/sub/y,file,7,,,,credential-content\n"
                                                   "c/link,symlink,9,,,,\n"
                                                   "a,file,1,,,,\n");
    ASSERT_EQ(summary.topLevel.size(), 2u);
    EXPECT_EQ(summary.topLevel[1].kind, EntryKind::file);
    EXPECT_EQ(summary.totalsOf("a"), (FolderTotals{12, true}));
    EXPECT_EQ(summary.totalsOf("b"), (FolderTotals{0, true}));
    EXPECT_EQ(summary.totalsOf("c"), FolderTotals{});
}

// Sizes that do not add up in 63 bits make the manifest invalid at the row where the sum
// overflows, below one folder, across folders and at the top level alike, read whole or in
// one pass; sizes that just fit are kept.
TEST(ManifestSummaryTest, SizesThatOverflowTheirSumAreBadRows) {
    // One below the largest 64-bit signed value: adding 1 just fits, adding 2 overflows. In the
    // first case the header is row 1 and the folder row 2, so the sum breaks at a/y in row 4. In
    // the second each folder fits by itself, and only the sum across both overflows, at row 3.
    const std::string near = std::to_string(std::numeric_limits<std::int64_t>::max() - 1);
    const struct {
        const char* what;
        std::string rows;
        std::optional<int> badRow;
    } cases[] = {
        {"one folder", "a,dir,,,,,\na/x,file," + near + ",,,,\na/y,file,2,,,,\n", 4},
        {"two folders", "a/x,file," + near + ",,,,\nb/y,file," + near + ",,,,\n", 3},
        {"top level", "x,file," + near + ",,,,\ny,file," + near + ",,,,\n", 3},
        {"just fits", "a/x,file," + near + ",,,,\na/y,file,1,,,,\nb,dir,,,,,\n", std::nullopt},
    };
    testing::TempDir dir;
    const std::string path = dir / "manifest.csv";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::writeFile(path, header + c.rows);
        // The third reader gets entries already decoded, without their text, and must still name
        // the same row as the two that read the rows themselves.
        for (const auto& read : std::vector<std::function<ManifestSummary()>>{
                 [&] { return ManifestSummary::fromText(header + c.rows); },
                 [&] { return ManifestSummary::load(path); },
                 [&] {
                     return ManifestSummary::of(ManifestFile::decode(header + c.rows),
                                                RunMode::normal);
                 }}) {
            try {
                const ManifestSummary summary = read();
                EXPECT_FALSE(c.badRow);
                // A sum that had wrapped round would show up here as a negative total.
                EXPECT_GE(summary.totalsOf("a").bytes, 0);
            } catch (const PallistoError& e) {
                ASSERT_TRUE(c.badRow) << e.what();
                EXPECT_EQ(e,
                          PallistoError::manifestInvalid("bad row " + std::to_string(*c.badRow)));
            }
        }
    }
}

}  // namespace
}  // namespace pallisto
