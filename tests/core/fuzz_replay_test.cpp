// Replays the fuzz seed corpora and every input that once broke a reader's property, so that
// the ordinary test run (with the sanitizers of the dev build) keeps them fixed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "fuzz/properties.h"
#include "test_support.h"

namespace pallisto {
namespace {

namespace fs = std::filesystem;

const fs::path fuzzFolder = fs::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz";

// Runs `check` on every file of the target's seed and regression folders; returns how many.
int replay(const std::string& target, const std::function<std::string(std::string_view)>& check) {
    int count = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path folder = fuzzFolder / kind / target;
        if (!fs::is_directory(folder)) continue;
        for (const auto& item : fs::directory_iterator(folder)) {
            if (!item.is_regular_file()) continue;
            const std::string bytes = testing::readFile(item.path().string());
            EXPECT_EQ(check(bytes), "") << item.path().filename();
            ++count;
        }
    }
    return count;
}

TEST(FuzzReplay, CodecInputsKeepTheirProperties) {
    EXPECT_GT(replay("codec", fuzz::checkCodec), 0);
}

TEST(FuzzReplay, ManifestInputsKeepTheirProperties) {
    EXPECT_GT(replay("manifest", fuzz::checkManifest), 0);
}

TEST(FuzzReplay, PlanInputsKeepTheirProperties) {
    EXPECT_GT(replay("plan", fuzz::checkPlan), 0);
}

TEST(FuzzReplay, PlannerInputsKeepTheirProperties) {
    EXPECT_GT(replay("planner", fuzz::checkPlanner), 0);
}

TEST(FuzzReplay, PlanEditInputsKeepTheirProperties) {
    EXPECT_GT(replay("plan_edit", fuzz::checkPlanEdit), 0);
}

TEST(FuzzReplay, WritingFactsInputsKeepTheirProperties) {
    EXPECT_GT(replay("writing", fuzz::checkWritingFacts), 0);
}

TEST(FuzzReplay, MoveLogInputsKeepTheirProperties) {
    testing::TempDir dir;
    const std::string scratch = dir / "moves.log";
    EXPECT_GT(replay("move_log",
                     [&](std::string_view text) { return fuzz::checkMoveLog(text, scratch); }),
              0);
}

TEST(FuzzReplay, WorkFolderInputsKeepTheirProperties) {
    testing::TempDir dir;
    EXPECT_GT(
        replay("work_folder",
               [&](std::string_view text) { return fuzz::checkWorkFolder(text, dir.path()); }),
        0);
}

}  // namespace
}  // namespace pallisto
