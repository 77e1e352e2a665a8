/*
 * Runs undo end to end on real files: prepareUndo reads a move log and takes the work folder's
 * lock, then executeUndo takes the prepared value and moves items back from the newest entry to
 * the oldest. The tests disturb the files, the log or the rename call in between, then check the
 * restored count, the skipped entries and the fate of the log. The log is renamed to an archive
 * name when each entry is either restored or already back. A conflict, a torn or empty log, a
 * cancel or a failed archive rename leaves it in place, so undo can be run again.
 */
#include "core/undo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/error.h"
#include "core/sys.h"
#include "fault_injection.h"
#include "run_fixture.h"

namespace pallisto {
namespace {

using testing::TempDir;
using testing::writeFile;
using Case = UndoSkipKind::Case;

// Three items moved from src to dest and logged in order: a.txt, b.pdf, tree/.
class UndoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFile(src("a.txt"), "alpha");
        writeFile(src("b.pdf"), "beta");
        writeFile(src("tree/x"), "x");
        // The items are really moved, and the returned entries are kept so that tests can compare
        // them with what undo reports, or edit them and write the log anew.
        moves.push_back(testing::moveItem(src("a.txt"), dst("doc/a.txt")));
        moves.push_back(testing::moveItem(src("b.pdf"), dst("doc/b.pdf")));
        moves.push_back(testing::moveItem(src("tree"), dst("other/tree")));
        testing::writeLog(log(), moves);
    }

    std::string src(std::string_view p) const { return joinPath(source, p); }
    std::string dst(std::string_view p) const { return joinPath(dest, p); }
    std::string log() const { return joinPath(work, Workflow::logName); }

    // Without a logURL, undo uses the log in the work folder. The prepared value goes straight
    // into executeUndo, so the lock is free again once this returns and a test can call it
    // repeatedly.
    UndoResult undo(std::optional<std::string> logURL = std::nullopt) {
        return Workflow::executeUndo(
            Workflow::prepareUndo(PrepareUndoRequest{.logURL = logURL, .outDir = work}));
    }

    // Keeps the order of r.skipped, which is newest first: with all three items skipped, index 0
    // is tree, 1 is b.pdf and 2 is a.txt. Only the case is kept, so the text of a failed kind has
    // to be checked separately.
    std::vector<Case> skipKinds(const UndoResult& r) {
        std::vector<Case> kinds;
        for (const auto& s : r.skipped) kinds.push_back(s.kind.kind);
        return kinds;
    }

    TempDir tmp;
    // These initializers use tmp, so tmp has to stay declared before them.
    std::string source = tmp / "src";
    std::string dest = tmp / "dest";
    std::string work = tmp / "work";
    std::vector<MoveLogEntry> moves;
};

TEST_F(UndoTest, PreparingReadsTheLogAndHoldsTheLock) {
    PreparedUndo prepared = Workflow::prepareUndo(PrepareUndoRequest{.outDir = work});
    EXPECT_EQ(prepared.count(), 3u);
    EXPECT_EQ(prepared.entries(), moves);
    EXPECT_EQ(prepared.logURL(), log());
    EXPECT_FALSE(prepared.truncatedTail());
    // The prepared value owns the lock, and a second acquire is refused even within the same
    // process.
    EXPECT_THROW(WorkFolderLock::acquire(work), PallistoError);
    { PreparedUndo discarded = std::move(prepared); }
    EXPECT_TRUE(WorkFolderLock::acquire(work).has_value());  // released with the value
}

TEST_F(UndoTest, PreparingFails) {
    // Turns the thrown error into a value that EXPECT_EQ can compare. A prepare that wrongly
    // succeeds gives nullopt, which equals none of the expected errors.
    auto failure = [](const PrepareUndoRequest& request) -> std::optional<PallistoError> {
        try {
            Workflow::prepareUndo(request);
            return std::nullopt;
        } catch (const PallistoError& e) {
            return e;
        }
    };
    {
        auto lock = WorkFolderLock::acquire(work);
        EXPECT_EQ(failure({.outDir = work}), PallistoError::runAlreadyOpen());
    }
    EXPECT_EQ(failure({.logURL = tmp / "nowhere/moves.log"}),
              PallistoError::logMissing(tmp / "nowhere/moves.log"));
    writeFile(tmp / "bad.log", "timestamp,source\n");
    EXPECT_EQ(failure({.logURL = tmp / "bad.log"}), PallistoError::logInvalid("unexpected header"));
    // The failed prepare of bad.log must not leave that log's folder locked.
    EXPECT_TRUE(WorkFolderLock::acquire(tmp.path()).has_value());
}

TEST_F(UndoTest, CompleteUndoRestoresEverythingAndArchivesTheLog) {
    const UndoResult r = undo();
    EXPECT_EQ(r.restored, 3);
    EXPECT_TRUE(r.skipped.empty());
    ASSERT_TRUE(r.renamedLog);
    EXPECT_EQ(parentPath(*r.renamedLog), work);
    // rfind with position 0 can match only at the start, so a result of 0 means the name has this
    // prefix.
    EXPECT_EQ(std::string(lastComponent(*r.renamedLog)).rfind("moves.undone-", 0), 0u);
    EXPECT_FALSE(itemExists(log()));
    EXPECT_EQ(testing::readFile(src("a.txt")), "alpha");
    EXPECT_EQ(testing::readFile(src("tree/x")), "x");
    // Folders that apply created stay.
    EXPECT_TRUE(isDirectory(dst("doc")));
    EXPECT_TRUE(isDirectory(dst("other")));
    EXPECT_TRUE(WorkFolderLock::acquire(work).has_value());

    // A second undo finds no log; with the archived log every entry is already restored.
    EXPECT_THROW(undo(), PallistoError);
    // All three items are at their sources and gone from their destinations, which counts as done
    // and not as a conflict. The log is therefore archived once more, under a name that must
    // differ from the first.
    const UndoResult again = undo(*r.renamedLog);
    EXPECT_EQ(again.restored, 0);
    EXPECT_EQ(skipKinds(again), (std::vector{Case::destinationMissing, Case::destinationMissing,
                                             Case::destinationMissing}));
    EXPECT_EQ(again.skipped[0].entry, moves[2]);  // newest first
    EXPECT_EQ(again.skipped[0].reason, "destination missing (already restored?)");
    EXPECT_FALSE(again.skipped[0].isConflict);
    ASSERT_TRUE(again.renamedLog);
    EXPECT_NE(*again.renamedLog, *r.renamedLog);
    EXPECT_EQ(std::string(lastComponent(*again.renamedLog)).rfind("moves.undone-", 0), 0u);
}

// An entry is reversed only when its destination holds what the log recorded; anything else
// is a conflict that stays where it is, and the log stays.
TEST_F(UndoTest, AnItemNotAsLoggedIsAConflictAndStays) {
    const MoveLogEntry original = moves[0];  // a.txt, "alpha"
    struct Edit {
        const char* what;
        std::function<void(MoveLogEntry&)> editLog;
        std::function<void()> editItem;
    };
    // Each case breaks one thing. "alpha" has 5 bytes, so the first log entry claims 6. The false
    // digest keeps the 64 digits of a SHA-256, so it is well formed and fails only on comparison.
    // "ALPHA" also has 5 bytes, so the size matches and only the digest can tell the change.
    const std::vector<Edit> cases = {
        {"size differs from the log", [](MoveLogEntry& e) { e.size = *e.size + 1; }, [] {}},
        {"digest differs from the log", [](MoveLogEntry& e) { e.sha256 = std::string(64, 'a'); },
         [] {}},
        {"the log says folder", [](MoveLogEntry& e) { e.sha256.clear(); }, [] {}},
        {"content changed, same size", [](MoveLogEntry&) {},
         [&] { writeFile(dst("doc/a.txt"), "ALPHA"); }},
        {"a folder in the file's place", [](MoveLogEntry&) {},
         [&] {
             std::filesystem::remove(dst("doc/a.txt"));
             testing::makeDirs(dst("doc/a.txt"));
         }},
    };
    // Each round rebuilds the starting state. The previous undo put b.pdf and tree back, so they
    // are moved to their destinations again; in the first round they are still there and the inner
    // loop does nothing. a.txt is never restored here, so its destination is simply written anew.
    for (const Edit& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dst("doc/a.txt"));
        writeFile(dst("doc/a.txt"), "alpha");
        for (const char* name : {"b.pdf", "tree"})
            if (itemExists(src(name)))
                renameExclusive(src(name),
                                std::string(name) == "tree" ? dst("other/tree") : dst("doc/b.pdf"));
        moves[0] = original;
        c.editLog(moves[0]);
        c.editItem();
        std::filesystem::remove_all(work);
        // Written after editLog has run, so that undo reads the altered entry and not the
        // original.
        testing::writeLog(log(), moves);
        const UndoResult r = undo();
        EXPECT_EQ(skipKinds(r), std::vector{Case::notAsLogged});
        EXPECT_EQ(r.skipped.at(0).entry, moves[0]);
        EXPECT_TRUE(r.skipped.at(0).isConflict);
        // One conflict does not stop the run: the other two items still go back, yet the log stays
        // because of it.
        EXPECT_EQ(r.restored, 2);
        EXPECT_FALSE(itemExists(src("a.txt")));
        EXPECT_TRUE(itemExists(dst("doc/a.txt")));
        EXPECT_FALSE(r.renamedLog);
        EXPECT_TRUE(itemExists(log()));
    }
}

TEST_F(UndoTest, CancellingStopsBetweenEntriesAndKeepsTheLog) {
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    int polls = 0;
    const RunControl control{
        [&] { return ++polls > 1; },
        [&](std::int64_t done, std::int64_t total) { reports.emplace_back(done, total); }};
    const UndoResult r =
        Workflow::executeUndo(Workflow::prepareUndo(PrepareUndoRequest{.outDir = work}), control);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.restored, 1);
    EXPECT_FALSE(r.renamedLog);
    EXPECT_EQ(reports, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 3}}));
    EXPECT_TRUE(itemExists(src("tree")));  // newest first
    EXPECT_TRUE(itemExists(dst("doc/b.pdf")));
    EXPECT_TRUE(itemExists(log()));
    EXPECT_TRUE(WorkFolderLock::acquire(work).has_value());

    // The rest follows in a later undo, which finds the first entry already restored.
    const UndoResult rest = undo();
    EXPECT_EQ(rest.restored, 2);
    EXPECT_EQ(skipKinds(rest), std::vector{Case::destinationMissing});
    EXPECT_TRUE(rest.renamedLog);
}

TEST_F(UndoTest, ItemMovedBackByHandIsNoConflict) {
    // With the destination empty and the source present, the entry counts as already undone, so it
    // does not keep the log from being archived.
    renameExclusive(dst("doc/b.pdf"), src("b.pdf"));
    const UndoResult r = undo();
    EXPECT_EQ(r.restored, 2);
    EXPECT_EQ(skipKinds(r), std::vector{Case::destinationMissing});
    EXPECT_EQ(r.skipped[0].entry, moves[1]);
    EXPECT_TRUE(r.renamedLog);
}

// Gone from the destination and not back at the source (moved away, deleted, a volume not
// mounted): a conflict of its own, and the log stays for a retry.
TEST_F(UndoTest, ItemAtNeitherPlaceKeepsTheLog) {
    std::filesystem::remove(dst("doc/b.pdf"));
    const UndoResult r = undo();
    EXPECT_EQ(r.restored, 2);
    ASSERT_EQ(skipKinds(r), std::vector{Case::missingAtBothPlaces});
    EXPECT_EQ(r.skipped[0].reason, "missing at both places");
    EXPECT_EQ(r.skipped[0].entry, moves[1]);
    EXPECT_TRUE(r.skipped[0].isConflict);
    EXPECT_FALSE(r.renamedLog);
    EXPECT_TRUE(itemExists(log()));
}

// Every item goes back even when the log cannot be archived; the reason is reported, and a
// later undo archives it.
TEST_F(UndoTest, ArchiveFailureIsReportedAfterEverythingIsBack) {
    UndoResult r;
    {
        // The three items use up renameat2 calls 1 to 3, so failing the 4th hits the rename of the
        // log itself. The block ends the fault before the second undo, which finds nothing to move
        // and only archives.
        testing::FaultInjection fault(testing::SysCall::renameat2, 4, EROFS);
        r = undo();
        EXPECT_TRUE(fault.fired());
    }
    EXPECT_EQ(r.restored, 3);
    EXPECT_FALSE(r.renamedLog);
    EXPECT_EQ(r.archiveFailure, errorText(EROFS));
    EXPECT_TRUE(itemExists(log()));
    EXPECT_EQ(testing::readFile(src("b.pdf")), "beta");
    const UndoResult again = undo();
    EXPECT_EQ(again.restored, 0);
    EXPECT_TRUE(again.renamedLog);
    EXPECT_FALSE(again.archiveFailure);
}

TEST_F(UndoTest, ConflictsKeepTheLogOpen) {
    // Now both places are occupied. Undo must not choose between them, so neither file is changed.
    writeFile(src("a.txt"), "a new file at the former place");
    std::filesystem::remove_all(src("tree"));
    const UndoResult r = undo();
    ASSERT_EQ(skipKinds(r), std::vector{Case::sourceExists});
    EXPECT_EQ(r.skipped[0].reason, "source exists again");
    EXPECT_TRUE(r.skipped[0].isConflict);
    EXPECT_EQ(r.restored, 2);
    EXPECT_FALSE(r.renamedLog);
    EXPECT_TRUE(itemExists(log()));
    EXPECT_EQ(testing::readFile(src("a.txt")), "a new file at the former place");
    EXPECT_EQ(testing::readFile(dst("doc/a.txt")), "alpha");

    // Once resolved, undo can run again: the restored entries are skipped, not conflicts.
    std::filesystem::remove(src("a.txt"));
    const UndoResult second = undo();
    EXPECT_EQ(second.restored, 1);
    EXPECT_EQ(skipKinds(second), (std::vector{Case::destinationMissing, Case::destinationMissing}));
    EXPECT_TRUE(second.renamedLog);
}

TEST_F(UndoTest, DeletedSourceFolderIsNotRecreated) {
    // The items are still at their destinations, but the folder they came from is gone. Undo
    // reports each one as a conflict instead of creating the folder, and the log stays for a later
    // try.
    std::filesystem::remove_all(source);
    const UndoResult r = undo();
    EXPECT_EQ(r.restored, 0);
    EXPECT_EQ(skipKinds(r), (std::vector{Case::sourceFolderMissing, Case::sourceFolderMissing,
                                         Case::sourceFolderMissing}));
    EXPECT_EQ(r.skipped[0].reason, "source folder missing");
    EXPECT_TRUE(r.skipped[0].isConflict);
    EXPECT_FALSE(itemExists(source));
    EXPECT_FALSE(r.renamedLog);
}

TEST_F(UndoTest, TornAndHeaderOnlyLogsAreNeverArchived) {
    {
        std::ofstream out(log(), std::ios::app);
        out << "2024-05-01T08:09:10Z,/src/par";  // a crash mid-line
    }
    // The cut last line is dropped and the three whole entries are still restored. Nothing is
    // skipped, so the torn tail alone is what keeps the log in place.
    const UndoResult torn = undo();
    EXPECT_EQ(torn.restored, 3);
    EXPECT_TRUE(torn.skipped.empty());
    EXPECT_FALSE(torn.renamedLog);
    EXPECT_TRUE(itemExists(log()));

    std::filesystem::remove(log());
    testing::writeLog(log(), {});
    // A log without entries has nothing to restore or skip; an empty skip list alone does not get
    // it archived.
    const UndoResult empty = undo();
    EXPECT_EQ(empty.restored, 0);
    EXPECT_TRUE(empty.skipped.empty());
    EXPECT_FALSE(empty.renamedLog);
    EXPECT_TRUE(itemExists(log()));
}

TEST_F(UndoTest, TwoEntriesForOneSourceNewestFirst) {
    // a.txt was moved back by hand and moved again, to another name, by a resumed apply.
    renameExclusive(dst("doc/a.txt"), src("a.txt"));
    moves.push_back(testing::moveItem(src("a.txt"), dst("doc/a-1.txt")));
    std::filesystem::remove(log());
    testing::writeLog(log(), moves);
    // Newest first, doc/a-1.txt returns to src/a.txt, and the oldest entry then finds its
    // destination empty and its source present: already restored. In the opposite order, that
    // entry would find a.txt at neither place and become a conflict.
    const UndoResult r = undo();
    EXPECT_EQ(r.restored, 3);
    ASSERT_EQ(skipKinds(r), std::vector{Case::destinationMissing});
    EXPECT_EQ(r.skipped[0].entry, moves[0]);
    EXPECT_EQ(testing::readFile(src("a.txt")), "alpha");
    EXPECT_TRUE(r.renamedLog);

    // The older destination occupied again: the older entry is now a conflict.
    renameExclusive(src("a.txt"), dst("doc/a-1.txt"));
    writeFile(dst("doc/a.txt"), "someone else's");
    // Again a-1.txt goes back first and fills src/a.txt, so the oldest entry finds both places
    // taken. The content of doc/a.txt differs from the log as well, but the occupied source is
    // what gets reported.
    const UndoResult again = undo(*r.renamedLog);
    EXPECT_EQ(skipKinds(again), (std::vector{Case::destinationMissing, Case::destinationMissing,
                                             Case::sourceExists}));
    EXPECT_EQ(again.restored, 1);
    EXPECT_FALSE(again.renamedLog);
}

TEST_F(UndoTest, FailedRenameIsReportedAndNothingIsOverwritten) {
    // Something takes the source place between the check and the rename.
    static std::string racedSource;
    // The hook below captures nothing, so it can convert to a plain function pointer; it reaches
    // the path through this static.
    racedSource = src("b.pdf");
    const SysCalls saved = sys();
    // Moves are renames between open folders: `to` is the name in the source folder.
    sys().renameat2 = [](int oldFd, const char* from, int newFd, const char* to, unsigned flags) {
        // The file appears after undo's own check has passed, so only the rename itself can still
        // refuse to overwrite it. Renames to other names go through undisturbed.
        if (lastComponent(racedSource) == to) testing::writeFile(racedSource, "raced in");
        return realSysCalls().renameat2(oldFd, from, newFd, to, flags);
    };
    const UndoResult r = undo();
    // Put back before the first ASSERT, which returns early on failure and would leave the hook in
    // place for later tests.
    sys() = saved;
    ASSERT_EQ(r.skipped.size(), 1u);
    // The move reported is the one back, so the "destination" that exists is the item's former
    // source place.
    const std::string description =
        PallistoError::moveFailed(dst("doc/b.pdf"), src("b.pdf"), "destination exists")
            .errorDescription();
    EXPECT_EQ(r.skipped[0].kind, UndoSkipKind::failed(description));
    EXPECT_EQ(r.skipped[0].reason, description);
    EXPECT_TRUE(r.skipped[0].isConflict);
    EXPECT_EQ(r.restored, 2);
    EXPECT_EQ(testing::readFile(src("b.pdf")), "raced in");
    EXPECT_EQ(testing::readFile(dst("doc/b.pdf")), "beta");
    EXPECT_FALSE(r.renamedLog);
}

TEST_F(UndoTest, SystemErrorOfTheRenameCarriesItsText) {
    const SysCalls saved = sys();
    // Fails as the system call does, with errno set and -1 returned. Every rename fails, yet undo
    // still tries each entry, which gives three skips with a.txt, the oldest, at index 2.
    sys().renameat2 = [](int, const char*, int, const char*, unsigned) {
        errno = EXDEV;
        return -1;
    };
    const UndoResult r = undo();
    sys() = saved;
    ASSERT_EQ(r.skipped.size(), 3u);
    EXPECT_EQ(r.skipped[2].reason,
              PallistoError::moveFailed(dst("doc/a.txt"), src("a.txt"), errorText(EXDEV))
                  .errorDescription());
    EXPECT_EQ(r.skipped[2].kind.kind, Case::failed);
    EXPECT_TRUE(itemExists(log()));
}

}  // namespace
}  // namespace pallisto
