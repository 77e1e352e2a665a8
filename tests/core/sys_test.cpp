#include "core/sys.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/inventory.h"
#include "core/paths.h"
#include "fault_injection.h"
#include "sys_guard.h"
#include "test_support.h"

namespace pallisto {
namespace {

// A failing system call reaches callers as SystemError, whose parts a front end can show on
// their own while what() keeps the full "call(path): reason" text.
TEST(SysTest, FailuresCarryCallPathAndReason) {
    testing::TempDir dir;
    const std::string missing = dir / "gone.txt";
    try {
        fileDigest(missing);
        FAIL() << "no error";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
        EXPECT_EQ(error.path(), missing);
        EXPECT_FALSE(error.call().empty());
        EXPECT_EQ(error.reason(), "No such file or directory");
        EXPECT_EQ(std::string(error.what()),
                  error.call() + "(" + missing + "): No such file or directory");
    }
}

// The walk's failure to list its source reaches the caller as a SystemError naming the call.
TEST(SysTest, ListingFailureOfTheSourceIsASystemError) {
    testing::TempDir dir;
    testing::writeFile(dir / "a.txt", "a");
    testing::FaultInjection fault(testing::SysCall::getdents64, 1, EIO);
    try {
        Inventory::scan({.source = dir.path()});
        FAIL() << "no error";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.code().value(), EIO);
        EXPECT_EQ(error.call(), "getdents64");
        EXPECT_EQ(error.path(), dir.path());
    }
}

TEST(SysTest, ListFolderGivesNamesAndTypesOrTheError) {
    testing::TempDir dir;
    testing::writeFile(dir / "file", "x");
    testing::makeDirs(dir / "folder");
    testing::makeSymlink("file", dir / "link");
    const UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<FolderEntry> entries;
    ASSERT_EQ(listFolder(fd.get(), entries), 0);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "file");
    EXPECT_EQ(entries[1].name, "folder");
    EXPECT_EQ(entries[2].name, "link");
    // Some file systems report no types; these report all three.
    if (entries[0].type != DT_UNKNOWN) {
        EXPECT_EQ(entries[0].type, DT_REG);
        EXPECT_EQ(entries[1].type, DT_DIR);
        EXPECT_EQ(entries[2].type, DT_LNK);
    }

    const UniqueFd again(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    testing::FaultInjection fault(testing::SysCall::getdents64, 1, EACCES);
    entries.clear();
    EXPECT_EQ(listFolder(again.get(), entries), EACCES);
    EXPECT_TRUE(entries.empty());
}

// Path resolution goes through the seam too, so its failures can be injected.
TEST(SysTest, PathResolutionFailuresAreInjectable) {
    testing::TempDir dir;
    testing::makeDirs(dir / "real");
    testing::makeSymlink(dir / "real", dir / "link");
    EXPECT_EQ(canonicalURL(dir / "link/new"), canonicalURL(dir / "real") + "/new");
    {
        testing::FaultInjection fault(testing::SysCall::realpath, 1, EACCES,
                                      testing::FaultInjection::always);
        EXPECT_EQ(resolveSymlinks(dir / "link"), std::nullopt);
        EXPECT_TRUE(fault.fired());
    }
    {
        // Without a working folder a relative path is taken from the root.
        testing::FaultInjection fault(testing::SysCall::getcwd, 1, ENOENT);
        EXPECT_EQ(standardizedPath("a/../b"), "/b");
        EXPECT_TRUE(fault.fired());
    }
}

// What the scripted write hook does on each call: write this many bytes (at most), or fail.
struct WriteStep {
    ssize_t bytes;
    int error;
};
std::vector<WriteStep> writeScript;
std::string written;
ssize_t scriptedWrite(int, const void* buffer, std::size_t count) {
    const WriteStep step = writeScript.front();
    writeScript.erase(writeScript.begin());
    if (step.bytes < 0) {
        errno = step.error;
        return -1;
    }
    const std::size_t n = std::min(count, static_cast<std::size_t>(step.bytes));
    written.append(static_cast<const char*>(buffer), n);
    return static_cast<ssize_t>(n);
}

// A volume that fills up mid-write: the rest is written after a short write, and the failure
// that follows is reported as it is (ENOSPC), not as an input/output error.
TEST(SysTest, WriteAllContinuesAfterShortWritesAndKeepsTheirError) {
    struct Case {
        std::vector<WriteStep> script;
        bool ok;
        int error;
        std::string written;
    };
    const std::vector<Case> cases = {
        {{{4, 0}, {100, 0}}, true, 0, "abcdefghij"},
        {{{4, 0}, {-1, ENOSPC}}, false, ENOSPC, "abcd"},
        {{{3, 0}, {0, 0}, {2, 0}, {-1, EDQUOT}}, false, EDQUOT, "abcde"},
        {{{0, 0}, {0, 0}}, false, EIO, ""},
    };
    const testing::SysGuard guard;
    sys().write = &scriptedWrite;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        writeScript = c.script;
        written.clear();
        errno = 0;
        const bool ok = writeAll(1, "abcdefghij", 10);
        const int error = errno;
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(ok ? 0 : error, c.error);
        EXPECT_EQ(written, c.written);
        EXPECT_TRUE(writeScript.empty());
    }
}

}  // namespace
}  // namespace pallisto
