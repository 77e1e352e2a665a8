// Other local users, shared folders and links planted between the checks and the moves: nobody
// but the running user steers where apply moves an item or what undo puts back.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/apply.h"
#include "core/error.h"
#include "core/inventory.h"
#include "core/move_log.h"
#include "core/moves.h"
#include "core/paths.h"
#include "core/plan_run.h"
#include "core/plan_validator.h"
#include "core/undo.h"
#include "core/verify.h"
#include "core/work_folder.h"
#include "expect_error.h"
#include "run_fixture.h"
#include "test_support.h"

namespace pallisto {

[[maybe_unused]] static void PrintTo(const PallistoError& e, std::ostream* out) {
    *out << e.errorDescription();
}

namespace {

using testing::errorOf;
using testing::OtherUser;
using testing::TempDir;
using testing::writeFile;
namespace fs = std::filesystem;

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A folder to tidy (a document, a song, an archive), the place of a destination root, a
// folder standing for one the items must never reach, and a work folder.
class OtherUsersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"report.pdf", "song.mp3", "archive.zip"})
            writeFile(source + "/" + name, name);
        testing::makeDirs(outside);
        before = testing::snapshot(source);
    }

    // Inventory and plan into `dest` (normal mode) or in place, then the preparation.
    PreparedApply prepared(bool root) {
        Workflow::inventory(
            {.source = source, .outDir = work, .replace = true, .root = root, .settle = {}});
        Workflow::plan({.source = source,
                        .dest = root ? std::nullopt : std::optional<std::string>(dest),
                        .outDir = work,
                        .replace = true,
                        .root = root});
        return Workflow::prepareApply({.outDir = work});
    }

    // What a stopped run leaves: nothing reached the outside folder, every logged move is
    // undone, and the source is as it was.
    void expectNothingRedirectedAndUndoable() {
        EXPECT_TRUE(fs::is_empty(outside));
        const UndoResult undone = Workflow::executeUndo(Workflow::prepareUndo({.outDir = work}));
        EXPECT_TRUE(undone.skipped.empty());
        EXPECT_EQ(testing::snapshot(source), before);
    }

    TempDir tmp;
    std::string source = tmp / "Downloads";
    std::string dest = tmp / "Sorted";
    std::string outside = tmp / "outside";
    std::string work = tmp / "work";
    std::vector<testing::SnapshotItem> before;
};

// Planted after the preparation, while the confirmation waits: the run stops at the planted
// folder with its message and nothing goes through it.
TEST_F(OtherUsersTest, AFolderPlantedBeforeTheMovesRedirectsNothing) {
    struct Case {
        const char* what;
        bool root;
        std::function<void()> plant;
        std::function<PallistoError()> error;
    };
    const std::vector<Case> cases = {
        {"the missing destination root made with doc as a link", false,
         [&] {
             testing::makeDirs(dest);
             testing::makeSymlink(outside, dest + "/doc");
         },
         [&] { return PallistoError::folderNotReal(dest + "/doc"); }},
        {"in place, doc as a link", true, [&] { testing::makeSymlink(outside, source + "/doc"); },
         [&] { return PallistoError::reservedFolderNotDirectory(source + "/doc"); }},
        {"the destination root itself a link", false, [&] { testing::makeSymlink(outside, dest); },
         [&] { return PallistoError::folderNotReal(dest); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dest);
        fs::remove_all(source + "/doc");
        fs::remove_all(work);
        PreparedApply job = prepared(c.root);
        c.plant();
        EXPECT_EQ(errorOf([&] { Workflow::executeApply(std::move(job)); }), c.error());
        for (const std::string& planted : {dest + "/doc", source + "/doc", dest})
            if (fs::is_symlink(planted)) fs::remove(planted);
        expectNothingRedirectedAndUndoable();
    }
}

// The same with another user's folders: in a sticky shared folder they may make the category
// folder, and they may make the destination root; either is refused at the move.
TEST_F(OtherUsersTest, AnotherUsersFolderMadeBeforeTheMovesIsNeverMovedInto) {
    const OtherUser other;
    if (!other.made()) GTEST_SKIP() << "useradd refused: needs root to make another user";
    ASSERT_EQ(::chmod(source.c_str(), 01777), 0);
    struct Case {
        const char* what;
        bool root;
        std::string theirs;
    };
    for (const Case& c : {Case{"sticky shared folder, in place", true, source + "/doc"},
                          Case{"the destination root", false, dest},
                          Case{"the secrets folder", false, dest + "/_secrets"}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dest);
        fs::remove_all(source + "/doc");
        fs::remove_all(work);
        writeFile(source + "/id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
        before = testing::snapshot(source);
        PreparedApply job = prepared(c.root);
        testing::makeDirs(c.theirs);
        other.owns(c.theirs);
        const PallistoError error = errorOf([&] { Workflow::executeApply(std::move(job)); });
        EXPECT_EQ(error.errorCase(), PallistoError::Case::foreignFolder) << error.what();
        EXPECT_EQ(error.payload().at(1), other.name());
        EXPECT_TRUE(fs::is_empty(c.theirs));
        fs::remove(c.theirs);
        expectNothingRedirectedAndUndoable();
        fs::remove(source + "/id_rsa");
    }
}

// Root tidies a user's folder into a destination: a link there, the user's, to a folder of
// root's is refused as written, whoever owns the destination root, and nothing goes through.
TEST_F(OtherUsersTest, RootNeverFollowsAUsersLinkIntoASystemFolder) {
    const OtherUser other;
    if (!other.made()) GTEST_SKIP() << "useradd refused: needs root to make another user";
    writeFile(source + "/ld.so.preload", "/home/user/evil.so\n");
    const std::string system = outside;  // root's own folder
    struct Case {
        const char* what;
        bool theirRoot;
        PlanProblemCode::Case problem;
    };
    for (const Case& c :
         {Case{"the user's destination root", true, PlanProblemCode::Case::foreignOwner},
          Case{"root's destination root", false, PlanProblemCode::Case::reservedNotRealFolder}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dest);
        fs::remove_all(work);
        testing::makeDirs(dest);
        testing::makeSymlink(system, dest + "/other");
        other.owns(dest + "/other");
        if (c.theirRoot) other.owns(dest);
        const PallistoError error = errorOf([&] { prepared(false); });
        ASSERT_EQ(error.errorCase(), PallistoError::Case::validationFailed);
        const std::string expected =
            c.theirRoot ? PlanProblemCode::foreignOwner(dest, other.name()).english()
                        : PlanProblemCode::withPath(c.problem, dest + "/other").english();
        EXPECT_NE(error.errorDescription().find(expected), std::string::npos) << error.what();
        EXPECT_TRUE(fs::is_empty(system));
        EXPECT_TRUE(itemExists(source + "/ld.so.preload"));
    }
}

// A work folder or a named log that someone else could have written is refused before the
// lock file is made, naming it and its owner; a sticky shared folder of the user's own is
// fine.
TEST_F(OtherUsersTest, WorkFilesOthersCouldWriteAreRefusedBeforeTheLock) {
    const std::string log = work + "/moves.log";
    const auto reset = [&] {
        fs::remove_all(work);
        fs::remove_all(dest);
        std::vector<MoveLogEntry> moves{
            testing::moveItem(source + "/report.pdf", dest + "/doc/report.pdf")};
        testing::writeLog(log, moves);
        testing::moveItem(dest + "/doc/report.pdf", source + "/report.pdf");
    };
    const std::string me = userName(::geteuid());
    struct Case {
        const char* what;
        std::string path;
        mode_t mode;
        std::optional<PallistoError> error;
    };
    const std::vector<Case> cases = {
        {"folder others may write", work, 0777, PallistoError::sharedWorkFolder(work, me)},
        {"folder group may write", work, 0770, PallistoError::sharedWorkFolder(work, me)},
        {"log others may write", log, 0666, PallistoError::sharedWorkFolder(log, me)},
        {"sticky shared folder", work, 01777, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
        if (!c.error) {
            EXPECT_NO_THROW(Workflow::prepareUndo({.logURL = log}));
            continue;
        }
        EXPECT_EQ(errorOf([&] { Workflow::prepareUndo({.logURL = log}); }), *c.error);
        EXPECT_EQ(errorOf([&] { Workflow::verify({.outDir = work}); }), *c.error);
        if (c.path == work) {
            EXPECT_EQ(errorOf([&] { Workflow::prepareApply({.outDir = work, .resume = true}); }),
                      *c.error);
        }
        EXPECT_FALSE(itemExists(work + "/.lock"));
    }

    // A file that is no log gets no lock file beside it either.
    writeFile(outside + "/hosts", "127.0.0.1 localhost\n");
    EXPECT_EQ(errorOf([&] { Workflow::prepareUndo({.logURL = outside + "/hosts"}); }).errorCase(),
              PallistoError::Case::logInvalid);
    EXPECT_FALSE(itemExists(outside + "/.lock"));

    const OtherUser other;
    if (!other.made()) GTEST_SKIP() << "useradd refused: needs root to make another user";
    for (const std::string& theirs : {work, log}) {
        SCOPED_TRACE(theirs);
        reset();
        other.owns(theirs);
        EXPECT_EQ(errorOf([&] { Workflow::prepareUndo({.logURL = log}); }),
                  PallistoError::foreignWorkFolder(theirs, other.name()));
        EXPECT_EQ(errorOf([&] { Workflow::verify({.outDir = work}); }),
                  PallistoError::foreignWorkFolder(theirs, other.name()));
        EXPECT_FALSE(itemExists(work + "/.lock"));
        EXPECT_TRUE(itemExists(source + "/report.pdf"));
    }
}

// Undo in place removes the category folders the run made once they are empty, never one the
// folder had before, and names a made one that is not empty.
TEST_F(OtherUsersTest, UndoRemovesOnlyTheFoldersTheRunMade) {
    testing::makeDirs(source + "/doc");  // the user's own, empty
    before = testing::snapshot(source);
    Workflow::executeApply(prepared(true));
    ASSERT_TRUE(itemExists(source + "/media/song.mp3"));
    ASSERT_TRUE(itemExists(source + "/doc/report.pdf"));
    const UndoResult first = Workflow::executeUndo(Workflow::prepareUndo({.outDir = work}));
    EXPECT_TRUE(first.foldersLeft.empty());
    // media and zip are gone again; doc stays, empty (its time changed as items passed).
    const auto withoutDoc = [](std::vector<testing::SnapshotItem> items) {
        std::erase_if(items, [](const testing::SnapshotItem& i) { return i.path == "doc"; });
        return items;
    };
    EXPECT_EQ(withoutDoc(testing::snapshot(source)), withoutDoc(before));
    EXPECT_TRUE(isDirectory(source + "/doc"));

    fs::remove_all(work);
    Workflow::executeApply(prepared(true));
    writeFile(source + "/zip/mine.txt", "put here by hand");
    const UndoResult undone = Workflow::executeUndo(Workflow::prepareUndo({.outDir = work}));
    EXPECT_TRUE(undone.skipped.empty());
    EXPECT_TRUE(undone.renamedLog);
    const std::vector<FolderLeft> left{{source + "/zip", errorText(ENOTEMPTY)}};
    EXPECT_EQ(undone.foldersLeft, left);
    EXPECT_FALSE(itemExists(source + "/media"));
    EXPECT_TRUE(itemExists(source + "/zip/mine.txt"));
}

// The environment and umask of a test, put back when it ends.
class Environment {
  public:
    Environment() : umask_(::umask(0)) {
        ::umask(umask_);
        for (const char* name : {"HOME", "XDG_DATA_HOME"})
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    }
    ~Environment() {
        ::umask(umask_);
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

  private:
    mode_t umask_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

// Under umask 000 the default work folder and every parent made for it are 0700; a HOME that
// is unset, empty or relative gives way to the user database's home folder.
TEST_F(OtherUsersTest, TheDefaultWorkFolderIsPrivateWhateverTheUmaskAndHome) {
    const Environment saved;
    const std::string home = tmp / "home";
    testing::makeDirs(home);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::umask(0);
    Workflow::inventory({.source = source});
    for (const char* made : {".local", ".local/share", ".local/share/pallisto"})
        EXPECT_EQ(modeOf(home + "/" + made), 0700u) << made;

    const struct passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    const std::string fromDatabase = joinPath(entry->pw_dir, ".local/share/pallisto");
    for (const char* value : {"", "relative/home"}) {
        ::setenv("HOME", value, 1);
        EXPECT_EQ(Workflow::defaultOutDirectory(), fromDatabase) << '"' << value << '"';
    }
    ::unsetenv("HOME");
    EXPECT_EQ(Workflow::defaultOutDirectory(), fromDatabase);
}

// A "_secrets" folder that others may read is the run's by its name: it is made private
// before anything moves into it.
TEST_F(OtherUsersTest, AnOpenSecretsFolderIsMadePrivateFirst) {
    writeFile(source + "/id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    testing::makeDirs(dest + "/_secrets");
    ASSERT_EQ(::chmod((dest + "/_secrets").c_str(), 0755), 0);
    Workflow::executeApply(prepared(false));
    EXPECT_EQ(modeOf(dest + "/_secrets"), 0700u);
    EXPECT_TRUE(itemExists(dest + "/_secrets/id_rsa"));
}

}  // namespace
}  // namespace pallisto
