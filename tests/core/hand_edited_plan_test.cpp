// Plans edited by hand, in a text editor or a spreadsheet: each is read as the plan format
// says, or refused with the detail that names the row.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "apply_fixture.h"
#include "core/apply.h"
#include "core/codec.h"
#include "core/error.h"
#include "core/paths.h"
#include "core/plan_file.h"
#include "core/plan_run.h"
#include "test_support.h"

namespace pallisto {
namespace {

const std::string header = "source,destination,rule,size,sha256,note\n";
const std::string rowA = "/s/a.pdf,/d/doc/a.pdf,extension,3,,\n";
// Complements rowA: it has a space in the name, an empty size and a filled note, so optional
// columns are covered both ways.
const std::string rowB = "/s/b b.txt,/d/doc/b b.txt,extension,,,renamed: name clash\n";

// Turns every line feed into CRLF, including one inside a quoted field. The step of 2 jumps over
// the pair just written; a step of 1 would find the same line feed again and never end. For
// "a\nb\n" the finds are at 1 and, after the first insertion, at 4.
std::string crlf(std::string text) {
    for (std::size_t i = 0; (i = text.find('\n', i)) != std::string::npos; i += 2)
        text.replace(i, 1, "\r\n");
    return text;
}

// The text as a spreadsheet writes it when told to quote every field.
std::string quoteEveryField(const std::string& text) {
    std::string out;
    // Decoding first strips the quoting already present, so a field that was quoted in the input
    // is not quoted twice.
    const Table table = Codec::decode(text).value();
    for (const auto& row : table) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            out += i ? ",\"" : "\"";
            // A quote inside a field is doubled, as CSV requires: b, "quoted".txt is written as
            // "b, ""quoted"".txt".
            for (char c : row[i]) out += c == '"' ? std::string("\"\"") : std::string(1, c);
            out += '"';
        }
        // Every row gets a line feed, even if the last row of the input had none.
        out += '\n';
    }
    return out;
}

TEST(HandEditedPlan, ReadAsTheFormatSays) {
    // The plain text's reading is the yardstick: every variant below must decode to these same
    // entries, not merely be accepted.
    const std::vector<PlanEntry> want = PlanFile::decode(header + rowA + rowB);
    ASSERT_EQ(want.size(), 2u);
    struct Case {
        const char* what;
        std::string text;
        std::size_t rows;
    };
    const Case cases[] = {
        {"CRLF line ends", crlf(header + rowA + rowB), 2},
        {"every field quoted", quoteEveryField(header + rowA + rowB), 2},
        {"CRLF and quoted", crlf(quoteEveryField(header + rowA + rowB)), 2},
        {"no final line feed", header + rowA + rowB.substr(0, rowB.size() - 1), 2},
        {"old Mac line ends",
         [] {
             // Replaces each line feed by a lone carriage return, which the reader must also take
             // as a line end.
             std::string t = header + rowA + rowB;
             for (char& c : t)
                 if (c == '\n') c = '\r';
             return t;
         }(),
         2},
        {"a deleted row", header + rowA, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto entries = PlanFile::decode(c.text);
        ASSERT_EQ(entries.size(), c.rows);
        // Compares against the start of `want`, which is why the deleted-row case drops the last
        // row and not the first.
        for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i], want[i]);
    }
    // A duplicated row reads as two equal rows; validation, not the reader, refuses it.
    const auto twice = PlanFile::decode(header + rowA + rowA);
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice[0], twice[1]);
}

TEST(HandEditedPlan, RefusedWithTheDetailNamingTheRow) {
    struct Case {
        const char* what;
        std::string text;
        // The single string expected in the error's payload, without the "Invalid plan:" prefix of
        // the message.
        std::string detail;
    };
    // Row numbers count the header as row 1, so a fault in the second data row is "bad row 3". A
    // blank line counts as a row too, one with too few fields, and is refused instead of skipped.
    // Six commas make seven fields, one too many; the short row has three. Header names and rule
    // names are matched with their case.
    const Case cases[] = {
        // A byte-order mark becomes part of the first header name.
        {"byte-order mark", "\xEF\xBB\xBF" + header + rowA, "unexpected header"},
        {"extra column in the header", "source,destination,rule,size,sha256,note,x\n" + rowA,
         "unexpected header"},
        {"header in capitals", "Source,Destination,Rule,Size,Sha256,Note\n" + rowA,
         "unexpected header"},
        {"extra column on the second row", header + rowA + "/s/c,/d/doc/c,extension,,,,\n",
         "bad row 3"},
        {"spreadsheet padding a short row", header + rowA + "/s/c,/d/doc/c,extension\n",
         "bad row 3"},
        {"blank line at the end", header + rowA + "\n", "bad row 3"},
        {"CRLF then a blank line", crlf(header + rowA) + "\r\n", "bad row 3"},
        {"rule in another case", header + "/s/a,/d/doc/a,Extension,,,\n", "bad row 2"},
        {"quote left open", header + "/s/a,\"/d/doc/a,extension,,,\n", "unterminated quoted field"},
        {"empty file", "", "unexpected header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            PlanFile::decode(c.text);
            // Reached only when decode returns without throwing, so a malformed text that is
            // accepted fails the test.
            ADD_FAILURE() << "accepted";
        } catch (const PallistoError& e) {
            EXPECT_EQ(e.errorCase(), PallistoError::Case::planInvalid);
            EXPECT_EQ(e.payload(), std::vector<std::string>{c.detail});
        }
    }
}

// A real plan for a small source, edited on disk before apply.
class EditedPlanApply : public ::testing::Test {
  protected:
    // Declared first because the paths below are initialised from it, and members are initialised
    // in declaration order.
    testing::TempDir temp;
    std::string source = temp / "source";
    std::string dest = temp / "dest";
    std::string work = temp / "work";
    std::string planPath = work + "/plan.csv";
    // The planner's unedited rows. The tests build their edits from these and compare results with
    // them, so they stay unchanged after SetUp.
    std::vector<PlanEntry> planned;
    std::vector<std::string> sourceBefore;

    void SetUp() override {
        testing::writeFile(source + "/a.pdf", "pdf");
        // The comma and quotes force the encoder to quote this name. The test with the truncated
        // plan relies on the doubled quotes that result.
        testing::writeFile(source + "/b, \"quoted\".txt", "text");
        testing::writeFile(source + "/c.zip", "zip");
        testing::writeFile(source + "/folder/inner.txt", "inner");
        testing::makeDirs(dest);
        const auto manifest = testing::scanTree(source);
        testing::writeWorkFiles(work, manifest, {});
        planned = Workflow::plan({.source = source, .dest = dest, .outDir = work, .replace = true})
                      .entries;
        // Three files and one folder give four rows, as the folder is planned as one item. Tests
        // index rows 0 to 3 directly; a failed ASSERT here keeps their bodies from running.
        ASSERT_EQ(planned.size(), 4u);
        sourceBefore = testing::listTree(source);
        // Proves that encoding `planned` gives the file on disk byte for byte, so the helpers can
        // start from the vector instead of reading the file back.
        ASSERT_EQ(testing::readFile(planPath), PlanFile::encode(planned));
    }

    // Writes the planner's own plan text as changed by `change`.
    void edit(const std::function<std::string(std::string)>& change) const {
        // Starts from the original rows on each call, so edits made in a loop replace one another
        // and do not add up.
        testing::writeFile(planPath, change(PlanFile::encode(planned)));
    }
    // The plan's rows with one row's destination replaced.
    std::string withDestination(std::size_t row, const std::string& destination) const {
        // Works on a copy, so `planned` remains the reference. `row` must be below planned.size(),
        // as it is not checked.
        auto rows = planned;
        rows[row].destination = destination;
        return PlanFile::encode(rows);
    }
    void expectNothingMoved() const {
        EXPECT_EQ(testing::listTree(source), sourceBefore);
        // An empty listing also rules out category folders created before the plan was refused.
        EXPECT_TRUE(testing::listTree(dest).empty());
    }
    // Prepares and executes; the rows apply moved.
    std::vector<PlanEntry> applyEdited() const {
        auto prepared = Workflow::prepareApply({.outDir = work});
        // Copied before the prepared run is moved into executeApply, after which `prepared` must
        // no longer be read.
        const auto rows = prepared.rows();
        Workflow::executeApply(std::move(prepared));
        return rows;
    }
};

TEST_F(EditedPlanApply, EditorFormsApplyLikeTheOriginal) {
    const std::pair<const char*, std::function<std::string(std::string)>> edits[] = {
        {"CRLF line ends", crlf},
        {"quoted, CRLF", [](std::string t) { return crlf(quoteEveryField(t)); }},
        {"every field quoted", quoteEveryField},
        {"no final line feed", [](std::string t) { return t.substr(0, t.size() - 1); }},
    };
    for (const auto& [what, change] : edits) {
        SCOPED_TRACE(what);
        edit(change);
        // Only prepares, so the source stays as it was and serves all the forms. The prepared run
        // is a temporary that ends with this statement, before the next form is prepared.
        EXPECT_EQ(Workflow::prepareApply({.outDir = work}).rows(), planned);
    }
}

TEST_F(EditedPlanApply, MalformedPlansAreRefusedAndNothingMoves) {
    struct Case {
        const char* what;
        std::function<std::string(std::string)> change;
        std::string detail;
    };
    // The last case cuts the text at the first doubled quote, which lies inside the quoted name of
    // the b file, so its opening quote is never matched.
    const Case cases[] = {
        {"byte-order mark", [](std::string t) { return "\xEF\xBB\xBF" + t; }, "unexpected header"},
        {"extra column on row 3",
         [](std::string t) {
             // The inner find gives the end of the header and the outer one the end of row 2. The
             // next line then inserts just before the line feed that ends row 3, giving that row a
             // seventh field.
             const auto second = t.find('\n', t.find('\n') + 1);
             return t.insert(t.find('\n', second + 1), ",extra");
         },
         "bad row 3"},
        {"truncated inside a quoted name",
         [](std::string t) { return t.substr(0, t.find("\"\"")); }, "unterminated quoted field"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        edit(c.change);
        try {
            Workflow::prepareApply({.outDir = work});
            ADD_FAILURE() << "accepted";
        } catch (const PallistoError& e) {
            EXPECT_EQ(e.errorCase(), PallistoError::Case::planInvalid);
            EXPECT_EQ(e.payload(), std::vector<std::string>{c.detail});
        }
        // Checked after each case, so a move made by one refused plan is not blamed on a later
        // one.
        expectNothingMoved();
    }
}

TEST_F(EditedPlanApply, RowsDuplicatedOrRedirectedAreRefusedByName) {
    const std::string a = planned[0].source;
    struct Case {
        const char* what;
        std::string text;
        // The whole list in its order, so an additional or missing problem fails as well.
        std::vector<std::string> problems;
    };
    // These texts are well-formed and pass the reader; validation has to refuse them. In the ..
    // case, dest/doc/../../source/x.pdf climbs from doc to dest to the temp folder and so lands in
    // the source, yet the problem quotes the path as written. /dev/shm is a separate memory file
    // system on Linux, so the case needs a temp folder outside it. A destination equal to another
    // source breaks two rules and must report both.
    const Case cases[] = {
        {"duplicated row",
         PlanFile::encode({planned[0], planned[0], planned[1]}),
         {"duplicate destination: " + a + " and " + a + " -> " + planned[0].destination}},
        {"destination inside the source",
         withDestination(0, source + "/folder/a.pdf"),
         {"destination is inside the source folder: " + source + "/folder/a.pdf"}},
        {"destination escaping through ..",
         withDestination(0, dest + "/doc/../../source/x.pdf"),
         {"destination is inside the source folder: " + dest + "/doc/../../source/x.pdf"}},
        {"destination on another volume",
         withDestination(0, "/dev/shm/a.pdf"),
         {"different volume: /dev/shm/a.pdf"}},
        {"relative destination",
         withDestination(0, "doc/a.pdf"),
         {"a.pdf: source and destination must be absolute paths"}},
        {"destination onto another source",
         withDestination(0, planned[1].source),
         {"a.pdf: destination exists: " + planned[1].source,
          "destination is inside the source folder: " + planned[1].source}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::writeFile(planPath, c.text);
        try {
            Workflow::prepareApply({.outDir = work});
            ADD_FAILURE() << "accepted";
        } catch (const PallistoError& e) {
            EXPECT_EQ(e.errorCase(), PallistoError::Case::validationFailed);
            EXPECT_EQ(e.payload(), c.problems);
        }
        expectNothingMoved();
    }
}

TEST_F(EditedPlanApply, DeletedRowStaysAndOtherRootIsTakenAsWritten) {
    // A deleted row's item stays where it is.
    testing::writeFile(planPath, PlanFile::encode({planned[0], planned[2], planned[3]}));
    // The plan now lacks row 1, the b file, so three of the four rows are carried out.
    const auto moved = applyEdited();
    EXPECT_EQ(moved.size(), 3u);
    // Reading the content back shows that the item is still in place and unaltered, not just that
    // some file has its name.
    EXPECT_TRUE(testing::readFile(planned[1].source) == "text");
    for (const auto& row : moved) EXPECT_FALSE(itemExists(row.source));
}

TEST_F(EditedPlanApply, DestinationOutsideTheRootMovesOnlyThere) {
    // Plan rows carry absolute destinations; a normal-mode plan is not tied to one root, so a
    // destination elsewhere on the volume (and outside the source) is carried out as written,
    // and only that row goes there.
    const std::string elsewhere = temp / "elsewhere/a.pdf";
    // The folder "elsewhere" is not created by the test, so apply has to make the missing parent
    // itself.
    testing::writeFile(planPath, withDestination(0, elsewhere));
    const auto moved = applyEdited();
    // An ASSERT, because the checks below make sense only if all four rows were carried out.
    ASSERT_EQ(moved.size(), 4u);
    EXPECT_EQ(testing::readFile(elsewhere), "pdf");
    // The exact listing shows that no other row followed the redirected one into this folder.
    EXPECT_EQ(testing::listTree(temp / "elsewhere"), std::vector<std::string>{"a.pdf"});
    // Starts at 1 because row 0 was redirected; the remaining rows must arrive where the planner
    // had put them.
    for (std::size_t i = 1; i < planned.size(); ++i)
        EXPECT_TRUE(itemExists(planned[i].destination));
}

}  // namespace
}  // namespace pallisto
