/*
 * Runs Workflow::verify against real temporary folders and compares its findings, counters,
 * summary lines and CSV report with exact expectations. The fixture records a source folder in a
 * manifest, moves part of it and logs the moves; a test then changes files, manifest or log and
 * calls run(), which reads them back from the work folder. Tests of system errors swap entries in
 * the shared table returned by sys(), so they save it first and must put it back before the next
 * test. Standalone tests build their own folders where the fixture's layout does not fit, such as
 * special files, thousands of files or a very deep tree.
 */
#include "core/verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>

#include "change_while_read.h"
#include "core/error.h"
#include "core/sys.h"
#include "core/text.h"
#include "core/undo.h"
#include "run_fixture.h"

namespace pallisto {
namespace {

// Whether an open of `path` relative to `folder` reaches `blocked`, a whole path. The folder is
// looked up in the calling thread's own table: a hashing thread may have one of its own.
bool reaches(const std::string& blocked, int folder, const char* path) {
    // openat ignores the folder descriptor when the path is absolute, so in both of these cases
    // the path is compared as it stands.
    if (folder == AT_FDCWD || path[0] == '/') return blocked == path;
    char at[PATH_MAX];
    const std::string link = "/proc/thread-self/fd/" + std::to_string(folder);
    // readlink returns a length and adds no terminating null, so the string is built from n. A
    // failed lookup gives -1, which counts as not reaching the blocked path.
    const ssize_t n = ::readlink(link.c_str(), at, sizeof at);
    return n > 0 && blocked == std::string(at, static_cast<std::size_t>(n)) + "/" + path;
}

using testing::TempDir;
using testing::writeFile;
using Kind = VerifyProblem::Kind;

// A source folder recorded in a manifest, then partly moved to a destination root:
//   a.txt -> dest/doc/a.txt, tree/ -> dest/other/tree; keep.pdf stays in the source.
class VerifyTest : public ::testing::Test {
  protected:
    // The manifest must be written before the moves, because it has to describe the source while
    // it is whole. It then holds six entries: a.txt, keep.pdf, tree, tree/sub, tree/sub/y.bin and
    // tree/x.txt. Tests rely on a.txt being at index 0 and keep.pdf at index 1.
    void SetUp() override {
        writeFile(src("a.txt"), "alpha");
        writeFile(src("keep.pdf"), "stays");
        writeFile(src("tree/x.txt"), "x content");
        writeFile(src("tree/sub/y.bin"), "yy");
        manifest = testing::scanTree(source);
        testing::writeManifest(work, manifest);
        moves.push_back(testing::moveItem(src("a.txt"), dst("doc/a.txt")));
        moves.push_back(testing::moveItem(src("tree"), dst("other/tree")));
        testing::writeLog(log(), moves);
    }

    std::string src(std::string_view p) const { return joinPath(source, p); }
    std::string dst(std::string_view p) const { return joinPath(dest, p); }
    std::string log() const { return joinPath(work, Workflow::logName); }

    // Leaves manifestURL and logURL unset, so verify uses the manifest and the log that SetUp put
    // in the work folder. Tests that need another log or manifest build the request themselves.
    VerifyResult run(RunControl control = RunControl::none()) {
        return Workflow::verify(VerifyRequest{.outDir = work, .control = std::move(control)});
    }

    // Must stay the first member: the three paths below are initialized from it, in order of
    // declaration, and it is destroyed after them.
    TempDir tmp;
    std::string source = tmp / "src";
    std::string dest = tmp / "dest";
    std::string work = tmp / "work";
    std::vector<ManifestEntry> manifest;
    std::vector<MoveLogEntry> moves;
};

TEST_F(VerifyTest, CleanRunReconcilesWithNoProblems) {
    const VerifyResult r = run();
    EXPECT_EQ(r.problems, std::vector<VerifyProblem>{});
    EXPECT_EQ(r.manifestEntries, 6);
    EXPECT_EQ(r.loggedMoves, 2);
    EXPECT_EQ(r.atDestination, 5);  // a.txt, tree, tree/sub, tree/sub/y.bin, tree/x.txt
    EXPECT_EQ(r.inSource, 1);
    // The three are a.txt, tree/sub/y.bin and tree/x.txt. Folders have no content to hash, and
    // keep.pdf is not hashed because it was never moved.
    EXPECT_EQ(r.hashedFiles, 3);
    EXPECT_TRUE(r.reconciles());
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(r.reportURL, joinPath(work, Workflow::reportName));
    const std::vector<std::string> expected = {
        "Verify: 6 manifest entries, 2 logged moves",
        "  at destination: 5 (3 files hashed)",
        "  still in source: 1",
        "  missing: 0",
        "  mismatches: 0",
        "  extra in source (not in manifest): 0",
        "  counts reconcile: yes (6 entries vs 5 + 1 found)",
        "  result: ok",
        "  report: " + r.reportURL,
    };
    EXPECT_EQ(r.summaryLines(), expected);
    // A run without findings still writes its report, which then holds just the header row.
    EXPECT_EQ(testing::readFile(r.reportURL), "kind,path,detail\n");
}

TEST_F(VerifyTest, ChangedFilesAtTheirDestination) {
    writeFile(dst("doc/a.txt"), "ALPHA");              // same size, other content
    writeFile(dst("other/tree/sub/y.bin"), "longer");  // other size and content
    const VerifyResult r = run();
    ASSERT_EQ(r.problems.size(), 2u);
    EXPECT_EQ(r.problems[0].kind, Kind::mismatch);
    EXPECT_EQ(r.problems[0].path, dst("doc/a.txt"));
    EXPECT_EQ(r.problems[0].detail,
              "sha256 " + fileDigest(dst("doc/a.txt")) + " expected " + manifest[0].sha256);
    // Both texts are five bytes long, so the size check passes and the digest alone reveals the
    // change.
    EXPECT_EQ(r.problems[0].issues, std::vector{VerifyIssue::hashDiffers});
    EXPECT_EQ(r.problems[1].path, dst("other/tree/sub/y.bin"));
    // rfind with position 0 can match only at the start, so this is a prefix test. The sizes are
    // those of "longer" (6) and the original "yy" (2).
    EXPECT_EQ(r.problems[1].detail.rfind("size 6 expected 2; sha256 ", 0), 0u)
        << r.problems[1].detail;
    EXPECT_EQ(r.problems[1].issues,
              (std::vector{VerifyIssue::sizeDiffers, VerifyIssue::hashDiffers}));
    EXPECT_TRUE(r.failed());
    // Reconciling is about presence, not content: a changed file still counts as found at its
    // destination, so 5 + 1 equals the 6 entries although the run has failed.
    EXPECT_TRUE(r.reconciles());
    EXPECT_EQ(r.summaryLines()[7], "  result: FAILED");
    EXPECT_EQ(testing::readFile(r.reportURL),
              "kind,path,detail\nmismatch," + dst("doc/a.txt") + "," + r.problems[0].detail +
                  "\nmismatch," + dst("other/tree/sub/y.bin") + "," + r.problems[1].detail + "\n");
}

TEST_F(VerifyTest, LogDigestIsExpectedForTopLevelFiles) {
    // The file and the manifest still agree here; the log alone carries another digest. Verify
    // takes the log's digest as the expected one, so one problem holds two issues: the log
    // disagrees with the manifest, and the file disagrees with the log.
    moves[0].sha256 = std::string(64, 'e');
    std::filesystem::remove(log());
    testing::writeLog(log(), moves);
    const VerifyResult r = run();
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_EQ(r.problems[0].detail, "log sha256 differs from manifest; sha256 " +
                                        manifest[0].sha256 + " expected " + std::string(64, 'e'));
    EXPECT_EQ(r.problems[0].issues,
              (std::vector{VerifyIssue::logHashDiffers, VerifyIssue::hashDiffers}));
}

TEST_F(VerifyTest, SizeUnknownToTheManifestIsAMismatch) {
    // An unknown size is shown as "?" and is not taken as a match. The file is hashed all the
    // same, and since its digest agrees, no hashDiffers issue joins the size issue.
    manifest[0].size.reset();
    testing::writeManifest(work, manifest);
    const VerifyResult r = run();
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_EQ(r.problems[0].path, dst("doc/a.txt"));
    EXPECT_EQ(r.problems[0].detail, "size 5 expected ?");
    EXPECT_EQ(r.problems[0].issues, std::vector{VerifyIssue::sizeDiffers});
    EXPECT_EQ(r.hashedFiles, 3);
}

TEST_F(VerifyTest, KindChangesReportOnlyTheKind) {
    std::filesystem::remove(dst("doc/a.txt"));
    testing::makeDirs(dst("doc/a.txt"));  // a file that is now a folder
    std::filesystem::remove_all(dst("other/tree/sub"));
    ASSERT_EQ(::mkfifo(dst("other/tree/sub").c_str(), 0600), 0);  // a folder now a fifo
    const VerifyResult r = run();
    ASSERT_EQ(r.problems.size(), 3u);
    EXPECT_EQ(r.problems[0].path, dst("doc/a.txt"));
    EXPECT_EQ(r.problems[0].detail, "kind is directory, manifest says file");
    EXPECT_EQ(r.problems[0].issues, std::vector{VerifyIssue::kindDiffers});
    EXPECT_EQ(r.problems[1].detail, "kind is fifo, manifest says dir");
    // tree/sub/y.bin cannot be below a fifo.
    EXPECT_EQ(r.problems[2].kind, Kind::missing);
    EXPECT_EQ(r.problems[2].path, dst("other/tree/sub/y.bin"));
    EXPECT_EQ(r.problems[2].detail, "not at destination");
    EXPECT_EQ(r.problems[2].issues, std::vector{VerifyIssue::notAtDestination});
    EXPECT_EQ(r.hashedFiles, 1);  // only tree/x.txt
    EXPECT_EQ(r.atDestination, 4);
    EXPECT_FALSE(r.reconciles());
}

// Items below a moved folder are looked up as their whole paths would be: a folder replaced by
// a symbolic link is a kind change, and what lies beyond the link is still found there.
TEST_F(VerifyTest, ItemsBeyondALinkThatReplacedAFolderAreFound) {
    // The folder is moved aside with its content intact, so y.bin can still be read through the
    // link and matches its digest. That leaves the link itself as the one problem, with three
    // files hashed as in an undisturbed run.
    std::filesystem::rename(dst("other/tree/sub"), tmp / "elsewhere");
    testing::makeSymlink(tmp / "elsewhere", dst("other/tree/sub"));
    const VerifyResult r = run();
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_EQ(r.problems[0].path, dst("other/tree/sub"));
    EXPECT_EQ(r.problems[0].detail, "kind is symbolic link, manifest says dir");
    EXPECT_EQ(r.hashedFiles, 3);
    EXPECT_TRUE(r.reconciles());
}

TEST(VerifyKindNames, NamesOfEveryFileType) {
    TempDir tmp;
    const std::string source = tmp / "src", dest = tmp / "dest/other", work = tmp / "work";
    struct Case {
        std::string name;
        EntryKind recorded;
        std::function<void(const std::string&)> make;  // what is found instead
        std::string detail;
    };
    // Each case records one kind in the manifest and puts something else at the destination. An
    // empty detail means that no problem is expected: an entry recorded as EntryKind::other
    // accepts the directory found in its place.
    const std::vector<Case> cases = {
        {"f1", EntryKind::dir, [](const std::string& p) { writeFile(p, "x"); },
         "kind is regular file, manifest says dir"},
        {"f2", EntryKind::file, [](const std::string& p) { testing::makeSymlink("/", p); },
         "kind is symbolic link, manifest says file"},
        {"f3", EntryKind::symlink, [](const std::string& p) { testing::makeDirs(p); },
         "kind is directory, manifest says symlink"},
        {"f4", EntryKind::file, [](const std::string& p) { ::mkfifo(p.c_str(), 0600); },
         "kind is fifo, manifest says file"},
        {"f5", EntryKind::dir, [](const std::string& p) { ::mknod(p.c_str(), S_IFSOCK | 0600, 0); },
         "kind is socket, manifest says dir"},
        {"f6", EntryKind::file,
         [](const std::string& p) { ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)); },
         "kind is character special file, manifest says file"},
        {"f7", EntryKind::file,
         [](const std::string& p) { ::mknod(p.c_str(), S_IFBLK | 0600, makedev(7, 0)); },
         "kind is block special file, manifest says file"},
        {"f8", EntryKind::other, [](const std::string& p) { testing::makeDirs(p); }, ""},
    };
    testing::makeDirs(source);
    std::vector<ManifestEntry> manifest;
    std::vector<MoveLogEntry> moves;
    for (const auto& c : cases) {
        manifest.push_back(ManifestEntry{c.name, c.recorded, 1, "", "", "", ""});
        // The items are made directly at the destination, with no real move. The order of the
        // cases matters, since mkfifo and mknod do not create parent folders: the first case has
        // already made the destination folder through writeFile.
        c.make(joinPath(dest, c.name));
        moves.push_back(
            MoveLogEntry{"t", joinPath(source, c.name), joinPath(dest, c.name), "", std::nullopt});
    }
    testing::writeManifest(work, manifest);
    testing::writeLog(joinPath(work, Workflow::logName), moves);
    const VerifyResult r = Workflow::verify(VerifyRequest{.outDir = work});
    // Index into r.problems that moves in step with the cases and advances only for one that
    // expects a problem. The comparison with the size after the loop catches surplus findings.
    std::size_t problem = 0;
    for (const auto& c : cases) {
        if (!linkStatus(joinPath(dest, c.name))) continue;  // mknod refused here
        if (c.detail.empty()) continue;
        ASSERT_LT(problem, r.problems.size());
        EXPECT_EQ(r.problems[problem].path, joinPath(dest, c.name));
        EXPECT_EQ(r.problems[problem].detail, c.detail);
        ++problem;
    }
    EXPECT_EQ(problem, r.problems.size());
    EXPECT_EQ(r.hashedFiles, 0);
}

TEST_F(VerifyTest, ItemsGoneEverywhereAndLoggedMovesUnknownToTheManifest) {
    std::filesystem::remove(src("keep.pdf"));
    std::filesystem::remove_all(dst("other/tree"));  // the logged destination is gone too
    writeFile(dst("doc/ghost.txt"), "g");
    moves.push_back(MoveLogEntry{"t", src("ghost.txt"), dst("doc/ghost.txt"), "", std::nullopt});
    std::filesystem::remove(log());
    testing::writeLog(log(), moves);

    const VerifyResult r = run();
    std::vector<std::pair<Kind, std::string>> found;
    for (const auto& p : r.problems) found.emplace_back(p.kind, p.path);
    // Logged moves that the manifest lacks come first, then the findings in manifest order. An
    // item that is gone everywhere is named by its path in the manifest, since there is no place
    // where it was found, while the unknown move is named by its whole source path.
    const std::vector<std::pair<Kind, std::string>> expected = {
        {Kind::mismatch, src("ghost.txt")},
        {Kind::missing, "keep.pdf"},
        {Kind::missing, "tree"},
        {Kind::missing, "tree/sub"},
        {Kind::missing, "tree/sub/y.bin"},
        {Kind::missing, "tree/x.txt"},
    };
    EXPECT_EQ(found, expected);
    EXPECT_EQ(r.problems[0].detail, "logged move is not in the manifest");
    EXPECT_EQ(r.problems[0].issues, std::vector{VerifyIssue::notInManifest});
    EXPECT_EQ(r.problems[1].detail, "neither at destination nor in source");
    EXPECT_EQ(r.problems[1].issues, std::vector{VerifyIssue::goneEverywhere});
    EXPECT_EQ(r.loggedMoves, 3);
    // Just a.txt counts. ghost.txt does exist at its logged destination, but the counters cover
    // manifest entries and it is not one of them.
    EXPECT_EQ(r.atDestination, 1);
    EXPECT_EQ(r.inSource, 0);
}

TEST_F(VerifyTest, ExtrasInTheSource) {
    writeFile(src("new.txt"), "n");
    writeFile(src(".DS_Store"), "");
    testing::makeDirs(src("newdir/deeper"));
    writeFile(src("newdir/deeper/.DS_Store"), "");
    writeFile(src("newdir/.DS_Store/inner"), "");  // only the name itself is left out
    writeFile(src("a, \"b\".txt"), "");            // quoted in the report
    // The byte 0xFF cannot occur in valid UTF-8. Verify shows it as the four characters \xFF,
    // which keeps the report valid UTF-8 as checked below.
    writeFile(src(std::string("bad\xff") + "name"), "");
    const VerifyResult r = run();
    std::vector<std::string> paths;
    for (const auto& p : r.problems) {
        EXPECT_EQ(p.kind, Kind::extra);
        EXPECT_EQ(p.detail, "in source, not in manifest");
        EXPECT_EQ(p.issues, std::vector{VerifyIssue::extraInSource});
        paths.push_back(p.path);
    }
    // The .DS_Store files are absent, and so is the folder of that name, though the file inside it
    // is listed. The order is by byte, which puts new.txt before newdir because "." sorts before
    // "d".
    const std::vector<std::string> expected = {
        src("a, \"b\".txt"), src("bad\\xFFname"),           src("new.txt"),
        src("newdir"),       src("newdir/.DS_Store/inner"), src("newdir/deeper")};
    EXPECT_EQ(paths, expected);
    // Extras are reported but do not fail a run: six of them still give the result ok.
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(r.summaryLines()[5], "  extra in source (not in manifest): 6");
    EXPECT_EQ(r.summaryLines()[7], "  result: ok");
    const std::string report = testing::readFile(r.reportURL);
    EXPECT_TRUE(isValidUtf8(report));
    // A field that holds a comma or a quote is wrapped in quotes, and quotes inside it are
    // doubled. The detail is wrapped too, because its text contains a comma.
    EXPECT_NE(
        report.find("extra,\"" + src("a, \"\"b\"\".txt") + "\",\"in source, not in manifest\"\n"),
        std::string::npos);
}

TEST_F(VerifyTest, ContentOfItemsTheManifestDidNotEnterIsNeverExtra) {
    // keep.pdf was recorded as unreadable: whatever is now below it is not an extra, and a
    // link recorded as a link is not followed.
    std::filesystem::remove(src("keep.pdf"));
    writeFile(src("keep.pdf/inside.txt"), "");
    testing::makeDirs(tmp / "target");
    writeFile(tmp / "target/t.txt", "");
    testing::makeSymlink(tmp / "target", src("link"));
    // Index 1 is keep.pdf in the scanned manifest. Its entry is replaced rather than added to, so
    // the path does not occur twice.
    manifest[1] = ManifestEntry{
        "keep.pdf", EntryKind::unreadable, std::nullopt, "", "", "skipped: unreadable", ""};
    manifest.push_back(
        ManifestEntry{"link", EntryKind::symlink, std::nullopt, "", "", "skipped: symlink", ""});
    // The same below the top level: a folder the inventory could not enter.
    writeFile(src("kept/locked/inside.txt"), "");
    manifest.push_back(ManifestEntry{"kept", EntryKind::dir, std::nullopt, "", "", "", ""});
    manifest.push_back(ManifestEntry{"kept/locked", EntryKind::unreadable, std::nullopt, "", "",
                                     "skipped: unreadable", ""});
    testing::writeManifest(work, manifest);
    const VerifyResult r = run();
    EXPECT_EQ(r.problems, std::vector<VerifyProblem>{});
    // The four are keep.pdf, link, kept and kept/locked. The files below them add nothing to this
    // count and nothing to the problems.
    EXPECT_EQ(r.inSource, 4);
}

TEST_F(VerifyTest, ListingThatCannotEnterAFolderOrLosesItsWay) {
    writeFile(src("new/inner.txt"), "");
    writeFile(src("new.txt"), "");
    const SysCalls saved = sys();
    // A folder that cannot be opened is reported, but not its content.
    sys().openat = [](int folder, const char* path, int flags, mode_t mode) {
        if (std::strcmp(path, "new") == 0) {
            errno = EACCES;
            return -1;
        }
        return realSysCalls().openat(folder, path, flags, mode);
    };
    VerifyResult r = run();
    std::vector<std::string> paths;
    for (const auto& p : r.problems) paths.push_back(p.path);
    EXPECT_EQ(paths, (std::vector{src("new"), src("new.txt")}));

    // When the walk cannot climb back out of a folder, no extras are reported at all.
    sys().openat = [](int folder, const char* path, int flags, mode_t mode) {
        if (std::strcmp(path, "..") == 0) {
            errno = EIO;
            return -1;
        }
        return realSysCalls().openat(folder, path, flags, mode);
    };
    r = run();
    sys() = saved;
    // Even new.txt, which lies at the top and was reported by the run before, is dropped. A
    // listing that may be incomplete is discarded whole rather than reported in part.
    EXPECT_EQ(r.extras(), 0);
    EXPECT_TRUE(r.problems.empty());
}

TEST_F(VerifyTest, RootModeCategoryFoldersAreNeverExtras) {
    // The same run in place: items went into category folders inside the source.
    TempDir other;
    const std::string s = other / "src", w = other / "work";
    writeFile(joinPath(s, "a.txt"), "alpha");
    writeFile(joinPath(s, "Doc/old.txt"), "");  // a reserved name in any letter case
    writeFile(joinPath(s, "documents/x"), "");
    // The digests are taken here, while a.txt is still at its original place; the move further
    // down would leave nothing to read at this path.
    const auto entries = std::vector<ManifestEntry>{
        ManifestEntry{"a.txt", EntryKind::file, 5, "", fileDigest(joinPath(s, "a.txt")), "", ""},
        ManifestEntry{"documents", EntryKind::dir, std::nullopt, "", "", "", ""},
        ManifestEntry{"documents/x", EntryKind::file, 0, "", fileDigest(joinPath(s, "documents/x")),
                      "", ""}};
    testing::writeManifest(w, entries, RunMode::root);
    const auto move = testing::moveItem(joinPath(s, "a.txt"), joinPath(s, "doc/a.txt"));
    writeFile(joinPath(s, "_SECRETS/k"), "");
    writeFile(joinPath(s, "fresh.txt"), "");
    testing::writeLog(joinPath(w, Workflow::logName), {move});
    const VerifyResult r = Workflow::verify(VerifyRequest{.outDir = w});
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_EQ(r.problems[0].path, joinPath(s, "fresh.txt"));
    EXPECT_EQ(r.atDestination, 1);
    EXPECT_EQ(r.inSource, 2);

    // The same folders are extras when the manifest was not made in root mode.
    testing::writeManifest(w, entries, RunMode::normal);
    // The seven are Doc, Doc/old.txt, doc, doc/a.txt, _SECRETS, _SECRETS/k and fresh.txt. The
    // moved file is among them because in this mode its category folder is ordinary source content
    // that the manifest does not list.
    EXPECT_EQ(Workflow::verify(VerifyRequest{.outDir = w}).extras(), 7);
}

TEST_F(VerifyTest, AfterACompleteUndoWithTheArchivedLogEverythingIsInTheSource) {
    const UndoResult undo =
        Workflow::executeUndo(Workflow::prepareUndo(PrepareUndoRequest{.outDir = work}));
    ASSERT_TRUE(undo.renamedLog);
    // The undo has renamed the log, so the request must name it; the default name in the work
    // folder would not find it. The moves in it no longer hold on disk, and verify accepts their
    // items back in the source without hashing them.
    const VerifyResult r =
        Workflow::verify(VerifyRequest{.logURL = *undo.renamedLog, .outDir = work});
    EXPECT_EQ(r.problems, std::vector<VerifyProblem>{});
    EXPECT_EQ(r.inSource, 6);
    EXPECT_EQ(r.atDestination, 0);
    EXPECT_EQ(r.hashedFiles, 0);
    EXPECT_TRUE(r.reconciles());
}

TEST_F(VerifyTest, UnreadableFileAtItsDestination) {
    // The hooks below capture nothing, so they can reach this string only because it is static. It
    // outlives the test, which is why it is assigned in a separate statement on each run.
    static std::string blocked;
    blocked = dst("other/tree/x.txt");
    const SysCalls saved = sys();
    // Both open and openat are replaced, so the file is refused whether it is opened by its whole
    // path or relative to a folder descriptor.
    sys().open = [](const char* path, int flags, mode_t mode) {
        if (blocked == path) {
            errno = EACCES;
            return -1;
        }
        return realSysCalls().open(path, flags, mode);
    };
    sys().openat = [](int folder, const char* path, int flags, mode_t mode) {
        if (reaches(blocked, folder, path)) {
            errno = EACCES;
            return -1;
        }
        return realSysCalls().openat(folder, path, flags, mode);
    };
    const VerifyResult r = run();
    sys() = saved;
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_EQ(r.problems[0].path, blocked);
    EXPECT_EQ(r.problems[0].detail, "cannot read file");
    EXPECT_EQ(r.problems[0].issues, std::vector{VerifyIssue::unreadable});
    // The file that could not be read is included: the counter covers files due for hashing, not
    // just those that gave a digest.
    EXPECT_EQ(r.hashedFiles, 3);
}

// A file that changes while verify hashes it is a changed item, never compared by a digest
// of content it did not hold whole.
TEST_F(VerifyTest, FileChangedWhileHashedIsAChangedItem) {
    testing::ChangeWhileRead hook(dst("other/tree/x.txt"), testing::Change::rewrite);
    const VerifyResult r = run();
    // Without this check the test could not tell a change during the read from one that never took
    // place.
    ASSERT_TRUE(hook.fired());
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_EQ(r.problems[0].kind, Kind::mismatch);
    EXPECT_EQ(r.problems[0].path, dst("other/tree/x.txt"));
    EXPECT_EQ(r.problems[0].detail, "changed while it was read");
    EXPECT_EQ(r.problems[0].issues, std::vector{VerifyIssue::changedWhileRead});
}

// Out of descriptors is no fact about the files: verify ends with the system's error, writing
// no report, whether a digest or the walk for extras meets it.
TEST_F(VerifyTest, RunningOutOfDescriptorsIsNeverAMismatch) {
    static std::string blocked;
    const SysCalls saved = sys();
    sys().openat = [](int folder, const char* path, int flags, mode_t mode) {
        // The two forms serve the two rounds of the loop. The whole path of x.txt is matched
        // through reaches() when the file is hashed, and the bare name "tree" equals the relative
        // path that the walk for extras passes.
        if (blocked == path || reaches(blocked, folder, path)) {
            // Unlike EACCES, which becomes a finding about one file, EMFILE says something about
            // the process and must end the run.
            errno = EMFILE;
            return -1;
        }
        return realSysCalls().openat(folder, path, flags, mode);
    };
    for (const std::string& path : {dst("other/tree/x.txt"), std::string("tree")}) {
        SCOPED_TRACE(path);
        blocked = path;
        writeFile(src("tree/extra.txt"), "");  // the walk enters the source's tree folder
        // Stays 0 if run() returns normally, so a swallowed error fails the comparison with
        // EMFILE.
        int error = 0;
        try {
            run();
        } catch (const SystemError& e) {
            error = e.code().value();
        }
        EXPECT_EQ(error, EMFILE);
        EXPECT_FALSE(itemExists(joinPath(work, Workflow::reportName)));
    }
    sys() = saved;
}

TEST_F(VerifyTest, ProgressAndCancellationBeforeEachEntryOnTheCallingThread) {
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    const auto caller = std::this_thread::get_id();
    bool otherThread = false;
    RunControl control{[&] {
                           otherThread = otherThread || std::this_thread::get_id() != caller;
                           return false;
                       },
                       [&](std::int64_t done, std::int64_t total) {
                           otherThread = otherThread || std::this_thread::get_id() != caller;
                           calls.emplace_back(done, total);
                       }};
    run(control);
    EXPECT_FALSE(otherThread);
    // The callback comes before an entry is handled and gives the number already done, so it
    // starts at 0 and a final {6, 6} is not sent.
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {{0, 6}, {1, 6}, {2, 6},
                                                                         {3, 6}, {4, 6}, {5, 6}};
    EXPECT_EQ(calls, expected);

    // The completed run above left a report. It has to go, or its presence would hide whether the
    // cancelled run wrote one.
    std::remove(joinPath(work, Workflow::reportName).c_str());
    int polls = 0;
    // The first three polls let the run go on and the fourth cancels it, partway through the six
    // entries. The null progress callback shows that progress is optional.
    RunControl stop{[&] { return ++polls > 3; }, nullptr};
    try {
        run(stop);
        FAIL() << "not cancelled";
    } catch (const PallistoError& e) {
        EXPECT_EQ(e, PallistoError::cancelled());
    }
    EXPECT_FALSE(itemExists(joinPath(work, Workflow::reportName)));
    // The lock was released.
    EXPECT_TRUE(WorkFolderLock::acquire(work).has_value());
}

TEST_F(VerifyTest, FailuresOfTheSetup) {
    // Turns a failed verify into its message, so that each case below is one comparison. The text
    // "no failure" matches none of the expected messages, so an unexpected success shows up as
    // well.
    auto failure = [&](VerifyRequest request) -> std::string {
        try {
            Workflow::verify(request);
            return "no failure";
        } catch (const PallistoError& e) {
            return e.errorDescription();
        }
    };
    {
        // The lock is held only within this block. It must be released before the cases below, or
        // they would all stop at the same message.
        auto lock = WorkFolderLock::acquire(work);
        EXPECT_EQ(failure({.outDir = work}), "A run is already open in this work folder");
    }
    EXPECT_EQ(failure({.manifestURL = tmp / "none.csv", .outDir = work}),
              PallistoError::manifestMissing(tmp / "none.csv").errorDescription());
    writeFile(tmp / "bad.csv", "path\n");
    EXPECT_EQ(failure({.manifestURL = tmp / "bad.csv", .outDir = work}),
              "Invalid manifest: unexpected header");
    EXPECT_EQ(failure({.logURL = tmp / "none.log", .outDir = work}),
              "No move log at " + tmp / "none.log" + ".");
    testing::writeLog(tmp / "empty.log", {});
    EXPECT_EQ(failure({.logURL = tmp / "empty.log", .outDir = work}),
              "Invalid move log: no entries; nothing to verify");
    auto mixed = moves;
    // The first move still comes from the fixture's source folder and this one from tmp/other, so
    // the log names no single source folder that verify could check against.
    mixed[1].source = tmp / "other/tree";
    testing::writeLog(tmp / "mixed.log", mixed);
    EXPECT_EQ(failure({.logURL = tmp / "mixed.log", .outDir = work}),
              "Invalid move log: log entries come from different source folders");
    // The work folder is placed inside the source. It holds a manifest but no log, so the request
    // names the fixture's log to get as far as the check on the folder.
    testing::writeManifest(src("w"), manifest);
    EXPECT_EQ(failure({.logURL = log(), .outDir = src("w")}),
              "Output directory must not be inside the source folder.");
    // Every failure released the lock.
    EXPECT_TRUE(WorkFolderLock::acquire(work).has_value());
}

TEST(VerifyOrder, FindingsKeepManifestOrderBeyondTheHashingWindow) {
    // More files than the hashing pool keeps in flight, with changed and missing files mixed.
    TempDir tmp;
    const std::string source = tmp / "src", dest = tmp / "dest", work = tmp / "work";
    constexpr int count = 5000;
    char name[32];
    for (int i = 0; i < count; ++i) {
        // The zero padding makes name order equal to number order, so the expected findings can be
        // collected by counting i upwards. Without it f10 would sort before f2.
        std::snprintf(name, sizeof name, "many/f%05d", i);
        writeFile(joinPath(source, name), std::to_string(i));
    }
    const auto manifest = testing::scanTree(source);
    testing::writeManifest(work, manifest);
    testing::writeLog(joinPath(work, Workflow::logName),
                      {testing::moveItem(joinPath(source, "many"), joinPath(dest, "other/many"))});
    std::vector<std::pair<Kind, std::string>> expected;
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "other/many/f%05d", i);
        const std::string path = joinPath(dest, name);
        // Removal is tested first, so a number that fits both rules counts as missing: 58 leaves 3
        // when divided by 11 and 2 when divided by 7, and its file is removed. Number 2 fits just
        // the second rule and is changed.
        if (i % 11 == 3) {
            std::filesystem::remove(path);
            expected.emplace_back(Kind::missing, path);
        } else if (i % 7 == 2) {
            writeFile(path, "changed " + std::to_string(i));
            expected.emplace_back(Kind::mismatch, path);
        }
    }
    const VerifyResult r = Workflow::verify(VerifyRequest{.outDir = work});
    std::vector<std::pair<Kind, std::string>> found;
    for (const auto& p : r.problems) found.emplace_back(p.kind, p.path);
    EXPECT_EQ(found, expected);
    // The extra one is the folder "many" itself, which has its own manifest entry. A changed file
    // counts as at its destination, so the two numbers together cover the whole manifest.
    EXPECT_EQ(r.atDestination + static_cast<std::int64_t>(r.missing()), count + 1);
}

TEST(VerifyListing, ExtrasInATreeTwoThousandLevelsDeep) {
    TempDir tmp;
    const std::string source = tmp / "src", work = tmp / "work";
    writeFile(joinPath(source, "a"), "a");
    // The manifest is written before the chain exists, so each of its folders is an extra.
    testing::writeManifest(work, testing::scanTree(source));
    // Build the chain with descriptors: its full path is near the system's path limit.
    constexpr int depth = 2000;
    int fd = ::open(source.c_str(), O_RDONLY | O_DIRECTORY);
    // One level is made and entered at a time, and the parent is closed once its child is open.
    // This keeps the number of open descriptors constant and the paths passed to the system one
    // name long.
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0700), 0);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    ::close(fd);
    // An empty log is refused, so one move is needed. Its source is not in the manifest, which
    // adds exactly one problem, placed ahead of the extras; that is why the first folder is looked
    // up at index 1 below.
    const auto move =
        MoveLogEntry{"t", joinPath(source, "gone"), tmp / "dest/other/gone", "", std::nullopt};
    testing::writeLog(joinPath(work, Workflow::logName), {move});
    const VerifyResult r = Workflow::verify(VerifyRequest{.outDir = work});
    ASSERT_EQ(r.extras(), depth);
    ASSERT_EQ(r.problems.size(), depth + 1u);  // and the logged move the manifest lacks
    std::string deepest = source;
    for (int i = 0; i < depth; ++i) deepest += "/d";
    EXPECT_EQ(r.problems[1].path, joinPath(source, "d"));
    // Parents are listed before their children, so the last problem is the deepest folder, with
    // its whole path put together correctly over 2000 levels.
    EXPECT_EQ(r.problems.back().path, deepest);
}

}  // namespace
}  // namespace pallisto
