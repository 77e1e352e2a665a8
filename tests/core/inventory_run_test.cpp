// SPDX-License-Identifier: GPL-3.0-or-later
// The inventory run: the manifest it writes, its refusals, the lock, stops and failures.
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

// The inventory run.
class InventoryRunTest : public ::testing::Test {
  protected:
    InventoryRunTest() {
        writeFile(source + "/file.txt", "hello");
        writeFile(source + "/folder/inner.pdf", "pdf");
    }
    InventoryResult run(bool replace, bool root = false, std::vector<std::string> exclude = {},
                        RunControl control = RunControl::none()) {
        return Workflow::inventory({.source = source,
                                    .outDir = work,
                                    .replace = replace,
                                    .root = root,
                                    .exclude = std::move(exclude),
                                    .control = std::move(control)});
    }
    TempDir dir;
    std::string source = dir / "src";
    std::string work = dir / "work";
    std::string manifest = dir / "work/manifest.csv";
};

TEST_F(InventoryRunTest, WritesTheManifestOfTheWalk) {
    const auto result = run(false);
    EXPECT_EQ(result.manifestURL, manifest);
    const auto entries = scanOf(source);
    EXPECT_EQ(pathsOf(entries),
              (std::vector<std::string>{"file.txt", "folder", "folder/inner.pdf"}));
    EXPECT_EQ(result.entryCount, 3);
    EXPECT_EQ(result.skipped(), 0);
    EXPECT_EQ(testing::readFile(manifest), ManifestFile::encode(entries, RunMode::normal));

    writeFile(source + "/.hidden", "x");
    const auto rooted = run(true, true);
    EXPECT_EQ(rooted.entryCount, 4);
    EXPECT_EQ(rooted.skipped(), 1);
    const std::string text = testing::readFile(manifest);
    EXPECT_EQ(ManifestFile::mode(text), RunMode::root);
    EXPECT_EQ(ManifestFile::decode(text), scanOf(source, true));
}

TEST_F(InventoryRunTest, EmptySourceWritesOnlyTheHeader) {
    const std::string empty = dir / "empty";
    testing::makeDirs(empty);
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    RunControl control{
        .isCancelled = [] { return false; },
        .progress = [&](std::int64_t d, std::int64_t t) { progress.emplace_back(d, t); }};
    Workflow::inventory({.source = empty, .outDir = work, .root = true, .control = control});
    EXPECT_EQ(testing::readFile(manifest),
              "#pallisto mode=root\npath,kind,size,mtime,sha256,note,flags\n");
    EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}}));
}

TEST_F(InventoryRunTest, RefusesBadInputsInOrder) {
    using C = PallistoError::Case;
    // The option check comes before the source is looked at.
    EXPECT_EQ(
        caseOf([&] {
            Workflow::inventory({.source = dir / "missing", .outDir = work, .exclude = {"x"}});
        }),
        C::rootOnlyOption);
    // A source that is not there says so, rather than "Not a directory".
    try {
        Workflow::inventory({.source = dir / "missing", .outDir = work});
        ADD_FAILURE();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
    }
    EXPECT_EQ(
        caseOf([&] { Workflow::inventory({.source = source + "/file.txt", .outDir = work}); }),
        C::notADirectory);
    // A work folder inside the source, also when only the letter case differs.
    EXPECT_EQ(caseOf([&] { Workflow::inventory({.source = source, .outDir = source + "/w"}); }),
              C::outputInsideSource);
    EXPECT_EQ(caseOf([&] { Workflow::inventory({.source = source, .outDir = dir / "SRC/w"}); }),
              C::outputInsideSource);
    EXPECT_EQ(caseOf([&] { Workflow::inventory({.source = source, .outDir = source}); }),
              C::outputInsideSource);
    // Scan names the destination root too; the work folder may not lie in it.
    EXPECT_EQ(
        caseOf([&] {
            Workflow::inventory(
                {.source = source, .outDir = dir / "dest/doc", .destinationRoots = {dir / "dest"}});
        }),
        C::outputInsideDestination);
    // A source reached through a link is resolved first.
    testing::makeSymlink(source, dir / "alias");
    EXPECT_EQ(
        caseOf([&] { Workflow::inventory({.source = dir / "alias", .outDir = source + "/w"}); }),
        C::outputInsideSource);
    EXPECT_FALSE(itemExists(work));
}

TEST_F(InventoryRunTest, ReplacesOnlyWhenAllowedAndNoRunIsOpen) {
    run(false);
    // An earlier manifest of ours (its header first); only such a file is ever replaced.
    const std::string oldManifest = "path,kind,size,mtime,sha256,note,flags\nold.txt,file,1,,,,\n";
    writeFile(manifest, oldManifest);
    try {
        run(false);
        ADD_FAILURE();
    } catch (const PallistoError& e) {
        EXPECT_EQ(e, PallistoError::outputExists(manifest));
    }
    EXPECT_EQ(testing::readFile(manifest), oldManifest);

    // Another holder of the lock.
    {
        auto lock = WorkFolderLock::acquire(work);
        ASSERT_TRUE(lock);
        EXPECT_EQ(caseOf([&] { run(true); }), PallistoError::Case::runAlreadyOpen);
    }
    // A move log with a move in it.
    writeFile(work + "/moves.log",
              "timestamp,source,destination,sha256,size\n2024-01-01T00:00:00Z,/a,/b,,1\n");
    try {
        run(true);
        ADD_FAILURE();
    } catch (const PallistoError& e) {
        EXPECT_EQ(e, PallistoError::openRunBlocksReplace(work + "/moves.log"));
    }
    EXPECT_EQ(testing::readFile(manifest), oldManifest);
    // The lock was released on the failure path.
    EXPECT_TRUE(WorkFolderLock::acquire(work));

    writeFile(work + "/moves.log", "timestamp,source,destination,sha256,size\n");
    run(true);
    EXPECT_NE(testing::readFile(manifest), oldManifest);
    EXPECT_TRUE(WorkFolderLock::acquire(work));
}

// The first inventory into a work folder that does not exist yet makes it and takes the lock
// before it walks: a second one meanwhile is refused and cannot take the first one's place.
TEST_F(InventoryRunTest, ASecondInventoryIntoAFreshWorkFolderFindsTheLockTaken) {
    ASSERT_FALSE(itemExists(work));
    bool tried = false;
    std::optional<PallistoError::Case> second;
    RunControl control{
        .isCancelled = [] { return false; },
        .progress =
            [&](std::int64_t, std::int64_t) {
                if (std::exchange(tried, true)) return;
                second = caseOf([&] { Workflow::inventory({.source = source, .outDir = work}); });
            }};
    run(false, false, {}, control);
    EXPECT_EQ(second, PallistoError::Case::runAlreadyOpen);
    EXPECT_EQ(ManifestFile::decode(testing::readFile(manifest)), scanOf(source));
}

TEST_F(InventoryRunTest, CancellationLeavesTheOldManifestUntouched) {
    for (int i = 0; i < 40; ++i) writeFile(source + "/many/f" + std::to_string(i), "data");
    const std::string old = "path,kind,size,mtime,sha256,note,flags\nold,file,1,,,,\n";
    writeFile(manifest, old);
    // At once, and after some files (their digests possibly still in progress).
    for (const int allowed : {0, 25}) {
        SCOPED_TRACE(allowed);
        int polls = 0;
        RunControl control{.isCancelled = [&] { return ++polls > allowed; }, .progress = {}};
        EXPECT_EQ(caseOf([&] { run(true, false, {}, control); }), PallistoError::Case::cancelled);
        EXPECT_EQ(polls, allowed + 1);
        EXPECT_EQ(testing::readFile(manifest), old);
        EXPECT_TRUE(WorkFolderLock::acquire(work));
    }
}

// Running out of descriptors or memory is never a property of a file: the inventory ends with
// the system's error and writes nothing, wherever it happens.
TEST_F(InventoryRunTest, ResourceExhaustionEndsTheRunWithoutAManifest) {
    using testing::SysCall;
    struct Case {
        SysCall call;
        int nth;
        int error;
    };
    // openat: a file's hashing or a folder's opening; getdents64 #3: a folder's listing.
    const std::vector<Case> cases = {{SysCall::openat, 1, EMFILE},
                                     {SysCall::openat, 1, ENFILE},
                                     {SysCall::getdents64, 3, ENOMEM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::describe(c.call) + " " + errorText(c.error));
        int error = 0;
        {
            testing::FaultInjection fault(c.call, c.nth, c.error, testing::FaultInjection::always);
            try {
                run(true);
            } catch (const SystemError& e) {
                error = e.code().value();
            }
            EXPECT_TRUE(fault.fired());
        }
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(itemExists(manifest));
    }
}

// An inventory killed while its manifest is being written leaves a temporary file; the next
// writer of the manifest, holding the lock, removes it.
TEST_F(InventoryRunTest, KilledInventoryLeavesNoTemporaryBehind) {
    auto temporaries = [&] {
        std::vector<std::string> found;
        for (const auto& name : folderNames(work))
            if (name.starts_with(".manifest.csv.") && name.ends_with(".tmp")) found.push_back(name);
        return found;
    };
    testing::makeDirs(work);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Dies at the flush of the written temporary file, as under SIGKILL.
        sys().fsync = [](int) -> int { ::_exit(9); };
        run(false);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
    ASSERT_EQ(temporaries().size(), 1u);
    EXPECT_FALSE(itemExists(manifest));

    run(false);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    EXPECT_TRUE(itemExists(manifest));
    // Other files of the folder stay.
    writeFile(work + "/.plan.csv.notours.tmp", "x");
    run(true);
    EXPECT_TRUE(itemExists(work + "/.plan.csv.notours.tmp"));
}

// A manifest larger than what is held in memory goes to its temporary file during the walk.
class InventoryStreamTest : public InventoryRunTest {
  protected:
    InventoryStreamTest() {
        // About 1.6 MB of rows in one top-level folder.
        const std::string longName(150, 'n');
        for (int i = 0; i < 5000; ++i)
            writeFile(source + "/folder/" + std::to_string(10000 + i) + longName, "");
    }
    std::vector<std::string> temporaries() {
        std::vector<std::string> found;
        for (const auto& name : folderNames(work))
            if (name.ends_with(".tmp")) found.push_back(name);
        return found;
    }
};

// Found last in the folder: the rows written already are taken back for one skipped row.
TEST_F(InventoryStreamTest, ATopLevelFolderFoundToHoldABadNameLateIsOneRowStill) {
    writeFile(source + "/folder/zz/bad\xFF", "x");
    writeFile(source + "/last.txt", "x");
    const auto result = run(false);
    const auto rows = ManifestFile::decode(testing::readFile(manifest));
    EXPECT_EQ(pathsOf(rows), (std::vector<std::string>{"file.txt", "folder", "last.txt"}));
    EXPECT_EQ(rows[1].note, "skipped: holds names that are not UTF-8");
    EXPECT_EQ(rows[1].mtime, manifestMtime(*linkStatus(source + "/folder")));
    EXPECT_EQ(result.entryCount, 3);
    EXPECT_EQ(result.skipped(), 1);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(InventoryStreamTest, AWalkThatEndsEarlyLeavesTheOldManifestAndNoTemporary) {
    const std::string old = "path,kind,size,mtime,sha256,note,flags\nold,file,1,,,,\n";
    writeFile(manifest, old);
    {
        SCOPED_TRACE("cancelled near the end");
        int polls = 0;
        RunControl control{.isCancelled = [&] { return ++polls > 4900; }, .progress = {}};
        EXPECT_EQ(caseOf([&] { run(true, false, {}, control); }), PallistoError::Case::cancelled);
    }
    {
        SCOPED_TRACE("the volume full");
        testing::FaultInjection fault(testing::SysCall::write, 1, ENOSPC);
        try {
            run(true);
            ADD_FAILURE();
        } catch (const SystemError& e) {
            EXPECT_EQ(e.code().value(), ENOSPC);
            EXPECT_EQ(e.call(), "write");
        }
        EXPECT_TRUE(fault.fired());
    }
    EXPECT_EQ(testing::readFile(manifest), old);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(InventoryRunTest, CountsNamesLeftOut) {
    writeFile(source + "/bad\xFF", "x");
    const auto result = run(false);
    EXPECT_EQ(result.unrepresentableNames, 1);
    EXPECT_EQ(result.entryCount, 3);
}

}  // namespace
}  // namespace pallisto
