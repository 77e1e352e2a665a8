#include "core/plan_edit.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/paths.h"
#include "core/plan_file.h"
#include "core/work_folder.h"
#include "test_support.h"

namespace pallisto {
namespace {

using P = SubfolderProblem;

const PlanEntry docRow{"/s/report.pdf", "/d/doc/report.pdf", PlanRule::byExtension, 10, "abc", ""};
const PlanEntry keyRow{"/s/id_rsa", "/d/_secrets/id_rsa", PlanRule::credential, 1, "k", ""};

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
             for (int i = 0; i < 128; ++i) s += "\xC3\xA9";
             return s;
         }(),
         P::tooLong},
        {[] {
             std::string s;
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
    PlanEntry kept = PlanEdit::keepInPlace(docRow);
    struct Case {
        const char* what;
        PlanEntry row;
        std::string folder;
        std::optional<std::string> subfolder;
        std::string expected;
    };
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
    row.note = "renamed: name clash";
    EXPECT_EQ(PlanEdit::keepInPlace(row), (PlanEntry{"/s/report.pdf", "", PlanRule::skipped, 10,
                                                     "abc", "skipped: kept in place by user"}));
    EXPECT_EQ(PlanEdit::keptInPlaceNote, "kept in place by user");
}

TEST(PlanEditTest, SaveWritesThePlanAndCreatesTheFolder) {
    testing::TempDir tmp;
    const std::vector<PlanEntry> rows = {docRow, PlanEdit::keepInPlace(keyRow)};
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
    auto held = WorkFolderLock::acquire(tmp.path());
    try {
        PlanEdit::save({docRow}, tmp.path());
        ADD_FAILURE() << "saved under a held lock";
    } catch (const PallistoError& e) {
        EXPECT_EQ(e, PallistoError::runAlreadyOpen());
    }
    EXPECT_EQ(testing::readFile(tmp / "plan.csv"), "old");
}

}  // namespace
}  // namespace pallisto
