/*
 * Checks two compact stores by putting full entries in and comparing what comes out. Plan rows are
 * addressed by position and must give back each field unchanged, even where paths or digests have
 * an unusual form. Manifest entries are addressed by name, and a later entry replaces an earlier
 * one of the same name. Both are also filled with thousands of rows.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/manifest_index.h"
#include "core/plan_rows.h"

namespace pallisto {
namespace {

// 64 lowercase hex digits, the usual text form of a SHA-256 digest.
const std::string hex(64, 'a');

// Every shape of path and digest a hand-edited plan may hold reads back exactly as written.
TEST(PlanRowsTest, RowsReadBackAsAdded) {
    // The digests include ones that are too short, in upper case or not hex at all, and the sizes
    // include none, -1 and the largest 64-bit value; none may be normalised.
    const std::vector<PlanEntry> entries = {
        {"/s/a.pdf", "/d/doc/a.pdf", PlanRule::byExtension, 3, hex, ""},
        {"/s/a.pdf", "/d/doc/b.pdf", PlanRule::other, std::nullopt, "ABC", "note; two"},
        {"/s/l", "", PlanRule::skipped, std::nullopt, "", "skipped: hidden"},
        {"relative", "also relative", PlanRule::other, -1, std::string(64, 'F'), ""},
        {"same", "/d/same", PlanRule::other, 0, std::string(63, 'a'), ""},
        {"/x", "/", PlanRule::folder, 9223372036854775807, std::string(64, 'g'), ""},
        {"/s/dir/", "/d//other/dir/", PlanRule::folder, 1, "", ""},
        {"", "", PlanRule::credential, std::nullopt, "", ""},
        {"/s/\xc3\xa9,\"q\"\n", "/d/doc/\xc3\xa9,\"q\"\n", PlanRule::duplicate, 5,
         "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", ""},
    };
    PlanRows rows = PlanRows::of(entries);
    ASSERT_EQ(rows.size(), entries.size());
    EXPECT_EQ(rows.entries(), entries);
    // A scratch entry reused from a longer row is overwritten whole.
    PlanEntry scratch = entries[1];
    rows.load(7, scratch);
    EXPECT_EQ(scratch, entries[7]);
    std::string source;
    rows.sourceInto(0, source);
    EXPECT_EQ(source, entries[0].source);
    EXPECT_EQ(rows.rule(2), PlanRule::skipped);
    EXPECT_EQ(rows.sizeOf(0), 3);
    EXPECT_EQ(rows.sizeOf(1), std::nullopt);

    // Takes positions, and the rows kept move up: 1, 4 and 8 become 0, 1 and 2.
    rows.keepOnly({1, 4, 8});
    EXPECT_EQ(rows.entries(), (std::vector<PlanEntry>{entries[1], entries[4], entries[8]}));
    rows.keepOnly({});
    EXPECT_TRUE(rows.empty());
}

// Many rows over many folders, and a field larger than the arena's blocks.
TEST(PlanRowsTest, ManyRowsAndLongFields) {
    std::vector<PlanEntry> entries;
    // Sources spread over 300 folders, neighbours share a destination (4 and 5 both give n2), and
    // every third row has no digest.
    for (int i = 0; i < 20000; ++i) {
        const std::string folder = "/s/f" + std::to_string(i % 300);
        entries.push_back({folder + "/n" + std::to_string(i), "/d/other/n" + std::to_string(i / 2),
                           PlanRule::other, i, i % 3 ? hex : "", ""});
    }
    entries.push_back({"/s/long", "/d/" + std::string(1 << 19, 'x'), PlanRule::other, 1, "",
                       std::string(1 << 20, 'n')});
    // A short row after the huge one shows that storing goes on correctly behind it.
    entries.push_back({"/s/after", "/d/after", PlanRule::other, 1, hex, ""});
    EXPECT_EQ(PlanRows::of(entries).entries(), entries);
}

TEST(ManifestIndexTest, FindsTheLastRowOfEachName) {
    ManifestIndex index;
    EXPECT_EQ(index.size(), 0u);
    IndexedManifestEntry found;
    EXPECT_FALSE(index.find("a", found));
    index.insert_or_assign({"a", EntryKind::dir, std::nullopt, "", "", "n", "f"});
    index.insert_or_assign({"c", EntryKind::file, 1, "2024-01-02T03:04:05.678Z", hex, "", ""});
    index.insert_or_assign({"c", EntryKind::symlink, 2, "t", "second", "", ""});
    for (int i = 0; i < 5000; ++i)
        index.insert_or_assign({"n" + std::to_string(i), EntryKind::file, i, "", "", "", ""});
    // 5000 numbered names plus "a" and "c"; the second "c" replaced the first and added nothing.
    EXPECT_EQ(index.size(), 5002u);
    EXPECT_EQ(index.count("c"), 1u);
    EXPECT_EQ(index.count("a/b"), 0u);

    ASSERT_TRUE(index.find("c", found));
    EXPECT_EQ(found.kind, EntryKind::symlink);
    EXPECT_EQ(found.size, 2);
    EXPECT_EQ(found.mtime, "t");
    EXPECT_EQ(found.sha256, "second");
    EXPECT_TRUE(found.isSkipped());
    // `found` still holds the values of "c", so size and digest must be cleared, not just left
    // unset.
    ASSERT_TRUE(index.find("a", found));
    EXPECT_EQ(found.kind, EntryKind::dir);
    EXPECT_EQ(found.size, std::nullopt);
    EXPECT_EQ(found.sha256, "");
    EXPECT_FALSE(found.isSkipped());
    EXPECT_EQ(index.at("n4999").size, 4999);
    // A missing name throws here, whereas find returns false.
    EXPECT_THROW(index.at("n5000"), std::out_of_range);

    ManifestIndex moved = std::move(index);
    // Clearing brings the moved-from index to a known empty state, and the entries now held by
    // `moved` must not be affected.
    index.clear();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(moved.at("n7").size, 7);

    ManifestIndex digests;
    digests.insert_or_assign({"x", EntryKind::file, 1, "m", hex, "", ""});
    EXPECT_EQ(digests.at("x").sha256, hex);
    EXPECT_EQ(digests.at("x").mtime, "m");
}

}  // namespace
}  // namespace pallisto
