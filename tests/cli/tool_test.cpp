// The tool as a whole: help, version, usage errors.
#include <gtest/gtest.h>

#include "tests/cli/cli_fixture.h"

namespace pallisto::testing {

namespace {

using CliToolTest = CliTest;

// Runs the command-line tool with arguments alone and compares exit status, standard output and
// standard error. Successful help and version requests exit with 0 and print to standard output,
// while usage errors exit with 2 and print to standard error. Much of the text is compared whole,
// so rewording a message means changing it here too.
TEST_F(CliToolTest, VersionIsTheProjectVersion) {
    const auto result = run({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "pallisto-cli " PALLISTO_TEST_VERSION "\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(CliToolTest, HelpListsEveryCommand) {
    const auto result = run({"--help"});
    EXPECT_EQ(result.status, 0);
    for (const char* command :
         {"inventory", "plan", "scan", "apply", "verify", "undo", "status", "runs", "finish"}) {
        // The line break, two-space indent and trailing space tie the match to a command's own
        // line in the list; "runs" inside a sentence would not count.
        EXPECT_NE(result.out.find("\n  " + std::string(command) + " "), std::string::npos)
            << command;
    }
}

TEST_F(CliToolTest, EveryCommandHasHelp) {
    for (const char* command :
         {"inventory", "plan", "scan", "apply", "verify", "undo", "status", "runs", "finish"}) {
        const auto result = run({command, "--help"});
        EXPECT_EQ(result.status, 0) << command;
        EXPECT_TRUE(result.out.starts_with("Usage: pallisto-cli " + std::string(command) + " "))
            << result.out;
        EXPECT_NE(result.out.find("--help"), std::string::npos) << command;
        EXPECT_EQ(result.err, "") << command;
        // Both spellings of a help request must give identical output, so the checks above hold
        // for "help plan" as well as "plan --help".
        EXPECT_EQ(run({"help", command}).out, result.out) << command;
    }
}

TEST_F(CliToolTest, UsageErrorsExitWithTwoAndAHint) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The hint depends on how far parsing got: an unknown command or leading option points to the
    // general help, and a fault after a known command points to that command's help. "-3" after
    // --limit is taken as its value, so the complaint is about the number and not about an unknown
    // option.
    const std::vector<Case> cases = {
        {{"frobnicate"},
         "pallisto-cli: unknown command 'frobnicate'\nTry 'pallisto-cli --help'.\n"},
        {{"--frobnicate"},
         "pallisto-cli: unknown option --frobnicate\nTry 'pallisto-cli --help'.\n"},
        {{"inventory"}, "pallisto-cli: missing SOURCE\nTry 'pallisto-cli inventory --help'.\n"},
        {{"inventory", "a", "b"},
         "pallisto-cli: unexpected argument 'b'\nTry 'pallisto-cli inventory --help'.\n"},
        {{"inventory", "a", "--bogus"},
         "pallisto-cli: unknown option --bogus\nTry 'pallisto-cli inventory --help'.\n"},
        {{"plan", "a", "--dest"},
         "pallisto-cli: --dest needs a value (DIR)\nTry 'pallisto-cli plan --help'.\n"},
        {{"plan", "a", "--dest", "b", "--dest", "c"},
         "pallisto-cli: --dest is given more than once\nTry 'pallisto-cli plan --help'.\n"},
        {{"plan", "a", "--root", "--older-than", "soon"},
         "pallisto-cli: --older-than needs a whole number from 0 up, not 'soon'\n"
         "Try 'pallisto-cli plan --help'.\n"},
        {{"apply", "--resume=yes"},
         "pallisto-cli: --resume takes no value\nTry 'pallisto-cli apply --help'.\n"},
        {{"runs", "--limit", "-3"},
         "pallisto-cli: --limit needs a whole number from 0 up, not '-3'\n"
         "Try 'pallisto-cli runs --help'.\n"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.arguments);
        EXPECT_EQ(result.status, 2) << c.message;
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(result.out, "");
    }
    // With no arguments the usage text itself goes to standard error, and just its opening is
    // compared.
    const auto bare = run({});
    EXPECT_EQ(bare.status, 2);
    EXPECT_TRUE(bare.err.starts_with("Usage: pallisto-cli COMMAND")) << bare.err;
}

}  // namespace
}  // namespace pallisto::testing
