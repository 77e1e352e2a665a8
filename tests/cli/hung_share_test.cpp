// A FUSE share inside the source whose server stops answering: the first Ctrl-C asks for the
// orderly stop, which a read blocked in the share never reaches; a second Ctrl-C, or SIGTERM
// after the first, ends the tool at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/volume_check.h"
#include "tests/cli/cli_fixture.h"

namespace pallisto::testing {
namespace {

constexpr long fuseMagic = 0x65735546;

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A bindfs mount of `backing` at `mountPoint`, its daemon in the foreground as our child.
class FuseShare {
  public:
    FuseShare(const std::string& backing, const std::string& mountPoint) : mount_(mountPoint) {
        if (::access("/dev/fuse", F_OK) != 0) {
            why_ = "/dev/fuse is not there";
            return;
        }
        if (std::system("command -v bindfs >/dev/null 2>&1") != 0) {
            why_ = "bindfs is not installed";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execlp("bindfs", "bindfs", "-f", backing.c_str(), mountPoint.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const bool mounted = waitFor([&] {
            struct statfs fs {};
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            return ::statfs(mountPoint.c_str(), &fs) == 0 && fs.f_type == fuseMagic;
        });
        if (!mounted || pid_ < 0) why_ = "bindfs could not mount here";
    }
    ~FuseShare() {
        if (pid_ <= 0) return;
        // The daemon unmounts its share when it is told to end.
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        struct statfs fs {};
        if (::statfs(mount_.c_str(), &fs) == 0 && fs.f_type == fuseMagic)
            ::umount2(mount_.c_str(), MNT_DETACH);
    }
    FuseShare(const FuseShare&) = delete;
    FuseShare& operator=(const FuseShare&) = delete;

    // Why the share is not there; empty when it is.
    const std::string& unavailable() const { return why_; }
    void stop() const { ::kill(pid_, SIGSTOP); }
    void resume() const { ::kill(pid_, SIGCONT); }

  private:
    std::string mount_;
    pid_t pid_ = -1;
    std::string why_;
};

// Whether a thread of `pid` waits for an answer of a FUSE server.
bool waitsOnFuse(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error))
        if (slurp(task.path().string() + "/wchan").find("request_wait_answer") != std::string::npos)
            return true;
    return false;
}

// Whether `pid` has taken every SIGINT and SIGTERM sent to it so far.
bool noStopPending(pid_t pid) {
    std::istringstream status(slurp("/proc/" + std::to_string(pid) + "/status"));
    constexpr unsigned long long stops = (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("ShdPnd:") || line.starts_with("SigPnd:"))
            if ((std::stoull(line.substr(7), nullptr, 16) & stops) != 0) return false;
    return true;
}

// Whether `pid` has ended (a zombie not yet waited for).
bool ended(pid_t pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

TEST_F(CliTest, ASecondStopEndsAnInventoryHungOnAShare) {
    for (const int second : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(second == SIGINT ? "Ctrl-C twice" : "Ctrl-C, then SIGTERM");
        std::filesystem::remove_all(source);
        makeDirs(source + "/a-share");
        makeDirs(temp / "backing/inner");
        writeFile(temp / "backing/inner/file.txt", "behind the share");
        writeFile(source + "/z.txt", "after the share");
        FuseShare share(temp / "backing", source + "/a-share");
        if (!share.unavailable().empty()) GTEST_SKIP() << share.unavailable();
        share.stop();

        CliChild child(withWork({"inventory", source, "--force", "--quiet"}), environment);
        ASSERT_TRUE(waitFor([&] { return waitsOnFuse(child.pid()); }));
        ::kill(child.pid(), SIGINT);
        ASSERT_TRUE(waitFor([&] { return noStopPending(child.pid()); }));
        // The orderly stop cannot come while the read hangs.
        EXPECT_FALSE(ended(child.pid()));
        ::kill(child.pid(), second);
        const bool stopped = waitFor([&] { return ended(child.pid()); });
        if (!stopped) share.resume();
        EXPECT_TRUE(stopped) << "the tool waited for the share";
        const CliResult result = child.finish();
        EXPECT_EQ(result.status, 130) << result.err;
        EXPECT_FALSE(exists(workFile("manifest.csv")));
        share.resume();
    }
}

// A work folder on a FUSE file system that cannot rename without replacing would take the
// scan and then stop apply at its first log line: scan refuses it before anything is read.
TEST_F(CliTest, AWorkFolderOnAShareThatCannotRenameExclusivelyIsRefused) {
    makeFixture();
    makeDirs(temp / "backing");
    makeDirs(temp / "share");
    FuseShare share(temp / "backing", temp / "share");
    if (!share.unavailable().empty()) GTEST_SKIP() << share.unavailable();
    if (VolumeCheck::renamesExclusively(temp / "share"))
        GTEST_SKIP() << "this FUSE file system renames without replacing";
    work = temp / "share/work";
    const auto result = runInWork({"scan", source, "--dest", dest});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "pallisto-cli: The file system of " + work +
                              " cannot move files without risk of replacing one, so nothing is "
                              "moved there.\n");
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(std::filesystem::is_empty(temp / "backing"));
}

}  // namespace
}  // namespace pallisto::testing
