/*
 * Checks how work files are written and replaced, how the work folder lock is granted and refused,
 * where the default folder lies and when a log counts as an open run. The file tests use real
 * files in a fresh temporary folder, so they share nothing on disk. Two tests change state that
 * the whole process sees, the environment and the call table behind sys(), so their save and
 * restore steps must stay in order.
 */
#include "core/work_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/error.h"
#include "core/move_log.h"
#include "core/paths.h"
#include "core/sys.h"
#include "test_support.h"

namespace pallisto {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(WorkFolderTest, DefaultFolderFollowsXdgDataHome) {
    const char* savedXdg = std::getenv("XDG_DATA_HOME");
    // The value is copied because a later setenv or unsetenv may invalidate the pointer from
    // getenv; after this the pointer only tells whether the variable was set.
    const std::string saved = savedXdg ? savedXdg : "";
    ::setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/root", 1);
    const std::string home = std::getenv("HOME");

    ::setenv("XDG_DATA_HOME", "/data/me", 1);
    EXPECT_EQ(Workflow::defaultOutDirectory(), "/data/me/pallisto");
    ::setenv("XDG_DATA_HOME", "relative/path", 1);
    // A relative value is ignored, giving the same folder as no value at all.
    EXPECT_EQ(Workflow::defaultOutDirectory(), home + "/.local/share/pallisto");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(Workflow::defaultOutDirectory(), home + "/.local/share/pallisto");
    if (savedXdg) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST(WorkFolderTest, WriteWorkFileCreatesParentsAndRefusesWithoutReplace) {
    TempDir dir;
    const std::string target = dir / "a/b/verify-report.csv";
    writeWorkFile("one\n", target, false);
    EXPECT_EQ(testing::readFile(target), "one\n");
    EXPECT_THROW(
        {
            try {
                // EXPECT_THROW sees only the type, so the inner catch compares the exact error and
                // rethrows it.
                writeWorkFile("two\n", target, false);
            } catch (const PallistoError& e) {
                EXPECT_EQ(e, PallistoError::outputExists(target));
                throw;
            }
        },
        PallistoError);
    writeWorkFile("two\n", target, true);
    EXPECT_EQ(testing::readFile(target), "two\n");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a/b"), fs::directory_iterator{}), 1);
}

TEST(WorkFolderTest, WriteWorkFileTreatsDanglingLinkAsExisting) {
    TempDir dir;
    testing::makeSymlink(dir / "nowhere", dir / "manifest.csv");
    EXPECT_THROW(writeWorkFile("x", dir / "manifest.csv", false), PallistoError);
    // Writing through the link would have created its target.
    EXPECT_FALSE(itemExists(dir / "nowhere"));
}

TEST(WorkFolderTest, FailedWriteLeavesOldFileAndNoTemporary) {
    TempDir dir;
    const std::string target = dir / "manifest.csv";
    // The old content must be a real manifest header: replacing a manifest.csv that lacks one is
    // refused, which would hide the fsync failure tested here.
    const std::string old = "path,kind,size,mtime,sha256,note,flags\n";
    writeWorkFile(old, target, false);
    auto& calls = sys();
    // A copy, not a reference, so it keeps the real calls while the shared table is changed.
    const auto saved = calls;
    calls.fsync = [](int) -> int {
        errno = EIO;
        return -1;
    };
    EXPECT_THROW(writeWorkFile("new\n", target, true), std::system_error);
    calls = saved;
    EXPECT_EQ(testing::readFile(target), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

TEST(WorkFolderLockTest, MissingFolderGivesNoLock) {
    TempDir dir;
    EXPECT_FALSE(WorkFolderLock::acquire(dir / "absent").has_value());
    testing::writeFile(dir / "file", "");
    EXPECT_FALSE(WorkFolderLock::acquire(dir / "file").has_value());
}

TEST(WorkFolderLockTest, LockFileIsPrivateAndStays) {
    TempDir dir;
    auto lock = WorkFolderLock::acquire(dir.path());
    ASSERT_TRUE(lock.has_value());
    struct stat st {};
    ASSERT_EQ(::stat((dir / ".lock").c_str(), &st), 0);
    // Only the owner may read or write the lock file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    lock->release();
    lock->release();  // harmless
    EXPECT_EQ(lock->fd(), -1);
    EXPECT_TRUE(itemExists(dir / ".lock"));
}

TEST(WorkFolderLockTest, SecondHolderIsRefusedAtOnce) {
    TempDir dir;
    auto first = WorkFolderLock::acquire(dir.path());
    ASSERT_TRUE(first.has_value());
    try {
        // The refusal holds within one process too, which fcntl record locks owned by the process
        // would not give.
        WorkFolderLock::acquire(dir.path());
        ADD_FAILURE() << "second lock granted";
    } catch (const PallistoError& e) {
        EXPECT_EQ(e, PallistoError::runAlreadyOpen());
        EXPECT_EQ(e.errorDescription(), "A run is already open in this work folder");
    }
    // Destroying the holder frees the lock without a call to release.
    first.reset();
    EXPECT_TRUE(WorkFolderLock::acquire(dir.path()).has_value());
}

TEST(WorkFolderLockTest, AnotherProcessIsRefusedAtOnce) {
    TempDir dir;
    auto lock = WorkFolderLock::acquire(dir.path());
    ASSERT_TRUE(lock.has_value());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes tell the outcomes apart: 0 refused as expected, 1 granted, 2 another
        // PallistoError, 3 any other exception. The child leaves by _exit so that it runs no
        // destructors on its copies of the lock and the temporary folder.
        int code = 1;
        try {
            WorkFolderLock::acquire(dir.path());
        } catch (const PallistoError& e) {
            code = e == PallistoError::runAlreadyOpen() ? 0 : 2;
        } catch (...) {
            code = 3;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WorkFolderLockTest, PlantedSymlinkIsRefused) {
    TempDir dir;
    testing::writeFile(dir / "elsewhere", "");
    // The target exists, so an open that followed the link would succeed; ELOOP shows that the
    // link itself was refused.
    testing::makeSymlink(dir / "elsewhere", dir / "work/.lock");
    try {
        WorkFolderLock::acquire(dir / "work");
        ADD_FAILURE() << "followed the link";
    } catch (const PallistoError& e) {
        EXPECT_EQ(e.errorCase(), PallistoError::Case::lockFailed);
        EXPECT_EQ(e.payload().at(0), errorText(ELOOP));
    }
}

struct OpenRunCase {
    const char* name;
    // No value means no moves.log is written; an empty string writes an empty one, which counts as
    // open.
    std::optional<std::string> log;
    bool open;
};

// A run is open when the log holds a complete move or cannot be read. A row with an empty source
// records a made folder and does not count, and a last line without its newline is ignored if it
// is valid UTF-8. So the header plus "2024-01-01T00:00:00Z,/a" is not open, but ending that torn
// line in the byte FF makes it open.
TEST(WorkFolderTest, HasOpenRunOnEveryLogShape) {
    const std::string header = "timestamp,source,destination,sha256,size\n";
    const std::vector<OpenRunCase> cases = {
        {"no log", std::nullopt, false},
        {"header only", header, false},
        {"header and torn line", header + "2024-01-01T00:00:00Z,/a", false},
        {"header and one move", header + "2024-01-01T00:00:00Z,/s/a,/d/a,,1\n", true},
        {"header and a made folder", header + "2024-01-01T00:00:00Z,,/d/doc,,\n", false},
        {"a made folder and a move",
         header + "2024-01-01T00:00:00Z,,/d/doc,,\n2024-01-01T00:00:00Z,/s/a,/d/doc/a,,1\n", true},
        {"empty log", "", true},
        {"wrong header", "time,source,destination,sha256,size\n", true},
        {"not UTF-8", header + "\xFF\n", true},
        {"torn line not UTF-8", header + "2024-01-01T00:00:00Z,/\xFF", true},
        {"header with CR LF", "timestamp,source,destination,sha256,size\r\n", false},
        {"undecodable", header + "\"open\n", true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.log) testing::writeFile(dir / "moves.log", *c.log);
        EXPECT_EQ(Workflow::hasOpenRun(dir.path()), c.open) << c.name;
    }
}

}  // namespace
}  // namespace pallisto
