// Mistyped and misplaced inputs: a work folder among the user's files, empty values, "~".
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/cli/cli_fixture.h"

namespace pallisto::testing {
namespace {

using CliSafeInputsTest = CliTest;

// Every file below `root` with its content, so that a test sees any change.
std::vector<std::string> snapshot(const std::string& root) {
    std::vector<std::string> files;
    // The iterator does not descend into linked folders, its default. Names and contents are
    // recorded, while times and permissions are not.
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        const std::string path = item.path().string();
        // A regular file gives an entry like "/a/holiday.jpg=jpeg"; anything else gives its path
        // and a slash, so empty folders count too.
        files.push_back(path + (item.is_regular_file() ? "=" + readFile(path) : "/"));
    }
    // Directory iteration has no fixed order, so two snapshots compare equal only after sorting.
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(CliSafeInputsTest, WorkFolderInsideTheDestinationRootIsRefusedByEveryCommand) {
    applied();
    // A category folder that holds work files (as an older version could leave them) and the
    // user's own file named like the verify report.
    const std::string category = dest + "/doc";
    // With real copies of these files the folder passes for a usable work folder, so a refusal
    // must come from where it lies and not from something it lacks.
    for (const char* name : {"manifest.csv", "plan.csv", "moves.log"})
        writeFile(category + "/" + name, readFile(workFile(name)));
    // Verify writes its report under this name in the work folder, so a run that was not refused
    // would overwrite the user's table.
    writeFile(category + "/verify-report.csv", "the user's own table");
    // Covers source, destination and work folder together, and is compared after the last command,
    // so a change by any of them shows.
    const auto before = snapshot(temp.path());

    const std::vector<std::vector<std::string>> commands = {
        {"scan", source, "--dest", dest},
        {"plan", source, "--dest", dest, "--force"},
        {"apply", "--resume", "--yes"},
        {"verify"},
        {"undo", "--yes"},
    };
    for (auto arguments : commands) {
        // The folder is given here explicitly, which is why run() is called and not runInWork().
        arguments.insert(arguments.end(), {"--out", category});
        const auto result = run(arguments);
        EXPECT_EQ(result.status, 3) << arguments[0] << ": " << result.err;
        EXPECT_NE(result.err.find("must not be inside the destination root (" + dest + ")"),
                  std::string::npos)
            << arguments[0] << ": " << result.err;
    }
    EXPECT_EQ(snapshot(temp.path()), before);
    EXPECT_EQ(readFile(category + "/verify-report.csv"), "the user's own table");
}

TEST_F(CliSafeInputsTest, ScanRefusesACategoryFolderBeforeItExists) {
    makeFixture();
    const auto result = run({"scan", source, "--dest", dest, "--out", dest + "/doc"});
    EXPECT_EQ(result.status, 3) << result.err;
    // Neither the destination root nor the category folder exists yet, so the check has to work
    // from the paths alone and must come before any folder is created.
    EXPECT_FALSE(exists(dest));
}

TEST_F(CliSafeInputsTest, ApplyRefusesAWorkFolderInsideTheSource) {
    scanned();
    const std::string inside = source + "/Projects";
    // The plan and manifest are present, so apply gets past the test for a missing plan and
    // reaches the check of the location.
    for (const char* name : {"manifest.csv", "plan.csv"})
        writeFile(inside + "/" + name, readFile(workFile(name)));
    const auto result = run({"apply", "--yes", "--out", inside});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "pallisto-cli: Output directory must not be inside the source folder.\n");
    EXPECT_FALSE(exists(dest));
}

TEST_F(CliSafeInputsTest, CommandsThatNeedAWorkFolderLeaveAnyOtherFolderAsItWas) {
    makeFixture();
    const std::string photos = temp / "Pictures";
    writeFile(photos + "/holiday.jpg", "jpeg");
    // The empty message for status matches any output; for that command the snapshot below is what
    // counts.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"apply", "--yes"}, "No plan at " + photos + "/plan.csv"},
        {{"verify"}, "No manifest at " + photos + "/manifest.csv"},
        {{"undo", "--yes"}, "No move log at " + photos + "/moves.log"},
        {{"finish"}, "no open run in " + photos},
        {{"status", source, "--dest", dest}, ""},
    };
    for (auto [arguments, message] : cases) {
        arguments.insert(arguments.end(), {"--out", photos});
        const auto result = run(arguments);
        EXPECT_NE(result.err.find(message), std::string::npos) << arguments[0] << result.err;
        EXPECT_EQ(snapshot(photos), std::vector<std::string>{photos + "/holiday.jpg=jpeg"})
            << arguments[0];
    }
}

TEST_F(CliSafeInputsTest, EmptyValuesAreUsageErrors) {
    makeFixture();
    // Both spellings of an option, "--out" followed by an empty argument and "--out=", are tried,
    // as are empty positional folders.
    const std::vector<std::vector<std::string>> cases = {
        {"inventory", source, "--out", ""},
        {"inventory", source, "--out="},
        {"scan", source, "--dest", "", "--out", work},
        {"plan", source, "--dest=", "--out", work},
        {"undo", "--log", "", "--out", work},
        {"verify", "--log=", "--out", work},
        {"inventory", "", "--out", work},
        {"status", "", "--root", "--out", work},
    };
    for (const auto& arguments : cases) {
        const auto result = run(arguments);
        EXPECT_EQ(result.status, 2) << arguments[0] << ": " << result.err;
        EXPECT_NE(result.err.find("empty"), std::string::npos) << result.err;
    }
    // Usage errors have to be found before the work folder is created.
    EXPECT_FALSE(exists(work));
}

TEST_F(CliSafeInputsTest, AnUnexpandedTildeIsNotedAndTakenLiterally) {
    makeFixture();
    // A shell expands "~" at the start of a word, not after "--dest=", so the program can receive
    // it as typed. The note does not change the exit status.
    const auto result = run({"status", source, "--dest=~/Sorted", "--out", work});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err,
              "pallisto-cli: note: --dest '~/Sorted' is taken literally: the shell did not "
              "expand '~'.\n");
}

}  // namespace
}  // namespace pallisto::testing
