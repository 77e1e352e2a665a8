// inventory, plan and scan from the command line.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/cli/cli_fixture.h"

namespace pallisto::testing {
namespace {

using CliInventoryTest = CliTest;
using CliPlanTest = CliTest;
using CliScanTest = CliTest;

// The full text that plan prints for the fixture, ready to compare line by line. The first six
// tallies add up to the total: 1 + 1 + 1 + 4 + 0 + 1 = 8, which leaves 7 moves once the skipped
// entry is taken off. The numbers are fixed here, so a change to the fixture's files must be
// matched in this list. Only the plan's path varies.
std::vector<std::string> fixturePlanLines(const std::string& planPath) {
    return {
        "Plan: 8 entries (nothing moved)",
        "  credential: 1",
        "  duplicate: 1",
        "  folder: 1",
        "  extension: 4",
        "  other: 0",
        "  skipped: 1",
        "  renamed (name clash): 0",
        "  folders flagged (credential-like files inside): 0",
        "  plan: " + planPath,
    };
}

TEST_F(CliInventoryTest, PrintsTheCountsAndTheManifest) {
    makeFixture();
    const auto result = runInWork({"inventory", source});
    EXPECT_EQ(result.status, 0) << result.err;
    // The whole of standard output is compared, so one extra line fails the test just as a wrong
    // count does.
    EXPECT_EQ(result.out, "Inventory: 9 entries (1 skipped) -> " + workFile("manifest.csv") + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(exists(workFile("manifest.csv")));
}

// A cache that cannot be trusted is named on standard error and rebuilt; --rehash does not
// read it at all.
TEST_F(CliInventoryTest, NotesADamagedDigestCacheUnlessRehashing) {
    makeFixture();
    const std::string cache = workFile("digests.cache");
    const std::string note = "pallisto-cli: note: the digest cache is damaged (" + cache +
                             "); it was ignored and is rebuilt from this inventory.\n";
    // The second round is the one with --rehash: the same damaged file must then pass without a
    // note.
    for (const bool rehash : {false, true}) {
        SCOPED_TRACE(rehash);
        // Damaged anew in each round, because the runs of the round before have put a sound cache
        // in its place.
        writeFile(cache, "damaged");
        // --force is needed from the second run on, when manifest.csv is already there and would
        // end the run with status 3.
        std::vector<std::string> arguments{"inventory", source, "--force"};
        if (rehash) arguments.push_back("--rehash");
        const auto result = runInWork(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, rehash ? "" : note);
        // This run has no --rehash in either round, so it does read the cache. Silence on standard
        // error shows that the run before wrote a good one, also when that run had ignored the
        // damaged file.
        EXPECT_EQ(runInWork({"inventory", source, "--force"}).err, "") << "rebuilt";
    }
}

TEST_F(CliInventoryTest, RefusesToReplaceWithoutForce) {
    makeFixture();
    // Makes the manifest that the next run has to find; without it there would be nothing to
    // refuse.
    ASSERT_EQ(runInWork({"inventory", source}).status, 0);
    const auto again = runInWork({"inventory", source});
    EXPECT_EQ(again.status, 3);
    EXPECT_EQ(again.err, "pallisto-cli: Output already exists: " + workFile("manifest.csv") +
                             ". Pass --force to replace it.\n");
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(runInWork({"inventory", source, "--force"}).status, 0);
}

// Each case must end with status 3 and print its message as the only text on standard error,
// between the program's prefix and one line end.
TEST_F(CliInventoryTest, ReportsTheCoresErrors) {
    makeFixture();
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"inventory", source, "--exclude", "photo.jpg"}, "--exclude only works with --root."},
        {{"inventory", temp / "nowhere"},
         "realpath(" + (temp / "nowhere") + "): No such file or directory"},
        {{"inventory", source + "/photo.jpg"}, "Not a directory: " + source + "/photo.jpg"},
    };
    for (const auto& c : cases) {
        const auto result = runInWork(c.arguments);
        EXPECT_EQ(result.status, 3) << c.message;
        EXPECT_EQ(result.err, "pallisto-cli: " + c.message + "\n");
    }
    // The work folder inside the source: the core's own check, with the default work folder.
    const auto inside = run({"inventory", source, "--out", source + "/work"});
    EXPECT_EQ(inside.status, 3);
    EXPECT_EQ(inside.err, "pallisto-cli: Output directory must not be inside the source folder.\n");
}

TEST_F(CliInventoryTest, CtrlCCancelsAndKeepsTheEarlierManifest) {
    makeFixture();
    ASSERT_EQ(runInWork({"inventory", source}).status, 0);
    const std::string before = readFile(workFile("manifest.csv"));
    // A new file makes a finished second inventory differ from the first, so an unchanged manifest
    // at the end proves that the cancelled run replaced nothing.
    writeFile(source + "/new.txt", "arrived later");

    Environment slow = environment;
    // Set on a copy, so that `environment` stays as it was. The slower run leaves time for the key
    // press to arrive before the inventory is done.
    slow["PALLISTO_TEST_PROGRESS_DELAY_US"] = "100000";
    const auto result =
        runCliOnTerminal(withWork({"inventory", source, "--force"}), slow, "Inventory: ", "\x03");
    // 130 is the shell's convention for an end by Ctrl-C: 128 plus SIGINT, which is 2. The byte
    // 0x03 sent above is what a terminal turns into that signal.
    EXPECT_EQ(result.status, 130);
    // Searched for instead of compared whole, since the text awaited on the terminal may stand in
    // the same output.
    EXPECT_NE(result.err.find("pallisto-cli: Cancelled. Nothing was changed."), std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(readFile(workFile("manifest.csv")), before);
}

TEST_F(CliInventoryTest, CountsNamesThatAreNotUtf8) {
    makeFixture();
    // The byte 0xE9 is é in Latin-1. In UTF-8 it opens a sequence of three bytes, and the dot
    // after it cannot continue one, so the name is invalid. The counts below stay at 9 and 1: the
    // item is reported on a line of its own and is in neither number.
    writeFile(source + "/caf\xe9.txt", "latin-1 name");
    const auto result = runInWork({"inventory", source});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lines(result.out),
              (std::vector<std::string>{
                  "Inventory: 9 entries (1 skipped) -> " + workFile("manifest.csv"),
                  "Left out 1 item whose name is not valid UTF-8.",
              }));
}

TEST_F(CliInventoryTest, DefaultWorkFolderFollowsXdgDataHome) {
    makeFixture();
    // Started with run and no --out, since a work folder named on the command line would hide the
    // default one.
    const auto result = run({"inventory", source});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Inventory: 9 entries (1 skipped) -> " + (temp / "data/pallisto") +
                              "/manifest.csv\n");
}

TEST_F(CliPlanTest, PrintsTheSummaryAndThePlan) {
    makeFixture();
    // plan works from the manifest, so an inventory has to come first.
    ASSERT_EQ(runInWork({"inventory", source}).status, 0);
    const auto result = runInWork({"plan", source, "--dest", dest});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lines(result.out), fixturePlanLines(workFile("plan.csv")));
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(exists(dest)) << "planning moves nothing";
}

TEST_F(CliPlanTest, ReportsTheCoresErrors) {
    makeFixture();
    // Must run before the inventory below, while there is still no manifest to find.
    const auto noManifest = runInWork({"plan", source, "--dest", dest});
    EXPECT_EQ(noManifest.status, 3);
    EXPECT_EQ(noManifest.err, "pallisto-cli: No manifest at " + workFile("manifest.csv") +
                                  ". Run inventory first.\n");

    // Made without --root on purpose: the case that passes --root alone relies on this manifest
    // being of the other kind.
    ASSERT_EQ(runInWork({"inventory", source}).status, 0);
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The last case breaks two rules, as the manifest was not made with --root and the destination
    // is another folder. The message expected is the one about the destination, so that check has
    // to come before the manifest is judged.
    const std::vector<Case> cases = {
        {{"plan", source}, "--dest is required unless --root is used."},
        {{"plan", source, "--dest", dest, "--older-than", "30"},
         "--older-than only works with --root."},
        {{"plan", source, "--dest", source + "/inner"},
         "Destination root must not be inside the source folder."},
        {{"plan", source, "--root"},
         "This manifest was not made with --root. Run inventory --root first."},
        {{"plan", source, "--root", "--dest", dest},
         "With --root the destination is the source folder itself; omit --dest or pass the "
         "same folder."},
    };
    for (const auto& c : cases) {
        const auto result = runInWork(c.arguments);
        EXPECT_EQ(result.status, 3) << c.message;
        EXPECT_EQ(result.err, "pallisto-cli: " + c.message + "\n");
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(CliPlanTest, RootModeTidiesInPlace) {
    makeFixture();
    // Both commands get the same --root and --exclude, so that the manifest and the plan speak of
    // the same set of items.
    ASSERT_EQ(runInWork({"inventory", source, "--root", "--exclude", "setup.dmg"}).status, 0);
    const auto result =
        runInWork({"plan", source, "--root", "--exclude", "setup.dmg", "--older-than", "0"});
    EXPECT_EQ(result.status, 0) << result.err;
    const auto printed = lines(result.out);
    // An ASSERT, because the lines are read by index below and a shorter output must end the test
    // first.
    ASSERT_EQ(printed.size(), 10u);
    EXPECT_EQ(printed[0], "Plan: 8 entries (nothing moved)");
    // Compared with the plain plan, setup.dmg has gone from the extension tally (4 to 3) to the
    // skipped one (1 to 2), and the total is still 8.
    EXPECT_EQ(printed[4], "  extension: 3");
    EXPECT_EQ(printed[6], "  skipped: 2");
}

// The age filter takes the whole 64-bit count, as the application does: 2^32 days is never
// narrowed to 0, and keeps every item as the largest count does.
TEST_F(CliPlanTest, TheAgeFilterIsNeverNarrowed) {
    makeFixture();
    ASSERT_EQ(runInWork({"inventory", source, "--root"}).status, 0);
    std::vector<std::string> outputs;
    // The low 32 bits of 4294967296 are all zero, so a cut to 32 bits would give 0. The last value
    // is the largest signed 64-bit number: multiplied by the 86400 seconds of a day it would wrap
    // round to -86400, an age that holds nothing back.
    for (const char* days : {"0", "4294967296", "9223372036854775807"}) {
        SCOPED_TRACE(days);
        // --force lets each round replace the plan of the round before. The plan's path is the
        // same in all three, so the outputs can be compared whole.
        const auto result = runInWork({"plan", source, "--root", "--force", "--older-than", days});
        EXPECT_EQ(result.status, 0) << result.err;
        outputs.push_back(result.out);
    }
    EXPECT_NE(outputs[0], outputs[1]) << "a count narrowed to 0 would move the old items";
    EXPECT_EQ(outputs[1], outputs[2]);
    // All 8 entries are skipped, so the two large counts agree because they keep everything and
    // not because both went wrong in the same way.
    EXPECT_NE(outputs[1].find("  skipped: 8\n"), std::string::npos) << outputs[1];
}

TEST_F(CliScanTest, RunsInventoryThenPlanAndReplacesBoth) {
    makeFixture();
    // The second round finds the manifest and plan of the first and must replace them without
    // --force, where inventory alone would refuse.
    for (int round = 0; round < 2; ++round) {
        const auto result = runInWork({"scan", source, "--dest", dest});
        EXPECT_EQ(result.status, 0) << result.err;
        auto expected = fixturePlanLines(workFile("plan.csv"));
        // scan prints the line of the inventory first and then the same lines as plan, eleven in
        // all.
        expected.insert(expected.begin(),
                        "Inventory: 9 entries (1 skipped) -> " + workFile("manifest.csv"));
        EXPECT_EQ(lines(result.out), expected);
    }
    const auto noDest = runInWork({"scan", source});
    EXPECT_EQ(noDest.status, 3);
    EXPECT_EQ(noDest.err, "pallisto-cli: --dest is required unless --root is used.\n");
    // Standard output is the evidence here, since the manifest of the rounds above is still in the
    // work folder.
    EXPECT_EQ(noDest.out, "") << "refused before the inventory";
}

// A work folder named with --out may hold the user's own plan.csv or manifest.csv: no command
// replaces one that is not ours, --force or not, and scan refuses before it hashes anything.
TEST_F(CliScanTest, KeepsTheUsersOwnPlanAndManifest) {
    makeFixture();
    struct Case {
        std::string file;
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases = {
        {"plan.csv", {"scan", source, "--dest", dest}},
        {"manifest.csv", {"scan", source, "--dest", dest}},
        {"manifest.csv", {"inventory", source, "--force"}},
        {"plan.csv", {"plan", source, "--dest", dest, "--force"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.file);
        // Each case starts without a work folder; otherwise the files of the case before could
        // cause the refusal.
        std::filesystem::remove_all(work);
        // Without a real manifest, plan would stop for the lack of one and never come to the
        // user's plan.csv.
        if (c.arguments[0] == "plan") {
            ASSERT_EQ(runInWork({"inventory", source}).status, 0);
        }
        writeFile(workFile(c.file), "task,owner,due\nreport,ann,friday\n");
        const auto result = runInWork(c.arguments);
        EXPECT_EQ(result.status, 3);
        // The same message is expected whether or not --force was given.
        EXPECT_EQ(result.err, "pallisto-cli: Output already exists: " + workFile(c.file) +
                                  ". Pass --force to replace it.\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(readFile(workFile(c.file)), "task,owner,due\nreport,ann,friday\n");
        // scan must look at both outputs before it writes either: with a foreign plan.csv no
        // manifest may appear, and the other way round. The plan case is left out because its
        // manifest was made on purpose.
        if (c.arguments[0] == "scan") {
            EXPECT_FALSE(exists(workFile(c.file == "plan.csv" ? "manifest.csv" : "plan.csv")));
        }
    }
}

// Folders that the plan would refuse are refused before the inventory hashes the whole source
// and replaces the manifest in vain.
TEST_F(CliScanTest, RefusesUnfitFoldersBeforeTheInventory) {
    makeFixture();
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // /proc is a file system of its own on Linux, so a path below it is on another volume than the
    // source without a second disk being needed.
    const std::vector<Case> cases = {
        {{"scan", source, "--dest", source + "/Sorted"},
         "Destination root must not be inside the source folder."},
        {{"scan", source, "--root", "--dest", dest},
         "With --root the destination is the source folder itself; omit --dest or pass the "
         "same folder."},
        {{"scan", source, "--dest", "/proc/pallisto-elsewhere"},
         "Source and destination are on different volumes. Moves must stay on one volume."},
    };
    for (const auto& c : cases) {
        const auto result = runInWork(c.arguments);
        EXPECT_EQ(result.status, 3) << c.message;
        EXPECT_EQ(result.err, "pallisto-cli: " + c.message + "\n");
        EXPECT_EQ(result.out, "") << c.message;
        // All cases share one work folder, so this holds only while none of them gets as far as an
        // inventory. The run that succeeds therefore comes after the loop.
        EXPECT_FALSE(exists(workFile("manifest.csv"))) << c.message;
    }
    // The slash at the end spells the source differently but names the same folder, so it must be
    // accepted as such.
    const auto sameFolder = runInWork({"scan", source, "--root", "--dest", source + "/"});
    EXPECT_EQ(sameFolder.status, 0) << sameFolder.err;
}

}  // namespace
}  // namespace pallisto::testing
