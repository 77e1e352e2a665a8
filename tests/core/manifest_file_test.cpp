/*
 * Checks the text form of a manifest from both sides: entries that are encoded and decoded again
 * must come back equal, and damaged text must be refused with an exact error. One set of sample
 * entries serves both the round trip in memory and the one through a real file in a work folder.
 * Errors are compared whole, detail included, which pins down the row numbers they carry.
 */
#include "core/manifest_file.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/work_folder.h"
#include "expect_error.h"
#include "test_support.h"

namespace pallisto {
namespace {

const std::string header = "path,kind,size,mtime,sha256,note,flags\n";

// Holds values that are easy to lose on the way: a path with a comma, quotes and a line feed,
// which needs CSV quoting, a size of 0 beside absent sizes, and a negative size that must come
// back as -5 and not as absent.
std::vector<ManifestEntry> sampleEntries() {
    return {
        {"a.pdf", EntryKind::file, 12, "2024-05-01T08:09:10.123Z", std::string(64, 'a'), "", ""},
        {"dir", EntryKind::dir, std::nullopt, "2024-05-01T08:09:10.000Z", "", "", ""},
        {"dir/key, \"x\"\n.txt", EntryKind::file, 0, "", std::string(64, 'b'), "",
         "credential-content"},
        {"link", EntryKind::symlink, std::nullopt, "", "", "skipped: symlink not followed", ""},
        {"big", EntryKind::unreadable, -5, "", "", "skipped: cannot read file", ""},
    };
}

TEST(ManifestFileTest, RoundTripsInBothModes) {
    for (RunMode mode : {RunMode::normal, RunMode::root}) {
        const std::string text = ManifestFile::encode(sampleEntries(), mode);
        EXPECT_EQ(ManifestFile::decode(text), sampleEntries());
        EXPECT_EQ(ManifestFile::mode(text), mode);
        // The marker line is written for root mode alone; a normal manifest begins directly with
        // the header.
        EXPECT_EQ(text.starts_with("#pallisto mode=root\n"), mode == RunMode::root);
        EXPECT_TRUE(text.ends_with("\n"));
    }
}

TEST(ManifestFileTest, EmptyManifestIsHeaderOnly) {
    EXPECT_EQ(ManifestFile::encode({}, RunMode::normal), header);
    EXPECT_EQ(ManifestFile::encode({}, RunMode::root), "#pallisto mode=root\n" + header);
    EXPECT_TRUE(ManifestFile::decode(header).empty());
}

TEST(ManifestFileTest, OtherModeWordsAreDroppedButNotRoot) {
    // An unknown mode word is no error: the line is still skipped as a marker, the row after the
    // header is read, and the mode falls back to normal.
    const std::string text = "#pallisto mode=weird\n" + header + "a,file,1,,,,\n";
    EXPECT_EQ(ManifestFile::decode(text).size(), 1u);
    EXPECT_EQ(ManifestFile::mode(text), RunMode::normal);
}

struct BadCase {
    const char* name;
    std::string text;
    std::string detail;
};

TEST(ManifestFileTest, RefusesDamagedText) {
    // The header counts as row 1, so the first entry is row 2. In the capitalised kind case, a is
    // row 2 and b, with File instead of file, is row 3. An unterminated quote is reported without
    // a row number.
    const std::vector<BadCase> cases = {
        {"only a line feed", "\n", "unexpected header"},
        {"empty", "", "unexpected header"},
        {"columns reordered", "kind,path,size,mtime,sha256,note,flags\n", "unexpected header"},
        {"one more column", "path,kind,size,mtime,sha256,note,flags,x\n", "unexpected header"},
        {"marker ended by CR LF", "#pallisto mode=root\r\n" + header, "unexpected header"},
        {"blank line after header", header + "\n", "bad row 2"},
        {"capitalised kind", header + "a,file,1,,,,\nb,File,1,,,,\n", "bad row 3"},
        {"six fields", header + "a,file,1,,,\n", "bad row 2"},
        {"unterminated quote", header + "\"a,file,1,,,,\n", "unterminated quoted field"},
        // Paths that name the source itself, its parent or a place outside it.
        {"empty path", header + "a,file,1,,,,\n,dir,,,,,\n", "bad row 3"},
        {"dot", header + ".,dir,,,,,\n", "bad row 2"},
        {"dot dot below a folder", header + "a/../b,file,1,,,,\n", "bad row 2"},
        {"dot inside", header + "a/./b,file,1,,,,\n", "bad row 2"},
        {"leading slash", header + "/etc/passwd,file,1,,,,\n", "bad row 2"},
        {"empty component", header + "a//b,file,1,,,,\n", "bad row 2"},
        {"trailing slash", header + "a/,dir,,,,,\n", "bad row 2"},
    };
    for (const auto& c : cases) {
        try {
            ManifestFile::decode(c.text);
            // Reached only when decode() accepts the damage; without it such a case would pass
            // unnoticed.
            ADD_FAILURE() << c.name << ": decoded";
        } catch (const PallistoError& e) {
            EXPECT_EQ(e, PallistoError::manifestInvalid(c.detail)) << c.name;
        }
    }
}

TEST(ManifestFileTest, MarkerRowNumbersStartAfterTheMarker) {
    try {
        // The marker is not counted: the header is the second line here but still row 1, so the
        // unknown kind below it is in row 2.
        ManifestFile::decode("#pallisto mode=root\n" + header + "a,nope,,,,,\n");
        ADD_FAILURE();
    } catch (const PallistoError& e) {
        EXPECT_EQ(e, PallistoError::manifestInvalid("bad row 2"));
    }
}

TEST(ManifestFileTest, SizesThatDoNotParseAreAbsent) {
    // An unreadable size costs the entry its size, not its place in the list: 12x has a trailing
    // letter, the 20-digit number does not fit in 64 bits and a lone minus has no digits, while +7
    // reads as 7.
    const auto entries = ManifestFile::decode(header + "a,file,12x,,,,\nb,file,+7,,,,\n" +
                                              "c,file,99999999999999999999,,,,\nd,file,-,,,,\n");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].size, std::nullopt);
    EXPECT_EQ(entries[1].size, 7);
    EXPECT_EQ(entries[2].size, std::nullopt);
    EXPECT_EQ(entries[3].size, std::nullopt);
}

TEST(ManifestFileTest, LoadGivesEntriesAndModeOrTheManifestErrors) {
    testing::TempDir dir;
    const WorkFolder work{dir.path()};
    using testing::errorOf;
    EXPECT_EQ(errorOf([&] { ManifestFile::load(work.manifest()); }),
              PallistoError::manifestMissing(work.manifest()));
    // The byte 0xFF cannot occur in UTF-8. Such a file gives the same error as an absent one,
    // whereas readable text with a wrong header is invalid.
    testing::writeFile(work.manifest(), header + "\xFF,file,,,,,\n");
    EXPECT_EQ(errorOf([&] { ManifestFile::load(work.manifest()); }),
              PallistoError::manifestMissing(work.manifest()));
    testing::writeFile(work.manifest(), "path,kind\n");
    EXPECT_EQ(errorOf([&] { ManifestFile::load(work.manifest()); }),
              PallistoError::manifestInvalid("unexpected header"));
    testing::writeFile(work.manifest(), ManifestFile::encode(sampleEntries(), RunMode::root));
    const auto loaded = ManifestFile::load(work.manifest());
    EXPECT_EQ(loaded.entries, sampleEntries());
    EXPECT_EQ(loaded.mode, RunMode::root);
    EXPECT_EQ(work.manifest(), dir / "manifest.csv");
    EXPECT_EQ(work.log(), dir / "moves.log");
}

}  // namespace
}  // namespace pallisto
