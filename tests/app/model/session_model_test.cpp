// SessionModel: construction over real work folders, the work folder's refresh, the derived
// values and the folder operations.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "app/model/session_model.h"
#include "app/model/string_keys.h"
#include "app/model/texts.h"
#include "core/apply.h"
#include "core/inventory.h"
#include "core/move_log.h"
#include "core/plan_run.h"
#include "core/work_folder.h"
#include "tests/app/support/app_fixture.h"

namespace pallisto::app {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::TempSettings;

// Counts the access calls and can refuse records or report them stale; records are the path
// behind a "fake:" prefix ("stale:" for one to be renewed).
class CountingAccess : public FolderAccess {
  public:
    // The session takes ownership of the access object, so the counters live in the test, which
    // can still read them and flip `refuseCreate` after handing the object over.
    struct Counts {
        int created = 0, starts = 0, stops = 0;
        bool refuseCreate = false;
    };
    // Only a reference is kept: declare the `Counts` before the session, so that it is still alive
    // when the session and its access object are destroyed.
    explicit CountingAccess(Counts& counts) : counts_(counts) {}
    std::optional<QString> createBookmark(const std::string& folder) override {
        // Counted before the refusal check, so a refused attempt shows up in `created` too.
        ++counts_.created;
        if (counts_.refuseCreate) return std::nullopt;
        return QStringLiteral("fake:") + QString::fromStdString(folder);
    }
    std::optional<Resolved> resolve(const QString& bookmark) override {
        for (const QString& prefix : {QStringLiteral("fake:"), QStringLiteral("stale:")}) {
            if (bookmark.startsWith(prefix)) {
                // "stale:/tmp/a" resolves to the folder "/tmp/a" with the stale flag set;
                // "fake:/tmp/a" gives the same folder with the flag clear.
                return Resolved{bookmark.mid(prefix.size()).toStdString(),
                                prefix == QLatin1String("stale:")};
            }
        }
        // A bare path, as `store()` writes it, has neither prefix and does not resolve here. Tests
        // with this access must write prefixed records themselves.
        return std::nullopt;
    }
    // The comma operator counts the call and then yields true, so access is granted even for a
    // folder that does not exist.
    bool startAccess(const std::string&) override { return ++counts_.starts, true; }
    void stopAccess(const std::string&) override { ++counts_.stops; }

  private:
    Counts& counts_;
};

class SessionModelTest : public ::testing::Test {
  protected:
    // XDG_DATA_HOME points into a temporary folder, so the default work folder lies there and a
    // test does not touch the real one of the user running it.
    SessionModelTest() : xdg_("XDG_DATA_HOME", data_.path()) {}

    // A folder with a few files of different kinds.
    std::string makeSource(const std::string& name = "src") {
        const std::string source = dirs_ / name;
        testing::makeDirs(source);
        testing::writeFile(source + "/report.pdf", "pdf");
        testing::writeFile(source + "/song.mp3", "mp3 data");
        testing::writeFile(source + "/notes.txt", "notes");
        return source;
    }

    // Inventory, plan and apply; the apply stops after `stopAfter` moves when given.
    void run(const std::string& source, const std::string& work, bool root,
             const std::optional<std::string>& dest, std::optional<int> stopAfter = {}) {
        // Each step works on what the one before left in `work`: the plan needs the inventory, and
        // `prepareApply` is given nothing but the folder. The order cannot change.
        Workflow::inventory(
            InventoryRequest{.source = source, .outDir = work, .root = root, .settle = {}});
        Workflow::plan(PlanRequest{.source = source, .dest = dest, .outDir = work, .root = root});
        PreparedApply prepared = Workflow::prepareApply(PrepareApplyRequest{.outDir = work});
        int moves = 0;
        RunControl control;
        // `moves` follows the progress reports. With `stopAfter` 1, the first report of one done
        // move makes the next cancel check true; without `stopAfter` the check stays false and the
        // apply runs to its end. Both callbacks capture locals by reference, so `control` must not
        // be used after this method returns.
        control.isCancelled = [&] { return stopAfter && moves >= *stopAfter; };
        control.progress = [&](std::int64_t done, std::int64_t) { moves = int(done); };
        Workflow::executeApply(std::move(prepared), control);
    }

    // Writes the plain path as the record, the form `PathFolderAccess` creates, so a session built
    // afterwards finds the folder as if an earlier launch had chosen it.
    void store(FolderRole role, const std::string& folder) {
        temp_.settings().setValue(SessionModel::bookmarkKey(role), QString::fromStdString(folder));
    }
    // Looks through reopened settings rather than the object the session writes to, so it tells
    // what a next launch would find.
    bool stored(FolderRole role) {
        return temp_.reopen()->contains(SessionModel::bookmarkKey(role));
    }

    // Declaration order matters: `data_` must exist before `xdg_` takes its path, and members are
    // destroyed in reverse, so the variable's guard goes before the folder it names.
    TempDir data_;
    ScopedEnv xdg_;
    TempDir dirs_;
    TempSettings temp_;
};

TEST_F(SessionModelTest, FirstLaunch) {
    SessionModel session(temp_.settings());
    EXPECT_FALSE(session.source());
    EXPECT_FALSE(session.destination());
    EXPECT_FALSE(session.workFolder());
    EXPECT_TRUE(session.rootMode());
    EXPECT_EQ(session.restore(), SessionState::fresh());
    EXPECT_FALSE(session.logPresent());
    EXPECT_TRUE(session.earlierRuns().empty());
    EXPECT_EQ(session.statusLine(), StatusLine::of(StatusLine::Case::dryRun));
    EXPECT_EQ(session.stage(), Stage::setup);
    EXPECT_TRUE(session.canEnter(Stage::setup));
    EXPECT_EQ(session.stageBlock(Stage::review), StageBlock::noPlan);
    EXPECT_EQ(session.stageBlock(Stage::apply), StageBlock::noPlan);
    EXPECT_EQ(session.stageBlock(Stage::verify), StageBlock::nothingMoved);
    // No work folder is chosen, yet there is an effective one: the default below XDG_DATA_HOME,
    // which the fixture has redirected.
    EXPECT_EQ(session.effectiveWorkFolder(), data_.path() + "/pallisto");
}

TEST_F(SessionModelTest, StoredFoldersWithoutAnOpenRunAreForgotten) {
    const std::string source = makeSource();
    const std::string dest = dirs_ / "dest";
    const std::string work = dirs_ / "work";
    testing::makeDirs(dest);
    testing::makeDirs(work);
    store(FolderRole::source, source);
    store(FolderRole::destination, dest);
    store(FolderRole::work, work);
    {
        // This session must end before the second half, which applies a run in the same work
        // folder and stores the records again for a new session.
        SessionModel session(temp_.settings());
        EXPECT_FALSE(session.source());
        EXPECT_FALSE(session.destination());
        EXPECT_EQ(session.workFolder(), work) << "a chosen work folder stays chosen";
        // The one folder still accessed is the work folder; the two forgotten roles must not keep
        // an access open.
        EXPECT_EQ(session.accessed().size(), 1u);
        EXPECT_FALSE(stored(FolderRole::source));
        EXPECT_FALSE(stored(FolderRole::destination));
        EXPECT_TRUE(stored(FolderRole::work));
    }

    // A work folder holding an archived run stays chosen.
    run(source, work, true, std::nullopt);
    // Archiving turns the finished run into an earlier one. No run is open any more, so the source
    // is forgotten as in the first half, while the run itself is listed.
    ASSERT_TRUE(Workflow::archiveLog(work));
    // The first session erased the source record; without storing it again the check below would
    // pass with nothing to forget.
    store(FolderRole::source, source);
    store(FolderRole::work, work);
    SessionModel session(temp_.settings());
    EXPECT_FALSE(session.source());
    EXPECT_EQ(session.workFolder(), work);
    EXPECT_TRUE(stored(FolderRole::work));
    EXPECT_EQ(session.earlierRuns().size(), 1u);
}

TEST_F(SessionModelTest, ACompleteUnverifiedRunWaitsForVerifyOrUndo) {
    for (const bool root : {true, false}) {
        SCOPED_TRACE(root ? "root mode" : "normal mode");
        const std::string source = makeSource(root ? "a" : "b");
        const std::string dest = dirs_ / (root ? "a-dest" : "b-dest");
        testing::makeDirs(dest);
        const std::string work = dirs_ / (root ? "a-work" : "b-work");
        // The plan gets a destination in normal mode only, but the destination record is stored in
        // both. The record alone therefore cannot tell the session which mode the run had.
        const std::optional<std::string> destArg = root ? std::nullopt : std::optional(dest);
        run(source, work, root, destArg);
        store(FolderRole::source, source);
        store(FolderRole::destination, dest);
        store(FolderRole::work, work);

        // Every move made, none verified: the run is not filed away unseen.
        SessionModel session(temp_.settings());
        EXPECT_TRUE(Workflow::hasOpenRun(work));
        EXPECT_TRUE(session.earlierRuns().empty());
        EXPECT_EQ(session.source(), source);
        EXPECT_EQ(session.rootMode(), root);
        EXPECT_EQ(session.stage(), Stage::verify);
        EXPECT_TRUE(session.run().applyAwaitsVerify());
        EXPECT_EQ(session.review().rows().size(), 3u);
        EXPECT_EQ(session.restore(), SessionState::applied(3, 3));
        EXPECT_EQ(session.statusLine(), StatusLine::moved(3));
        EXPECT_FALSE(session.stageBlock(Stage::verify));
    }
}

TEST_F(SessionModelTest, AnIncompleteRunKeepsItsFoldersAndMode) {
    const std::string source = makeSource();
    const std::string dest = dirs_ / "dest";
    const std::string work = dirs_ / "work";
    testing::makeDirs(dest);
    // Asks to stop after one of the three moves, which leaves an open log with moves still to
    // make.
    run(source, work, false, dest, 1);
    store(FolderRole::source, source);
    store(FolderRole::destination, dest);
    store(FolderRole::work, work);

    SessionModel session(temp_.settings());
    EXPECT_FALSE(session.rootMode());
    EXPECT_EQ(session.source(), source);
    EXPECT_EQ(session.destination(), dest);
    EXPECT_TRUE(session.logPresent());
    ASSERT_EQ(session.restore().kind, SessionState::Case::applied);
    // The exact count depends on when the apply next looks at the cancel check, so the test
    // accepts 1 or 2 and builds the expected state and status line from the number found.
    const std::int64_t logged = session.restore().logged;
    EXPECT_GE(logged, 1);
    EXPECT_LT(logged, 3);
    EXPECT_EQ(session.restore(), SessionState::applied(logged, 3));
    EXPECT_EQ(session.statusLine(), StatusLine::stopped(logged, 3));
    EXPECT_TRUE(session.canEnter(Stage::verify));
    EXPECT_EQ(session.accessed().size(), 3u);
}

TEST_F(SessionModelTest, AHeldLockLeavesACompleteRunOpen) {
    const std::string source = makeSource();
    const std::string work = dirs_ / "work";
    run(source, work, true, std::nullopt);
    store(FolderRole::source, source);
    store(FolderRole::work, work);
    // Declared before the session and so released after it: the lock is held for the session's
    // whole life. The session must then still read the run and show its state, and leave the log
    // where it is.
    std::optional<WorkFolderLock> lock = WorkFolderLock::acquire(work);
    ASSERT_TRUE(lock);

    SessionModel session(temp_.settings());
    EXPECT_TRUE(Workflow::hasOpenRun(work));
    EXPECT_TRUE(session.earlierRuns().empty());
    EXPECT_EQ(session.source(), source);
    EXPECT_TRUE(session.rootMode());
    EXPECT_EQ(session.restore(), SessionState::applied(3, 3));
    EXPECT_EQ(session.statusLine(), StatusLine::moved(3));
}

// Pins the precedence: a running apply or undo wins over an undo result, that over the restored
// state, and that over a log merely being present; with none of these the line is the dry run's.
// Preparing and verifying do not hide what lies below them.
TEST(StatusLineRules, FirstMatchWins) {
    using C = StatusLine::Case;
    UndoResult onlyMissing;
    onlyMissing.restored = 2;
    onlyMissing.skipped = {UndoSkip{{}, "", UndoSkipKind::destinationMissing(), false}};
    // Two files are skipped here, but the expected line is `restoredPartial(2, 1)`: the missing
    // destination does not count, just the conflict. With the missing one alone the line reads as
    // fully restored.
    UndoResult withConflict = onlyMissing;
    withConflict.skipped.push_back(UndoSkip{{}, "", UndoSkipKind::sourceExists(), true});
    const SessionState stopped = SessionState::applied(1, 4);
    const SessionState done = SessionState::applied(4, 4);
    const SessionState fresh = SessionState::fresh();

    struct Case {
        Busy busy;
        // Not owned: points at the results above, or is null when there was no undo.
        const UndoResult* undo;
        SessionState restore;
        bool log;
        StatusLine expected;
    };
    // Most rows also carry values that a lower rule would match, so a swapped order fails. In the
    // third, the state is applied 4 of 4 with a log, which alone would give `moved(4)`, but the
    // undo result comes first.
    const std::vector<Case> cases{
        {Busy::applying, &withConflict, done, true, StatusLine::of(C::moving)},
        {Busy::undoing, nullptr, done, true, StatusLine::of(C::movingBack)},
        {Busy::none, &withConflict, done, true, StatusLine::restoredPartial(2, 1)},
        {Busy::none, &onlyMissing, done, true, StatusLine::of(C::restored)},
        {Busy::preparing, nullptr, stopped, true, StatusLine::stopped(1, 4)},
        {Busy::verifying, nullptr, done, true, StatusLine::moved(4)},
        {Busy::verifying, nullptr, fresh, true, StatusLine::of(C::earlierRun)},
        {Busy::preparing, nullptr, SessionState::planned(3), false, StatusLine::of(C::dryRun)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(statusLineFor(c.busy, c.undo, c.restore, c.log), c.expected) << "case " << i;
    }
}

TEST_F(SessionModelTest, ChoosingFolders) {
    const std::string source = makeSource();
    const std::string file = source + "/notes.txt";
    SessionModel session(temp_.settings());
    std::vector<QString> messages;
    // The picker captures this by reference, so assigning it before a `chooseFolder` call sets
    // what the next dialog returns. Empty stands for a cancelled dialog.
    std::optional<std::string> answer;
    session.setFolderPicker([&](const QString& message) {
        messages.push_back(message);
        return answer;
    });

    // Cancelled: nothing changes.
    session.chooseFolder(FolderRole::source);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], Strings::forLanguage(AppLanguage::system).text(key::panelSource));
    EXPECT_FALSE(session.source());
    EXPECT_FALSE(session.pickError());

    // Created after the cancelled attempt, so the count below covers the successful choice alone.
    QSignalSpy changed(&session, &SessionModel::changed);
    answer = source;
    session.chooseFolder(FolderRole::source);
    EXPECT_EQ(session.source(), source);
    // The key is spelled out instead of taken from `bookmarkKey`, so renaming it fails here; a
    // renamed key would no longer find the folders in existing settings files.
    EXPECT_EQ(temp_.reopen()->value("bookmark.source").toString(), QString::fromStdString(source));
    EXPECT_EQ(changed.count(), 1) << "one changed() per operation";
    EXPECT_EQ(session.accessed().at(FolderRole::source), source);

    // A file is refused and the work folder stays as it was.
    answer = file;
    session.chooseFolder(FolderRole::work);
    EXPECT_FALSE(session.workFolder());
    ASSERT_TRUE(session.pickError());
    EXPECT_EQ(session.pickError()->key(), QString::fromUtf8(key::pickNotFolder.data()));

    // A relative path cannot be recorded: the old folder stays, with its record.
    testing::makeDirs(dirs_ / "other");
    session.acceptDroppedFolder("relative/other", FolderRole::source);
    EXPECT_EQ(session.source(), source);
    ASSERT_TRUE(session.pickError());
    EXPECT_EQ(session.pickError()->key(), QString::fromUtf8(key::pickNoAccess.data()));
    EXPECT_EQ(temp_.reopen()->value("bookmark.source").toString(), QString::fromStdString(source));

    // A later good choice clears the message.
    session.acceptDroppedFolder(dirs_ / "other", FolderRole::destination);
    EXPECT_FALSE(session.pickError());
    EXPECT_EQ(session.destination(), dirs_ / "other");

    session.useDefaultWorkFolder();
    EXPECT_FALSE(session.workFolder());
    EXPECT_FALSE(stored(FolderRole::work));
}

TEST_F(SessionModelTest, AccessIsHeldOncePerRole) {
    CountingAccess::Counts counts;
    const std::string first = makeSource("one");
    const std::string second = makeSource("two");
    SessionModel session(temp_.settings(), std::make_unique<CountingAccess>(counts));
    session.acceptDroppedFolder(first, FolderRole::source);
    session.acceptDroppedFolder(first, FolderRole::source);
    // Choosing the same folder again starts a second access and stops the first: 2 starts less 1
    // stop leaves one held.
    EXPECT_EQ(counts.starts, 2);
    EXPECT_EQ(counts.stops, 1);
    EXPECT_EQ(session.accessed().size(), 1u);

    counts.refuseCreate = true;
    session.acceptDroppedFolder(second, FolderRole::source);
    // Access starts before the record is created, so the refusal has to undo it: 3 starts less 2
    // stops still leaves one, for the first folder.
    EXPECT_EQ(counts.starts, 3);
    EXPECT_EQ(counts.stops, 2) << "access started for a refused folder is stopped again";
    EXPECT_EQ(session.source(), first);
    counts.refuseCreate = false;

    session.releaseAccess(FolderRole::source);
    EXPECT_EQ(counts.stops, 3);
    EXPECT_TRUE(session.accessed().empty());
    // Releasing a role that holds nothing must not stop again, or starts and stops would no longer
    // balance.
    session.releaseAccess(FolderRole::source);
    EXPECT_EQ(counts.stops, 3);
}

TEST_F(SessionModelTest, AStaleRecordIsRenewedOnce) {
    CountingAccess::Counts counts;
    const std::string source = makeSource();
    const std::string work = dirs_ / "work";
    run(source, work, true, std::nullopt, 1);  // an open run, so the folders are kept
    // Only the source record is stale. The work record is current, so the single `created` below
    // shows that a good record is not written anew.
    temp_.settings().setValue("bookmark.source",
                              QStringLiteral("stale:") + QString::fromStdString(source));
    temp_.settings().setValue("bookmark.work",
                              QStringLiteral("fake:") + QString::fromStdString(work));

    SessionModel session(temp_.settings(), std::make_unique<CountingAccess>(counts));
    EXPECT_EQ(session.source(), source);
    EXPECT_EQ(counts.created, 1);
    EXPECT_EQ(temp_.reopen()->value("bookmark.source").toString(),
              QStringLiteral("fake:") + QString::fromStdString(source));
}

TEST_F(SessionModelTest, UnusualNamesSurviveTheSettingsFile) {
    SessionModel session(temp_.settings());
    // Each name holds something an INI file treats specially or must encode: the list separator,
    // key and comment signs, a line break, characters outside ASCII, quotes and a backslash.
    for (const char* name : {"a,b", "x=y", "semi;colon", "#hash", "line\nbreak", "Çalışma ğüşİı",
                             "emoji 😀", "\"quoted\" \\ back"}) {
        SCOPED_TRACE(name);
        const std::string folder = dirs_ / name;
        testing::makeDirs(folder);
        session.acceptDroppedFolder(folder, FolderRole::destination);
        ASSERT_EQ(session.destination(), folder);
        const QVariant value = temp_.reopen()->value("bookmark.destination");
        // An unquoted comma in an INI value makes QSettings read a string list. The type is
        // checked first, since such a list would turn into an empty string below.
        ASSERT_EQ(value.metaType(), QMetaType::fromType<QString>());
        EXPECT_EQ(value.toString().toStdString(), folder);
        // Files the session's current folders under the log's name, so the destination just
        // accepted must come back from the key built for that log, special characters included.
        session.rememberEarlierFolders(dirs_ / "moves.completed-x.log", false);
        EXPECT_EQ(session.resolveEarlierFolder(SessionModel::earlierBookmarkKey(
                      dirs_ / "moves.completed-x.log", FolderRole::destination)),
                  folder);
    }
    // A value of another type reads as absent.
    temp_.settings().setValue("earlier.x.log.source", QStringList{"/a", "/b"});
    EXPECT_FALSE(session.resolveEarlierFolder("earlier.x.log.source"));
}

TEST(PathFolderAccessTest, RecordsAbsoluteFolders) {
    TempDir dir;
    testing::writeFile(dir / "file", "x");
    PathFolderAccess access;
    EXPECT_EQ(access.createBookmark(dir.path()), QString::fromStdString(dir.path()));
    EXPECT_FALSE(access.createBookmark("relative/dir"));
    EXPECT_FALSE(access.createBookmark(""));
    // The byte 0xff is not valid UTF-8, so the path would not survive the conversion to QString
    // and back; a record of it would name another folder.
    EXPECT_FALSE(access.createBookmark("/bad\xff"));
    EXPECT_FALSE(access.resolve(""));
    EXPECT_FALSE(access.resolve("relative"));
    // Resolving does not look at the disk: a folder that is gone still resolves, and `startAccess`
    // is what turns it down.
    const auto resolved = access.resolve("/gone/folder");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->folder, "/gone/folder");
    EXPECT_FALSE(resolved->stale);
    EXPECT_TRUE(access.startAccess(dir.path()));
    // The path exists but is a regular file, so existence alone is not enough.
    EXPECT_FALSE(access.startAccess(dir / "file"));
    EXPECT_FALSE(access.startAccess("/gone/folder"));
}

TEST_F(SessionModelTest, AVanishedFolderComesBackAbsent) {
    const std::string source = makeSource();
    const std::string work = dirs_ / "work";
    run(source, work, true, std::nullopt, 1);
    // The record names a folder that was never created, while the incomplete run's log is still in
    // the work folder.
    store(FolderRole::source, dirs_ / "gone");
    store(FolderRole::work, work);
    SessionModel session(temp_.settings());
    EXPECT_FALSE(session.source());
    EXPECT_EQ(session.workFolder(), work);
    // Without its source the run is not restored, so the state stays fresh. The log is still
    // there, and fresh with a log gives the earlier-run line, as in the table of `FirstMatchWins`.
    EXPECT_EQ(session.restore(), SessionState::fresh());
    EXPECT_EQ(session.statusLine(), StatusLine::of(StatusLine::Case::earlierRun));
}

}  // namespace
}  // namespace pallisto::app
