// Ctrl-C while large files are being hashed: the run stops at once, whatever the file sizes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/cli/cli_fixture.h"

namespace pallisto::testing {
namespace {

class CliPromptStopTest : public CliTest {
  protected:
    // One 4 GiB sparse file (seconds of hashing) and twenty small ones.
    void makeLargeSource() const {
        makeDirs(source);
        writeFile(source + "/disk.iso", "");
        ASSERT_EQ(::truncate((source + "/disk.iso").c_str(), std::int64_t{4} << 30), 0);
        for (int i = 0; i < 20; ++i)
            writeFile(source + "/note" + std::to_string(i) + ".txt", "note " + std::to_string(i));
    }

    // Runs the command, sends SIGINT 0.3 s in, and returns the result and the time from the
    // signal to the end of the process.
    std::pair<CliResult, std::chrono::milliseconds> interrupted(
        const std::vector<std::string>& arguments) const {
        CliChild child(withWork(arguments), environment);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto sent = std::chrono::steady_clock::now();
        ::kill(child.pid(), SIGINT);
        CliResult result = child.finish();
        return {std::move(result), std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - sent)};
    }
};

// A stop must not wait for the 4 GiB file to be read to its end, which takes many seconds in
// this build; the bound is loose so a loaded machine cannot fail it. The latency itself is
// printed for the record.
constexpr long long kFarFromTheEnd = 3000;

TEST_F(CliPromptStopTest, InventoryAndVerifyStopLongBeforeTheLargeFileIsRead) {
    makeLargeSource();
    ASSERT_EQ(runInWork({"scan", source, "--dest", dest, "--quiet"}).status, 0);
    const std::string manifest = readFile(workFile("manifest.csv"));

    const auto [inventory, inventoryLatency] =
        interrupted({"inventory", source, "--force", "--quiet"});
    EXPECT_EQ(inventory.status, 130) << inventory.err;
    EXPECT_LT(inventoryLatency.count(), kFarFromTheEnd);
    EXPECT_EQ(readFile(workFile("manifest.csv")), manifest) << "the old manifest stays";

    ASSERT_EQ(runInWork({"apply", "--yes", "--quiet"}).status, 0);
    writeFile(workFile("verify-report.csv"), "an earlier report");
    const auto [verify, verifyLatency] = interrupted({"verify", "--quiet"});
    EXPECT_EQ(verify.status, 130) << verify.err;
    EXPECT_LT(verifyLatency.count(), kFarFromTheEnd);
    EXPECT_EQ(readFile(workFile("verify-report.csv")), "an earlier report");
    std::printf("stop latency: inventory %lld ms, verify %lld ms\n",
                static_cast<long long>(inventoryLatency.count()),
                static_cast<long long>(verifyLatency.count()));
}

}  // namespace
}  // namespace pallisto::testing
