// Automatic batches through the tool: tidy --auto on real folders, the watch folder's marks,
// the lock, undo of a batch, batches killed at any moment, and the foreground watcher.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>

#include "core/paths.h"
#include "core/watch_folder.h"
#include "tests/cli/cli_fixture.h"

namespace pallisto::testing {
namespace {

namespace fs = std::filesystem;

// An hour ago: old enough for any settle time the tests use.
void makeOld(const std::string& path) {
    // Taken from the file clock, the one last_write_time expects.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(path, old);
}

// Writing sets the modification time to now, so the file is aged afterwards.
void writeOld(const std::string& path, std::string_view content) {
    writeFile(path, content);
    makeOld(path);
}

// Sorted, because a directory is listed in no fixed order and the tests compare whole lists. Lists
// one level, with folders, links and hidden names included; a folder that does not exist gives an
// empty list.
std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> found;
    if (!fs::exists(folder)) return found;
    for (const auto& entry : fs::directory_iterator(folder))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

// The archived logs of a watch folder.
std::vector<std::string> archivedLogs(const std::string& folder) {
    std::vector<std::string> logs;
    // A finished run's log carries this prefix in place of moves.log, so the count here is the
    // number of finished batches.
    for (const std::string& name : names(folder))
        if (name.starts_with("moves.completed-")) logs.push_back(folder + "/" + name);
    return logs;
}

// Runs the tool without --out, so batches use the source's own watch folder below the test's data
// folder and the user's reviews use the default work folder beside it. The tests read the watch
// folder directly to see how a batch ended.
class AutoTidyTest : public CliTest {
  protected:
    // Named after the source's canonical path in escaped form.
    std::string watch;

    // Runs one automatic batch; further options such as --settle are added at the end.
    CliResult tidy(std::vector<std::string> extra = {}) const {
        std::vector<std::string> arguments{"tidy", source, "--dest", dest, "--auto"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return run(arguments);
    }
    void SetUp() override {
        // Both folders must exist first, because fs::canonical throws on a path that does not.
        makeDirs(source);
        makeDirs(dest);
        watch = temp / "data/pallisto/watch/" + Watch::escapedPath(fs::canonical(source).string());
    }
};

// Puts one item of each kind beside two plain files. Only report.pdf and tool.zip may leave the
// source, and each item that stays must be named with its reason.
TEST_F(AutoTidyTest, OnlyTheSafeRowsMoveAndTheRestStayWithTheirReasons) {
    writeOld(source + "/report.pdf", "report");
    writeOld(source + "/tool.zip", "zip bytes");
    writeOld(source + "/copy of report.pdf", "report");  // duplicate
    writeOld(source + "/id_rsa", "key");                 // credential-like name
    writeOld(source + "/notes.txt", "AWS_SECRET_ACCESS_KEY=abc\n");
    makeDirs(source + "/Project");
    writeOld(source + "/Project/a.txt", "a");
    // Adding a.txt renewed the folder's own time, so the folder is aged last; otherwise it could
    // be kept for being fresh and not for being a folder.
    makeOld(source + "/Project");
    writeOld(source + "/clash.txt", "new clash");  // renamed: doc/clash.txt exists
    makeDirs(dest + "/doc");
    writeFile(dest + "/doc/clash.txt", "old clash");
    writeFile(source + "/fresh.pdf", "just written");  // within the settle time
    writeOld(source + "/film.mp4.part", "partial");
    makeSymlink("report.pdf", source + "/link");

    const auto result = tidy();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(names(dest + "/doc"), (std::vector<std::string>{"clash.txt", "report.pdf"}));
    EXPECT_EQ(names(dest + "/zip"), (std::vector<std::string>{"tool.zip"}));
    EXPECT_EQ(names(source), (std::vector<std::string>{"Project", "clash.txt", "copy of report.pdf",
                                                       "film.mp4.part", "fresh.pdf", "id_rsa",
                                                       "link", "notes.txt"}));
    // Matched up to the line feed, so a reason with more text after it would fail.
    for (const char* line : {
             "Kept in place: copy of report.pdf (duplicate)",
             "Kept in place: id_rsa (credential-like)",
             "Kept in place: notes.txt (credential-like)",
             "Kept in place: Project (folder)",
             "Kept in place: clash.txt (renamed to avoid a name clash)",
             "Kept in place: fresh.pdf (still being written)",
             "Kept in place: film.mp4.part (partial download)",
             "Kept in place: link (symlink not followed)",
         })
        EXPECT_NE(result.out.find(std::string(line) + "\n"), std::string::npos) << line;
    EXPECT_NE(result.out.find("Moved 2 items"), std::string::npos) << result.out;

    // A finished run in the source's own folder, private to the user; the user's own work
    // folder is not touched.
    ASSERT_EQ(archivedLogs(watch).size(), 1u);
    const std::string firstLog = archivedLogs(watch)[0];
    // The log has been archived, so no run is open in the watch folder.
    EXPECT_FALSE(exists(watch + "/moves.log"));
    EXPECT_EQ(fs::status(watch).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(exists(temp / "data/pallisto/manifest.csv"));
    EXPECT_NE(readFile(watch + "/plan.csv").find("skipped: not moved automatically: folder"),
              std::string::npos);

    // The next batch after a new file arrives moves it, and the copy whose original is sorted
    // now (no longer a duplicate in the source); everything else stays.
    writeOld(source + "/new.zip", "new zip");
    const auto second = tidy();
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("Moved 2 items"), std::string::npos) << second.out;
    EXPECT_EQ(names(dest + "/zip"), (std::vector<std::string>{"new.zip", "tool.zip"}));
    // Eight items stayed after the first batch, one arrived and two moved: 8 + 1 - 2 = 7.
    EXPECT_EQ(names(source).size(), 7u);

    // Both are listed as automatic runs, and the newest is undone like any run.
    const auto runs = run({"runs"});
    ASSERT_EQ(runs.status, 0) << runs.err;
    const auto listed = lines(runs.out);
    ASSERT_EQ(listed.size(), 2u) << runs.out;
    std::string newest;
    for (const std::string& line : listed) {
        // Tab-separated fields: the number of moves, both folders and the mark of an automatic
        // run.
        EXPECT_NE(line.find("\t2\t" + source + "\t" + dest + "\tautomatic\t"), std::string::npos)
            << line;
        // Of the two runs the newest is the one whose line does not end with the first batch's
        // log; its log path is the text after the last tab.
        if (!line.ends_with(firstLog)) newest = line.substr(line.rfind('\t') + 1);
    }
    const auto undo = run({"undo", "--log", newest, "--yes"});
    ASSERT_EQ(undo.status, 0) << undo.err;
    EXPECT_TRUE(exists(source + "/new.zip"));
    // The first batch's archive stays sorted, so the undo touched its own run alone.
    EXPECT_EQ(names(dest + "/zip"), (std::vector<std::string>{"tool.zip"}));
}

// A batch without moves must clear away its manifest, plan, log and report, so that no half-made
// run waits in the watch folder.
TEST_F(AutoTidyTest, NothingToMoveLeavesNothingBehind) {
    writeFile(source + "/fresh.pdf", "just written");
    const auto result = tidy();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Nothing to move.\n"), std::string::npos) << result.out;
    for (const char* file : {"manifest.csv", "plan.csv", "moves.log", "verify-report.csv"})
        EXPECT_FALSE(exists(watch + "/" + file)) << file;
    // With the settle time off the same file moves.
    const auto again = tidy({"--settle", "0"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(exists(dest + "/doc/fresh.pdf"));
}

TEST_F(AutoTidyTest, RowsTheUserKeptStayInLaterBatches) {
    writeOld(source + "/keep.pdf", "mine");
    writeOld(source + "/move.pdf", "go");
    // The user's own review of this source keeps one row.
    ASSERT_EQ(run({"scan", source, "--dest", dest, "--quiet"}).status, 0);
    // The choice is recorded in the plan of the default work folder, which the batch has to
    // consult although it works elsewhere.
    ASSERT_EQ(run({"keep", source + "/keep.pdf"}).status, 0);
    const auto first = tidy();
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("Kept in place: keep.pdf (kept in place in an earlier review)"),
              std::string::npos)
        << first.out;
    // Remembered in the watch folder, also once the user's plan is gone.
    fs::remove(temp / "data/pallisto/plan.csv");
    writeOld(source + "/more.pdf", "more");
    ASSERT_EQ(tidy().status, 0);
    EXPECT_TRUE(exists(source + "/keep.pdf"));
    EXPECT_TRUE(exists(dest + "/doc/more.pdf"));
}

// Builds an open run by hand with scan and apply in the watch folder, then spoils one moved file.
// The next batch takes up the open run, fails its verify, and leaves a mark that holds later
// batches back until the run is finished.
TEST_F(AutoTidyTest, FailingVerifyLeavesTheRunOpenAndLaterBatchesWait) {
    writeOld(source + "/a.pdf", "a");
    writeOld(source + "/b.pdf", "b");
    // A run left open in the watch folder, its moved file changed since.
    makeDirs(watch);
    // The same owner-only mode that a folder made by the tool has.
    fs::permissions(watch, fs::perms::owner_all);
    fs::permissions(parentPath(watch), fs::perms::owner_all);
    ASSERT_EQ(run({"scan", source, "--dest", dest, "--out", watch, "--quiet"}).status, 0);
    ASSERT_EQ(run({"apply", "--yes", "--out", watch, "--quiet"}).status, 0);
    writeFile(dest + "/doc/a.pdf", "changed");

    const auto failed = tidy();
    EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
    EXPECT_NE(failed.err.find("Further batches do nothing until you have looked"),
              std::string::npos)
        << failed.err;
    // The log stays open, so the user can still look at the run or undo it.
    EXPECT_TRUE(exists(watch + "/moves.log"));
    EXPECT_TRUE(exists(watch + "/" + std::string(Watch::attentionName)));

    writeOld(source + "/c.pdf", "c");
    const auto waiting = tidy();
    EXPECT_EQ(waiting.status, 1);
    EXPECT_NE(waiting.err.find("an earlier batch stopped on trouble"), std::string::npos)
        << waiting.err;
    // A waiting batch leaves new files where they are, even those it could move.
    EXPECT_TRUE(exists(source + "/c.pdf"));
    // The tool's status tells, as the window's sidebar will.
    makeDirs(temp / "data/pallisto");
    // The options are normally stored by watch enable, which this test does not run, so they are
    // written directly.
    Watch::writeOptions(watch, WatchOptions{.source = fs::canonical(source).string(),
                                            .dest = fs::canonical(dest).string()});
    const auto status = run({"status", source, "--dest", dest});
    // Only a.pdf was altered and both files are still there, hence 0 missing and 1 changed.
    EXPECT_NE(
        status.out.find("automatic batches: waiting for you: verify found 0 missing and 1 changed"),
        std::string::npos)
        << status.out;

    // Once the user has looked and finished the run, batches go on.
    ASSERT_EQ(run({"finish", "--out", watch}).status, 0);
    const auto after = tidy();
    EXPECT_EQ(after.status, 0) << after.err;
    // The mark is gone once a batch has gone through again.
    EXPECT_FALSE(exists(watch + "/" + std::string(Watch::attentionName)));
    EXPECT_TRUE(exists(dest + "/doc/c.pdf"));
}

TEST_F(AutoTidyTest, ALockedWatchFolderEndsTheBatchWithANote) {
    writeOld(source + "/a.pdf", "a");
    ASSERT_EQ(tidy({"--settle", "0"}).status, 0);  // makes the watch folder
    writeOld(source + "/b.pdf", "b");
    // The test takes the lock through its own descriptor. O_CLOEXEC keeps it out of the started
    // tool; an inherited copy would share the lock and could hold it after the close below.
    const int fd = ::open((watch + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const auto busy = tidy();
    ::close(fd);
    // A busy folder is no failure: the status is 0 and the note goes to standard output.
    EXPECT_EQ(busy.status, 0) << busy.err;
    EXPECT_NE(busy.out.find("is in use by another run; this batch waits for the next change"),
              std::string::npos)
        << busy.out;
    EXPECT_TRUE(exists(source + "/b.pdf"));
    EXPECT_EQ(tidy().status, 0);
    EXPECT_TRUE(exists(dest + "/doc/b.pdf"));
}

// Six rounds add twelve files each, kill a batch after a random delay and let a normal one follow.
// That one must complete whatever was left open, empty the source and close the run, without
// losing or doubling a file.
TEST_F(AutoTidyTest, ABatchKilledAtAnyMomentIsCompletedByTheNext) {
    // The fixed seed repeats the same delays, though what the batch is doing at that moment still
    // depends on the machine.
    std::mt19937 random(31);
    Environment slow = environment;
    slow["PALLISTO_TEST_PROGRESS_DELAY_US"] = "3000";
    std::int64_t total = 0;
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 12; ++i) {
            // Round and number make names and contents unique, so no file is kept back as a
            // duplicate or for a name clash.
            writeOld(source + "/r" + std::to_string(round) + "-" + std::to_string(i) + ".txt",
                     "round " + std::to_string(round) + " file " + std::to_string(i));
            ++total;
        }
        {
            CliChild child({"tidy", source, "--dest", dest, "--auto"}, slow);
            // Any moment from the start of the inventory to the end of the finish.
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 120));
            // SIGKILL cannot be caught, so the batch has no chance to tidy up; waiting for its end
            // makes sure that its lock is gone too.
            kill(child.pid(), SIGKILL);
            child.finish();
        }
        const auto next = tidy();
        ASSERT_EQ(next.status, 0) << "round " << round << ": " << next.out << next.err;
        EXPECT_FALSE(exists(watch + "/moves.log")) << "round " << round;
        EXPECT_TRUE(names(source).empty()) << "round " << round;
        // The total grows over the rounds, 12, 24 and so on up to 72, so files of earlier rounds
        // are counted again.
        EXPECT_EQ(static_cast<std::int64_t>(names(dest + "/doc").size()), total);
    }
    for (const std::string& name : names(dest + "/doc")) {
        // Rebuilds the content from the name. For r3-11.txt the dash is at 2, the round is "3",
        // and the number is 9 - 2 - 5 = 2 characters long, "11"; the 5 covers the dash and ".txt".
        const auto dash = name.find('-');
        EXPECT_EQ(readFile(dest + "/doc/" + name),
                  "round " + name.substr(1, dash - 1) + " file " +
                      name.substr(dash + 1, name.size() - dash - 5));
    }
}

TEST_F(AutoTidyTest, TheForegroundWatcherSortsAFileOnceItHasSettled) {
    Environment noManager = environment;
    // This command fails whatever it is asked, like a system without a user service manager.
    noManager["PALLISTO_SYSTEMCTL"] = "/bin/false";
    // Enabling reports the failure but still stores the options, which the watcher below needs, as
    // it is given only the source.
    const auto enabled =
        runCli({"watch", "enable", source, "--dest", dest, "--settle", "2"}, noManager);
    EXPECT_EQ(enabled.status, 1) << enabled.err;
    EXPECT_NE(enabled.err.find("watch in the foreground with"), std::string::npos);

    CliChild watcher({"watch", "run", source}, environment);
    // The watcher's first batch has nothing to do; wait for it to be idle.
    ASSERT_TRUE(waitFor([&] { return exists(watch + "/.lock"); }));
    writeFile(source + "/arrived.pdf", "downloaded");
    // The file counts as settled two seconds after its last change, the time given to enable.
    const auto settled = fs::last_write_time(source + "/arrived.pdf") + std::chrono::seconds(2);
    ASSERT_TRUE(waitFor([&] { return archivedLogs(watch).size() == 1; }, std::chrono::seconds(60)));
    // Taken after the polling has noticed the log, so the printed time includes the polling delay.
    // It is for information and is not checked.
    const auto ended = fs::file_time_type::clock::now();
    EXPECT_TRUE(exists(dest + "/doc/arrived.pdf"));
    std::cout << "settled to batch end: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(ended - settled).count()
              << " ms\n";
    // Asked to end, the watcher must leave by itself with status 0 and not die from the signal.
    kill(watcher.pid(), SIGTERM);
    const auto result = watcher.finish();
    EXPECT_EQ(result.status, 0) << result.err;
}

// Runs a shell command and returns its exit status and everything it printed.
std::pair<int, std::string> shell(const std::string& command) {
    std::string output;
    // popen passes on standard output alone, so errors are redirected into it.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, ""};
    // A line longer than 511 characters arrives in pieces, which the loop joins again.
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int status = pclose(pipe);
    // A command ended by a signal has no exit status and gives -1, as does a pipe that could not
    // be opened.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Puts a script in place of systemctl that writes down its arguments, then follows one source
// through two refusals, watching for changes, watching by period, and disabling. The unit folder
// lies in the temporary tree, so the user's own units are not touched.
TEST_F(AutoTidyTest, EnableStoresTheOptionsAndTheDropInAndDisableTakesThemBack) {
    const std::string calls = temp / "calls";
    const std::string systemctl = temp / "systemctl";
    // Appends one line per call, so the calls can be compared in order.
    writeFile(systemctl, "#!/bin/sh\necho \"$@\" >> '" + calls + "'\n");
    fs::permissions(systemctl, fs::perms::owner_all);
    Environment env = environment;
    env["PALLISTO_SYSTEMCTL"] = systemctl;
    env["XDG_CONFIG_HOME"] = temp / "config";
    const std::string canonicalSource = fs::canonical(source).string();
    const std::string name = Watch::escapedPath(canonicalSource);
    const std::string units = temp / "config/systemd/user";
    const std::string dropIn = units + "/pallisto-watch@" + name + ".service.d/50-pallisto.conf";

    // A source a plan would refuse is refused, and nothing is stored.
    const auto refused = runCli({"watch", "enable", source, "--dest", source + "/inside"}, env);
    EXPECT_EQ(refused.status, 3);
    EXPECT_FALSE(exists(watch + "/watch.options"));
    // So is a folder that is no heap of files, which is never tidied unattended.
    writeFile(source + "/Makefile", "all:\n");
    const auto project = runCli({"watch", "enable", source, "--dest", dest}, env);
    EXPECT_EQ(project.status, 3);
    EXPECT_NE(project.err.find("it holds Makefile, so it looks like a project folder, which is "
                               "never tidied automatically"),
              std::string::npos)
        << project.err;
    EXPECT_FALSE(exists(watch + "/watch.options"));
    // Removed again, or the enabling below would be refused as well.
    fs::remove(source + "/Makefile");

    const auto enabled = runCli({"watch", "enable", source, "--dest", dest, "--settle", "30"}, env);
    ASSERT_EQ(enabled.status, 0) << enabled.err;
    EXPECT_NE(enabled.out.find("Enabled pallisto-watch@" + name + ".path."), std::string::npos)
        << enabled.out;
    // The timer is stopped first so that a source is not watched in both ways, and the manager
    // reloads before the path unit starts, since it would otherwise start from the old settings.
    EXPECT_EQ(
        lines(readFile(calls)),
        (std::vector<std::string>{"--user --quiet disable --now pallisto-watch@" + name + ".timer",
                                  "--user --quiet daemon-reload",
                                  "--user --quiet enable --now pallisto-watch@" + name + ".path"}));
    // The service may write below these two folders: the canonical temporary folder, and the one
    // that holds the watch folders.
    EXPECT_NE(readFile(dropIn).find("ReadWritePaths=\"" + fs::canonical(temp.path()).string() +
                                    "\" \"" + parentPath(watch) + "\"\n"),
              std::string::npos)
        << readFile(dropIn);
    const auto list = runCli({"watch", "list"}, env);
    EXPECT_EQ(list.out,
              canonicalSource + "\tdest " + fs::canonical(dest).string() + "\ton change\t-\tok\n");

    // The service with its drop-in, as the user manager would load them.
    const std::string runtime = temp / "runtime";
    makeDirs(runtime);
    // A runtime folder is expected to be accessible to its owner only.
    fs::permissions(runtime, fs::perms::owner_all);
    auto service = readFile(PALLISTO_UNITS_DIR "/pallisto-watch@.service");
    // Replaces exactly the 22 characters of "ExecStart=pallisto-cli" with the full path of the
    // built tool, because the check wants a program that exists and the tool need not be
    // installed.
    service.replace(service.find("ExecStart=pallisto-cli"), 22, "ExecStart=" PALLISTO_CLI_PATH);
    writeFile(units + "/pallisto-watch@.service", service);
    const auto [status, output] =
        shell("XDG_CONFIG_HOME='" + std::string(temp / "config") + "' XDG_RUNTIME_DIR='" + runtime +
              "' systemd-analyze verify --user --man=no 'pallisto-watch@" + name + ".service'");
    EXPECT_EQ(status, 0) << output;
    // Warnings are printed even when the status is 0, so the output has to be empty as well.
    EXPECT_EQ(output, "");

    // A period instead of changes.
    fs::remove(calls);
    ASSERT_EQ(runCli({"watch", "enable", source, "--dest", dest, "--every", "30"}, env).status, 0);
    EXPECT_EQ(lines(readFile(calls)).back(),
              "--user --quiet enable --now pallisto-watch@" + name + ".timer");
    // These settings add up in systemd. The empty line first clears the period from the unit
    // itself; without it both periods would apply.
    EXPECT_NE(readFile(units + "/pallisto-watch@" + name + ".timer.d/50-pallisto.conf")
                  .find("OnUnitActiveSec=\nOnUnitActiveSec=30min\n"),
              std::string::npos);

    const auto disabled = runCli({"watch", "disable", source}, env);
    ASSERT_EQ(disabled.status, 0) << disabled.err;
    EXPECT_FALSE(exists(dropIn));
    EXPECT_FALSE(exists(watch + "/watch.options"));
    // Disabling takes back the options and the drop-in but keeps the folder, where the archived
    // logs that undo needs are stored.
    EXPECT_TRUE(exists(watch));
    EXPECT_EQ(runCli({"watch", "list"}, env).out, "");
}

}  // namespace
}  // namespace pallisto::testing
