/*
 * Checks the rules that decide whether a plan can be applied, using real folders, links and
 * mounts. The Validation fixture writes a source tree, scans it into a manifest and builds plan
 * rows from that; a test then changes a row or the disk and compares the complete list of
 * problems, including its order. Changes made after the last rescan() count as changes since the
 * manifest. The evaluate() helper puts each plan through both forms of evaluatePlan and demands
 * equal results. Other tests cover the message texts, loading a manifest, and the problems() call
 * with its log, progress and cancellation.
 */
#include "core/plan_validator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "apply_fixture.h"
#include "core/error.h"
#include "core/manifest_file.h"
#include "core/paths.h"
#include "core/text.h"
#include "expect_error.h"
#include "fault_injection.h"
#include "test_support.h"

namespace pallisto {
namespace {

using Case = PlanProblemCode::Case;

}  // namespace

// Readable failures.
static void PrintTo(const PlanProblem& p, std::ostream* out) {
    *out << "{" << (p.source ? *p.source : "(none)") << " | " << p.label << " | " << p.message()
         << "}";
}

namespace {
using testing::TempDir;
using testing::writeFile;

// Expected problem of a single row, labelled with the last part of its source path: "/s/a.txt"
// gets the label "a.txt".
PlanProblem rowProblem(const std::string& source, PlanProblemCode code) {
    return {source, std::move(code), std::string(lastComponent(source))};
}
PlanProblem rowProblem(const std::string& source, Case c) {
    return rowProblem(source, PlanProblemCode::plain(c));
}
// Expected problem from the checks on where a row goes, such as duplicates, nesting, placement and
// volume. These carry an empty label, which sets them apart from row problems in a comparison.
PlanProblem planProblem(const std::string& source, PlanProblemCode code) {
    return {source, std::move(code), ""};
}

using testing::setMtime;

// Keeps volume problems out of the tests that are about something else.
DeviceId sameDevice(const std::string&) {
    return 7;
}

TEST(PlanProblemCode, EnglishTexts) {
    const std::vector<std::pair<PlanProblemCode, std::string>> cases = {
        {PlanProblemCode::multipleSourceFolders(3),
         "plan rows come from 3 different source folders"},
        {PlanProblemCode::manifestSkipped("symlink"), "manifest marks it skipped (symlink)"},
        {PlanProblemCode::withPath(Case::destinationExists, "/d/x"), "destination exists: /d/x"},
        {PlanProblemCode::duplicateDestination("/s/a", "/s/b -> /d/x"),
         "duplicate destination: /s/a and /s/b -> /d/x"},
        {PlanProblemCode::withPath(Case::nestedDestination, "/d/x/y"),
         "destination nested inside another destination: /d/x/y"},
        {PlanProblemCode::withPath(Case::notInReservedFolder, "/s/x"),
         "destination must be directly inside a reserved category folder of the source: /s/x"},
        {PlanProblemCode::withPath(Case::reservedNotRealFolder, "/s/doc"),
         "reserved category name is not a real folder (symlink or file): /s/doc"},
        {PlanProblemCode::withPath(Case::insideSource, "/s/x"),
         "destination is inside the source folder: /s/x"},
        {PlanProblemCode::withPath(Case::parentNotFolder, "/d/f"),
         "destination parent is not a folder: /d/f"},
        {PlanProblemCode::withPath(Case::differentVolume, "/d/x"), "different volume: /d/x"},
        {PlanProblemCode::withPath(Case::volumeUnknown, "/d/x"),
         "cannot determine the volume for /d/x"},
        {PlanProblemCode::foreignOwner("/s/doc", "mallory"),
         "folder belongs to another user (mallory), who could read or delete what is moved "
         "into it: /s/doc"},
        {PlanProblemCode::plain(Case::skippedRowHasDestination), "skipped row has a destination"},
        {PlanProblemCode::plain(Case::pathsNotAbsolute),
         "source and destination must be absolute paths"},
        {PlanProblemCode::plain(Case::notInManifest), "not in the manifest"},
        {PlanProblemCode::plain(Case::logDestinationDiffers),
         "log says it went to a different destination than the plan"},
        {PlanProblemCode::plain(Case::sourceGoneDestinationDiffers),
         "source is gone and the destination does not match the manifest"},
        {PlanProblemCode::plain(Case::sourceMissing), "source missing"},
        {PlanProblemCode::plain(Case::typeChanged), "type changed since the manifest"},
        {PlanProblemCode::plain(Case::sizeChanged), "size changed since the manifest"},
        {PlanProblemCode::plain(Case::modifiedChanged), "modified time changed since the manifest"},
        {PlanProblemCode::plain(Case::hashDiffers), "sha256 differs from the manifest"},
        {PlanProblemCode::withPath(Case::notInSourceFolder, "/s/../t/a"),
         "source is not directly inside the plan's source folder: /s/../t/a"},
        {PlanProblemCode::withPath(Case::bindMountedDestination, "/d/x"),
         "destination is reached through another mount of the source's file system, where "
         "nothing can be moved: /d/x"},
        {PlanProblemCode::stickySourceOwner("mallory"),
         "in this shared folder only its owner (mallory) can move it"},
        {PlanProblemCode::plain(Case::sourceIsMountPoint),
         "another file system is mounted on it, which cannot be moved"},
        {PlanProblemCode::plain(Case::sourceNamedTwice),
         "the plan names this source more than once"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(code.english(), text);
    // Entry 2 is destinationExists. A problem's message is the text of its code alone, with
    // neither the source nor the label added.
    EXPECT_EQ((PlanProblem{"/s/a", cases[2].first, "a"}).message(), cases[2].second);

    const std::hash<PlanProblemCode> hash;
    const auto a = PlanProblemCode::withPath(Case::differentVolume, "/d/x");
    EXPECT_EQ(a, PlanProblemCode::withPath(Case::differentVolume, "/d/x"));
    // Equal codes must have equal hashes. The reverse is not checked, since different codes may
    // collide.
    EXPECT_EQ(hash(a), hash(PlanProblemCode::withPath(Case::differentVolume, "/d/x")));
    EXPECT_NE(a, PlanProblemCode::withPath(Case::differentVolume, "/d/y"));
    EXPECT_NE(a, PlanProblemCode::withPath(Case::volumeUnknown, "/d/x"));
}

TEST(PlanValidatorLoad, KeepsTopLevelEntriesAndTheMode) {
    TempDir dir;
    const std::string path = dir / "manifest.csv";
    // Four entries shrink to two: "a/b" lies below the top level and is dropped, and of the two
    // entries named "c" the later one wins.
    const std::vector<ManifestEntry> entries = {
        {"a", EntryKind::dir, std::nullopt, "", "", "", ""},
        {"a/b", EntryKind::file, 3, "", "x", "", ""},
        {"c", EntryKind::file, 1, "", "first", "", ""},
        {"c", EntryKind::file, 2, "", "second", "", ""},
    };
    for (RunMode mode : {RunMode::normal, RunMode::root}) {
        writeFile(path, ManifestFile::encode(entries, mode));
        const auto validator = PlanValidator::load(path);
        EXPECT_EQ(validator.rootMode, mode == RunMode::root);
        ASSERT_EQ(validator.manifest.size(), 2u);
        EXPECT_EQ(validator.manifest.at("c").sha256, "second");
        EXPECT_EQ(validator.manifest.count("a/b"), 0u);
    }
    // A mode that is not known is read as a normal manifest and is not an error.
    writeFile(path, "#pallisto mode=other\n" + ManifestFile::encode(entries, RunMode::normal));
    EXPECT_FALSE(PlanValidator::load(path).rootMode);

    // Returns cancelled when loading succeeds. None of the checks below expects that error, so a
    // load that wrongly succeeds fails the comparison.
    auto errorOf = [&] {
        try {
            PlanValidator::load(path);
        } catch (const PallistoError& e) {
            return e;
        }
        return PallistoError::cancelled();
    };
    writeFile(path, "path,kind\n");
    EXPECT_EQ(errorOf(), PallistoError::manifestInvalid("unexpected header"));
    // These bytes are not UTF-8. The result is the same error as for a deleted file, and it names
    // the path.
    writeFile(path, "\xff\xfe");
    EXPECT_EQ(errorOf(), PallistoError::manifestMissing(path));
    std::filesystem::remove(path);
    EXPECT_EQ(errorOf(), PallistoError::manifestMissing(path));
}

// A source folder with two files and a folder, a destination root and the manifest.
class Validation : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFile(src + "/a.txt", "hello");
        writeFile(src + "/b.pdf", "%PDF");
        writeFile(src + "/folder/inner/x", "x");
        testing::makeDirs(dst);
        // Done after all files are written, because adding something to a folder changes that
        // folder's own time. The same time is set on each call, which lets a test alter a file and
        // then restore its time.
        for (const char* p : {"/a.txt", "/b.pdf", "/folder"}) setMtime(src + p);
        rescan();
    }

    // Makes the current state of the disk the one the manifest describes. Call it after a change
    // that should count as known, and leave it out for one that validation should notice.
    void rescan() { manifest = testing::scanTree(src); }

    // Reads the manifest as it is at the moment of the call, so a newly added item needs rescan()
    // before a row is built for it.
    PlanEntry row(const std::string& name, const std::string& destination) const {
        return testing::planRow(manifest, src, name, destination);
    }

    // Every case is evaluated twice, as the review screen's entries and as apply's compact rows,
    // which must agree; the second evaluation is given the volumes the first one looked up.
    PlanEvaluation evaluate(const std::vector<PlanEntry>& rows, const LoggedMoves& logged = {},
                            bool resuming = false, RunMode mode = RunMode::normal,
                            const DeviceOf& deviceOf = sameDevice) const {
        // Sends the manifest through its text form and back, so the rows are judged against what a
        // stored manifest would give.
        const auto validator =
            PlanValidator::fromManifestText(ManifestFile::encode(manifest, mode));
        // Remembers each lookup of the first evaluation by path; nullopt stands for a lookup that
        // threw.
        std::map<std::string, std::optional<DeviceId>> devices;
        const DeviceOf recording = [&](const std::string& path) -> DeviceId {
            try {
                const DeviceId device = deviceOf(path);
                devices[path] = device;
                return device;
            } catch (...) {
                // The failure is noted and then thrown on unchanged, so the first evaluation sees
                // the error the test supplied.
                devices[path] = std::nullopt;
                throw;
            }
        };
        PlanEvaluation result =
            evaluatePlan(rows, validator.manifest, validator.rootMode, logged, resuming, recording);
        // Answers from the recorded lookups without calling deviceOf again, so the counters in the
        // tests see one evaluation only. A path not asked for the first time fails the test. A
        // recorded failure is thrown again as a plain runtime_error, so both results agree only if
        // the kind of error does not matter.
        const DeviceOf replaying = [&](const std::string& path) -> DeviceId {
            const auto found = devices.find(path);
            if (found == devices.end()) ADD_FAILURE() << "volume not looked up before: " << path;
            if (found == devices.end() || !found->second) throw std::runtime_error("no volume");
            return *found->second;
        };
        // A second validator is needed because its manifest is moved into the call below.
        auto again = PlanValidator::fromManifestText(ManifestFile::encode(manifest, mode));
        const CompactPlanEvaluation compact =
            evaluatePlan(PlanRows::of(rows), std::move(again.manifest), again.rootMode, logged,
                         resuming, replaying);
        EXPECT_EQ(compact.problems, result.problems);
        // The compact rows are expanded into plan entries again, since the two forms cannot be
        // compared directly.
        EXPECT_EQ(compact.rows.entries(), result.rows);
        EXPECT_EQ(compact.recovered, result.recovered);
        EXPECT_EQ(compact.alreadyDone, result.alreadyDone);
        EXPECT_EQ(compact.skippedRows, result.skippedRows);
        return result;
    }

    // Declared before src and dst, which are built from its path. Both folders lie in the same
    // temporary directory.
    TempDir dir;
    std::string src = dir / "src";
    std::string dst = dir / "dst";
    std::vector<ManifestEntry> manifest;
};

TEST_F(Validation, CleanPlanHasNoProblems) {
    const std::vector<PlanEntry> rows = {row("a.txt", dst + "/doc/a.txt"),
                                         row("b.pdf", dst + "/doc/b.pdf"),
                                         row("folder", dst + "/other/folder")};
    // Uses the real volume lookup instead of the fixed one. The folders doc and other do not exist
    // yet, so this also covers destinations that are still to be created.
    const auto result = evaluate(rows, {}, false, RunMode::normal, VolumeCheck::device);
    EXPECT_EQ(result.problems, std::vector<PlanProblem>{});
    EXPECT_EQ(result.rows, rows);
    EXPECT_TRUE(result.recovered.empty());
    EXPECT_EQ(result.alreadyDone, 0);
}

TEST_F(Validation, SourceAndRowChecks) {
    const std::string a = src + "/a.txt";
    // Describes one change and the problems it must cause. A case may name several, and their
    // order is part of the check.
    struct RowCase {
        const char* name;
        std::function<void(PlanEntry&)> change;  // to the row and the disk
        std::vector<Case> expected;              // row problems, in order
    };
    const std::vector<RowCase> cases = {
        {"relative destination",
         [](PlanEntry& r) { r.destination = "doc/a.txt"; },
         {Case::pathsNotAbsolute}},
        {"size changed",
         [&](PlanEntry&) {
             // Grows the file from 5 to 6 bytes and then puts its time back, leaving the size as
             // the only difference. The next case skips the second step and gets both problems.
             writeFile(a, "hello!");
             setMtime(a);
         },
         {Case::sizeChanged}},
        {"size and time changed",
         [&](PlanEntry&) { writeFile(a, "hello!"); },
         {Case::sizeChanged, Case::modifiedChanged}},
        {"modified time changed", [&](PlanEntry&) { setMtime(a, 1000); }, {Case::modifiedChanged}},
        {"content changed", [&](PlanEntry&) { writeFile(a, "HELLO"); }, {Case::modifiedChanged}},
        {"type changed",
         [&](PlanEntry&) {
             // A folder now stands where the manifest has a file. Only the type is reported, with
             // no further problems about size or time.
             std::filesystem::remove(a);
             testing::makeDirs(a);
         },
         {Case::typeChanged}},
        {"source missing", [&](PlanEntry&) { std::filesystem::remove(a); }, {Case::sourceMissing}},
        {"plan digest differs",
         [](PlanEntry& r) { r.sha256 = std::string(64, '0'); },
         {Case::hashDiffers}},
        {"not in the manifest", [](PlanEntry& r) { r.source += ".bak"; }, {Case::notInManifest}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the file and scans again, because the case before has changed or removed it.
        writeFile(a, "hello");
        setMtime(a);
        rescan();
        PlanEntry r = row("a.txt", dst + "/doc/a.txt");
        c.change(r);
        std::vector<PlanProblem> expected;
        // Built after the change has run, as one case alters the source path that the problem has
        // to name.
        for (Case e : c.expected) expected.push_back(rowProblem(r.source, e));
        const auto result = evaluate({r, row("b.pdf", dst + "/doc/b.pdf")});
        EXPECT_EQ(result.problems, expected);
        // A row with a problem is left out of the rows to move, while the untouched b.pdf row
        // stays in.
        EXPECT_EQ(result.rows.size(), expected.empty() ? 2u : 1u);
        // One case leaves a folder in this place, which would stop the next round from writing the
        // file.
        std::filesystem::remove_all(a);
    }
}

// A hand-edited row that reaches another folder's file through "." or "..", with the name, size
// and time of a manifest row, is refused, also when it is the plan's only row (so that its
// folder is the plan's source folder).
TEST_F(Validation, SourcesOnlyDirectlyInsideTheSourceFolder) {
    const std::string elsewhere = dir / "elsewhere";
    writeFile(src + "/a.txt", "hello");
    setMtime(src + "/a.txt");
    rescan();
    writeFile(elsewhere + "/a.txt", "hello");
    // Gives the outside file the same name, size and time as the manifest's a.txt, so none of
    // those could reveal that it is a different file.
    setMtime(elsewhere + "/a.txt");
    // Some of these spellings, such as the one with "/./", lead to the right file and are still
    // refused: the path as written must be the source folder followed by one plain name.
    for (const std::string& source : {src + "/../elsewhere/a.txt", src + "/./a.txt",
                                      src + "//a.txt", src + "/a.txt/.", src + "/a.txt/.."}) {
        SCOPED_TRACE(source);
        PlanEntry r = row("a.txt", dst + "/doc/a.txt");
        r.source = source;
        const auto result = evaluate({r});
        EXPECT_EQ(result.problems,
                  std::vector<PlanProblem>{rowProblem(
                      source, PlanProblemCode::withPath(Case::notInSourceFolder, source))});
        EXPECT_TRUE(result.rows.empty());
    }
    // The same row with its ordinary path passes, so the spelling alone caused the refusals.
    EXPECT_TRUE(evaluate({row("a.txt", dst + "/doc/a.txt")}).problems.empty());
}

TEST_F(Validation, SourceGoneAndDestinationThere) {
    const PlanEntry r = row("a.txt", dst + "/doc/a.txt");
    testing::makeDirs(dst + "/doc");
    // A rename keeps size, time and content, so the moved file still matches the manifest. This is
    // the state a run leaves when it stops after the move and before its log entry.
    std::filesystem::rename(r.source, r.destination);
    // Not resuming: both facts are problems.
    EXPECT_EQ(evaluate({r}).problems,
              (std::vector<PlanProblem>{
                  rowProblem(r.source, Case::sourceMissing),
                  rowProblem(r.source,
                             PlanProblemCode::withPath(Case::destinationExists, r.destination))}));
    // Resuming without a log: a matching destination is recovered.
    auto result = evaluate({r}, {}, true);
    EXPECT_TRUE(result.problems.empty());
    // The row counts as recovered, neither as a problem nor as something still to move.
    EXPECT_EQ(result.recovered, std::vector<PlanEntry>{r});
    EXPECT_TRUE(result.rows.empty());
    // Logged: already done, and nothing is read but attributes.
    {
        // Counts the read calls of both evaluations. None may happen, so a logged move is accepted
        // without hashing the file at its destination.
        testing::SysCallCounter reads(testing::SysCall::read);
        result =
            evaluate({r}, loggedMoves({{"t", r.source, r.destination, r.sha256, r.size}}), true);
        EXPECT_EQ(reads.calls(), 0);
    }
    EXPECT_TRUE(result.problems.empty());
    EXPECT_EQ(result.alreadyDone, 1);
    EXPECT_TRUE(result.recovered.empty() && result.rows.empty());
    // Logged elsewhere.
    result = evaluate({r}, loggedMoves({{"t", r.source, dst + "/x", "", 1}}), true);
    // The file does lie at the planned destination and matches, but the log names another one, and
    // that contradiction is the only problem reported.
    EXPECT_EQ(result.problems,
              std::vector<PlanProblem>{rowProblem(r.source, Case::logDestinationDiffers)});
    // Same size and time, other content: not the manifest's item any more.
    struct stat before {};
    ::lstat(r.destination.c_str(), &before);
    // "HELLO" has the same five bytes in length as "hello". With the old times put back below,
    // only the digest can tell the two apart, so recovery without a log has to read the content.
    writeFile(r.destination, "HELLO");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, r.destination.c_str(), times, 0);
    result = evaluate({r}, {}, true);
    EXPECT_EQ(result.problems,
              std::vector<PlanProblem>{rowProblem(r.source, Case::sourceGoneDestinationDiffers)});
    EXPECT_TRUE(result.recovered.empty());
}

TEST_F(Validation, RecoveredFolderNeedsOnlyItsTime) {
    const PlanEntry r = row("folder", dst + "/other/folder");
    testing::makeDirs(dst + "/other");
    std::filesystem::rename(r.source, r.destination);
    // A folder has no digest to compare. Its own time survives the rename and is enough to
    // recognise it at the destination.
    const auto result = evaluate({r}, {}, true);
    EXPECT_TRUE(result.problems.empty());
    EXPECT_EQ(result.recovered, std::vector<PlanEntry>{r});
}

TEST_F(Validation, ManifestSkippedEntries) {
    testing::makeSymlink(src + "/a.txt", src + "/link");
    // The scan records the link as skipped with the reason "symlink". A row that plans to move it
    // anyway is refused with that reason.
    rescan();
    const std::string link = src + "/link";
    const auto result = evaluate({row("link", dst + "/other/link")});
    EXPECT_EQ(result.problems, std::vector<PlanProblem>{
                                   rowProblem(link, PlanProblemCode::manifestSkipped("symlink"))});
}

TEST_F(Validation, AllSkippedRowsCheckNothingElse) {
    PlanEntry a = row("a.txt", "");
    a.rule = PlanRule::skipped;
    // A skipped row must have no destination. This one has, and it is the only problem the plan
    // should give.
    PlanEntry b = row("b.pdf", dst + "/doc/b.pdf");
    b.rule = PlanRule::skipped;
    PlanEntry c = row("folder", "");
    c.rule = PlanRule::skipped;
    c.source = dir / "elsewhere/folder";  // would be a second source folder if it were active
    int lookups = 0;
    const auto result =
        evaluate({a, b, c}, {}, false, RunMode::normal, [&](const std::string&) -> DeviceId {
            ++lookups;
            return 1;
        });
    // The label here is the full source path, not its last part as in other row problems.
    EXPECT_EQ(result.problems,
              (std::vector<PlanProblem>{
                  {b.source, PlanProblemCode::plain(Case::skippedRowHasDestination), b.source}}));
    EXPECT_EQ(result.skippedRows, 3);
    EXPECT_TRUE(result.rows.empty());
    // With no active rows there is nothing to compare, so not even the source's volume is looked
    // up.
    EXPECT_EQ(lookups, 0);
}

TEST_F(Validation, DuplicateDestinationsIgnoreCaseAndNormalization) {
    const std::string composed = "/caf\xc3\xa9.txt";     // é as one code point
    const std::string decomposed = "/cafe\xcc\x81.txt";  // e and a combining accent
    // The pairs differ in letter case, in the way é is encoded, and in both together. None of the
    // files exists at the destination, so the comparison works on the path text alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/doc/Report.txt", "/doc/report.TXT"},
        {"/doc" + composed, "/doc" + decomposed},
        {"/DOC" + decomposed, "/doc" + composed},
    };
    for (const auto& [first, second] : cases) {
        SCOPED_TRACE(second);
        const PlanEntry r1 = row("a.txt", dst + first);
        const PlanEntry r2 = row("b.pdf", dst + second);
        const auto result = evaluate({r1, r2});
        // The later row is blamed and the earlier one named in the message, which also shows the
        // later destination as it was written.
        EXPECT_EQ(result.problems,
                  std::vector<PlanProblem>{
                      planProblem(r2.source, PlanProblemCode::duplicateDestination(
                                                 r1.source, r2.source + " -> " + r2.destination))});
    }
}

// A second row for a source already planned would move nothing but fail part-way.
TEST_F(Validation, OneSourceNamedTwice) {
    // The two destinations differ, so the check for duplicate destinations has nothing to report
    // and only the repeated source remains. The first row stays free of problems.
    const PlanEntry first = row("a.txt", dst + "/doc/a.txt");
    const PlanEntry again = row("a.txt", dst + "/other/a.txt");
    const auto result = evaluate({first, again});
    EXPECT_EQ(result.problems,
              std::vector<PlanProblem>{rowProblem(again.source, Case::sourceNamedTwice)});
}

// Mounts that make a move fail although every row checks out: a top-level item another file
// system is mounted on, and a destination reached through a bind mount of the source's file
// system (the same device, another mount). Made with tmpfs and bind mounts where root allows.
TEST_F(Validation, MountsThatStopAMoveAreProblemsBeforeAnythingMoves) {
    testing::makeDirs(src + "/mounted");
    // Mounting needs privileges that a normal test run lacks; the test is then skipped and not
    // failed.
    if (::mount("tmpfs", (src + "/mounted").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    // Removes the mounts when the test ends, also after a failed assertion, and before the fixture
    // deletes its directory. It works backwards through the list, and MNT_DETACH lets go of a
    // mount even if it is busy.
    struct Unmount {
        std::vector<std::string> points;
        ~Unmount() {
            for (auto it = points.rbegin(); it != points.rend(); ++it)
                ::umount2(it->c_str(), MNT_DETACH);
        }
    } unmount{{src + "/mounted"}};
    // The time is set after mounting because the path now leads to the root of the tmpfs, and that
    // is the folder the scan below will record.
    setMtime(src + "/mounted");
    testing::makeDirs(dir / "bound");
    ASSERT_EQ(::mount(dst.c_str(), (dir / "bound").c_str(), nullptr, MS_BIND, nullptr), 0);
    // Added only once the bind mount is in place, so the cleanup does not try to remove one that
    // failed.
    unmount.points.push_back(dir / "bound");
    rescan();

    const PlanEntry mounted = row("mounted", dst + "/other/mounted");
    const PlanEntry bound = row("a.txt", dir / "bound/doc/a.txt");
    // Goes to the same folder as the bound row but by its ordinary path, and is accepted. The
    // mount used to reach the folder decides, not the folder.
    const PlanEntry plain = row("b.pdf", dst + "/doc/b.pdf");
    // The default lookup reports one volume for everything, so these problems cannot come from the
    // volume check.
    const auto result = evaluate({mounted, bound, plain});
    EXPECT_EQ(result.problems,
              (std::vector<PlanProblem>{
                  rowProblem(mounted.source, Case::sourceIsMountPoint),
                  rowProblem(bound.source, PlanProblemCode::withPath(Case::bindMountedDestination,
                                                                     bound.destination))}));
}

TEST_F(Validation, NestedDestinationsNameTheLongestAncestor) {
    writeFile(src + "/c", "c");
    rescan();
    // Three destinations lie inside one another once case and encoding are ignored: Box holds the
    // item Å, and that holds b.pdf. The outermost gets no problem, the other two get one each.
    const PlanEntry outer = row("folder", dst + "/Other/Box");
    const PlanEntry middle = row("a.txt", dst + "/other/box/A\xcc\x8a");  // A with a ring
    const PlanEntry inner = row("b.pdf", dst + "/other/box/\xc3\x85/b.pdf");
    // An empty destination is a path problem of its own row and must not count as a parent of the
    // others.
    PlanEntry empty = row("c", "");
    const auto result = evaluate({outer, middle, inner, empty});
    // Problems about nesting show the row's own destination in the form used for comparing, in
    // lower case and composed, and not as the plan spells it. The A with a separate ring, bytes 41
    // CC 8A, thus becomes C3 A5.
    const std::string middleKey =
        lowerDefault(dst) + "/other/box/\xc3\xa5";  // composed, lower case
    // The problem of the last row comes first, because row checks are listed ahead of the checks
    // on destinations.
    EXPECT_EQ(result.problems,
              (std::vector<PlanProblem>{
                  rowProblem(empty.source, Case::pathsNotAbsolute),
                  planProblem(middle.source,
                              PlanProblemCode::withPath(Case::nestedDestination, middleKey)),
                  planProblem(inner.source, PlanProblemCode::withPath(Case::nestedDestination,
                                                                      middleKey + "/b.pdf")),
              }));
}

TEST_F(Validation, RelativeSourceIsOnlyAPathProblem) {
    PlanEntry r = row("a.txt", dst + "/doc/a.txt");
    r.source = "a.txt";
    const auto result = evaluate({r, row("b.pdf", dst + "/doc/b.pdf")});
    // The bare name has no folder, which counts as a second source folder next to src, so the plan
    // as a whole gets a problem without a source. The row itself gets the path problem and no
    // others.
    EXPECT_EQ(result.problems, (std::vector<PlanProblem>{
                                   {std::nullopt, PlanProblemCode::multipleSourceFolders(2), ""},
                                   rowProblem("a.txt", Case::pathsNotAbsolute)}));
}

TEST_F(Validation, PlacementInNormalMode) {
    writeFile(dst + "/file", "in the way");
    // The ".." is resolved before the check, so the path is found to lie inside the source, yet
    // the problem shows it as the plan spells it.
    const PlanEntry inside = row("a.txt", src + "/sub/../doc/a.txt");
    // The folder deeper does not exist, and the nearest thing that does is a regular file. The
    // problem names that file, not the missing folder.
    const PlanEntry underFile = row("b.pdf", dst + "/file/deeper/b.pdf");
    const PlanEntry elsewhere = row("folder", dir / "far/other/folder");
    const std::string far = dir / "far";
    int lookups = 0;
    DeviceOf deviceOf = [&](const std::string& path) -> DeviceId {
        ++lookups;
        // Treats a path as being on volume 2 if it begins with far, so no second file system is
        // needed.
        return path.rfind(far, 0) == 0 ? 2 : 1;
    };
    auto result = evaluate({inside, underFile, elsewhere}, {}, false, RunMode::normal, deviceOf);
    EXPECT_EQ(result.problems,
              (std::vector<PlanProblem>{
                  planProblem(inside.source,
                              PlanProblemCode::withPath(Case::insideSource, inside.destination)),
                  planProblem(underFile.source,
                              PlanProblemCode::withPath(Case::parentNotFolder, dst + "/file")),
                  planProblem(elsewhere.source, PlanProblemCode::withPath(Case::differentVolume,
                                                                          elsewhere.destination)),
              }));

    // The volume of each destination folder is looked up once.
    std::vector<PlanEntry> rows;
    for (const char* name : {"a.txt", "b.pdf", "folder"})
        rows.push_back(row(name, dst + "/doc/" + name));
    rows[2].destination = dst + "/other/folder";
    // Starts the count again, as the evaluation above has already used this counter.
    lookups = 0;
    EXPECT_TRUE(evaluate(rows, {}, false, RunMode::normal, deviceOf).problems.empty());
    EXPECT_EQ(lookups, 3);  // the source root, dst/doc, dst/other

    // An unknown source volume makes every placed row unknown.
    result = evaluate(rows, {}, false, RunMode::normal, [&](const std::string& path) -> DeviceId {
        // Only the source's lookup fails. The destinations answer, but without the source's volume
        // there is nothing to compare them with.
        if (path == src) throw std::system_error(EIO, std::generic_category());
        return 1;
    });
    // Has to stop the test when the count is wrong, because the loop below reads the problems by
    // index.
    ASSERT_EQ(result.problems.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(result.problems[i],
                  planProblem(rows[i].source,
                              PlanProblemCode::withPath(Case::volumeUnknown, rows[i].destination)));
}

TEST_F(Validation, PlacementInRootMode) {
    testing::makeSymlink(dst, src + "/Media");
    rescan();
    // The scan also lists the link as a top-level item. It stands here for a category folder and
    // not for something to move, so it is taken out of the manifest.
    manifest.erase(std::remove_if(manifest.begin(), manifest.end(),
                                  [](const ManifestEntry& e) { return e.path == "Media"; }),
                   manifest.end());
    // Accepted although no such folder exists and the name is in capitals: reserved names are
    // matched without regard to letter case.
    const PlanEntry good = row("a.txt", src + "/DOC/a.txt");  // reserved, not there yet
    const PlanEntry notReserved = row("b.pdf", src + "/documents/b.pdf");
    // The folder other is reserved, but the item would land one level below it instead of directly
    // inside.
    const PlanEntry tooDeep = row("folder", src + "/other/x/folder");
    const PlanEntry linked = row("b.pdf", src + "/Media/b.pdf");
    const auto result = evaluate({good, notReserved, tooDeep}, {}, false, RunMode::root);
    EXPECT_EQ(
        result.problems,
        (std::vector<PlanProblem>{
            planProblem(notReserved.source, PlanProblemCode::withPath(Case::notInReservedFolder,
                                                                      notReserved.destination)),
            planProblem(tooDeep.source,
                        PlanProblemCode::withPath(Case::notInReservedFolder, tooDeep.destination)),
        }));
    // Evaluated apart from the rows above, since b.pdf is already the source of one of them and
    // would be reported as named twice. The problem names the category folder and not the item's
    // destination.
    EXPECT_EQ(evaluate({linked}, {}, false, RunMode::root).problems,
              std::vector<PlanProblem>{planProblem(
                  linked.source,
                  PlanProblemCode::withPath(Case::reservedNotRealFolder, src + "/Media"))});
}

// Placement and volume follow the destination as it resolves (an existing link, a "." name),
// and a row stopped by a placement problem has no volume looked up.
TEST_F(Validation, PlacementUsesTheResolvedDestination) {
    const std::string far = dir / "far";
    writeFile(far + "/a.txt", "elsewhere");
    testing::makeDirs(dst + "/doc");
    // The link lies in dst and its target in far, so the path as written and the place it resolves
    // to are on different volumes.
    testing::makeSymlink(far + "/a.txt", dst + "/doc/link.txt");
    struct PlacementCase {
        const char* name;
        RunMode mode;
        PlanEntry row;
        std::vector<PlanProblem> expected;
        std::vector<std::string> lookups;  // volumes asked for, in order
    };
    const PlanEntry throughLink = row("a.txt", dst + "/doc/link.txt");
    // The final "." is dropped, which makes sub the name of the moved item and new the folder
    // whose volume is asked for.
    const PlanEntry dotName = row("a.txt", dst + "/new/sub/.");
    const PlanEntry inside = row("a.txt", src + "/doc/a.txt");
    const PlanEntry notReserved = row("b.pdf", src + "/documents/b.pdf");
    // The source's volume is looked up first in each case. A destination that already exists does
    // not stop the volume check, so the link case gets two problems, while the last two cases stop
    // at placement after that one lookup.
    const std::vector<PlacementCase> cases = {
        {"existing link",
         RunMode::normal,
         throughLink,
         {rowProblem(throughLink.source,
                     PlanProblemCode::withPath(Case::destinationExists, throughLink.destination)),
          planProblem(throughLink.source,
                      PlanProblemCode::withPath(Case::differentVolume, throughLink.destination))},
         {src, far}},
        {"dot name", RunMode::normal, dotName, {}, {src, dst + "/new"}},
        {"inside the source",
         RunMode::normal,
         inside,
         {planProblem(inside.source,
                      PlanProblemCode::withPath(Case::insideSource, inside.destination))},
         {src}},
        {"not in a reserved folder",
         RunMode::root,
         notReserved,
         {planProblem(notReserved.source, PlanProblemCode::withPath(Case::notInReservedFolder,
                                                                    notReserved.destination))},
         {src}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lookups;
        const auto result =
            evaluate({c.row}, {}, false, c.mode, [&](const std::string& path) -> DeviceId {
                lookups.push_back(path);
                return path.rfind(far, 0) == 0 ? 2 : 1;
            });
        EXPECT_EQ(result.problems, c.expected);
        EXPECT_EQ(lookups, c.lookups);
    }
}

TEST_F(Validation, ProblemsForTheReviewScreen) {
    const auto validator =
        PlanValidator::fromManifestText(ManifestFile::encode(manifest, RunMode::normal));
    const PlanEntry r = row("a.txt", dst + "/doc/a.txt");
    testing::makeDirs(dst + "/doc");
    // Moves the file by hand. Without resuming this gives two problems, a missing source and an
    // existing destination.
    std::filesystem::rename(r.source, r.destination);
    // Only the path is set here. The file does not exist until the test writes it, and its
    // existence is what switches to resuming.
    const std::string log = dir / "moves.log";
    // No log: not resuming.
    EXPECT_EQ(validator.problems({r}, log, sameDevice).size(), 2u);
    EXPECT_EQ(validator.problems({r}, std::nullopt, sameDevice).size(), 2u);
    // A log that cannot be read still means resuming, with nothing logged.
    writeFile(log, "garbage");
    // The unreadable log contributes no moves, so the row is recovered by comparing the file at
    // the destination with the manifest.
    EXPECT_EQ(validator.problems({r}, log, sameDevice), std::vector<PlanProblem>{});
}

TEST_F(Validation, ProblemsReportProgressAndPassOnCancellation) {
    const auto validator =
        PlanValidator::fromManifestText(ManifestFile::encode(manifest, RunMode::normal));
    const std::vector<PlanEntry> rows = {row("a.txt", dst + "/doc/a.txt"),
                                         row("b.pdf", dst + "/doc/b.pdf")};
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    int polls = 0;
    // The first function is polled for cancellation and says yes from the second poll on; the
    // other one collects the progress reports.
    const RunControl control{
        [&] { return ++polls > 1; },
        [&](std::int64_t done, std::int64_t total) { reports.emplace_back(done, total); }};
    // A cancelled check is an error, never an empty list a screen would read as valid.
    EXPECT_EQ(
        testing::errorOf([&] { validator.problems(rows, std::nullopt, sameDevice, control); }),
        PallistoError::cancelled());
    // The start was reported before the check stopped, and no row was counted as done.
    EXPECT_EQ(reports, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 2}}));
    // Lets the first 11 polls answer no, which has to be enough for two rows. If the check is made
    // to poll more often, this number must go down.
    polls = -10;
    reports.clear();
    EXPECT_TRUE(validator.problems(rows, std::nullopt, sameDevice, control).empty());
    // One report at the start and one after each row, so the last always shows the full count.
    EXPECT_EQ(reports,
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 2}, {1, 2}, {2, 2}}));
}

}  // namespace
}  // namespace pallisto
