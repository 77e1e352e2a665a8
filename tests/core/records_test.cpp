/*
 * Checks small value types: how enumeration values turn into stored text and back, what a manifest
 * entry derives from its fields, and how names are reduced to keys before they are compared. Two
 * kinds of text are kept apart: the raw text that is parsed back, and the case name used for
 * printing.
 */
#include "core/records.h"

#include <gtest/gtest.h>

#include "core/case_names.h"
#include "core/error.h"
#include "core/plan_validator.h"

namespace pallisto {
namespace {

// Round trips would still pass if a raw text changed in both directions, so the literals pin the
// form: byExtension is written as extension. Parsing is case-sensitive.
TEST(RecordsTest, RawTextsRoundTripAndUnknownTextsGiveNothing) {
    for (auto kind : {EntryKind::file, EntryKind::dir, EntryKind::symlink, EntryKind::other,
                      EntryKind::unreadable, EntryKind::skipped})
        EXPECT_EQ(entryKindFromRaw(rawText(kind)), kind);
    for (auto rule : allPlanRules) EXPECT_EQ(planRuleFromRaw(rawText(rule)), rule);
    for (auto c : allCategories) EXPECT_EQ(categoryFromRaw(rawText(c)), c);
    EXPECT_EQ(planRuleFromRaw("extension"), PlanRule::byExtension);
    EXPECT_EQ(planRuleFromRaw("byExtension"), std::nullopt);
    EXPECT_EQ(entryKindFromRaw("File"), std::nullopt);
    EXPECT_EQ(runModeFromRaw("root"), RunMode::root);
    EXPECT_EQ(runModeFromRaw("Root"), std::nullopt);
}

TEST(RecordsTest, DerivedManifestProperties) {
    ManifestEntry e{"a", EntryKind::file, 1, "", "", "", "credential-content"};
    EXPECT_TRUE(e.hasCredentialContent());
    // The field is compared as a whole, so a longer list holding the same word does not count.
    e.flags = "credential-content,more";
    EXPECT_FALSE(e.hasCredentialContent());
    e.kind = EntryKind::dir;
    EXPECT_FALSE(e.isSkipped());
    // The kind alone makes an entry skipped, even when its note is empty.
    e.kind = EntryKind::symlink;
    e.note.clear();
    EXPECT_TRUE(e.isSkipped());
}

TEST(RecordsTest, ReservedFolderNamesCompareByKey) {
    EXPECT_EQ(reservedFolderNames().size(), 9u);
    for (const char* name : {"Doc", "_SECRETS", "Other", "media", "_Duplicates"})
        EXPECT_TRUE(isReservedFolderName(name)) << name;
    // Case is ignored but nothing is trimmed, so doc with a trailing space is an ordinary name.
    for (const char* name : {"documents", "secrets", "doc ", ""})
        EXPECT_FALSE(isReservedFolderName(name)) << name;
}

TEST(RecordsTest, PlanFiltersKeepNameKeys) {
    // Names are folded when the filter is built, so lookups must use a key too.
    const PlanFilters filters({"CAFE\xCC\x81", "NOTES"}, 3, TimePoint{});
    EXPECT_EQ(filters.exclude, (std::set<std::string>{"caf\xC3\xA9", "notes"}));
}

// Test failures name the case instead of printing its bytes.
TEST(RecordsTest, EnumerationsPrintTheirCaseNames) {
    using ::testing::PrintToString;
    EXPECT_EQ(PrintToString(PlanRule::byExtension), "byExtension");
    EXPECT_EQ(PrintToString(Category::other), "other");
    EXPECT_EQ(PrintToString(PallistoError::Case::rootDestinationMustBeSource),
              "rootDestinationMustBeSource");
    EXPECT_EQ(PrintToString(PlanProblemCode::Case::hashDiffers), "hashDiffers");
    // A value without a case has no name, so the printer falls back on its number.
    EXPECT_EQ(PrintToString(static_cast<RunMode>(7)), "case 7");
}

// The tool's JSON writes these names, so a case added in the middle of an enumeration must not
// shift the names of the cases after it.
TEST(RecordsTest, CaseNamesFollowTheirCases) {
    EXPECT_EQ(caseName(PlanProblemCode::Case::foreignOwner), "foreignOwner");
    EXPECT_EQ(caseName(PlanProblemCode::Case::skippedRowHasDestination),
              "skippedRowHasDestination");
    EXPECT_EQ(caseName(PlanProblemCode::Case::hashDiffers), "hashDiffers");
    EXPECT_EQ(caseName(UndoSkipKind::Case::missingAtBothPlaces), "missingAtBothPlaces");
    EXPECT_EQ(caseName(SkipReason::Case::partialDownload), "partialDownload");
    // Callers of caseName get an empty text for such a value.
    EXPECT_EQ(caseName(static_cast<VerifyIssue>(99)), "");
}

}  // namespace
}  // namespace pallisto
