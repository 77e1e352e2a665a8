// The tool under real faults: a descriptor limit, a work folder on a volume that fills up or is
// remounted read-only. Volumes are tmpfs mounts made by the test (root only); each test skips
// when mounting is not allowed.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/cli/cli_fixture.h"
#include "tests/cli/cli_process.h"
#include "tests/core/test_support.h"

namespace pallisto::testing {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Many small files in nested folders, so that walking and hashing want many descriptors.
void makeWideTree(const std::string& root, int folders, int files) {
    for (int f = 0; f < folders; ++f) {
        const std::string folder = root + "/folder " + std::to_string(f) + "/inner";
        makeDirs(folder);
        for (int i = 0; i < files; ++i)
            writeFile(folder + "/file " + std::to_string(i) + ".txt",
                      "content " + std::to_string(i));
        writeFile(root + "/top " + std::to_string(f) + ".pdf", "pdf " + std::to_string(f));
    }
}

class CliDescriptorLimitTest : public CliTest {};

// Runs the children started meanwhile on the first CPU only, where timing differs most.
class OneCore {
  public:
    OneCore() {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t first;
        CPU_ZERO(&first);
        CPU_SET(0, &first);
        sched_setaffinity(0, sizeof first, &first);
    }
    ~OneCore() { sched_setaffinity(0, sizeof saved_, &saved_); }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;

  private:
    cpu_set_t saved_{};
};

// Paths far past PATH_MAX at the destination, verified under 32 descriptors: lookups there go
// piece by piece, and running out of descriptors on the way is the system's error. Verify
// either reconciles or says so; it never calls an item missing.
TEST_F(CliDescriptorLimitTest, LongPathsUnderFewDescriptorsAreNeverMissing) {
    makeDirs(source);
    int level = ::open(source.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(level, 0);
    for (int i = 0; i < 30; ++i) {
        const std::string name(250, static_cast<char>('a' + i % 26));
        ASSERT_EQ(::mkdirat(level, name.c_str(), 0755), 0);
        const int file = ::openat(level, "f.txt", O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(::write(file, "f", 1), 1);
        ::close(file);
        const int next = ::openat(level, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(level);
        level = next;
    }
    ::close(level);
    ASSERT_EQ(runInWork({"scan", source, "--dest", dest, "--quiet"}).status, 0);
    ASSERT_EQ(runInWork({"apply", "--yes", "--quiet"}).status, 0);
    const auto verify = runCli(withWork({"verify"}), environment, 32);
    if (verify.status != 0) {
        EXPECT_EQ(verify.status, 3) << verify.out << verify.err;
        EXPECT_TRUE(contains(verify.err, "Too many open files")) << verify.err;
        EXPECT_EQ(verify.out, "");
    } else {
        EXPECT_TRUE(contains(verify.out, "missing: 0")) << verify.out;
    }
    EXPECT_FALSE(contains(verify.out, "not at destination")) << verify.out;
    std::filesystem::remove_all(dest);
}

// A chain of folders 200 deep with a file at every level after its folder ("d" sorts before
// "f.txt"): files waiting for their digest pin their folders while the walk climbs back. Under
// 64 descriptors on one core, inventory and verify pass every time, whatever the timing.
TEST_F(CliDescriptorLimitTest, DeepChainKeepsToTheBudgetEveryTime) {
    std::string level = source;
    for (int i = 0; i < 200; ++i) {
        level += "/d";
        writeFile(level + "/f.txt", "level " + std::to_string(i));
    }
    ASSERT_EQ(runInWork({"scan", source, "--dest", dest}).status, 0);
    ASSERT_EQ(runInWork({"apply", "--yes"}).status, 0);
    const std::string limited = temp / "limited";
    const OneCore oneCore;
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        const auto inventory =
            runCli({"inventory", dest, "--force", "--quiet", "--out", limited}, environment, 64);
        EXPECT_EQ(inventory.status, 0) << inventory.err;
        const auto verify = runCli(withWork({"verify", "--quiet"}), environment, 64);
        EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
        if (HasFailure()) break;
    }
}

// With 16 descriptors an inventory either ends with the system's error and writes nothing, or
// writes the complete manifest; it never blames the files. Verify never reports a mismatch.
TEST_F(CliDescriptorLimitTest, InventoryAndVerifyNeverBlameTheFiles) {
    constexpr int limit = 16;
    makeWideTree(source, 24, 6);
    const std::string limited = temp / "limited";
    const auto inventory = runCli({"inventory", source, "--out", limited}, environment, limit);
    if (inventory.status == 0) {
        const std::string manifest = readFile(limited + "/manifest.csv");
        EXPECT_FALSE(contains(manifest, "unreadable")) << manifest;
        EXPECT_FALSE(contains(manifest, "cannot")) << manifest;
    } else {
        EXPECT_EQ(inventory.status, 3) << inventory.err;
        EXPECT_TRUE(contains(inventory.err, "Too many open files")) << inventory.err;
        EXPECT_FALSE(exists(limited + "/manifest.csv"));
    }

    ASSERT_EQ(runInWork({"scan", source, "--dest", dest}).status, 0);
    if (inventory.status == 0) {
        EXPECT_EQ(readFile(limited + "/manifest.csv"), readFile(workFile("manifest.csv")));
    }
    ASSERT_EQ(runInWork({"apply", "--yes"}).status, 0);
    const auto verify = runCli(withWork({"verify"}), environment, limit);
    if (verify.status != 0) {
        EXPECT_EQ(verify.status, 3) << verify.out << verify.err;
        EXPECT_TRUE(contains(verify.err, "Too many open files")) << verify.err;
    }
    EXPECT_TRUE(contains(verify.out, "mismatches: 0")) << verify.out << verify.err;
}

// A tmpfs mounted over the work folder for the length of a test.
class WorkVolume {
  public:
    WorkVolume(const std::string& path, const std::string& options) : path_(path) {
        makeDirs(path);
        if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0)
            error_ = std::strerror(errno);
        else
            mounted_ = true;
    }
    ~WorkVolume() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    WorkVolume(const WorkVolume&) = delete;
    WorkVolume& operator=(const WorkVolume&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    bool remount(bool readOnly) const {
        const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
        return ::mount(nullptr, path_.c_str(), nullptr, flags, nullptr) == 0;
    }

  private:
    std::string path_;
    std::string error_;
    bool mounted_ = false;
};

#define REQUIRE_MOUNTED(volume)                                                      \
    if (!(volume).mounted())                                                         \
    GTEST_SKIP() << "cannot mount a tmpfs for the work folder (" << (volume).error() \
                 << "); these tests need root"

class CliVolumeFaultTest : public CliTest {
  protected:
    // Fills the work volume, then frees `spare` bytes of it again.
    void fillWorkVolume(off_t spare) const {
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(1 << 16, 'x');
        off_t size = 0;
        for (;;) {
            const ssize_t n = ::write(fd, block.data(), block.size());
            if (n <= 0) break;
            size += n;
        }
        ASSERT_EQ(errno, ENOSPC);
        ASSERT_EQ(::ftruncate(fd, size > spare ? size - spare : 0), 0);
        ::close(fd);
    }
    std::string filler() const { return workFile("filler"); }

    // Top-level files with long names, so that the move log needs several pages.
    void makeLongNamedSource(int count) const {
        for (int i = 0; i < count; ++i)
            writeFile(source + "/" + std::string(80, 'n') + " " + std::to_string(i) + ".txt",
                      "file " + std::to_string(i));
    }

    // Scans, leaves two pages of the work volume free and applies: the log fills them and a
    // move ends up made but not logged.
    void applyUntilTheVolumeIsFull() const {
        makeLongNamedSource(60);
        ASSERT_EQ(runInWork({"scan", source, "--dest", dest}).status, 0);
        fillWorkVolume(2 * 4096);
        const auto full = runInWork({"apply", "--yes"});
        EXPECT_EQ(full.status, 3) << full.out << full.err;
        EXPECT_TRUE(contains(full.err, "Cannot write the move log: No space left on device"))
            << full.err;
        ASSERT_EQ(::unlink(filler().c_str()), 0);
    }

    std::size_t itemsIn(const std::string& folder) const {
        std::size_t n = 0;
        for (auto it = std::filesystem::recursive_directory_iterator(folder);
             it != std::filesystem::recursive_directory_iterator(); ++it)
            n += it->is_regular_file() ? 1 : 0;
        return n;
    }

    WorkVolume volume{work, "size=1m,mode=0700"};
};

TEST_F(CliVolumeFaultTest, FullWorkVolumeNamesTheReasonAndResumeCompletes) {
    REQUIRE_MOUNTED(volume);
    applyUntilTheVolumeIsFull();
    const auto resumed = runInWork({"apply", "--resume", "--yes"});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_TRUE(contains(resumed.out, "recovered 1.")) << resumed.out;
    const auto verify = runInWork({"verify"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_EQ(itemsIn(source), 0u);
}

TEST_F(CliVolumeFaultTest, UndoAfterAFullWorkVolumePutsEverythingBack) {
    REQUIRE_MOUNTED(volume);
    applyUntilTheVolumeIsFull();
    const auto undone = runInWork({"undo", "--yes"});
    EXPECT_EQ(undone.status, 0) << undone.out << undone.err;
    // The torn last line is the unlogged move's: undo says it is cut off, not that it stays.
    EXPECT_TRUE(contains(undone.out,
                         "  1 of them was made but not logged; it is logged first\n"
                         "  the log ends in an incomplete line; it is cut off when the moves made "
                         "but not logged are logged\n"))
        << undone.out;
    EXPECT_TRUE(contains(undone.out, "Recovered 1 move that was made but not logged."))
        << undone.out;
    EXPECT_EQ(itemsIn(source), 60u);
    EXPECT_FALSE(exists(dest)) << "the run made the destination, and undo removed it";
    EXPECT_FALSE(exists(workFile("moves.log"))) << "a complete undo archives the log";
}

TEST_F(CliVolumeFaultTest, UndoOnAReadOnlyWorkFolderMovesEverythingBack) {
    REQUIRE_MOUNTED(volume);
    applied();
    ASSERT_TRUE(volume.remount(true));
    const auto undone = runInWork({"undo", "--yes"});
    EXPECT_EQ(undone.status, 1) << undone.err;
    EXPECT_TRUE(contains(undone.out, "Restored 7.")) << undone.out;
    EXPECT_TRUE(contains(undone.err, "could not be archived (Read-only file system)"))
        << undone.err;
    for (const auto& file : fixtureFiles()) EXPECT_TRUE(exists(source + "/" + file.name));
    EXPECT_TRUE(exists(workFile("moves.log")));

    // Writable again, undo finds everything back and archives the log.
    ASSERT_TRUE(volume.remount(false));
    const auto again = runInWork({"undo", "--yes"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_FALSE(exists(workFile("moves.log")));
}

TEST_F(CliVolumeFaultTest, ReadOnlyWorkFolderWithoutALockFileRefuses) {
    REQUIRE_MOUNTED(volume);
    applied();
    ASSERT_EQ(::unlink(workFile(".lock").c_str()), 0);
    ASSERT_TRUE(volume.remount(true));
    const auto undone = runInWork({"undo", "--yes"});
    EXPECT_EQ(undone.status, 3);
    EXPECT_TRUE(contains(undone.err, "read-only volume and holds no .lock file")) << undone.err;
    EXPECT_TRUE(exists(dest + "/doc/report.pdf"));
}

}  // namespace
}  // namespace pallisto::testing
