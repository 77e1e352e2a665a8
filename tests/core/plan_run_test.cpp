/*
 * Runs Workflow::plan and Workflow::checkPlanRequest on real files in a temporary directory and
 * compares the returned rows, the plan on disk and the errors thrown. A test builds a Scene,
 * changes the disk or the PlanRequest, and then plans. A finished plan leaves plan.csv behind, so
 * a second plan in the same Scene needs replace set. The table of failures also fixes precedence:
 * some rows break two rules at once, and the row "plan exists" marks where the request check alone
 * stops finding errors. The last test calls checkReservedFolders directly.
 */
#include "core/plan_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "apply_fixture.h"
#include "core/error.h"
#include "core/manifest_file.h"
#include "core/paths.h"
#include "core/plan_file.h"
#include "core/plan_reasons.h"
#include "core/reserved_folders.h"
#include "core/timestamp.h"
#include "core/work_folder.h"
#include "fault_injection.h"
#include "test_support.h"

namespace pallisto {
namespace {

using E = PallistoError;
using testing::FaultInjection;
using testing::SysCall;

// Has the length of a SHA-256 in hex but is not the digest of the files below. Planning still
// succeeds and hands it on, so digests come from the manifest and the files are not hashed again.
const std::string digest(64, 'a');

// A source with a file and a folder, an empty destination, and a work folder holding a
// manifest of the source.
struct Scene {
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order of their declaration.
    testing::TempDir tmp;
    std::string src = tmp / "src";
    std::string dest = tmp / "dest";
    std::string work = tmp / "work";
    std::string planPath = work + "/plan.csv";

    // The mode goes into the manifest and has to fit the request used later. The default suits
    // normal(), while a successful root() plan needs RunMode::root, or planning stops with a mode
    // mismatch.
    explicit Scene(RunMode mode = RunMode::normal) {
        testing::writeFile(src + "/a.pdf", "a");
        testing::writeFile(src + "/Folder/inner.txt", "inner");
        testing::makeDirs(dest);
        writeManifest(mode);
    }

    // Sizes match the files written by the constructor: "inner" is 5 bytes and "a" is 1. Folder
    // has no size of its own, so the 5 that the plan shows for it comes from the file below it.
    // The times are fixed and not those on disk.
    std::vector<ManifestEntry> entries() const {
        return {
            {"Folder", EntryKind::dir, std::nullopt, "2024-01-01T00:00:00.000Z", "", "", ""},
            {"Folder/inner.txt", EntryKind::file, 5, "2024-01-01T00:00:00.000Z", digest, "", ""},
            {"a.pdf", EntryKind::file, 1, "2024-01-01T00:00:00.000Z", digest, "", ""},
        };
    }
    void writeManifest(RunMode mode) {
        testing::writeFile(work + "/manifest.csv", ManifestFile::encode(entries(), mode));
    }
    // The row after the header is what makes this an open run; a log with the header alone does
    // not block replacing. The move is only claimed, as a.pdf still lies in the source.
    void writeOpenRun() {
        testing::writeFile(work + "/moves.log",
                           "timestamp,source,destination,sha256,size\n"
                           "2024-01-01T00:00:00Z," +
                               src + "/a.pdf," + dest + "/doc/a.pdf,,1\n");
    }

    PlanRequest normal() const { return {.source = src, .dest = dest, .outDir = work}; }
    // Leaves dest unset, because a root plan sorts the source within itself. A dest that names
    // another folder is refused, one that names the source is accepted.
    PlanRequest root() const { return {.source = src, .outDir = work, .root = true}; }
};

// Turns a thrown PallistoError into a value the tests can compare, and a successful plan into
// nullopt. Exceptions of unrelated types pass through and fail the test.
std::optional<E> failure(const PlanRequest& request) {
    try {
        Workflow::plan(request);
    } catch (const E& e) {
        return e;
    }
    return std::nullopt;
}

TEST(PlanRunTest, NormalModeWritesThePlan) {
    Scene s;
    const PlanResult result = Workflow::plan(s.normal());
    EXPECT_EQ(result.planURL, s.planPath);
    // Folder gets one row for everything in it, so inner.txt has none. It goes to other with a
    // note asking for review, while a.pdf is placed by its extension.
    EXPECT_EQ(result.entries,
              (std::vector<PlanEntry>{
                  {s.src + "/Folder", s.dest + "/other/Folder", PlanRule::folder, 5, "", "review"},
                  {s.src + "/a.pdf", s.dest + "/doc/a.pdf", PlanRule::byExtension, 1, digest, ""},
              }));
    EXPECT_EQ(PlanFile::decode(testing::readFile(s.planPath)), result.entries);
}

// The tool asks for the counts alone: the same file and summary, no rows held.
TEST(PlanRunTest, APlanWithoutItsRowsWritesTheSameFileAndSummary) {
    Scene s;
    const PlanResult kept = Workflow::plan(s.normal());
    const std::string text = testing::readFile(s.planPath);
    PlanRequest request = s.normal();
    // The first plan is still on disk, and without replace this request would end in outputExists.
    request.replace = true;
    request.keepRows = false;
    const PlanResult counted = Workflow::plan(request);
    EXPECT_TRUE(counted.entries.empty());
    EXPECT_EQ(testing::readFile(s.planPath), text);
    // The second result holds no rows to count, so its summary is checked against lines computed
    // from the rows of the first.
    EXPECT_EQ(counted.summary, PlanSummary::lines(kept.entries));
    EXPECT_EQ(kept.summary, counted.summary);
}

TEST(PlanRunTest, RootModeTidiesInPlaceWithFilters) {
    Scene s(RunMode::root);
    testing::makeDirs(s.src + "/media");  // a real reserved folder is fine
    PlanRequest request = s.root();
    // SRC does not have to exist under that spelling. The comparison with the source ignores
    // letter case, so this counts as tidying in place.
    request.dest = s.tmp / "SRC";  // the source in another letter case
    request.exclude = {"FOLDER"};
    request.olderThanDays = 30;
    // Exactly 30 days after the manifest's 2024-01-01T00:00, and a.pdf is old enough at that
    // limit. The files on disk were written just now, so the age must come from the manifest.
    request.now = *parseManifestTimestamp("2024-01-31T00:00:00.000Z");
    const PlanResult result = Workflow::plan(request);
    EXPECT_EQ(result.entries,
              (std::vector<PlanEntry>{
                  {s.src + "/Folder", "", PlanRule::skipped, std::nullopt, "",
                   "skipped: excluded by option"},
                  {s.src + "/a.pdf", s.src + "/doc/a.pdf", PlanRule::byExtension, 1, digest, ""},
              }));
    // One millisecond short of 30 days, which makes the same file too new. Row 1 is still a.pdf,
    // because skipped items keep their place in the plan.
    request.now = *parseManifestTimestamp("2024-01-30T23:59:59.999Z");
    request.replace = true;
    EXPECT_EQ(Workflow::plan(request).entries.at(1).note, "skipped: newer than 30 days");
}

TEST(PlanRunTest, SourceThroughASymbolicLinkIsResolved) {
    Scene s;
    // The plan has to carry the real path, not the link's, so that its rows still name the items
    // if the link is later changed or removed.
    testing::makeSymlink(s.src, s.tmp / "link");
    PlanRequest request = s.normal();
    request.source = s.tmp / "link";
    EXPECT_EQ(Workflow::plan(request).entries.at(1).source, s.src + "/a.pdf");
}

TEST(PlanRunTest, DestinationThatDoesNotExistYetIsAccepted) {
    Scene s;
    PlanRequest request = s.normal();
    // Two levels are missing here, new and root, so the checks on the destination cannot depend on
    // the folder itself being there.
    request.dest = s.tmp / "new/root";
    EXPECT_EQ(Workflow::plan(request).entries.at(1).destination, s.tmp / "new/root/doc/a.pdf");
}

TEST(PlanRunTest, MissingSourceSaysSo) {
    for (const bool root : {false, true}) {
        Scene s;
        PlanRequest request = root ? s.root() : s.normal();
        // A source that is not there surfaces as a std::system_error with ENOENT in both modes, so
        // the test catches that type itself instead of calling failure().
        request.source = s.tmp / "missing";
        try {
            Workflow::plan(request);
            ADD_FAILURE() << "no error";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), ENOENT) << e.what();
        }
    }
}

// One way to make planning fail. Both steps are functions because the paths in them are known only
// once the loop has made a fresh Scene; arrange may change the disk, the request or both.
struct FailureCase {
    const char* what;
    std::function<void(Scene&, PlanRequest&)> arrange;
    std::function<E(const Scene&)> expected;
};

TEST(PlanRunTest, FailuresInTheirOrderWriteNothing) {
    // Puts all paths on one volume, so the result does not depend on how the machine running the
    // tests is mounted.
    const DeviceOf sameDevice = [](const std::string&) { return DeviceId{7}; };
    const FailureCase cases[] = {
        {"normal: exclude before anything else",
         [](Scene& s, PlanRequest& r) {
             // The source is missing and an age limit is set as well, yet --exclude is the error
             // expected: options are checked before the disk is looked at.
             r.source = s.tmp / "missing";
             r.exclude = {"x"};
             r.olderThanDays = 3;
         },
         [](const Scene&) { return E::rootOnlyOption("--exclude"); }},
        {"normal: age limit",
         [](Scene& s, PlanRequest& r) {
             r.source = s.tmp / "missing";
             r.olderThanDays = 3;
         },
         [](const Scene&) { return E::rootOnlyOption("--older-than"); }},
        {"source is a file", [](Scene& s, PlanRequest& r) { r.source = s.src + "/a.pdf"; },
         [](const Scene& s) { return E::notADirectory(s.src + "/a.pdf"); }},
        {"normal: no destination", [](Scene&, PlanRequest& r) { r.dest.reset(); },
         [](const Scene&) { return E::destinationRequired(); }},
        {"destination is the source", [](Scene& s, PlanRequest& r) { r.dest = s.src; },
         [](const Scene&) { return E::destinationInsideSource(); }},
        {"destination inside the source in other letter case",
         [](Scene& s, PlanRequest& r) { r.dest = s.tmp / "SRC/Out"; },
         [](const Scene&) { return E::destinationInsideSource(); }},
        {"root: another destination",
         [](Scene& s, PlanRequest& r) {
             // Replaces the whole request, including the deviceOf that the loop has set, so the
             // root cases run with the default volume lookup.
             r = s.root();
             r.dest = s.dest;
         },
         [](const Scene&) { return E::rootDestinationMustBeSource(); }},
        {"root: reserved name as a file, before the work folder",
         [](Scene& s, PlanRequest& r) {
             r = s.root();
             // A work folder inside the source is an error too. Expecting the reserved name
             // instead proves that it is checked first.
             r.outDir = s.src + "/work";
             testing::writeFile(s.src + "/media", "");
         },
         [](const Scene& s) { return E::reservedFolderNotDirectory(s.src + "/media"); }},
        {"root: reserved name as a symbolic link to a folder",
         [](Scene& s, PlanRequest& r) {
             r = s.root();
             r.outDir = s.src + "/work";
             // The link leads to a real folder and is refused all the same, so the check must look
             // at the link itself and not at its target.
             testing::makeSymlink(s.dest, s.src + "/_secrets");
         },
         [](const Scene& s) { return E::reservedFolderNotDirectory(s.src + "/_secrets"); }},
        {"work folder inside the source", [](Scene& s, PlanRequest& r) { r.outDir = s.src + "/w"; },
         [](const Scene&) { return E::outputInsideSource(); }},
        {"work folder is the destination root", [](Scene& s, PlanRequest& r) { r.outDir = s.dest; },
         [](const Scene& s) { return E::outputInsideDestination(s.dest); }},
        {"work folder is a category folder that does not exist yet",
         [](Scene& s, PlanRequest& r) { r.outDir = s.dest + "/doc"; },
         [](const Scene& s) { return E::outputInsideDestination(s.dest); }},
        {"root: work folder is the source",
         [](Scene& s, PlanRequest& r) {
             r = s.root();
             r.outDir = s.src;
         },
         [](const Scene&) { return E::outputInsideSource(); }},
        {"volumes differ",
         [](Scene& s, PlanRequest& r) {
             // Gives the destination volume 2 and any other path volume 1, which makes source and
             // destination differ without a second file system.
             r.deviceOf = [dest = s.dest](const std::string& p) {
                 return DeviceId{p == dest ? 2u : 1u};
             };
         },
         [](const Scene&) { return E::crossVolume(); }},
        {"volume unknown",
         [](Scene& s, PlanRequest& r) {
             // The lookup works for the source and throws for the destination. The plan must pass
             // that error on unchanged.
             r.deviceOf = [dest = s.dest](const std::string& p) -> DeviceId {
                 if (p == dest) throw E::cannotReadDevice(p);
                 return 1;
             };
         },
         [](const Scene& s) { return E::cannotReadDevice(s.dest); }},
        {"plan exists", [](Scene& s, PlanRequest&) { testing::writeFile(s.planPath, "old"); },
         [](const Scene& s) { return E::outputExists(s.planPath); }},
        {"open run blocks replacing",
         [](Scene& s, PlanRequest& r) {
             // There is no plan to replace in this Scene, so the open log on its own is enough to
             // refuse the request.
             r.replace = true;
             s.writeOpenRun();
         },
         [](const Scene& s) { return E::openRunBlocksReplace(s.work + "/moves.log"); }},
        {"manifest missing",
         [](Scene& s, PlanRequest&) { ::unlink((s.work + "/manifest.csv").c_str()); },
         [](const Scene& s) { return E::manifestMissing(s.work + "/manifest.csv"); }},
        {"manifest not UTF-8",
         [](Scene& s, PlanRequest& r) {
             r.replace = true;
             // The bytes FF and FE never occur in UTF-8. Text that cannot be decoded is reported
             // like an absent manifest, whereas readable text with a wrong header is reported as
             // invalid.
             testing::writeFile(s.work + "/manifest.csv", "path,kind\n\xFF\xFE\n");
         },
         [](const Scene& s) { return E::manifestMissing(s.work + "/manifest.csv"); }},
        {"manifest invalid",
         [](Scene& s, PlanRequest& r) {
             r.replace = true;
             testing::writeFile(s.work + "/manifest.csv", "path,kind\n");
         },
         [](const Scene&) { return E::manifestInvalid("unexpected header"); }},
        {"root manifest, normal plan",
         [](Scene& s, PlanRequest& r) {
             r.replace = true;
             s.writeManifest(RunMode::root);
         },
         [](const Scene&) {
             return E::modeMismatch(
                 "This manifest was made with --root. Pass --root to plan, or run inventory "
                 "again without it.");
         }},
        {"normal manifest, root plan", [](Scene& s, PlanRequest& r) { r = s.root(); },
         [](const Scene&) {
             return E::modeMismatch(
                 "This manifest was not made with --root. Run inventory --root first.");
         }},
        {"top-level item removed",
         [](Scene& s, PlanRequest& r) {
             // The manifest still lists a.pdf after it is gone from disk, and the error names it
             // relative to the source.
             r.replace = true;
             ::unlink((s.src + "/a.pdf").c_str());
         },
         [](const Scene&) { return E::staleManifest("a.pdf"); }},
    };
    // The request check alone stops at the same errors up to the volumes, and lets the rest by.
    bool requestChecked = true;
    // Each case runs in its own Scene, so nothing it leaves on disk reaches the next one.
    for (const auto& c : cases) {
        Scene s;
        PlanRequest request = s.normal();
        // Set before arrange runs, so the volume cases can put their own lookup in its place.
        request.deviceOf = sameDevice;
        c.arrange(s, request);
        // Turns false at "plan exists" and stays false. Cases above that row must already fail in
        // checkPlanRequest, and that row and those below must pass it, so a new case has to be
        // added on the right side. The string_view makes this a comparison of text, not of
        // pointers.
        requestChecked = requestChecked && std::string_view(c.what) != "plan exists";
        try {
            Workflow::checkPlanRequest(request);
            EXPECT_FALSE(requestChecked) << c.what;
        } catch (const PallistoError& e) {
            EXPECT_TRUE(requestChecked) << c.what;
            EXPECT_EQ(e, c.expected(s)) << c.what;
        }
        // Taken before planning, so an old plan must survive with the same bytes and an absent one
        // must stay absent.
        const bool planExisted = itemExists(s.planPath);
        const std::string planBefore = planExisted ? testing::readFile(s.planPath) : "";
        const auto error = failure(request);
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(*error, c.expected(s)) << c.what << ": " << error->what();
        EXPECT_EQ(itemExists(s.planPath), planExisted) << c.what;
        if (planExisted) {
            EXPECT_EQ(testing::readFile(s.planPath), planBefore) << c.what;
        }
        // Every failure path gives the work folder's lock up again.
        EXPECT_NO_THROW(WorkFolderLock::acquire(s.work)) << c.what;
    }
}

TEST(PlanRunTest, RefusesAFileSystemThatCannotRenameWithoutReplacing) {
    Scene s;
    {
        // Makes the first renameat2 call fail with EINVAL, the error the kernel gives for a flag
        // the file system does not support. The enclosing block ends the fault before the second
        // one is set up.
        FaultInjection fault(SysCall::renameat2, 1, EINVAL);
        const auto error = failure(s.normal());
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, E::exclusiveRenameUnsupported(s.dest));
        EXPECT_FALSE(itemExists(s.planPath));
        EXPECT_EQ(testing::listTree(s.dest), std::vector<std::string>{}) << "the probe is gone";
    }
    // The work folder's file system, probed after the destination's.
    FaultInjection second(SysCall::renameat2, 2, EINVAL);
    const auto work = failure(s.normal());
    ASSERT_TRUE(work);
    EXPECT_EQ(*work, E::exclusiveRenameUnsupported(s.work));
    EXPECT_FALSE(itemExists(s.planPath));
}

TEST(PlanRunTest, OnlyOptionMessageNamesTheOption) {
    Scene s;
    PlanRequest request = s.normal();
    request.olderThanDays = 1;
    // Checks the full English sentence, which the table above does not, as it compares errors
    // built by the same factory functions.
    EXPECT_EQ(failure(request)->errorDescription(), "--older-than only works with --root.");
}

TEST(PlanRunTest, VolumesAreAskedForSourceThenDestination) {
    Scene s;
    std::vector<std::string> asked;
    PlanRequest request = s.normal();
    request.deviceOf = [&](const std::string& p) {
        asked.push_back(p);
        return DeviceId{1};
    };
    Workflow::plan(request);
    // Two lookups, each made once and in this order. The work folder's volume is not asked for.
    EXPECT_EQ(asked, (std::vector<std::string>{s.src, s.dest}));
}

TEST(PlanRunTest, StalenessLooksOnlyAtTopLevelEntries) {
    Scene s;
    ::unlink((s.src + "/Folder/inner.txt").c_str());
    ::unlink((s.src + "/a.pdf").c_str());
    // The link's target does not exist, so the check for presence must not follow links. The
    // missing inner.txt goes unnoticed because it lies below the top level.
    testing::makeSymlink(s.tmp / "nowhere", s.src + "/a.pdf");  // dangling, still present
    EXPECT_EQ(Workflow::plan(s.normal()).entries.size(), 2u);
}

TEST(PlanRunTest, ReplaceRewritesThePlanUnderTheLock) {
    Scene s;
    Workflow::plan(s.normal());
    EXPECT_EQ(failure(s.normal()), E::outputExists(s.planPath));

    PlanRequest replace = s.normal();
    replace.replace = true;
    {
        // The block limits how long the lock is held; the later plans in this test could not start
        // while it exists.
        auto held = WorkFolderLock::acquire(s.work);
        EXPECT_EQ(failure(replace), E::runAlreadyOpen());
    }
    // A log holding only its header is no open run.
    testing::writeFile(s.work + "/moves.log", "timestamp,source,destination,sha256,size\n");
    // Empties the plan down to its header, so the two rows found afterwards can only have been
    // written by the replacing call.
    testing::writeFile(s.planPath, "source,destination,rule,size,sha256,note\n");
    EXPECT_EQ(Workflow::plan(replace).entries.size(), 2u);
    EXPECT_EQ(PlanFile::decode(testing::readFile(s.planPath)).size(), 2u);
}

TEST(ReservedFoldersTest, FirstOffenderInTextOrder) {
    testing::TempDir tmp;
    testing::makeDirs(tmp / "doc");
    // Letter case does not matter for a real folder: Media is accepted here, and so is doc.
    testing::makeDirs(tmp / "Media");
    testing::writeFile(tmp / "Media/a", "");
    EXPECT_NO_THROW(checkReservedFolders(tmp.path()));

    // The three offenders are a pipe, a file and a link to a real folder, made in the reverse of
    // the order in which they must be reported.
    ASSERT_EQ(::mkfifo((tmp / "zip").c_str(), 0600), 0);
    testing::writeFile(tmp / "media", "");
    testing::makeSymlink(tmp / "doc", tmp / "app");
    // Only one offender is reported per call, so each is deleted after its turn to let the next
    // one show.
    for (const std::string name : {"app", "media", "zip"}) {
        try {
            checkReservedFolders(tmp.path());
            ADD_FAILURE() << "accepted " << name;
        } catch (const PallistoError& e) {
            EXPECT_EQ(e, E::reservedFolderNotDirectory(tmp / name));
        }
        ::unlink((tmp / name).c_str());
    }
    EXPECT_NO_THROW(checkReservedFolders(tmp.path()));
}

}  // namespace
}  // namespace pallisto
