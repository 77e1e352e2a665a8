// The tool as a whole: help, version, usage errors.
#include <gtest/gtest.h>

#include "tests/cli/cli_fixture.h"

namespace pallisto::testing {

namespace {

using ToolTest = CliTest;

TEST_F(ToolTest, VersionIsTheProjectVersion) {
    const auto result = run({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "pallisto-cli " PALLISTO_TEST_VERSION "\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(ToolTest, UsageErrorsExitWithTwoAndAHint) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"frobnicate"},
         "pallisto-cli: unknown command 'frobnicate'\nTry 'pallisto-cli --help'.\n"},
        {{"--frobnicate"},
         "pallisto-cli: unknown option --frobnicate\nTry 'pallisto-cli --help'.\n"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.arguments);
        EXPECT_EQ(result.status, 2) << c.message;
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(result.out, "");
    }
    const auto bare = run({});
    EXPECT_EQ(bare.status, 2);
    EXPECT_TRUE(bare.err.starts_with("Usage: pallisto-cli COMMAND")) << bare.err;
}

}  // namespace
}  // namespace pallisto::testing
