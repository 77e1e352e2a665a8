/*
 * Checks two functions of SetupCheck: one lists the issues of a source, destination and work
 * folder taken together, the other names the risk of using a folder as source. Paths come from a
 * real temporary tree, while the device numbers mostly come from a function passed in, so a second
 * volume needs no mount. Failing renames are injected at the system call. Only the mount point
 * test makes a real mount, in a child process that reports through its exit status.
 */
#include "core/setup_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "apply_fixture.h"
#include "fault_injection.h"
#include "test_support.h"

namespace pallisto {
namespace {

using testing::FaultInjection;
using testing::SysCall;
using testing::TempDir;
using Issues = std::vector<SetupIssue>;

// Two volumes: every location under `mount` is on device 2, everything else on device 1.
DeviceOf twoVolumes(const std::string& mount) {
    // The prefix is captured by value because the returned function outlives the parameter. The
    // test is a plain text prefix: "/" puts every absolute path on device 2, while "/nowhere"
    // matches no path used here and so gives a single volume.
    return [mount](const std::string& location) -> DeviceId {
        return location.rfind(mount, 0) == 0 ? 2 : 1;
    };
}

// Stands for a volume lookup that throws; the issues are expected to come back without a volume
// issue instead of the exception passing through.
DeviceId failingLookup(const std::string&) {
    throw std::runtime_error("no device");
}

class SetupCheckTest : public ::testing::Test {
  protected:
    // Creates neither "work" nor "missing": tests name them to get paths that do not exist.
    void SetUp() override {
        testing::makeDirs(tmp / "src/sub");
        testing::makeDirs(tmp / "dest");
        testing::writeFile(tmp / "file.txt", "x");
        testing::makeSymlink(tmp / "src", tmp / "srclink");
    }
    TempDir tmp;
};

TEST_F(SetupCheckTest, NoSourceMeansNoIssues) {
    // With a source of src, both other folders would be issues: the destination lies inside it and
    // the work folder equals it.
    EXPECT_EQ(SetupCheck::issues(std::nullopt, tmp / "src/sub", tmp / "src", twoVolumes("/")),
              Issues{});
}

TEST_F(SetupCheckTest, SourceThatIsNoFolderHidesEveryOtherIssue) {
    // The work folder equals the source and the destination lies below it, yet neither is reported
    // once the source is found to be no folder.
    EXPECT_EQ(SetupCheck::issues(tmp / "file.txt", tmp / "file.txt/inner", tmp / "file.txt",
                                 twoVolumes(tmp / "dest")),
              Issues{SetupIssue::sourceNotAFolder});
    // A path that does not exist gets the same answer as a file. Without a destination there are
    // no volumes to compare, so an empty lookup will do.
    EXPECT_EQ(SetupCheck::issues(tmp / "missing", std::nullopt, std::nullopt, nullptr),
              Issues{SetupIssue::sourceNotAFolder});
}

TEST_F(SetupCheckTest, FolderCombinations) {
    struct Case {
        const char* name;
        std::optional<std::string> source, destination, work;
        DeviceOf deviceOf;
        Issues expected;
    };
    // Expected issues are compared in order, work folder before destination. A destination inside
    // the source suppresses the volume issue even though the lookup answers 2 against 1. The row
    // with the real device lookup names a destination whose last two levels do not exist, so the
    // answer has to come from dest, which shares the source's volume.
    const std::vector<Case> cases = {
        {"link to a folder is a valid source",
         tmp / "srclink",
         tmp / "dest",
         tmp / "work",
         twoVolumes("/nowhere"),
         {}},
        {"work folder equal to the source",
         tmp / "src",
         std::nullopt,
         tmp / "src",
         twoVolumes("/nowhere"),
         {SetupIssue::workFolderInsideSource}},
        {"work folder below the source, through the link",
         tmp / "srclink",
         std::nullopt,
         tmp / "src/sub/w",
         twoVolumes("/nowhere"),
         {SetupIssue::workFolderInsideSource}},
        {"work folder below the source, letter case differs",
         tmp / "src",
         std::nullopt,
         tmp / "SRC/sub",
         twoVolumes("/nowhere"),
         {SetupIssue::workFolderInsideSource}},
        {"destination is the source",
         tmp / "src",
         tmp / "src",
         std::nullopt,
         twoVolumes("/nowhere"),
         {SetupIssue::destinationInsideSource}},
        {"destination inside the source on another volume reports only inside",
         tmp / "src",
         tmp / "src/sub",
         std::nullopt,
         twoVolumes(tmp / "src/sub"),
         {SetupIssue::destinationInsideSource}},
        {"destination on another volume",
         tmp / "src",
         tmp / "dest",
         std::nullopt,
         twoVolumes(tmp / "dest"),
         {SetupIssue::differentVolume}},
        {"new destination folder takes its ancestor's volume",
         tmp / "src",
         tmp / "dest/new/deeper",
         std::nullopt,
         [](const std::string& l) { return VolumeCheck::device(l); },
         {}},
        {"failed volume lookup adds nothing",
         tmp / "src",
         tmp / "dest",
         std::nullopt,
         failingLookup,
         {}},
        {"both issues, work folder first",
         tmp / "src",
         tmp / "src/sub",
         tmp / "src/work",
         twoVolumes("/nowhere"),
         {SetupIssue::workFolderInsideSource, SetupIssue::destinationInsideSource}},
        {"work folder in a category folder of the destination, not made yet",
         tmp / "src",
         tmp / "dest",
         tmp / "dest/doc",
         twoVolumes("/nowhere"),
         {SetupIssue::workFolderInsideDestination}},
        {"work folder inside and other volume",
         tmp / "src",
         tmp / "dest",
         tmp / "src",
         twoVolumes(tmp / "dest"),
         {SetupIssue::workFolderInsideSource, SetupIssue::differentVolume}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SetupCheck::issues(c.source, c.destination, c.work, c.deviceOf), c.expected)
            << c.name;
    }
}

TEST_F(SetupCheckTest, ProbesTheDestinationsFileSystemForExclusiveRenames) {
    // renameat2 with RENAME_NOREPLACE answers EINVAL where the file system cannot do it.
    {
        // The number picks the call that fails, here the first. Each fault has a block of its own
        // so that it does not reach into the next check.
        FaultInjection fault(SysCall::renameat2, 1, EINVAL);
        EXPECT_EQ(
            SetupCheck::issues(tmp / "src", tmp / "dest/new", std::nullopt, twoVolumes("/nowhere")),
            Issues{SetupIssue::cannotRenameExclusively});
        // Without a work folder only one file system is probed, and the refused rename is not
        // tried again.
        EXPECT_EQ(fault.calls(), 1);
    }
    {
        // Root mode: the source's own file system.
        FaultInjection fault(SysCall::renameat2, 1, EINVAL);
        EXPECT_EQ(SetupCheck::issues(tmp / "src", std::nullopt, std::nullopt, nullptr),
                  Issues{SetupIssue::cannotRenameExclusively});
    }
    {
        // The work folder's file system keeps the move log, put in place by renames too.
        FaultInjection fault(SysCall::renameat2, 2, EINVAL);
        // The destination's probe is call 1 and passes; the work folder's is call 2 and fails,
        // which is why the issue names the work folder alone.
        EXPECT_EQ(
            SetupCheck::issues(tmp / "src", tmp / "dest", tmp / "work/new", twoVolumes("/nowhere")),
            Issues{SetupIssue::workFolderCannotRenameExclusively});
        EXPECT_EQ(fault.calls(), 2);
    }
    // The probe leaves nothing behind, whatever the answer.
    EXPECT_EQ(testing::listTree(tmp / "dest"), std::vector<std::string>{});
    // The sub folder comes from the fixture, so it is the only entry allowed here.
    EXPECT_EQ(testing::listTree(tmp / "src"), std::vector<std::string>{"sub/"});
    // Other failures of the probe say nothing about the file system.
    FaultInjection fault(SysCall::renameat2, 1, EACCES);
    // Only an error that means "not supported" may become an issue; a permission error leaves the
    // list empty.
    EXPECT_EQ(SetupCheck::issues(tmp / "src", tmp / "dest", std::nullopt, twoVolumes("/nowhere")),
              Issues{});
}

// Folders that are no heap of files: what the check names, and which is refused outright.
TEST_F(SetupCheckTest, RiskySources) {
    testing::makeDirs(tmp / "home/Downloads");
    testing::makeDirs(tmp / "home/Desktop");
    testing::makeSymlink(tmp / "home", tmp / "homelink");
    // Gives each marker a project folder of its own, so ".git" lies in "p.git/.git". Dotted
    // markers are made as folders and the others as empty files.
    for (const std::string_view marker : SetupCheck::projectMarkers) {
        const std::string project = tmp / ("p" + std::string(marker));
        testing::makeDirs(project);
        if (marker.front() == '.') {
            testing::makeDirs(project + "/" + std::string(marker));
        } else {
            testing::writeFile(project + "/" + std::string(marker), "");
        }
    }
    // Deeper down, or as a link: only what lies at the top counts.
    testing::makeDirs(tmp / "nested/inner/.git");
    testing::makeDirs(tmp / "linked");
    testing::makeSymlink(tmp / "p.git/.git", tmp / "linked/.git");

    using K = RiskyFolder;
    const std::string home = tmp / "home";
    struct Case {
        std::string source;
        std::optional<SourceRisk> expected;
    };
    // The link to the home is expected to report the resolved path, not the link's. /proc shows
    // the precedence: it counts as a mount root, not as a system folder, and so is not refused.
    std::vector<Case> cases = {
        {home, SourceRisk{K::home, home}},
        {tmp / "homelink", SourceRisk{K::home, home}},
        {tmp / "home/Downloads", std::nullopt},
        {tmp / "home/Desktop", std::nullopt},
        {"/", SourceRisk{K::fileSystemRoot, "/"}},
        {"/etc", SourceRisk{K::system, "/etc"}},
        {"/usr/share", SourceRisk{K::system, "/usr/share"}},
        {"/var", SourceRisk{K::system, "/var"}},
        {"/proc", SourceRisk{K::mountRoot, "/proc"}},
        {tmp / "nested", std::nullopt},
        {tmp / "linked", SourceRisk{K::project, ".git"}},
        {tmp / "missing", std::nullopt},
    };
    for (const std::string_view marker : SetupCheck::projectMarkers)
        cases.push_back(
            {tmp / ("p" + std::string(marker)), SourceRisk{K::project, std::string(marker)}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const auto risk = SetupCheck::sourceRisk(c.source, home);
        EXPECT_EQ(risk, c.expected);
        // Only system folders are refused outright; a home, a project, a mount root and "/" are
        // named but allowed. Testing the optional first keeps an empty result from being
        // dereferenced.
        EXPECT_EQ(risk && risk->refused(), c.expected && c.expected->kind == K::system);
    }
    // A home kept below a system folder is the user's own.
    EXPECT_EQ(SetupCheck::sourceRisk("/var", "/var"), (SourceRisk{K::home, "/var"}));
}

// The root of a file system mounted on a folder of the same tree, in a mount namespace of its
// own (a child process, so nothing outside it sees the mount).
TEST_F(SetupCheckTest, AMountPointsRootIsRisky) {
    const std::string point = tmp / "usb";
    testing::makeDirs(point);
    // Both ids are read before the fork, since in a new user namespace they read as the overflow
    // id until the maps are written.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const pid_t child = ::fork();
    if (child == 0) {
        // Root needs only a mount namespace; other users need a user namespace as well to gain the
        // right to mount. Status 77 means the system does not allow the setup, and _exit keeps the
        // child from running the test program's exit handlers.
        if (::unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
        if (uid != 0) {
            const auto put = [](const char* path, const std::string& text) {
                const int fd = ::open(path, O_WRONLY);
                return fd >= 0 &&
                       ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            };
            // Maps the user to root inside the namespace: for uid 1000 the text is "0 1000 1", a
            // range of one id. An unprivileged process must deny setgroups before the kernel
            // accepts its gid_map.
            if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !put("/proc/self/setgroups", "deny") ||
                !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                ::_exit(77);
        }
        // Made private first, so that the tmpfs mount does not propagate out of this namespace.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
        if (::mount("none", point.c_str(), "tmpfs", 0, nullptr) != 0) ::_exit(77);
        // A failed expectation in the child would be lost to the parent, so the result travels as
        // status 0 or 1.
        const auto risk = SetupCheck::sourceRisk(point, "/nonexistent");
        ::_exit(risk == SourceRisk{RiskyFolder::mountRoot, point} ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read and must fail the test rather than
    // skip it.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace may be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // In the parent's namespace the same path is still a plain folder, which shows that the mount
    // made it risky and not its name or place.
    EXPECT_EQ(SetupCheck::sourceRisk(point, "/nonexistent"), std::nullopt);
}

}  // namespace
}  // namespace pallisto
