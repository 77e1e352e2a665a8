// review, keep, move and restore from the command line: the listing, the edits saved to plan.csv,
// what is refused with the plan left as it was, and the edited plan applied.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/cli/cli_fixture.h"

namespace pallisto::testing {
namespace {

// "Café.txt" as a file manager on another system may write it: e and a combining acute accent.
const std::string decomposedCafe = "Cafe\xCC\x81.txt";

// Gives the tests a scanned plan and two views of plan.csv, the whole text and a single row, so
// that an edit can be checked by comparing the file before and after it.
class CliReviewTest : public CliTest {
  protected:
    // The standard fixture and three more files, scanned into the destination.
    void scannedWithExtras() const {
        // The extra names are chosen for the sort and search cases: file2 and file10 tell number
        // order from character order, and the decomposed name tells a search that normalizes text
        // from one that compares bytes.
        makeFixture();
        writeFile(source + "/file2.txt", "two");
        writeFile(source + "/file10.txt", "ten");
        writeFile(source + "/" + decomposedCafe, "coffee");
        const auto result = runInWork({"scan", source, "--dest", dest});
        ASSERT_EQ(result.status, 0) << result.err;
    }

    std::string plan() const { return readFile(workFile("plan.csv")); }

    // The plan's row of one item, as plan.csv holds it.
    std::string planRow(const std::string& name) const {
        for (const auto& line : lines(plan())) {
            // The comma after the name makes the match end at the first field, so a longer path
            // that begins with the same text is not taken. It relies on the path standing unquoted
            // in the CSV.
            if (line.starts_with(source + "/" + name + ",")) return line;
        }
        // An empty row matches none of the text the tests look for, so a missing item shows up as
        // a failed expectation.
        return "";
    }
};

// The file names (last component of the source field) of a listing, in its order.
std::vector<std::string> listedNames(const std::string& out) {
    std::vector<std::string> names;
    for (const auto& line : lines(out)) {
        // The source is the second tab-separated field: "extension\t/a/report.pdf\t..." is cut
        // after the first tab, then before the next one, and the text after the last slash leaves
        // "report.pdf". Where the separator is absent, npos + 1 wraps to 0 and the text is kept
        // from its start.
        const auto source = line.substr(line.find('\t') + 1);
        const auto path = source.substr(0, source.find('\t'));
        names.push_back(path.substr(path.rfind('/') + 1));
    }
    return names;
}

TEST_F(CliReviewTest, ListsRowsFilteredAndSorted) {
    scannedWithExtras();
    // Without --sort the rows come in plan order, capitals before small letters. Sorting by name
    // ignores case and reads digits as numbers, so file2 precedes file10. By size the tail runs
    // 16, 16, 15, 10, 9, 6, 3, 3 and none: report copy.pdf, report.pdf, photo.jpg, setup.dmg,
    // archive.zip, the decomposed name, then file10.txt before file2.txt because they tie and the
    // plan has them so. Repeated --rule options add up instead of narrowing each other.
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> names;
    } cases[] = {
        {{},
         {decomposedCafe, "Projects", "archive.zip", "file10.txt", "file2.txt", "id_rsa", "link",
          "photo.jpg", "report copy.pdf", "report.pdf", "setup.dmg"}},
        {{"--sort", "name"},
         {"archive.zip", decomposedCafe, "file2.txt", "file10.txt", "id_rsa", "link", "photo.jpg",
          "Projects", "report copy.pdf", "report.pdf", "setup.dmg"}},
        {{"--sort", "size"},  // largest first; equal sizes keep the plan's order; none counts 0
         {"Projects", "id_rsa", "report copy.pdf", "report.pdf", "photo.jpg", "setup.dmg",
          "archive.zip", decomposedCafe, "file10.txt", "file2.txt", "link"}},
        {{"--attention"}, {"Projects", "link"}},
        {{"--rule", "duplicate", "--rule", "credential"}, {"id_rsa", "report copy.pdf"}},
        // The typed text is composed and in capitals; the name on disk is decomposed.
        {{"--search", " CAFÉ\t"}, {decomposedCafe}},
        {{"--search", "REPORT", "--sort", "name"}, {"report copy.pdf", "report.pdf"}},
        {{"--search", "  "},  // blanks filter nothing
         {decomposedCafe, "Projects", "archive.zip", "file10.txt", "file2.txt", "id_rsa", "link",
          "photo.jpg", "report copy.pdf", "report.pdf", "setup.dmg"}},
        {{"--search", "Projects/plan"}, {}},  // only the file name is searched
    };
    for (const auto& c : cases) {
        auto arguments = c.arguments;
        arguments.insert(arguments.begin(), "review");
        const auto result = runInWork(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(listedNames(result.out), c.names) << arguments[1];
    }
}

TEST_F(CliReviewTest, OneRowALineAndTheSummaryOnStandardError) {
    scannedWithExtras();
    // The name holds a terminal sequence that clears the screen. It must come out as visible text,
    // \x1B[2J, so that printing a listing cannot act on the terminal.
    writeFile(source + "/evil\x1b[2J.txt", "x");
    // A second scan is needed for the new file to enter the plan; it replaces the first plan,
    // since nothing has been applied yet.
    ASSERT_EQ(runInWork({"scan", source, "--dest", dest}).status, 0);
    const auto result = runInWork({"review", "--search", "report"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(
        lines(result.out),
        (std::vector<std::string>{
            "duplicate\t" + source + "/report copy.pdf\t" + dest +
                "/_duplicates/report copy.pdf\t16 B\tSame content as report.pdf",
            "extension\t" + source + "/report.pdf\t" + dest + "/doc/report.pdf\t16 B\tBy file type",
        }));
    // The counts cover the whole plan, not the two listed rows: 1 + 1 + 1 + 8 + 0 + 1 = 12.
    // Keeping them off standard output leaves one row a line there for other programs to read.
    EXPECT_EQ(
        result.err,
        "Plan: 12 rows (2 listed): credential 1, duplicate 1, folder 1, extension 8, other 0, "
        "skipped 1; 2 need attention; 0 problems.\n");

    const auto evil = runInWork({"review", "--search", "evil"});
    EXPECT_EQ(lines(evil.out),
              (std::vector<std::string>{"extension\t" + source + "/evil\\x1B[2J.txt\t" + dest +
                                        "/doc/evil\\x1B[2J.txt\t1 B\tBy file type"}));
    // A row without a destination or size shows "-" in those fields, so the number of columns
    // stays the same.
    const auto skipped = runInWork({"review", "--rule", "skipped"});
    EXPECT_EQ(lines(skipped.out), (std::vector<std::string>{"skipped\t" + source +
                                                            "/link\t-\t-\tSymbolic link, left in "
                                                            "place"}));
}

TEST_F(CliReviewTest, KeepMoveAndRestoreAreSavedAndApplied) {
    scanned();
    // Taken before the edits, because restore must bring back this exact row.
    const std::string originalPhoto = planRow("photo.jpg");

    // A relative path, an absolute path and a name; the link stayed already.
    const std::string originalReport = planRow("report.pdf");
    // The path is relative to the test's own current folder, so it names the right file only when
    // the command runs from that folder too.
    const std::string relative =
        std::filesystem::relative(source + "/report.pdf", std::filesystem::current_path());
    const auto kept = runInWork({"keep", relative, source + "/setup.dmg", "link"});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(kept.out, "Kept 2 items in place.\n");
    // The hash follows the size field: ",16," is 4 characters long and a SHA-256 in hex has 64.
    // Taking it from the original row shows that keep empties the destination and changes rule and
    // note but leaves size and hash alone.
    const auto sha = originalReport.substr(originalReport.find(",16,") + 4, 64);
    EXPECT_EQ(planRow("report.pdf"),
              source + "/report.pdf,,skipped,16," + sha + ",skipped: kept in place by user");

    // An edit may send an item to another category, here from media to doc, and into a subfolder
    // of it. The rule in the row remains the planner's, extension.
    auto toInvoices = runInWork({"move", "photo.jpg", "archive.zip", "--to", "doc/Invoices"});
    EXPECT_EQ(toInvoices.status, 0) << toInvoices.err;
    EXPECT_EQ(toInvoices.out, "2 items now go to doc/Invoices.\n");
    EXPECT_NE(planRow("photo.jpg").find("," + dest + "/doc/Invoices/photo.jpg,extension,"),
              std::string::npos)
        << planRow("photo.jpg");

    // One item was moved and the other kept, so both kinds of edit are taken back. report.pdf and
    // archive.zip keep their edits, and apply must then honour those.
    auto restored = runInWork({"restore", "photo.jpg", "setup.dmg"});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(restored.out, "Restored 2 items to the planner's suggestion.\n");
    EXPECT_EQ(planRow("photo.jpg"), originalPhoto);

    const auto applied = runInWork({"apply", "--yes"});
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(readFile(source + "/report.pdf"), "quarterly report");
    EXPECT_EQ(readFile(dest + "/doc/Invoices/archive.zip"), "zip bytes");
    EXPECT_EQ(readFile(dest + "/media/photo.jpg"), "jpeg bytes here");
    EXPECT_EQ(readFile(dest + "/dmg/setup.dmg"), "disk image");
    EXPECT_FALSE(exists(dest + "/doc/report.pdf"));
    // Verify has to accept the edited plan's result, with report.pdf still in the source and
    // archive.zip in the chosen subfolder.
    EXPECT_EQ(runInWork({"verify"}).status, 0);
}

TEST_F(CliReviewTest, RefusedEditsLeaveThePlanAsItWas) {
    scanned();
    const std::string before = plan();
    // A bad folder or a missing argument gives status 2, an item the plan does not hold gives 3.
    // Only one level below a category is accepted, so doc/a/b fails on its second slash. Two cases
    // pair a good item with a bad one: the whole edit is refused, and photo.jpg must not change
    // either.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    } cases[] = {
        {{"move", "photo.jpg", "--to", "doc/a/b"}, 2, "A folder name cannot contain / or :."},
        {{"move", "photo.jpg", "--to", "doc/.."}, 2, "That is not a valid folder name."},
        {{"move", "photo.jpg", "--to", "doc/ Invoices"},
         2,
         "A folder name cannot start or end with a space."},
        {{"move", "photo.jpg", "--to", "doc/" + std::string(256, 'x')},
         2,
         "That name is too long."},
        {{"move", "photo.jpg", "--to", "doc/Media"}, 2, "That name is reserved."},
        {{"move", "photo.jpg", "--to", "docs"}, 2, "photo.jpg: cannot go to docs"},
        {{"move", "photo.jpg", "id_rsa", "--to", "doc"}, 2, "id_rsa: cannot go to doc"},
        {{"move", "photo.jpg"}, 2, "missing --to FOLDER"},
        {{"keep", "photo.jpg", "nothing.txt"}, 3, "not in the plan: nothing.txt"},
        {{"keep", "Projects/plan.txt"}, 3, "not in the plan: Projects/plan.txt"},
        {{"restore", source + "/gone"}, 3, "not in the plan: " + source + "/gone"},
        {{"keep"}, 2, "missing SOURCE"},
    };
    for (const auto& c : cases) {
        const auto result = runInWork(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments.back() << result.err;
        EXPECT_NE(result.err.find("pallisto-cli: " + c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(plan(), before) << c.arguments.back();
    }
    // Without the manifest an edit cannot be checked.
    std::filesystem::remove(workFile("manifest.csv"));
    // The item and the command are valid, so the missing manifest is the one thing left to cause
    // the refusal.
    const auto unchecked = runInWork({"keep", "photo.jpg"});
    EXPECT_EQ(unchecked.status, 3);
    EXPECT_NE(unchecked.err.find("manifest.csv"), std::string::npos) << unchecked.err;
    EXPECT_EQ(plan(), before);
}

TEST_F(CliReviewTest, ProblemsAfterAnEditAreShownWithExitOne) {
    scanned();
    // Put there after the scan, so that the edit itself creates the conflict.
    writeFile(dest + "/zip/photo.jpg", "in the way");
    const auto result = runInWork({"move", "photo.jpg", "--to", "zip"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(lines(result.out),
              (std::vector<std::string>{
                  "1 item now goes to zip.",
                  "problem: photo.jpg: destination exists: " + dest + "/zip/photo.jpg",
              }));
    // Exit status 1 here is a warning: unlike the refusals with 2 and 3, the edit has been saved.
    EXPECT_NE(planRow("photo.jpg").find(dest + "/zip/photo.jpg"), std::string::npos);
    const auto listed = runInWork({"review", "--attention"});
    EXPECT_EQ(listedNames(listed.out), (std::vector<std::string>{"Projects", "link", "photo.jpg"}));
}

// The plan has been applied but not finished, so its log still describes moves made from these
// rows. Even restoring the link, which the planner had skipped anyway, is refused.
TEST_F(CliReviewTest, EditsAreRefusedWhileARunIsOpen) {
    applied();
    const std::string before = plan();
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"keep", "report.pdf"}, {"move", "report.pdf", "--to", "zip"}, {"restore", "link"}}) {
        const auto result = runInWork(arguments);
        EXPECT_EQ(result.status, 3) << arguments.front();
        EXPECT_NE(result.err.find("The work folder holds a move log with moves in it"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(plan(), before);
    }
}

}  // namespace
}  // namespace pallisto::testing
