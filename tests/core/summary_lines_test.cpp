// The tool's confirmation lines of apply and undo: each a function of every field of its summary
// value, so nothing the application says about a run is missing from the tool's lines.
#include <gtest/gtest.h>

#include "core/apply.h"
#include "core/undo.h"

namespace pallisto {
namespace {

using Lines = std::vector<std::string>;

TEST(SummaryLinesTest, ApplyNamesEveryField) {
    // The three counts of the last line differ from one another, so fields printed in each other's
    // place would show. The rule counts add up to the moves, 2 + 1 = 3.
    const ApplySummary base{.moves = 3,
                            .bytes = 900,
                            .rules = {{PlanRule::byExtension, 2}, {PlanRule::duplicate, 1}},
                            .alreadyDone = 4,
                            .recovered = 5,
                            .skippedRows = 6};
    const Lines lines{"Apply: 3 moves, 900 bytes", "  extension: 2", "  duplicate: 1",
                      "  already done: 4, recovered (moved but unlogged): 5, skipped rows: 6"};
    EXPECT_EQ(summaryLines(base), lines);

    ApplySummary torn = base;
    // Only this flag differs from the base, so exactly one line may be added, at the end.
    torn.truncatedTail = true;
    Lines tornLines = lines;
    tornLines.push_back("  the move log's last line was cut short and is ignored");
    EXPECT_EQ(summaryLines(torn), tornLines);

    // Without rules there are no rule lines, but the line of counts stays even when all are zero.
    EXPECT_EQ(summaryLines(ApplySummary{}),
              (Lines{"Apply: 0 moves, 0 bytes",
                     "  already done: 0, recovered (moved but unlogged): 0, skipped rows: 0"}));
    // A default-made PreparedApply must give the same lines as an empty summary.
    EXPECT_EQ(PreparedApply{}.summaryLines(), summaryLines(ApplySummary{}));
}

TEST(SummaryLinesTest, UndoNamesEveryField) {
    // Expected when the tail is cut short and there are unlogged moves; logging them is what
    // removes the incomplete line.
    const std::string cutOff =
        "  the log ends in an incomplete line; it is cut off when the moves made but not logged "
        "are logged";
    // Expected for a cut tail with nothing unlogged, when no write to the log comes first.
    const std::string stays = "  the log ends in an incomplete line; it stays in place after undo";
    const std::string noMoves = "  the log holds no moves; fix the cause and run apply --resume";
    struct Case {
        UndoSummary summary;
        Lines lines;
    };
    // One and two unlogged moves are separate rows because the wording changes from "was" to
    // "were". The last row sets all three fields and fixes the order: moves, unlogged, tail.
    const Case cases[] = {
        {{.moves = 3}, {"Undo: 3 moves"}},
        {{.moves = 3, .unlogged = 1},
         {"Undo: 3 moves", "  1 of them was made but not logged; it is logged first"}},
        {{.moves = 3, .unlogged = 2},
         {"Undo: 3 moves", "  2 of them were made but not logged; they are logged first"}},
        {{.moves = 0}, {"Undo: 0 moves", noMoves}},
        {{.moves = 0, .truncatedTail = true}, {"Undo: 0 moves", noMoves, stays}},
        {{.moves = 2, .unlogged = 1, .truncatedTail = true},
         {"Undo: 2 moves", "  1 of them was made but not logged; it is logged first", cutOff}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.front());
        EXPECT_EQ(summaryLines(c.summary), c.lines);
    }
    // Compares the values, not the lines: an undo with nothing prepared carries an empty summary.
    EXPECT_EQ(PreparedUndo{}.summary(), UndoSummary{});
}

}  // namespace
}  // namespace pallisto
