/*
 * Exercises PlanEdit, which changes the rows of a plan and stores them as plan.csv in a work
 * folder. One group of tests works on rows in memory: the folders and subfolder names a row may
 * use, the destination built from them, keeping a row in place, and deriving the root or the
 * suggested rows again. The other group uses save and update on disk, where both take the work
 * folder's lock and a refused or failed call must leave the stored plan as it was. The rows docRow
 * and keyRow are shared constants, so tests copy them before changing anything.
 */
#include "core/plan_edit.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/paths.h"
#include "core/plan_file.h"
#include "core/work_folder.h"
#include "expect_error.h"
#include "test_support.h"

namespace pallisto {
namespace {

using P = SubfolderProblem;

// The fields are source, destination, rule, size, hash and note, in the order of the plan file's
// columns.
const PlanEntry docRow{"/s/report.pdf", "/d/doc/report.pdf", PlanRule::byExtension, 10, "abc", ""};
const PlanEntry keyRow{"/s/id_rsa", "/d/_secrets/id_rsa", PlanRule::credential, 1, "k", ""};

// Turns a refusal into a value, so that the whole error can be compared. An accepted destination
// gives nullopt, which equals no error and therefore fails a test that expects a refusal.
std::optional<PallistoError> destinationFailure(const PlanEntry& row, const std::string& folder,
                                                const std::optional<std::string>& subfolder) {
    try {
        PlanEdit::destination(row, "/d", folder, subfolder);
    } catch (const PallistoError& e) {
        return e;
    }
    return std::nullopt;
}

TEST(PlanEditTest, FolderChoices) {
    // A credential row may go to the secrets folder and nowhere else, and the list for the other
    // rules leaves that folder out.
    EXPECT_EQ(PlanEdit::folderChoices(keyRow), std::vector<std::string>{"_secrets"});
    const std::vector<std::string> all = {"dmg",   "pkg", "zip",   "doc",
                                          "media", "app", "other", "_duplicates"};
    for (PlanRule rule : {PlanRule::duplicate, PlanRule::folder, PlanRule::byExtension,
                          PlanRule::other, PlanRule::skipped}) {
        PlanEntry row = docRow;
        row.rule = rule;
        EXPECT_EQ(PlanEdit::folderChoices(row), all) << rawText(rule);
    }
}

TEST(PlanEditTest, SubfolderRules) {
    struct Case {
        std::string name;
        std::optional<P> problem;
    };
    // Several names break two rules, so the table also fixes which problem is reported. A trailing
    // tab or line break counts as edge space, not as a control character, while ".." is invalid
    // and "..x" merely starts with a dot. The name with a zero byte is built with its length of 3,
    // because a plain C string would end after "a". The em space literal is split in two because
    // the "e" of "em" would otherwise be read as another hex digit of the escape.
    const Case cases[] = {
        {"", P::empty},
        {".", P::invalid},
        {"..", P::invalid},
        {"bad\xFF", P::invalid},
        {"a/b", P::badCharacters},
        {"a:b", P::badCharacters},
        {std::string("a\0b", 3), P::badCharacters},
        {"/", P::badCharacters},
        {".hidden", P::startsWithDot},
        {"..x", P::startsWithDot},
        {" lead", P::edgeSpace},
        {"trail ", P::edgeSpace},
        {"tab\t", P::edgeSpace},
        {"line\nfeed", P::controlCharacters},
        {"esc\x1b[31m", P::controlCharacters},
        {"c1\xC2\x9Bx", P::controlCharacters},
        {"bidi-\xE2\x80\xAEgnp", P::controlCharacters},
        {"zero\xE2\x80\x8Bwidth", P::controlCharacters},
        {"iso\xE2\x81\xA6late", P::controlCharacters},
        {"\nline", P::edgeSpace},
        {"line\r\n", P::edgeSpace},
        {"nbsp\xC2\xA0", P::edgeSpace},
        {"\xE2\x80\x83"
         "em",
         P::edgeSpace},
        {"next\xC2\x85", P::edgeSpace},
        {"sep\xE2\x80\xA8", P::edgeSpace},
        {std::string(255, 'a'), std::nullopt},
        {std::string(256, 'a'), P::tooLong},
        {[] {
             std::string s;
             // The limit counts bytes, not characters: 128 letters of 2 bytes each make 256, one
             // over the 255 allowed.
             for (int i = 0; i < 128; ++i) s += "\xC3\xA9";
             return s;
         }(),
         P::tooLong},
        {[] {
             std::string s;
             // Here 127 letters of 2 bytes plus the final "a" make exactly 255 bytes, the longest
             // name accepted.
             for (int i = 0; i < 127; ++i) s += "\xC3\xA9";
             return s + "a";
         }(),
         std::nullopt},
        {"Media", P::reserved},
        {"_SECRETS", P::reserved},
        {"_duplicates", P::reserved},
        {"OTHER", P::reserved},
        {"media2", std::nullopt},
        {"Tax Returns 2024", std::nullopt},
        {"caf\xC3\xA9", std::nullopt},
        {"inner.dots.", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(PlanEdit::subfolderProblem(c.name), c.problem) << c.name;
}

TEST(PlanEditTest, EnglishTexts) {
    const std::pair<P, const char*> texts[] = {
        {P::empty, "Enter a folder name."},
        {P::invalid, "That is not a valid folder name."},
        {P::badCharacters, "A folder name cannot contain / or :."},
        {P::startsWithDot, "A folder name cannot start with a dot."},
        {P::edgeSpace, "A folder name cannot start or end with a space."},
        {P::tooLong, "That name is too long."},
        {P::reserved, "That name is reserved."},
    };
    for (const auto& [problem, text] : texts) EXPECT_EQ(english(problem), text);
}

TEST(PlanEditTest, NewDestinations) {
    PlanEntry renamed = docRow;
    renamed.destination = "/d/doc/report (1).pdf";
    // A kept row has an empty destination, so its file name has to come from the source instead.
    PlanEntry kept = PlanEdit::keepInPlace(docRow);
    struct Case {
        const char* what;
        PlanEntry row;
        std::string folder;
        std::optional<std::string> subfolder;
        std::string expected;
    };
    // The result is the root, the folder, the subfolder if there is one, and the last component of
    // the row's present destination. Taking the name from the destination keeps a number added for
    // a clash: "/d/doc/report (1).pdf" sent to "_duplicates" stays "report (1).pdf". The last case
    // shows that the parts are joined as text, since a name of ".." is carried over unresolved.
    const Case cases[] = {
        {"another folder", docRow, "other", std::nullopt, "/d/other/report.pdf"},
        {"into a subfolder", docRow, "doc", "Tax 2024", "/d/doc/Tax 2024/report.pdf"},
        {"empty subfolder is none", docRow, "media", "", "/d/media/report.pdf"},
        {"numbered name stays", renamed, "_duplicates", std::nullopt,
         "/d/_duplicates/report (1).pdf"},
        {"credential to secrets", keyRow, "_secrets", "ssh", "/d/_secrets/ssh/id_rsa"},
        {"kept row keeps its source name", kept, "doc", std::nullopt, "/d/doc/report.pdf"},
        {"odd names are not resolved",
         {"/s/x", "/d/doc/..", PlanRule::other, 1, "", ""},
         "zip",
         std::nullopt,
         "/d/zip/.."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlanEdit::destination(c.row, "/d", c.folder, c.subfolder), c.expected) << c.what;
}

TEST(PlanEditTest, RefusedDestinations) {
    struct Case {
        PlanEntry row;
        std::string folder;
        std::optional<std::string> subfolder;
        std::string line;
    };
    // Folder names must match exactly, so "Doc" is refused where "doc" is allowed, whereas
    // reserved subfolder names are matched without regard to case. A refused folder is reported
    // with the file's name, a refused subfolder with the text that english gives for its problem.
    const Case cases[] = {
        {keyRow, "doc", std::nullopt, "id_rsa: cannot go to doc"},
        {docRow, "Doc", std::nullopt, "report.pdf: cannot go to Doc"},
        {docRow, "_secrets", std::nullopt, "report.pdf: cannot go to _secrets"},
        {docRow, "doc", "Media", "That name is reserved."},
        {docRow, "doc", " x", "A folder name cannot start or end with a space."},
        {docRow, "doc", "a/b", "A folder name cannot contain / or :."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(destinationFailure(c.row, c.folder, c.subfolder),
                  PallistoError::validationFailed({c.line}))
            << c.line;
    }
}

TEST(PlanEditTest, KeepInPlace) {
    PlanEntry row = docRow;
    // An earlier note must not survive: keepInPlace replaces it, clears the destination and sets
    // the rule to skipped, while source, size and hash stay.
    row.note = "renamed: name clash";
    EXPECT_EQ(PlanEdit::keepInPlace(row), (PlanEntry{"/s/report.pdf", "", PlanRule::skipped, 10,
                                                     "abc", "skipped: kept in place by user"}));
    // The constant holds the reason without the "skipped: " that the row's note puts before it.
    EXPECT_EQ(PlanEdit::keptInPlaceNote, "kept in place by user");
}

TEST(PlanEditTest, SaveWritesThePlanAndCreatesTheFolder) {
    testing::TempDir tmp;
    const std::vector<PlanEntry> rows = {docRow, PlanEdit::keepInPlace(keyRow)};
    // Neither "new" nor "work" exists yet, so save has to create the parent folder as well.
    PlanEdit::save(rows, tmp / "new/work");
    EXPECT_EQ(PlanFile::decode(testing::readFile(tmp / "new/work/plan.csv")), rows);
    // Saving replaces the plan, and leaves no lock behind.
    PlanEdit::save({docRow}, tmp / "new/work");
    EXPECT_EQ(PlanFile::decode(testing::readFile(tmp / "new/work/plan.csv")),
              std::vector<PlanEntry>{docRow});
    EXPECT_NO_THROW(WorkFolderLock::acquire(tmp / "new/work"));
}

TEST(PlanEditTest, SaveRefusedWhileTheWorkFolderIsLocked) {
    testing::TempDir tmp;
    testing::writeFile(tmp / "plan.csv", "old");
    // The lock lasts as long as this object, so it must stay in scope until save has been refused.
    auto held = WorkFolderLock::acquire(tmp.path());
    try {
        PlanEdit::save({docRow}, tmp.path());
        ADD_FAILURE() << "saved under a held lock";
    } catch (const PallistoError& e) {
        EXPECT_EQ(e, PallistoError::runAlreadyOpen());
    }
    // Checking the old text shows that the refusal came before anything was written.
    EXPECT_EQ(testing::readFile(tmp / "plan.csv"), "old");
}

TEST(PlanEditTest, UpdateEditsThePlanUnderTheLock) {
    testing::TempDir tmp;
    PlanEdit::save({docRow, keyRow}, tmp.path());
    // The edit receives the stored rows and returns the new ones; update writes these and hands
    // them back, so the return value and the file must agree.
    const auto written = PlanEdit::update(tmp.path(), [&tmp](std::vector<PlanEntry> rows) {
        // The lock is held while the edit runs.
        EXPECT_THROW(WorkFolderLock::acquire(tmp.path()), PallistoError);
        rows[0] = PlanEdit::keepInPlace(rows[0]);
        return rows;
    });
    const std::vector<PlanEntry> expected{PlanEdit::keepInPlace(docRow), keyRow};
    EXPECT_EQ(written, expected);
    EXPECT_EQ(PlanFile::decode(testing::readFile(tmp / "plan.csv")), expected);
    // Taking the lock once more proves that update released it after writing.
    EXPECT_NO_THROW(WorkFolderLock::acquire(tmp.path()));
}

TEST(PlanEditTest, UpdateRefusedOrFailedLeavesThePlan) {
    testing::TempDir tmp;
    PlanEdit::save({docRow}, tmp.path());
    const std::string before = testing::readFile(tmp / "plan.csv");
    const auto untouched = [](std::vector<PlanEntry> rows) { return rows; };

    // An exception from the edit itself reaches the caller with its type unchanged, and the plan
    // file keeps its bytes.
    EXPECT_THROW(PlanEdit::update(tmp.path(),
                                  [](std::vector<PlanEntry>) -> std::vector<PlanEntry> {
                                      throw std::runtime_error("refused");
                                  }),
                 std::runtime_error);
    EXPECT_EQ(testing::readFile(tmp / "plan.csv"), before);

    // A moves.log that holds a move marks a run as open. Replacing the plan under it is refused,
    // even though the edit would return the rows as they were.
    testing::writeFile(tmp / "moves.log",
                       "timestamp,source,destination,sha256,size\n"
                       "2026-01-01T00:00:00Z,/s/report.pdf,/d/doc/report.pdf,abc,10\n");
    EXPECT_EQ(testing::errorOf([&] { PlanEdit::update(tmp.path(), untouched); }),
              PallistoError::openRunBlocksReplace(tmp / "moves.log"));
    EXPECT_EQ(testing::readFile(tmp / "plan.csv"), before);

    // A folder without a plan is an error that names the expected file, not an empty plan to edit.
    testing::TempDir empty;
    EXPECT_EQ(testing::errorOf([&] { PlanEdit::update(empty.path(), untouched); }),
              PallistoError::planMissing(empty / "plan.csv"));
}

TEST(PlanEditTest, DestinationRootOfTheRows) {
    const PlanEntry kept = PlanEdit::keepInPlace(docRow);
    PlanEntry inSubfolder = docRow;
    inSubfolder.destination = "/d/doc/Invoices/report.pdf";
    PlanEntry handEdited = docRow;
    handEdited.destination = "/elsewhere/report.pdf";
    // In normal mode the root is what stands before a known folder in a destination:
    // "/d/doc/Invoices/report.pdf" gives "/d". Kept rows have no destination and
    // "/elsewhere/report.pdf" holds no known folder, so both are passed over and the next row
    // decides, or nullopt results. In root mode a kept row is enough, because the source
    // "/s/report.pdf" itself gives "/s".
    const struct {
        std::vector<PlanEntry> rows;
        RunMode mode;
        std::optional<std::string> root;
    } cases[] = {
        {{kept, docRow}, RunMode::normal, "/d"},
        {{kept, inSubfolder}, RunMode::normal, "/d"},
        {{handEdited, keyRow}, RunMode::normal, "/d"},
        {{kept}, RunMode::normal, std::nullopt},
        {{handEdited}, RunMode::normal, std::nullopt},
        {{kept}, RunMode::root, "/s"},
        {{}, RunMode::root, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(PlanEdit::destinationRoot(c.rows, c.mode), c.root);
}

TEST(PlanEditTest, SuggestedRowsReadTheFiltersBackFromTheNotes) {
    const std::vector<ManifestEntry> manifest{
        {"notes.txt", EntryKind::file, 5, "2026-01-01T00:00:00.000Z", "n", "", ""},
        {"old.pdf", EntryKind::file, 5, "2020-01-01T00:00:00.000Z", "o", "", ""},
        {"new.pdf", EntryKind::file, 5, "2026-01-01T00:00:00.000Z", "w", "", ""},
    };
    // This is one day after new.pdf was modified, well inside the 30 days named in its note, and
    // about six years after old.pdf.
    const TimePoint now = std::chrono::sys_days{std::chrono::year{2026} / 1 / 2};
    const std::vector<PlanEntry> rows{
        {"/s/new.pdf", "", PlanRule::skipped, 5, "w", "skipped: newer than 30 days"},
        {"/s/notes.txt", "", PlanRule::skipped, 5, "n", "skipped: excluded by option"},
        PlanEdit::keepInPlace({"/s/old.pdf", "/s/doc/old.pdf", PlanRule::byExtension, 5, "o", ""}),
    };
    // The age limit and the exclusion are known from the notes alone, as no options are passed in.
    // Being kept by the user is not such a filter, so old.pdf gets its ordinary destination back.
    // The result follows the order of the rows, which differs from the manifest's.
    const auto suggested = PlanEdit::suggestedRows(manifest, rows, "/s", now);
    ASSERT_EQ(suggested.size(), 3u);
    EXPECT_EQ(suggested[0], rows[0]);
    EXPECT_EQ(suggested[1], rows[1]);
    EXPECT_EQ(suggested[2],
              (PlanEntry{"/s/old.pdf", "/s/doc/old.pdf", PlanRule::byExtension, 5, "o", ""}));
}

// Putting a row back never plans an item the scan found still being written.
TEST(PlanEditTest, SuggestedRowsKeepItemsStillBeingWritten) {
    const std::vector<ManifestEntry> manifest{
        {"big.iso", EntryKind::file, 0, "2020-01-01T00:00:00.000Z", "e", "", ""},
        {"a.pdf", EntryKind::file, 5, "2020-01-01T00:00:00.000Z", "a", "", ""}};
    // The manifest entry for big.iso carries no text about the unfinished write, so the sign has
    // to come from this row's note.
    const std::vector<PlanEntry> rows{
        {"/s/a.pdf", "/d/doc/a.pdf", PlanRule::byExtension, 5, "a", ""},
        {"/s/big.iso", "", PlanRule::skipped, 0, "e", "skipped: still being written"}};
    EXPECT_EQ(PlanEdit::suggestedRows(manifest, rows, "/d", TimePoint{}), rows);
}

}  // namespace
}  // namespace pallisto
