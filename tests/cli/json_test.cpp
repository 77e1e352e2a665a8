// --json on review, status, verify and runs: each document is read back by Python's json module,
// which knows nothing of the library that wrote it.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/cli/cli_fixture.h"

namespace pallisto::testing {
namespace {

// Checks the JSON that the commands print by querying it from a separate Python process. The tests
// hand a command and a Python expression to read(), which saves the output and a small script
// under temp, runs the script and returns what it printed, so expected values are spelled as
// Python prints them. Each test takes one plan through a sequence of steps, and later expectations
// rest on the files written and commands run before them.
class CliJsonTest : public CliTest {
  protected:
    // What `expression` (Python, over the parsed document `d`) prints for the command's output.
    std::string read(const std::vector<std::string>& arguments, const std::string& expression) {
        const auto result = runInWork(arguments);
        // Status 1 is let through because verify is also read with a changed file in its report; 2
        // and above fail the test.
        EXPECT_LE(result.status, 1) << result.err;
        const std::string document = temp / "document.json";
        writeFile(document, result.out);
        const std::string script = temp / "read.py";
        // The expression lands inside print( ), so one with commas becomes several arguments
        // joined by spaces: "d['state'], d['reason']" gives "unrelated previousWasNotInPlace".
        writeFile(script, "import json, sys\nd = json.load(open(sys.argv[1]))\nprint(" +
                              expression + ")\n");
        const std::string command = "python3 '" + script + "' '" + document + "'";
        std::string printed;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return "popen failed";
        char buffer[4096];
        while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
            printed.append(buffer, n);
        // pclose waits for Python; its result is non-zero when the output is not valid JSON or the
        // expression names a missing key.
        EXPECT_EQ(pclose(pipe), 0) << result.out;
        if (!printed.empty() && printed.back() == '\n') printed.pop_back();
        return printed;
    }
};

TEST_F(CliJsonTest, ReviewDocument) {
    makeFixture();
    // JSON must escape this control character, or json.load rejects the document. Python's list
    // output shows it as \x1b again.
    writeFile(source + "/bad\x1b.txt", "x");
    ASSERT_EQ(runInWork({"scan", source, "--dest", dest}).status, 0);
    EXPECT_EQ(read({"review", "--json"}, "[r['source'].rsplit('/', 1)[1] for r in d['rows']]"),
              "['Projects', 'archive.zip', 'bad\\x1b.txt', 'id_rsa', 'link', 'photo.jpg', "
              "'report copy.pdf', 'report.pdf', 'setup.dmg']");
    EXPECT_EQ(read({"review", "--json", "--rule", "skipped"}, "d['rows'][0]"),
              "{'source': '" + source +
                  "/link', 'destination': None, 'rule': 'skipped', 'size': None, 'sha256': None, "
                  "'note': 'skipped: symlink not followed', 'reasons': [{'kind': 'skipped', "
                  "'skip': 'symlink', 'days': None, 'text': None, 'message': 'Symbolic link, "
                  "left in place'}], 'needsAttention': True, 'problems': []}");
    // The summary counts the whole plan while the search narrows the listing: 1 + 1 + 1 + 5 + 0 +
    // 1 makes the 9 rows, 1 of them listed.
    EXPECT_EQ(read({"review", "--json", "--search", "copy"},
                   "d['rows'][0]['reasons'][0]['text'], d['rows'][0]['size'], d['summary']"),
              "report.pdf 16 {'rows': 9, 'listed': 1, 'perRule': {'credential': 1, 'duplicate': 1, "
              "'folder': 1, 'extension': 5, 'other': 0, 'skipped': 1}, 'needAttention': 2, "
              "'problems': 0}");

    // Written after the scan, so review has to look at the destination again to find the problem.
    writeFile(dest + "/media/photo.jpg", "in the way");
    EXPECT_EQ(
        read({"review", "--json", "--attention"},
             "[(p['code'], p['path'], p['label']) for r in d['rows'] for p in r['problems']]"),
        "[('destinationExists', '" + dest + "/media/photo.jpg', 'photo.jpg')]");
}

TEST_F(CliJsonTest, StatusVerifyAndRunsDocuments) {
    scanned();
    // Printing d whole also pins the order of the keys, which a Python dict keeps.
    EXPECT_EQ(read({"status", source, "--dest", dest, "--json"}, "d"),
              "{'workFolder': '" + work +
                  "', 'state': 'planned', 'rows': 8, 'logged': None, 'plannedMoves': None, "
                  "'reason': None, 'reasonMessage': None, 'latestRun': None, 'openRun': None}");
    EXPECT_EQ(read({"status", source, "--root", "--json"}, "d['state'], d['reason']"),
              "unrelated previousWasNotInPlace");

    ASSERT_EQ(runInWork({"apply", "--yes"}).status, 0);
    EXPECT_EQ(read({"status", source, "--dest", dest, "--json"}, "d['state'], d['openRun']"),
              "applied {'rootMode': False, 'logged': 7, 'planned': 7, 'complete': True}");

    // 13 bytes replace the 9 of "zip bytes", so size and hash both differ.
    writeFile(dest + "/zip/archive.zip", "changed bytes");
    EXPECT_EQ(
        read({"verify", "--json", "--quiet"},
             "d['manifestEntries'], d['atDestination'], d['failed'], d['reconciles'], "
             "[(p['kind'], p['path'].rsplit('/', 1)[1], p['issues']) for p in d['problems']]"),
        "9 8 True True [('mismatch', 'archive.zip', ['sizeDiffers', 'hashDiffers'])]");

    ASSERT_EQ(runInWork({"finish"}).status, 0);
    EXPECT_EQ(read({"runs", "--json"},
                   "len(d['runs']), d['runs'][0]['moves'], d['runs'][0]['sourceFolder'], "
                   "d['runs'][0]['destinationFolder'], d['runs'][0]['date'][-1], "
                   "d['runs'][0]['logURL'].startswith(d['workFolder'] + '/moves.completed-')"),
              "1 7 " + source + " " + dest + " Z True");
    // The finished run is the one the status of the emptied source names.
    EXPECT_EQ(read({"status", source, "--dest", dest, "--json"},
                   "d['state'], d['reason'], d['latestRun']['moves']"),
              "unrelated itemsNotInFolder 7");
}

}  // namespace
}  // namespace pallisto::testing
