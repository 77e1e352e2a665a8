// The tool as a whole: help, version, usage errors.
#include <gtest/gtest.h>

#include "tests/cli/cli_fixture.h"

namespace pallisto::testing {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            result.push_back(text.substr(start));
            break;
        }
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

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
