// Work files that are not files: a FIFO or a device under a work file's name is unreadable,
// never waited on or read without end.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/apply.h"
#include "core/error.h"
#include "core/move_log.h"
#include "core/plan_run.h"
#include "core/work_folder.h"
#include "test_support.h"

namespace pallisto {
namespace {

// Kills the test instead of letting a blocked open hang it.
class Watchdog {
  public:
    explicit Watchdog(unsigned seconds) { ::alarm(seconds); }
    ~Watchdog() { ::alarm(0); }
};

PallistoError::Case failure(const std::function<void()>& run) {
    try {
        run();
    } catch (const PallistoError& e) {
        return e.errorCase();
    }
    ADD_FAILURE() << "no failure";
    return PallistoError::Case::cancelled;
}

TEST(HostileWorkFiles, FifosAndDevicesAreUnreadableWithoutBlocking) {
    Watchdog watchdog(60);
    testing::TempDir temp;
    const std::string source = temp / "source";
    const std::string work = temp / "work";
    testing::writeFile(source + "/a.pdf", "pdf");
    testing::makeDirs(temp / "dest");
    testing::makeDirs(work);

    const std::string fifo = temp / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(readWholeFile(fifo).has_value());
    EXPECT_FALSE(readUtf8File("/dev/zero").has_value());
    EXPECT_FALSE(readUtf8File(temp.path()).has_value());

    // A log that is a FIFO is an open run that cannot be read.
    ASSERT_EQ(::mkfifo((work + "/moves.log").c_str(), 0600), 0);
    EXPECT_TRUE(Workflow::hasOpenRun(work));
    EXPECT_EQ(failure([&] { MoveLog::read(work + "/moves.log"); }),
              PallistoError::Case::logMissing);
    ASSERT_EQ(::unlink((work + "/moves.log").c_str()), 0);

    // A manifest that is a FIFO, a plan that links to an endless device.
    ASSERT_EQ(::mkfifo((work + "/manifest.csv").c_str(), 0600), 0);
    EXPECT_EQ(
        failure([&] { Workflow::plan({.source = source, .dest = temp / "dest", .outDir = work}); }),
        PallistoError::Case::manifestMissing);
    testing::makeSymlink("/dev/zero", work + "/plan.csv");
    EXPECT_EQ(failure([&] { Workflow::prepareApply({.outDir = work}); }),
              PallistoError::Case::planMissing);
}

}  // namespace
}  // namespace pallisto
