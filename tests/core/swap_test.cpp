// Sources swapped under a running tool, between plan and apply and while apply runs: for a
// symbolic link to a file outside the source, a FIFO, a folder, or another file of the same
// size. Nothing outside the source is read or moved through a link, nothing blocks, and
// verify reports exactly what changed.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apply_fixture.h"
#include "core/apply.h"
#include "core/error.h"
#include "core/inventory.h"
#include "core/paths.h"
#include "core/plan_run.h"
#include "core/undo.h"
#include "core/verify.h"
#include "test_support.h"

namespace pallisto {
namespace {

using testing::readFile;
using testing::writeFile;

// Kills the test instead of letting a blocked open hang it.
class Watchdog {
  public:
    explicit Watchdog(unsigned seconds) { ::alarm(seconds); }
    ~Watchdog() { ::alarm(0); }
};

// Counts every open or read of one file (inotify), to show that nothing reached it.
class AccessWatch {
  public:
    explicit AccessWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS | IN_MOVE_SELF);
    }
    ~AccessWatch() { ::close(fd_); }
    int events() const {
        alignas(inotify_event) char buffer[4096];
        int count = 0;
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                ++count;
                p += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    }

  private:
    int fd_;
};

std::string problemList(const std::vector<VerifyProblem>& problems) {
    std::string out;
    for (const auto& p : problems)
        out += std::string(rawText(p.kind)) + " " + p.path + ": " + p.detail + "\n";
    return out;
}

class Swaps : public ::testing::Test {
  protected:
    testing::TempDir temp;
    std::string source = temp / "source";
    std::string dest = temp / "dest";
    std::string work = temp / "work";
    std::string outside = temp / "outside/secret.txt";

    void SetUp() override {
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "z.txt"})
            writeFile(source + "/" + name, std::string(10, name[0]));
        writeFile(outside, "SECRET-10!");
        testing::makeDirs(dest);
        Workflow::inventory({.source = source, .outDir = work, .settle = {}});
        Workflow::plan({.source = source, .dest = dest, .outDir = work});
    }

    std::string at(const char* name) const { return source + "/" + name; }

    // Replaces a source in one rename where the new kind allows it.
    void toLink(const std::string& path) const {
        ::unlink(path.c_str());
        testing::makeSymlink(outside, path);
    }
    void toFifo(const std::string& path) const {
        ::unlink(path.c_str());
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    }
    void toFolder(const std::string& path) const {
        ::unlink(path.c_str());
        writeFile(path + "/inside.txt", "a folder now");
    }
    // Another file of the same size; with `sameTime` it also keeps the modification time, so
    // only its content tells it apart.
    void toOtherFile(const std::string& path, bool sameTime) const {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        writeFile(path + ".new", "0123456789");
        if (sameTime) {
            const timespec times[2] = {st.st_atim, st.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, (path + ".new").c_str(), times, 0), 0);
        }
        ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
    }
};

TEST_F(Swaps, BetweenPlanAndApplyValidationRefusesAndNothingMoves) {
    Watchdog watchdog(120);
    AccessWatch watch(outside);
    toLink(at("a.txt"));
    toFifo(at("b.txt"));
    toFolder(at("c.txt"));
    toOtherFile(at("e.txt"), false);
    try {
        Workflow::prepareApply({.outDir = work});
        FAIL() << "validation passed";
    } catch (const PallistoError& e) {
        ASSERT_EQ(e.errorCase(), PallistoError::Case::validationFailed);
        EXPECT_EQ(e.payload(), (std::vector<std::string>{
                                   "a.txt: type changed since the manifest",
                                   "b.txt: type changed since the manifest",
                                   "c.txt: type changed since the manifest",
                                   "e.txt: modified time changed since the manifest",
                               }));
    }
    EXPECT_EQ(watch.events(), 0);
    EXPECT_EQ(readFile(at("d.txt")), std::string(10, 'd'));
    EXPECT_EQ(readFile(at("z.txt")), std::string(10, 'z'));
    EXPECT_EQ(readFile(outside), "SECRET-10!");
}

TEST_F(Swaps, SameSizeSameTimeSwapIsCaughtByVerify) {
    // Validation looks at attributes only, so a file of the same size and time goes through;
    // verify hashes it at its destination and names it, and nothing else.
    toOtherFile(at("d.txt"), true);
    Workflow::executeApply(Workflow::prepareApply({.outDir = work}));
    const VerifyResult verified = Workflow::verify({.outDir = work});
    ASSERT_EQ(verified.problems.size(), 1u) << problemList(verified.problems);
    EXPECT_EQ(verified.problems[0].kind, VerifyProblem::Kind::mismatch);
    EXPECT_TRUE(verified.problems[0].path.ends_with("/d.txt"));
    EXPECT_EQ(verified.problems[0].issues, std::vector<VerifyIssue>{VerifyIssue::hashDiffers});
}

TEST_F(Swaps, DuringApplyOnlyTheSwappedItemsAreReported) {
    Watchdog watchdog(120);
    AccessWatch watch(outside);
    auto prepared = Workflow::prepareApply({.outDir = work});
    ASSERT_EQ(prepared.moveCount(), 6);
    std::vector<std::string> sources, destinations;
    for (const auto& row : prepared.rows()) {
        sources.push_back(row.source);
        destinations.push_back(row.destination);
    }
    // Right before row i moves, its source is replaced.
    RunControl control;
    control.progress = [&](std::int64_t i, std::int64_t total) {
        if (i >= total) return;
        const std::string& path = sources[static_cast<std::size_t>(i)];
        if (path.ends_with("/a.txt")) toLink(path);
        if (path.ends_with("/b.txt")) toFifo(path);
        if (path.ends_with("/c.txt")) toFolder(path);
        if (path.ends_with("/d.txt")) toOtherFile(path, true);
    };
    const ApplyResult applied = Workflow::executeApply(std::move(prepared), control);
    EXPECT_EQ(applied.moved, 6);

    // The link moved as a link; its target stayed where it was, unread.
    struct stat st {};
    ASSERT_EQ(::lstat(destinations[0].c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    const VerifyResult verified = Workflow::verify({.outDir = work});
    ASSERT_EQ(verified.problems.size(), 4u) << problemList(verified.problems);
    const std::vector<std::vector<VerifyIssue>> issues = {{VerifyIssue::kindDiffers},
                                                          {VerifyIssue::kindDiffers},
                                                          {VerifyIssue::kindDiffers},
                                                          {VerifyIssue::hashDiffers}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(verified.problems[i].kind, VerifyProblem::Kind::mismatch);
        EXPECT_EQ(verified.problems[i].path, destinations[i]);
        EXPECT_EQ(verified.problems[i].issues, issues[i]);
    }
    EXPECT_TRUE(verified.problems[0].detail.ends_with(", manifest says file"));

    // Undo puts back only what is as the log recorded it: the four swapped items stay where
    // apply put them, as conflicts; the FIFO is never opened and the outside file never read.
    const UndoResult undone = Workflow::executeUndo(Workflow::prepareUndo({.outDir = work}));
    EXPECT_EQ(undone.restored, 2);
    ASSERT_EQ(undone.skipped.size(), 4u);
    for (const UndoSkip& skip : undone.skipped) {
        EXPECT_EQ(skip.kind, UndoSkipKind::notAsLogged()) << skip.entry.source;
        EXPECT_TRUE(skip.isConflict);
    }
    ASSERT_EQ(::lstat(destinations[0].c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::lstat(destinations[1].c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(undone.renamedLog);
    EXPECT_EQ(watch.events(), 0);
    EXPECT_EQ(readFile(outside), "SECRET-10!");
}

// In place, a category folder replaced right after apply created it by a link to a folder
// outside: apply stops before moving anything through the link.
TEST_F(Swaps, NothingIsMovedThroughALinkedCategoryFolder) {
    const std::string elsewhere = temp / "elsewhere";
    testing::makeDirs(elsewhere);
    Workflow::inventory(
        {.source = source, .outDir = work, .replace = true, .root = true, .settle = {}});
    Workflow::plan({.source = source, .outDir = work, .replace = true, .root = true});
    auto prepared = Workflow::prepareApply({.outDir = work});
    ASSERT_EQ(prepared.moveCount(), 6);
    const std::string category(parentPath(prepared.rows()[0].destination));
    RunControl control;
    control.progress = [&](std::int64_t i, std::int64_t) {
        if (i != 1) return;
        // Row 0 went into the category folder; move the folder aside and link it elsewhere.
        ASSERT_EQ(::rename(category.c_str(), (temp / "aside").c_str()), 0);
        testing::makeSymlink(elsewhere, category);
    };
    try {
        Workflow::executeApply(std::move(prepared), control);
        ADD_FAILURE() << "apply went on through the link";
    } catch (const PallistoError& e) {
        EXPECT_EQ(e.errorCase(), PallistoError::Case::reservedFolderNotDirectory);
        EXPECT_EQ(e.payload(), std::vector<std::string>{category});
    }
    EXPECT_TRUE(testing::listTree(elsewhere).empty());
    EXPECT_EQ(testing::listTree(temp / "aside").size(), 1u);
}

}  // namespace
}  // namespace pallisto
