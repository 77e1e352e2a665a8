// The sidebar: blocked stages stay put and say why, the keyboard moves past them, earlier runs
// are listed under their own header with local dates, and picking one keeps the stage.
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "app/model/review_types.h"
#include "app/model/string_keys.h"
#include "app/model/texts.h"
#include "app/ui/sidebar.h"
#include "core/auto_tidy.h"
#include "core/paths.h"
#include "core/timestamp.h"
#include "core/watch_folder.h"
#include "tests/app/ui/ui_fixture.h"

namespace pallisto::app {
namespace {

using testing::UiTest;

// The helpers address a row by its SidebarItem, built from a Stage or from an archived log's path,
// so the tests don't depend on row numbers except where the layout itself is checked.
class SidebarTest : public UiTest {
  protected:
    // The view gets a fixed size and is shown so that its rows have real rectangles to click. Each
    // test declares its session before the view, so the view is destroyed first.
    std::unique_ptr<SidebarView> viewOf(SessionModel& session) {
        auto view = std::make_unique<SidebarView>(session, localizer_);
        view->resize(200, 400);
        view->show();
        return view;
    }
    static QVariant dataOf(SidebarView& view, const SidebarItem& item, int role) {
        SidebarModel& model = view.sidebarModel();
        return model.data(model.index(model.rowOf(item)), role);
    }
    // visualRect answers in viewport coordinates, so the click goes to the viewport and not to the
    // view around it.
    static void click(SidebarView& view, const SidebarItem& item) {
        const QRect rect =
            view.visualRect(view.sidebarModel().index(view.sidebarModel().rowOf(item)));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, rect.center());
    }
    // Reads the selection, which is separate from the keyboard's current row. None or several
    // selected rows give nullopt, so a comparison with an item also fails when the highlight is
    // lost or doubled.
    static std::optional<SidebarItem> highlighted(SidebarView& view) {
        const QModelIndexList selected = view.selectionModel()->selectedIndexes();
        if (selected.size() != 1) return std::nullopt;
        return view.sidebarModel().item(selected.front().row());
    }
};

TEST_F(SidebarTest, BlockedStagesStayPutAndSayWhy) {
    auto session = makeSession(makeSource());
    auto view = viewOf(*session);
    SidebarModel& model = view->sidebarModel();
    // Five rows are the header at row 0 and the four stages below it.
    EXPECT_EQ(model.rowCount(), 5) << "no earlier-runs header without earlier runs";
    EXPECT_EQ(model.flags(model.index(0)), Qt::NoItemFlags) << "the header";

    const QString noPlan = text(key::stageBlockedNoPlan);
    const QString nothingMoved = text(key::stageBlockedNothingMoved);
    struct Case {
        Stage stage;
        QString reason;  // empty: open
    };
    // Review and apply wait for a plan, verify for moved files. Each click must leave the session
    // at setup, so every case starts from the same state.
    for (const Case& c : {Case{Stage::setup, {}}, Case{Stage::review, noPlan},
                          Case{Stage::apply, noPlan}, Case{Stage::verify, nothingMoved}}) {
        SCOPED_TRACE(rawText(c.stage).data());
        const bool blocked = !c.reason.isEmpty();
        // An open row's tooltip repeats its label, while a blocked row's gives the reason.
        EXPECT_EQ(dataOf(*view, c.stage, Qt::ToolTipRole).toString(),
                  blocked ? c.reason : dataOf(*view, c.stage, Qt::DisplayRole).toString());
        EXPECT_EQ(dataOf(*view, c.stage, Qt::AccessibleDescriptionRole).toString(), c.reason);
        // An open row returns no brush, which leaves its colour to the view.
        EXPECT_EQ(dataOf(*view, c.stage, Qt::ForegroundRole).isValid(), blocked) << "dimmed";
        // A blocked row stays enabled, since Qt's arrow keys skip disabled rows and could then
        // never reach it or the rows beyond by stopping on it.
        EXPECT_TRUE(model.flags(model.index(model.rowOf(c.stage))) & Qt::ItemIsEnabled);
        click(*view, c.stage);
        EXPECT_EQ(session->stage(), Stage::setup);
        EXPECT_EQ(highlighted(*view), SidebarItem(Stage::setup));
    }
}

TEST_F(SidebarTest, TheKeyboardMovesPastABlockedRow) {
    auto session = makeSession(makeSource());
    auto view = viewOf(*session);
    view->setFocus();
    // The key presses below count from this row, so the test ends here if it is another one.
    ASSERT_EQ(view->currentIndex().row(), view->sidebarModel().rowOf(Stage::setup));
    QTest::keyClick(view.get(), Qt::Key_Down);
    EXPECT_EQ(view->currentIndex().row(), view->sidebarModel().rowOf(Stage::review));
    EXPECT_EQ(highlighted(*view), SidebarItem(Stage::setup)) << "blocked: the highlight stays";
    QTest::keyClick(view.get(), Qt::Key_Down);
    EXPECT_EQ(view->currentIndex().row(), view->sidebarModel().rowOf(Stage::apply));
    EXPECT_EQ(session->stage(), Stage::setup);

    // With a plan the same keys enter review and apply; verify stays blocked.
    session->setStage(Stage::setup);
    ASSERT_TRUE(scan(*session));
    // The walk has to begin at setup, whatever stage the scan leaves.
    session->setStage(Stage::setup);
    // The earlier presses left the current row on apply. Home brings it to setup, because the
    // header above has no item flags and can't become current.
    QTest::keyClick(view.get(), Qt::Key_Home);
    ASSERT_EQ(view->currentIndex().row(), view->sidebarModel().rowOf(Stage::setup));
    QTest::keyClick(view.get(), Qt::Key_Down);
    EXPECT_EQ(session->stage(), Stage::review);
    QTest::keyClick(view.get(), Qt::Key_Down);
    // The third press goes from apply to verify. Nothing has been moved yet, so only the current
    // row advances, while stage and highlight stay on apply.
    QTest::keyClick(view.get(), Qt::Key_Down);
    EXPECT_EQ(session->stage(), Stage::apply);
    EXPECT_EQ(highlighted(*view), SidebarItem(Stage::apply));
    EXPECT_EQ(view->currentIndex().row(), view->sidebarModel().rowOf(Stage::verify));
}

// Renames an archived log to the given stamp, so its date is fixed.
std::string restamp(const std::string& log, const char* stamp) {
    const std::filesystem::path path(log);
    // Only the file name changes: the stamp 20261203T090500Z gives
    // moves.completed-20261203T090500Z.log in the same folder. Callers must use the returned path,
    // as the old one no longer exists.
    const std::string renamed =
        (path.parent_path() / ("moves.completed-" + std::string(stamp) + ".log")).string();
    // ASSERT_EQ needs a void function, so a failed rename is recorded here and the new path is
    // returned all the same.
    EXPECT_EQ(std::rename(log.c_str(), renamed.c_str()), 0);
    return renamed;
}

TEST_F(SidebarTest, EarlierRunsAreListedWithLocalDatesAndKeepTheStage) {
    const std::string first = makeSource("first");
    const std::string second = makeSource("second");
    // Both logs must be finished and renamed before the session below is built, which then lists
    // them under these paths.
    const std::string older = restamp(finishRun(makeSession(first)).logURL, "20261203T090500Z");
    const std::string newer = restamp(finishRun(makeSession(second)).logURL, "20261220T150405Z");

    SessionModel session(temp_.settings());
    ASSERT_EQ(session.earlierRuns().size(), 2u);
    auto view = viewOf(session);
    SidebarModel& model = view->sidebarModel();
    // Eight rows: the header and four stages in rows 0 to 4, the earlier runs' header in row 5,
    // and the two runs in rows 6 and 7.
    ASSERT_EQ(model.rowCount(), 8);
    EXPECT_EQ(model.data(model.index(5), Qt::DisplayRole).toString(), text(key::verifyEarlier));
    EXPECT_EQ(model.item(6), SidebarItem(newer)) << "newest first";
    EXPECT_EQ(model.item(7), SidebarItem(older));
    // The source folder, escaped: a path is never taken for markup.
    EXPECT_EQ(dataOf(*view, newer, Qt::ToolTipRole).toString(),
              plainToolTip(QString::fromStdString(second)));
    // The expected hours equal those in the stamps, 3:04 PM for 150405Z, so the test counts on a
    // local time zone that matches UTC on these dates.
    EXPECT_EQ(dataOf(*view, newer, Qt::DisplayRole).toString(), "Dec 20, 2026 3:04 PM");
    EXPECT_EQ(dataOf(*view, older, Qt::DisplayRole).toString(), "Dec 3, 2026 9:05 AM");
    localizer_.setLanguage(AppLanguage::tr);
    // The same model answers in the new language without being rebuilt, here with a 24-hour clock.
    EXPECT_EQ(dataOf(*view, newer, Qt::DisplayRole).toString(), "20 Ara 2026 15:04");
    EXPECT_EQ(runDateShort(*parseCompactStamp("20261220T150405Z"), QLocale("en_GB")),
              "20 Dec 15:04");

    // Picking a run keeps the stage; the setup row returns to it and clears the pick.
    click(*view, older);
    EXPECT_EQ(session.selectedEarlierID(), older);
    EXPECT_EQ(session.stage(), Stage::setup);
    EXPECT_EQ(highlighted(*view), SidebarItem(older));
    // The stage is already setup, so no stage change can clear the pick: the click itself has to.
    click(*view, Stage::setup);
    EXPECT_FALSE(session.selectedEarlierID());
    EXPECT_EQ(highlighted(*view), SidebarItem(Stage::setup));
}

TEST_F(SidebarTest, AutomaticBatchesAreMarkedInBothLanguages) {
    const std::string source = canonicalURL(makeSource("watched"));
    const std::string dest = canonicalURL(dirs_ / "sorted");
    pallisto::testing::makeDirs(dest);
    const std::string watch = Watch::folderFor(source);
    Watch::ensureFolder(watch);
    Watch::writeOptions(watch, WatchOptions{.source = source, .dest = dest});
    // The request uses the same source, destination and folder as the options written above. With
    // a settle time of zero, the files just created needn't age first.
    const AutoTidyResult batch = Workflow::tidyAutomatically(AutoTidyRequest{
        .source = source, .dest = dest, .workFolder = watch, .settle = std::chrono::seconds(0)});
    // shown() below dereferences archivedLog, so the test stops here unless the batch moved
    // something.
    ASSERT_EQ(batch.outcome, AutoTidyOutcome::moved);

    SessionModel session(temp_.settings());
    ASSERT_EQ(session.earlierRuns().size(), 1u);
    EXPECT_TRUE(session.earlierRuns()[0].automatic);
    auto view = viewOf(session);
    const auto shown = [&] {
        return dataOf(*view, *batch.archivedLog, Qt::DisplayRole).toString().toStdString();
    };
    // The batch ran just now, so the pattern leaves the time open but fixes the wording and the
    // count of 3.
    EXPECT_TRUE(
        std::regex_match(shown(), std::regex(R"(Automatic, today \d{1,2}:\d\d [AP]M: 3 items)")))
        << shown();
    localizer_.setLanguage(AppLanguage::tr);
    EXPECT_TRUE(std::regex_match(shown(), std::regex(R"(Otomatik, bugün \d\d:\d\d: 3 öğe)")))
        << shown();

    // On another day the short date stands in for "today".
    ArchivedRun earlier = session.earlierRuns()[0];
    // Only this copy changes, not the session's run. The day to compare with is passed in: a run
    // of 20 December gets its short date on the 21st and "today" on the 20th.
    earlier.date = *parseCompactStamp("20261220T150405Z");
    earlier.moves = 1;
    EXPECT_EQ(automaticRunText(localizer_.strings(), earlier, QDate(2026, 12, 21)),
              "Otomatik, 20 Ara 15:04: 1 öğe");
    localizer_.setLanguage(AppLanguage::en);
    EXPECT_EQ(automaticRunText(localizer_.strings(), earlier, QDate(2026, 12, 20)),
              "Automatic, today 3:04 PM: 1 item");
}

}  // namespace
}  // namespace pallisto::app
