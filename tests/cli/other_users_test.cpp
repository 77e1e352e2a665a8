// Other users and shared folders: what apply creates and what it moves into.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/cli/cli_fixture.h"

namespace pallisto::testing {
namespace {

using CliOtherUsersTest = CliTest;

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type: a folder's
// 040750 becomes 0750. If stat fails, the test is marked as failed and the zeroed struct gives 0.
mode_t permissions(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST_F(CliOtherUsersTest, NewFoldersTakeTheSourceFoldersPermissions) {
    // The tool inherits the umask of the test process, so a fixed value makes the result
    // independent of who runs the test. Under 022 a plain mkdir with 0777 would give 0755, which
    // is neither of the modes below and so cannot pass by accident.
    const mode_t saved = ::umask(022);
    for (const mode_t sourceMode : {mode_t{0700}, mode_t{0750}}) {
        SCOPED_TRACE(sourceMode);
        TempDir place;
        // These members have to be set before makeFixture and runInWork, which use them. A new
        // place in each round also means that apply has to create every folder again.
        source = place / "Downloads";
        dest = place / "new/Sorted";
        work = place / "work";
        makeFixture();
        ASSERT_EQ(::chmod(source.c_str(), sourceMode), 0);
        ASSERT_EQ(runInWork({"scan", source, "--dest", dest, "--quiet"}).status, 0);
        const auto applied = runInWork({"apply", "--yes", "--quiet"});
        ASSERT_EQ(applied.status, 0) << applied.err;
        // "new" is in the list because the missing parent of the destination is made by the run as
        // well.
        for (const char* folder : {"new", "new/Sorted", "new/Sorted/doc", "new/Sorted/media",
                                   "new/Sorted/other", "new/Sorted/_duplicates"})
            EXPECT_EQ(permissions(place / folder), sourceMode) << folder;
        // The folder for credentials stays closed to the group even when the source's mode is
        // 0750.
        EXPECT_EQ(permissions(dest + "/_secrets"), 0700);
    }
    ::umask(saved);
}

// Another local user for the length of a test: made with useradd and removed again, or, where
// that is not possible, a user id that has no name.
class OtherUser {
  public:
    // The process id in the name keeps test programs that run at the same time from making the
    // same user. The entry from getpwnam lies in storage that a later call may overwrite, so the
    // id is copied out at once.
    OtherUser() : name_("pallisto-test-" + std::to_string(::getpid())) {
        const std::string add =
            "useradd --no-create-home --shell /usr/sbin/nologin " + name_ + " >/dev/null 2>&1";
        if (std::system(add.c_str()) == 0) {
            if (const struct passwd* entry = ::getpwnam(name_.c_str())) {
                uid_ = entry->pw_uid;
                made_ = true;
                return;
            }
        }
        name_ = "uid " + std::to_string(uid_);
    }
    ~OtherUser() {
        // Only a user made here is removed; the bare id has no account behind it.
        if (made_) std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
    }
    // A copy would remove the same user a second time.
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    uid_t uid() const { return uid_; }
    // How the tool names the owner.
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    // Stays in use when no user could be made. The tool is then expected to name the owner as "uid
    // 54321", which is the text the constructor puts into name_.
    uid_t uid_ = 54321;
    bool made_ = false;
};

TEST_F(CliOtherUsersTest, AFolderAnotherUserMadeIsNeverMovedInto) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    const OtherUser other;
    struct Case {
        const char* what;
        bool root;
    };
    for (const Case c : {Case{"sticky shared folder, in place", true},
                         Case{"destination root of another user", false}}) {
        SCOPED_TRACE(c.what);
        TempDir place;
        source = place / "shared";
        dest = place / "Sorted";
        work = place / "work";
        makeFixture();
        // Mode 01777 is that of /tmp: everyone may create entries, but only an owner may rename or
        // remove them. Another user can thus have made the doc folder before the tool needs it.
        ASSERT_EQ(::chmod(source.c_str(), 01777), 0);
        // In place, the foreign folder is the category folder inside the source; otherwise it is
        // the destination root, above the category folder.
        const std::string theirs = c.root ? source + "/doc" : dest;
        makeDirs(theirs);
        ASSERT_EQ(::chown(theirs.c_str(), other.uid(), other.uid()), 0);
        const std::vector<std::string> scan =
            c.root ? std::vector<std::string>{"scan", source, "--root", "--quiet"}
                   : std::vector<std::string>{"scan", source, "--dest", dest, "--quiet"};
        // scan accepts both layouts, so the refusal tested below comes from apply.
        ASSERT_EQ(runInWork(scan).status, 0);

        const auto applied = runInWork({"apply", "--yes"});
        EXPECT_EQ(applied.status, 3);
        // Where report.pdf would have ended up, looked at below to see that it did not.
        const std::string category = c.root ? theirs : dest + "/doc";
        const std::string named = "folder belongs to another user (" + other.name() + ")";
        EXPECT_NE(applied.err.find(named), std::string::npos) << applied.err;
        EXPECT_NE(applied.err.find(theirs), std::string::npos) << applied.err;
        EXPECT_TRUE(exists(source + "/report.pdf"));
        EXPECT_FALSE(exists(category + "/report.pdf"));
    }
}

// While the tool waits for the typed count, a missing destination root appears with its doc
// folder a link to somewhere else: the run stops at the link, naming it, nothing goes through,
// and undo puts back what moved before.
TEST_F(CliOtherUsersTest, ALinkPlantedWhileThePromptWaitsRedirectsNothing) {
    TempDir place;
    source = place / "Downloads";
    dest = place / "Sorted";
    work = place / "work";
    const std::string elsewhere = place / "elsewhere";
    makeFixture();
    makeDirs(elsewhere);
    ASSERT_EQ(runInWork({"scan", source, "--dest", dest, "--quiet"}).status, 0);
    const std::string prompt = "Type the number of moves (7) to go on: ";
    // Run on a terminal and without --yes, so that apply asks for the count. The 7 is the plan's 8
    // entries less the one skipped. The callback changes the folders while the question is open,
    // after the plan was made with no destination there.
    const auto applied =
        runCliOnTerminal(withWork({"apply", "--quiet"}), environment, prompt, "7\n", [&] {
            makeDirs(dest);
            makeSymlink(elsewhere, dest + "/doc");
        });
    EXPECT_NE(applied.status, 0);
    EXPECT_NE(applied.err.find("Not a real folder (a link or a file): " + dest + "/doc"),
              std::string::npos)
        << applied.err;
    // An empty target shows that no file was moved through the link and no folder made behind it.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_TRUE(exists(source + "/report.pdf"));

    // unlink takes away the link itself and leaves its target alone. Its success also shows that
    // apply had not replaced the link.
    ASSERT_EQ(::unlink((dest + "/doc").c_str()), 0);
    const auto undone = runInWork({"undo", "--yes"});
    EXPECT_EQ(undone.status, 0) << undone.out << undone.err;
    // Compares every file of the fixture, so one that had moved before the stop must be back with
    // its content, and one that never moved must be untouched.
    for (const auto& file : fixtureFiles())
        EXPECT_EQ(readFile(source + "/" + file.name), file.content) << file.name;
}

// Undo removes the folders the run made once empty, and names one it could not.
TEST_F(CliOtherUsersTest, UndoNamesAFolderTheRunMadeThatStays) {
    TempDir place;
    source = place / "Downloads";
    dest = place / "Sorted";
    work = place / "work";
    makeFixture();
    ASSERT_EQ(runInWork({"scan", source, "--dest", dest, "--quiet"}).status, 0);
    ASSERT_EQ(runInWork({"apply", "--yes", "--quiet"}).status, 0);
    // A file the run knows nothing of keeps zip from being empty, and zip in turn keeps the
    // destination root from being empty.
    writeFile(dest + "/zip/mine.txt", "put here by hand");
    const auto undone = runInWork({"undo", "--yes"});
    // Folders that stay do not make undo fail: the files are back, and the folders are only named.
    EXPECT_EQ(undone.status, 0) << undone.err;
    const auto printed = lines(undone.out);
    // The inner folder comes first, as a parent can only be removed after what it holds.
    const std::vector<std::string> stays = {
        "folder the run made stays (Directory not empty): " + dest + "/zip",
        "folder the run made stays (Directory not empty): " + dest};
    EXPECT_EQ(std::vector<std::string>(printed.end() - 2, printed.end()), stays) << undone.out;
    EXPECT_FALSE(exists(dest + "/doc"));
}

// A thread limit (RLIMIT_NPROC) binds only unprivileged users: the tool runs as another user
// with room for very few threads, and inventory hashes with the threads the system allows.
TEST_F(CliOtherUsersTest, InventoryUnderAThreadLimitHashesWithTheThreadsAllowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
    if (std::system("command -v setpriv >/dev/null && command -v prlimit >/dev/null") != 0)
        GTEST_SKIP() << "setpriv or prlimit is not installed";
    const OtherUser other;
    TempDir place;
    source = place / "Downloads";
    work = place / "work";
    makeFixture();
    const std::string id = std::to_string(other.uid());
    // The tool runs as the other user, who must be able to read the source and create the work
    // folder.
    ASSERT_EQ(std::system(("chown -R " + id + ":" + id + " '" + place.path() + "'").c_str()), 0);
    ASSERT_EQ(::chmod(place.path().c_str(), 0755), 0);
    const std::string err = place / "err";
    // setpriv comes first because the limit is counted per user: after the change only the
    // processes and threads of the new id count. With 4:4 as soft and hard limit, the tool's main
    // thread leaves room for three more at most, and the tool cannot raise the limit.
    const std::string command = "setpriv --reuid=" + id + " --regid=" + id +
                                " --clear-groups prlimit --nproc=4:4 env XDG_DATA_HOME='" +
                                place.path() + "' " + PALLISTO_CLI_PATH + " inventory '" + source +
                                "' --out '" + work + "' --quiet >/dev/null 2>'" + err + "'";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(err);
    // Ten lines are the heading and the fixture's 9 entries, so no file was lost for want of a
    // thread.
    EXPECT_EQ(lines(readFile(work + "/manifest.csv")).size(), 10u);
}

// In a shared folder with the sticky bit only an item's owner (or the folder's) may move it:
// apply as another user finds root's item there before anything moves, instead of stopping
// at it with "Operation not permitted".
TEST_F(CliOtherUsersTest, AnotherUsersItemInAStickySourceIsAProblemBeforeAnythingMoves) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
    if (std::system("command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "setpriv is not installed";
    const OtherUser other;
    TempDir place;
    source = place / "shared";
    dest = place / "Sorted";
    work = place / "work";
    const std::string id = std::to_string(other.uid());
    writeFile(source + "/theirs.txt", "root's own");
    ASSERT_EQ(::chmod(source.c_str(), 01777), 0);
    // The place still belongs to root here, so the other user needs read and search permission to
    // reach the folders inside.
    ASSERT_EQ(::chmod(place.path().c_str(), 0755), 0);
    // The folders the tool has to write to are handed over one by one, while the source stays
    // root's. As its owner, the user could move any item in it, sticky bit or not.
    for (const std::string& folder : {dest, work, std::string(place / "data")}) {
        makeDirs(folder);
        ASSERT_EQ(::chown(folder.c_str(), other.uid(), other.uid()), 0);
    }
    // An item that the user may move. Finding it still in the source at the end shows that the
    // check came before the first move.
    writeFile(source + "/mine.pdf", "the user's own");
    ASSERT_EQ(::chown((source + "/mine.pdf").c_str(), other.uid(), other.uid()), 0);
    const std::string err = place / "data/err";
    // Returns the tool's exit status, taken out of the wait status that system gives. Each call
    // overwrites the error file, so it has to be read before the next one.
    auto runAsOther = [&](const std::string& arguments) {
        const std::string command = "setpriv --reuid=" + id + " --regid=" + id +
                                    " --clear-groups env XDG_DATA_HOME='" + place.path() +
                                    "/data' " + PALLISTO_CLI_PATH + " " + arguments + " --out '" +
                                    work + "' >/dev/null 2>'" + err + "'";
        return WEXITSTATUS(std::system(command.c_str()));
    };
    ASSERT_EQ(runAsOther("scan '" + source + "' --dest '" + dest + "' --settle 0 --quiet"), 0)
        << readFile(err);
    EXPECT_EQ(runAsOther("apply --yes"), 3);
    const std::string printed = readFile(err);
    EXPECT_NE(printed.find("theirs.txt: in this shared folder only its owner (root) can move it"),
              std::string::npos)
        << printed;
    EXPECT_TRUE(exists(source + "/mine.pdf"));
    // Without a log of moves, apply stopped before it began to move and not halfway.
    EXPECT_FALSE(exists(work + "/moves.log"));
}

}  // namespace
}  // namespace pallisto::testing
