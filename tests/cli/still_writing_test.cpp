// Items still being written and risky sources from the command line: what review, status and
// apply say, and which sources inventory and scan refuse.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "tests/cli/cli_fixture.h"

namespace pallisto::testing {
namespace {

using namespace std::chrono_literals;

// Sets the modification time only, cut down to a whole second: 10.9 s is stored as 10 s. A
// symbolic link is stamped itself, not its target. The function returns void because ASSERT_EQ
// needs that; a failure leaves this helper but not the test that called it.
void setMtime(const std::string& path, std::chrono::system_clock::time_point time) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch());
    // The first entry is the access time, left as it is by UTIME_OMIT, and the second the
    // modification time.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(secs.count()), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CliStillWritingTest : public CliTest {};

TEST_F(CliStillWritingTest, ReviewStatusAndApplyNameThem) {
    // Over a year old, far outside the settle window, so that only recent.mp3 is held back by its
    // age.
    const auto old = std::chrono::system_clock::now() - std::chrono::hours(24 * 400);
    makeDirs(source);
    makeDirs(dest);
    writeFile(source + "/recent.mp3", "sound");
    // A minute before the scan: it settles within the next minute.
    setMtime(source + "/recent.mp3", std::chrono::system_clock::now() - 60s);
    for (const char* name : {"a.pdf", "b.zip"}) {
        writeFile(source + "/" + name, name);
        setMtime(source + "/" + name, old);
    }

    // The file is 60 s old and the window 120 s, so about 60 s remain: the "settles in 1 min" that
    // review shows.
    const auto scan = runInWork({"scan", source, "--dest", dest, "--settle", "120"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_TRUE(contains(scan.out, "Still being written: 1 item, left for a later scan."))
        << scan.out;
    const auto review = runInWork({"review", "--rule", "skipped"});
    EXPECT_EQ(lines(review.out), std::vector<std::string>{
                                     "skipped\t" + source +
                                     "/recent.mp3\t-\t5 B\tstill being written: settles in 1 min"});
    // The newlines on both sides make this match a whole line, so a count of 10 or 11 would not
    // pass for 1.
    EXPECT_TRUE(
        contains(runInWork({"status", source, "--dest", dest}).out, "\nstill being written: 1\n"));

    // A partial file appears between plan and apply: its item stays, planned.
    writeFile(source + "/b.zip.part", "");
    const auto apply = runInWork({"apply", "--yes"});
    // One item left behind is enough for status 1, even though the rest of the plan is carried
    // out: a.pdf below has moved.
    EXPECT_EQ(apply.status, 1) << apply.err;
    EXPECT_TRUE(contains(apply.out, "still being written, not moved: " + source + "/b.zip\n"))
        << apply.out;
    EXPECT_TRUE(exists(dest + "/doc/a.pdf"));
    EXPECT_TRUE(exists(source + "/b.zip"));
}

// Which sources inventory and scan refuse, with --anyway and without.
TEST_F(CliStillWritingTest, RiskySourcesAreRefusedUnlessAsked) {
    const std::string home = temp / "home";
    makeDirs(home + "/Downloads");
    writeFile(home + "/notes.txt", "notes");
    const std::string project = temp / "project";
    makeDirs(project + "/.git");
    writeFile(project + "/Makefile", "all:");
    makeDirs(dest);
    // A copy, so the changed HOME stays in this test. The home folder to refuse is then the one in
    // the temporary folder, not that of whoever runs the tests.
    Environment withHome = environment;
    withHome["HOME"] = home;

    struct Case {
        std::vector<std::string> arguments;
        int status;
        // Matched as a part of the output, so a case may give the full text or just the telling
        // words.
        std::string message;  // on standard error; empty: none
    };
    // --anyway lifts the refusal for a home folder and a project folder but not for a system
    // folder. A folder inside the home, such as Downloads, needs no flag.
    const std::vector<Case> cases = {
        {{"inventory", home},
         2,
         "pallisto-cli: Not tidying " + home +
             ": it is your home folder. Give --anyway to tidy it all the same.\n"},
        {{"scan", home, "--root"}, 2, "it is your home folder"},
        {{"inventory", home, "--anyway"}, 0, ""},
        {{"inventory", home + "/Downloads"}, 0, ""},
        {{"inventory", "/"}, 2, "Not tidying /: it is the root of the file system."},
        {{"scan", project, "--dest", dest},
         2,
         "it holds .git, so it looks like a project folder. Give --anyway"},
        {{"scan", project, "--dest", dest, "--anyway"}, 0, ""},
        {{"inventory", "/etc", "--anyway"},
         2,
         "pallisto-cli: Not tidying /etc: it is a system folder, which is never tidied.\n"},
        {{"scan", "/usr/share", "--root", "--anyway"}, 2, "a system folder"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = withWork(c.arguments);
        // The cases share one work folder, so an inventory can meet the manifest of an earlier
        // case; --force keeps that from deciding the result.
        if (arguments[0] == "inventory") arguments.push_back("--force");
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const auto result = runCli(arguments, withHome);
        EXPECT_EQ(result.status, c.status) << result.err;
        // Needs a branch of its own: every text contains the empty string, so the check below
        // would pass whatever was printed.
        if (c.message.empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_TRUE(contains(result.err, c.message)) << result.err;
        }
    }
}

// The root of a mount, made in a mount namespace of its own so that nothing else sees it.
TEST_F(CliStillWritingTest, AMountRootIsRefused) {
    const std::string point = temp / "usb";
    makeDirs(point);
    // unshare makes the caller root in a new user namespace, which allows the mount without real
    // privileges. The word sh after the script fills $0, so the mount point, the program and the
    // work folder become $1, $2 and $3. exec puts the program in the shell's place, and 2>&1
    // brings its errors into the pipe, as popen reads standard output only.
    const std::string command =
        "unshare -Urm sh -c 'mount -t tmpfs none \"$1\" && exec \"$2\" "
        "inventory \"$1\" --out \"$3\" 2>&1' sh '" +
        point + "' '" + PALLISTO_CLI_PATH + "' '" + work + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string out;
    char buffer[512];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // Closed only after reading to the end. The result is a wait status, not an exit code, hence
    // WIFEXITED and WEXITSTATUS below.
    const int status = ::pclose(pipe);
    // Where namespaces or the mount are not permitted the program never starts and its name is not
    // in the output. This has to come before the status check, which would fail there.
    if (!contains(out, "pallisto-cli")) GTEST_SKIP() << "no mount namespace here: " << out;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << out;
    EXPECT_EQ(out, "pallisto-cli: Not tidying " + point +
                       ": it is the root of a mounted file system. Give --anyway to tidy it all "
                       "the same.\n");
}

}  // namespace
}  // namespace pallisto::testing
