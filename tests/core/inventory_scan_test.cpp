// SPDX-License-Identifier: GPL-3.0-or-later
// The inventory walk: its order, the skip rules, names, deep and wide trees, cancellation.
#include "core/inventory.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "change_while_read.h"
#include "core/credential_content.h"
#include "core/digest.h"
#include "core/error.h"
#include "core/manifest_file.h"
#include "core/notes.h"
#include "core/paths.h"
#include "core/sys.h"
#include "core/timestamp.h"
#include "core/work_folder.h"
#include "expect_error.h"
#include "fault_injection.h"
#include "inventory_support.h"
#include "sys_guard.h"
#include "test_support.h"

namespace pallisto {
namespace {

using testing::caseOf;
using testing::entryAt;
using testing::pathsOf;
using testing::scanOf;
using testing::SysGuard;
using testing::TempDir;
using testing::writeFile;

// Text order here is the byte order of the names: "B.txt" comes before "a" because capitals have
// lower codes, and the accented name comes last because its first byte is 0xC3. A folder's row
// stands directly before everything beneath it, so "a/z.bin" still comes ahead of "b.txt".
TEST(InventoryScanTest, RecordsEveryItemDepthFirstInTextOrder) {
    TempDir dir;
    const std::string src = dir / "src";
    writeFile(src + "/b.txt", "bee");
    writeFile(src + "/B.txt", "capital");
    writeFile(src + "/a/z.bin", std::string(3 << 20, 'z'));  // more than one read
    writeFile(src + "/a/.hidden", "");
    writeFile(src + "/a/c/deep", "deep");
    writeFile(src + "/\xC3\xA9t\xC3\xA9", "composed");  // "été"
    testing::makeSymlink("a", src + "/link");
    // Opening a pipe for reading normally blocks until a writer appears, and none does here, so a
    // walk that tried to hash this item would hang instead of failing.
    ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0600), 0);

    const auto entries = scanOf(src);
    EXPECT_EQ(pathsOf(entries),
              (std::vector<std::string>{"B.txt", "a", "a/.hidden", "a/c", "a/c/deep", "a/z.bin",
                                        "b.txt", "link", "pipe", "\xC3\xA9t\xC3\xA9"}));

    for (const auto& e : entries) {
        SCOPED_TRACE(e.path);
        const auto st = linkStatus(src + "/" + e.path);
        ASSERT_TRUE(st);
        EXPECT_EQ(e.mtime, manifestMtime(*st));
        EXPECT_EQ(e.flags, "");
        if (S_ISREG(st->st_mode)) {
            EXPECT_EQ(e.kind, EntryKind::file);
            EXPECT_EQ(e.size, st->st_size);
            EXPECT_EQ(e.sha256, fileDigest(src + "/" + e.path));
            EXPECT_EQ(e.note, "");
        } else {
            // No size differs from size 0: the empty file "a/.hidden" takes the branch above and
            // records 0, while folders, links and pipes carry neither a size nor a digest.
            EXPECT_EQ(e.size, std::nullopt);
            EXPECT_EQ(e.sha256, "");
        }
    }
    EXPECT_EQ(entryAt(entries, "a").kind, EntryKind::dir);
    EXPECT_EQ(entryAt(entries, "a").note, "");
    // A link to a folder is one entry; nothing beneath it is listed.
    EXPECT_EQ(entryAt(entries, "link").kind, EntryKind::symlink);
    EXPECT_EQ(entryAt(entries, "link").note, "skipped: symlink not followed");
    EXPECT_EQ(entryAt(entries, "pipe").kind, EntryKind::other);
    EXPECT_EQ(entryAt(entries, "pipe").note, "skipped: not a regular file");
}

TEST(InventoryScanTest, LeavesOutDsStoreEverywhereWithoutProgressOrCancelTest) {
    TempDir dir;
    const std::string src = dir / "src";
    writeFile(src + "/.DS_Store", "x");
    writeFile(src + "/sub/.DS_Store", "x");
    // The name is matched with its letter case, so this lower-case variant is an ordinary file and
    // must get a row.
    writeFile(src + "/sub/.ds_store", "x");
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    int polls = 0;
    RunControl control{
        .isCancelled =
            [&] {
                ++polls;
                return false;
            },
        .progress = [&](std::int64_t d, std::int64_t t) { progress.emplace_back(d, t); }};
    const auto entries = Inventory::scan({.source = src, .control = control});
    EXPECT_EQ(pathsOf(entries), (std::vector<std::string>{"sub", "sub/.ds_store"}));
    // Once before each item (the hashing asks again while a file is read).
    EXPECT_GE(polls, 2);
    // Each pair is (done, total), and the total stays 0 until the walk has ended. "sub" is
    // announced with 0 done, "sub/.ds_store" with 1, and the closing report gives 2 of 2. A
    // .DS_Store that was counted would add a pair or raise the final numbers.
    EXPECT_EQ(progress,
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {1, 0}, {2, 2}}));
}

TEST(InventoryScanTest, EmptySourceReportsProgressOnce) {
    TempDir dir;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    RunControl control{
        .isCancelled = [] { return false; },
        .progress = [&](std::int64_t d, std::int64_t t) { progress.emplace_back(d, t); }};
    EXPECT_TRUE(Inventory::scan({.source = dir.path(), .control = control}).empty());
    // With no items there is nothing to announce, so only the closing report remains, with done
    // and total both 0.
    EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}}));
}

TEST(InventoryScanTest, FailsWhenTheSourceCannotBeListed) {
    TempDir dir;
    writeFile(dir / "file", "x");
    // Both cases must throw, since an empty result would look just like an empty source. The scan
    // itself raises a system error for a plain file, whereas Workflow::inventory refuses such a
    // source with notADirectory.
    EXPECT_THROW(scanOf(dir / "missing"), std::system_error);
    EXPECT_THROW(scanOf(dir / "file"), std::system_error);
}

TEST(InventoryScanTest, RootSkipReasonsInRuleOrder) {
    // The keys are in lower case and the names are folded before the lookup, which is how
    // "NOTES.TXT" finds "notes.txt".
    const std::set<std::string> keys = {"private", ".secret", "notes.txt"};
    struct Case {
        std::string name;
        bool isFolder;
        std::optional<std::string_view> reason;
    };
    // Where several rules fit, the first one decides: ".secret" is both excluded and hidden and
    // must report the exclusion. The partial download rule ignores letter case, applies to folders
    // too and needs the dot, so "Movie.MKV.PART" matches and plain "part" does not. No reason
    // means that the item is not skipped by name.
    const std::vector<Case> cases = {
        {"Private", false, "excluded by option"},
        {".secret", true, "excluded by option"},  // excluded before hidden
        {"NOTES.TXT", false, "excluded by option"},
        {"Media", true, "reserved category folder"},
        {"_SECRETS", true, "reserved category folder"},
        {"media", false, std::nullopt},  // a file is not a reserved folder
        {"documents", true, std::nullopt},
        {".cache", true, "hidden"},
        {".doc", true, "hidden"},
        {"report.pdf.crdownload", false, "partial download"},
        {"Movie.MKV.PART", false, "partial download"},
        {"a.download", true, "partial download"},
        {"x.partial", false, "partial download"},
        {"y.opdownload", false, "partial download"},
        {"part", false, std::nullopt},
        {"report.pdf", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rootSkipReason(c.name, c.isFolder, keys), c.reason);
    }
}

TEST(InventoryScanTest, RootModeSkipsTopLevelItemsOnly) {
    TempDir dir;
    const std::string src = dir / "src";
    writeFile(src + "/report.pdf.crdownload", "x");
    writeFile(src + "/.cache/inner", "x");
    writeFile(src + "/Media/photo.jpg", "x");
    writeFile(src + "/Keep/.hidden", "x");
    writeFile(src + "/Keep/Private", "x");
    writeFile(src + "/Private", "x");
    // Whether an item is a folder comes from its own attributes: a link to a folder is not one.
    testing::makeSymlink("Keep", src + "/Doc");
    // This item fits two rules, by its name and by being a pipe. The note checked below shows that
    // the name rule is applied first.
    ASSERT_EQ(::mkfifo((src + "/movie.part").c_str(), 0600), 0);

    // The option is given in capitals and still matches "Private", so the scan folds the option
    // values as well as the names. A skipped folder keeps its own row but is not entered, which is
    // why "Media/photo.jpg" and ".cache/inner" are absent from the list.
    const auto rooted = scanOf(src, true, {"PRIVATE"});
    EXPECT_EQ(pathsOf(rooted), (std::vector<std::string>{".cache", "Doc", "Keep", "Keep/.hidden",
                                                         "Keep/Private", "Media", "Private",
                                                         "movie.part", "report.pdf.crdownload"}));
    EXPECT_EQ(entryAt(rooted, "Doc").kind, EntryKind::symlink);
    const auto note = [&](const std::string& path) { return entryAt(rooted, path).note; };
    EXPECT_EQ(note(".cache"), "skipped: hidden");
    EXPECT_EQ(note("Media"), "skipped: reserved category folder");
    EXPECT_EQ(note("Private"), "skipped: excluded by option");
    EXPECT_EQ(note("report.pdf.crdownload"), "skipped: partial download");
    EXPECT_EQ(note("Keep/Private"), "");
    EXPECT_EQ(note("movie.part"), "skipped: partial download");
    for (const char* path : {".cache", "Media", "Private", "movie.part", "report.pdf.crdownload"}) {
        EXPECT_EQ(entryAt(rooted, path).kind, EntryKind::skipped);
        EXPECT_EQ(entryAt(rooted, path).size, std::nullopt);
        // A skipped item has no size, but its row still records the modification time of the item
        // itself.
        EXPECT_EQ(entryAt(rooted, path).mtime, manifestMtime(*linkStatus(src + "/" + path)));
    }

    // In normal mode the same names are recorded normally and the exclude set is not used;
    // only partial downloads are skipped there too, with the same note, and only at the top.
    writeFile(src + "/Keep/inner.part", "x");
    const auto normal = scanOf(src, false, {"PRIVATE"});
    EXPECT_EQ(pathsOf(normal), (std::vector<std::string>{
                                   ".cache", ".cache/inner", "Doc", "Keep", "Keep/.hidden",
                                   "Keep/Private", "Keep/inner.part", "Media", "Media/photo.jpg",
                                   "Private", "movie.part", "report.pdf.crdownload"}));
    for (const auto& e : normal) {
        if (e.path == "Doc") continue;  // a link
        // "Keep/inner.part" is deliberately not in this condition: it has the suffix but lies
        // below the top level, so it must come out as a normal row.
        const bool partial = e.path == "movie.part" || e.path == "report.pdf.crdownload";
        EXPECT_EQ(e.isSkipped(), partial) << e.path;
        if (partial) {
            EXPECT_EQ(e.kind, EntryKind::skipped);
            EXPECT_EQ(e.note, "skipped: partial download");
        }
    }
}

TEST(InventoryScanTest, NamesThatAreNotUtf8AreLeftOutAndCounted) {
    TempDir dir;
    const std::string src = dir / "src";
    writeFile(src + "/bad\xFF", "x");
    // 0xC3 announces a two-byte character, but "(" cannot continue it, so the name is not UTF-8.
    // The file names beneath are fine, yet they cannot be reached by a valid path.
    writeFile(src + "/folder\xC3(/a", "x");  // a whole subtree: counted once
    writeFile(src + "/folder\xC3(/b", "x");
    // A three-byte character cut off after its second byte is invalid too. Its valid neighbour
    // "fine" gets no row either, because the top-level folder is reported as a whole.
    writeFile(src + "/good/worse\xE2\x82", "x");
    writeFile(src + "/good/fine", "x");
    const auto result = Inventory::scanCounted({.source = src});
    // "good" holds such a name, so it stays in place as a whole: one skipped entry.
    ASSERT_EQ(pathsOf(result.entries), (std::vector<std::string>{"good"}));
    EXPECT_EQ(result.entries[0].kind, EntryKind::skipped);
    EXPECT_EQ(result.entries[0].note, "skipped: holds names that are not UTF-8");
    EXPECT_FALSE(result.entries[0].mtime.empty());
    // One for the bad file at the top, one for the bad folder whatever it contains, and one for
    // the name inside "good". The skipped row for "good" does not replace the count.
    EXPECT_EQ(result.unrepresentableNames, 3);
}

TEST(InventoryScanTest, VeryDeepTreesAreWalkedWithoutRunningOutOfStackOrDescriptors) {
    TempDir dir;
    const std::string src = dir / "src";
    testing::makeDirs(src);
    // Built with descriptors: the whole path is far longer than the system accepts at once.
    constexpr int depth = 3000;
    // Each level adds "/d", so 3000 levels make a path of about 6000 bytes, beyond the 4096 that
    // Linux accepts in one call. Every step is therefore relative to the folder that is open at
    // the moment.
    int fd = ::open(src.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < depth; ++i) {
        // A file after the folder in text order: its parent must be usable again on the way back.
        const int file = ::openat(fd, "f", O_WRONLY | O_CREAT, 0600);
        ASSERT_EQ(::write(file, "x", 1), 1);
        ::close(file);
        ASSERT_EQ(::mkdirat(fd, "d", 0700), 0);
        // The child has to be opened before the parent is closed, because the parent's descriptor
        // is what the name "d" is resolved against. At most two folders are open at a time while
        // building.
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
    }
    ::close(fd);

    const auto entries = scanOf(src);
    ASSERT_EQ(entries.size(), 2U * depth);
    std::string prefix;
    for (int i = 0; i < depth; ++i) {
        // At each level the folder "d" comes first; the file "f" of that level comes after
        // everything beneath "d".
        const std::string folder = prefix + "d";
        EXPECT_EQ(entries[static_cast<std::size_t>(i)].path, folder);
        // Folders fill the list from the front and files from the back. At level 0 these are
        // entries 0 and 5999; at the deepest level, 2999, they are the neighbours 2999 and 3000.
        const auto& file = entries[entries.size() - 1 - static_cast<std::size_t>(i)];
        EXPECT_EQ(file.path, prefix + "f");
        EXPECT_EQ(file.kind, EntryKind::file);
        // The expected paths build on each other, so one wrong entry would otherwise be followed
        // by thousands of further failures.
        if (::testing::Test::HasFailure()) break;
        prefix = folder + "/";
    }
    // Removed here, while the temporary folder still exists, because a removal that named each
    // item by its full path would fail at this depth.
    ASSERT_EQ(std::system(("rm -rf '" + src + "'").c_str()), 0);
}

// Folders are listed ahead of the walk on other threads: the entries still come in walk order,
// and the listings made ahead stay within the descriptors the process may open.
TEST(ParallelWalkTest, WideAndDeepTreesKeepTheWalkOrderWithinFewDescriptors) {
    TempDir dir;
    const std::string src = dir / "src";
    std::vector<std::string> expected;
    // The expected list is filled while the tree is built, so the calls must come in walk order. A
    // folder is only noted here; it comes into being when the first file beneath it is written.
    auto add = [&](const std::string& path, bool folder) {
        expected.push_back(path);
        if (!folder) writeFile(src + "/" + path, path);
    };
    for (int i = 0; i < 40; ++i) {
        // Starting at 10 keeps every number at two digits, "w10" to "w49", so that text order and
        // counting order agree.
        const std::string wide = "w" + std::to_string(10 + i);
        add(wide, true);
        for (const char* name : {"1", "2", "3"}) add(wide + "/" + name, false);
    }
    // A comb: at every level a folder going on, a folder with a file, a file and a link.
    const std::function<void(const std::string&, int)> comb = [&](const std::string& at,
                                                                  int levels) {
        if (levels > 0) {
            add(at + "/a", true);
            comb(at + "/a", levels - 1);
        }
        add(at + "/b", true);
        add(at + "/b/1", false);
        add(at + "/c.txt", false);
        // The link is made directly, since the helper would write a regular file. Its target is
        // relative to the folder that holds the link.
        testing::makeSymlink("c.txt", src + "/" + at + "/d");
        expected.push_back(at + "/d");
    };
    add("z", true);
    // This nests 60 folders named "a" below "z". With four rows at each of the 61 levels, the comb
    // gives 304 rows besides "z" itself.
    comb("z", 60);

    const auto wide = scanOf(src, false, {}, 0, 3);
    EXPECT_EQ(pathsOf(wide), expected);
    EXPECT_EQ(entryAt(wide, "z/a/d").kind, EntryKind::symlink);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit few = saved;
    // Fewer descriptors than the comb has levels, so a walk that kept one open for every folder on
    // its path could not reach the bottom. Only the soft limit is lowered, which allows it to be
    // raised again afterwards.
    few.rlim_cur = 48;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    std::vector<ManifestEntry> narrow;
    // An exception must not leave the test here, or the low limit would stay in force for whatever
    // runs later in this process. It is recorded as a failure and the limit is restored below.
    try {
        narrow = scanOf(src, false, {}, 0, 3);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(ManifestFile::encode(narrow, RunMode::normal),
              ManifestFile::encode(wide, RunMode::normal));
    EXPECT_EQ(scanOf(src, false, {}, 0, 0), wide);  // the walk listing every folder itself
}

TEST(InventoryScanTest, ManifestIsIdenticalWhateverTheNumberOfWorkers) {
    TempDir dir;
    const std::string src = dir / "src";
    for (int f = 0; f < 12; ++f) {
        for (int i = 0; i < 60; ++i) {
            const std::string name = src + "/d" + std::to_string(f % 4) + "/s" + std::to_string(f) +
                                     "/file" + std::to_string(i) + (i % 5 == 0 ? ".json" : ".bin");
            // Sizes run from 0 to 7916 bytes, so the workers get jobs of unequal length and may
            // finish them out of order.
            std::string content(static_cast<std::size_t>((i * 131 + f * 17) % 40000), 'q');
            // Multiples of 10 are also multiples of 5, so the marker text lands only in .json
            // files: 6 of the 60 in each folder.
            if (i % 10 == 0) content += "\"type\": \"service_account\"";
            writeFile(name, content);
        }
    }
    // The reference uses one worker and no threads that list ahead, so the runs below differ from
    // it in both respects.
    const auto reference = ManifestFile::encode(scanOf(src, false, {}, 1, 0), RunMode::normal);
    // Makes sure that the content check really found something; without such rows the comparison
    // would say nothing about results that depend on file contents.
    EXPECT_NE(reference.find("credential-content"), std::string::npos);
    for (const unsigned workers : {2U, 7U, 32U})
        EXPECT_EQ(ManifestFile::encode(scanOf(src, false, {}, workers, 3), RunMode::normal),
                  reference)
            << workers << " workers";
}

TEST(InventoryScanTest, CancellationFailsTheScan) {
    TempDir dir;
    for (int i = 0; i < 50; ++i) writeFile(dir / ("src/f" + std::to_string(i)), "x");
    int polls = 0;
    std::int64_t lastDone = -1;
    // The first ten polls answer false and the eleventh answers true. Fifty files are enough for
    // the scan to get that far.
    RunControl control{.isCancelled = [&] { return ++polls > 10; },
                       .progress = [&](std::int64_t d, std::int64_t) { lastDone = d; }};
    EXPECT_EQ(caseOf([&] { Inventory::scan({.source = dir / "src", .control = control}); }),
              PallistoError::Case::cancelled);
    // Exactly eleven means that nothing polls again once the answer was true.
    EXPECT_EQ(polls, 11);
    // The poll comes before the report for the same item: ten passed polls give reports 0 to 9,
    // and the eleventh ends the scan before 10 is reported.
    EXPECT_EQ(lastDone, 9);  // entries recorded before the last item, digests pending or not
}

}  // namespace
}  // namespace pallisto
