// Renders the run screens and their confirmations in the states worth looking at, in both
// languages and both schemes, as PNG files beside the tests (samples/run-*.png) for review.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "app/model/updates.h"
#include "app/ui/appearance.h"
#include "app/ui/apply_view.h"
#include "app/ui/confirm_sheet.h"
#include "app/ui/earlier_run_view.h"
#include "app/ui/main_window.h"
#include "app/ui/sheet_presenter.h"
#include "app/ui/verify_view.h"
#include "core/work_folder.h"
#include "tests/app/ui/find.h"
#include "tests/app/ui/ui_fixture.h"

namespace pallisto::app {
namespace {

using pallisto::testing::makeDirs;
using pallisto::testing::writeFile;
using testing::child;
using testing::confirmWith;
using testing::TaskGate;
using testing::waitIdle;

// Drives a real session and window through apply, verify, undo and earlier-run flows, and pauses
// at chosen points to take pictures. Each test builds its files in a temporary folder, moves the
// session to a state, and hands the window to the shared shoot helper. Background work is held at
// a TaskGate while a transient state is drawn; the gate's scope then ends before waitIdle lets the
// test go on. The pictures are not compared with anything: a test fails when a step, a wait or the
// saving of an image fails.
class RunGallery : public testing::GalleryTest {
  protected:
    // Writes the window, with an open confirmation drawn over its middle, in every scheme and
    // language.
    void shoot(MainWindow& window, const QString& state) {
        for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
            for (AppLanguage language : {AppLanguage::en, AppLanguage::tr}) {
                localizer_.setAppearance(appearance);
                localizer_.setLanguage(language);
                // Runs the event loop briefly so the window can restyle, retranslate and repaint
                // before it is grabbed.
                QTest::qWait(30);
                QImage image = window.grab().toImage();
                // A confirmation is a dialog of its own, so grabbing the window does not include
                // it; it is grabbed separately and painted on top. The presenter is asked again on
                // each pass, and one without an open sheet is skipped.
                for (SheetPresenter* presenter : {&window.applySheet(), &window.undoSheet()}) {
                    QDialog* sheet = presenter->sheet();
                    if (!sheet) continue;
                    sheet->adjustSize();
                    const QImage picture = sheet->grab().toImage();
                    QPainter painter(&image);
                    // Centred across, 60 down from the top: a sheet 400 wide on an image 1000 wide
                    // starts at x = 300.
                    const QPoint at((image.width() - picture.width()) / 2, 60);
                    // Fills one pixel beyond the sheet on each side, which leaves a thin grey
                    // frame once the sheet is drawn over it.
                    painter.fillRect(QRect(at, picture.size()).adjusted(-1, -1, 1, 1), Qt::gray);
                    painter.drawImage(at, picture);
                }
                const QString name = QStringLiteral(PALLISTO_SAMPLE_DIR "/run-%1-%2-%3.png")
                                         .arg(state, QString::fromLatin1(rawText(appearance)),
                                              QString::fromLatin1(rawText(language)));
                // An expectation rather than an assertion, so one failed save does not stop the
                // remaining pictures.
                EXPECT_TRUE(image.save(name)) << name.toStdString();
            }
        }
        // The localizer outlives the loop, so it is put back to light and English for the steps
        // that follow a picture.
        localizer_.setAppearance(AppAppearance::light);
        localizer_.setLanguage(AppLanguage::en);
    }

    static ConfirmSheet* sheetOf(SheetPresenter& presenter) {
        // Lets pending events run first, so a sheet opened in response to a finished task is there
        // to be found. The result is null when no sheet is open or it is another kind of dialog,
        // so callers assert on it.
        QCoreApplication::processEvents();
        return qobject_cast<ConfirmSheet*>(presenter.sheet());
    }

    // A folder of a few kinds of files, one of them named like markup.
    std::string sample(const std::string& name = "Downloads") {
        const std::string source = dirs_ / name;
        makeDirs(source);
        // Five files are written in all, and the Apply test types that number to confirm; adding
        // or removing one here means changing it there.
        writeFile(source + "/Quarterly Report.pdf", std::string(1200, 'r'));
        writeFile(source + "/song.mp3", std::string(5000, 's'));
        writeFile(source + "/backup.zip", std::string(999, 'z'));
        writeFile(source + "/<b>bold<i>.txt", "t");
        writeFile(source + "/İzmir haritası.png", std::string(40000, 'p'));
        return source;
    }
};

TEST_F(RunGallery, Apply) {
    auto session = makeSession(sample());
    ASSERT_TRUE(scan(*session));
    session->setStage(Stage::apply);
    auto window = windowOf(*session);
    shoot(*window, "apply-ready");

    {
        // Holds the check at its start, so the checking state stays on screen for all four
        // pictures instead of racing with the task.
        TaskGate gate(TaskPoint::prepareApply);
        session->run().prepareApply();
        ASSERT_TRUE(gate.waitArrived());
        QCoreApplication::processEvents();
        shoot(*window, "apply-checking");
    }
    ASSERT_TRUE(waitIdle(*session));
    ConfirmSheet* sheet = sheetOf(window->applySheet());
    ASSERT_TRUE(sheet);
    // The sample has five files, so 4 shows the sheet with a wrong count, and 5 then makes it
    // possible to confirm.
    child<QLineEdit>(*sheet, "confirmField").setText(QStringLiteral("4"));
    shoot(*window, "apply-confirm-wrong");
    child<QLineEdit>(*sheet, "confirmField").setText(QStringLiteral("5"));
    {
        TaskGate gate(TaskPoint::apply);
        child<QPushButton>(*sheet, "confirmAction").click();
        ASSERT_TRUE(gate.waitArrived());
        QCoreApplication::processEvents();
        shoot(*window, "apply-applying");
        // Asked for while the gate still holds the task, so the run cannot complete before the
        // stopping state is drawn. Leaving the scope releases it to stop.
        session->run().stopRun();
        QCoreApplication::processEvents();
        shoot(*window, "apply-stopping");
    }
    ASSERT_TRUE(waitIdle(*session));
    shoot(*window, "apply-stopped");
    // Preparing again after the stop brings up the confirmation for resuming, which is left open
    // for the picture.
    ASSERT_TRUE(prepare(*session));
    shoot(*window, "resume-confirm");
    ASSERT_TRUE(confirm(*session));
    shoot(*window, "apply-done");
}

TEST_F(RunGallery, ApplyBlockedAndFailed) {
    const std::string source = sample();
    auto session = makeSession(source);
    ASSERT_TRUE(scan(*session));
    session->setStage(Stage::apply);
    // Something appears where a row will go.
    writeFile(session->review().rows().front().destination, "in the way");
    // The file was put there after the scan, so the rows must be checked again before the window
    // can show the conflict.
    session->review().recheck();
    ASSERT_TRUE(waitIdle(*session));
    auto window = windowOf(*session);
    shoot(*window, "apply-blocked");

    std::filesystem::remove(session->review().rows().front().destination);
    session->review().recheck();
    ASSERT_TRUE(waitIdle(*session));
    // Keeps the work folder locked until the test ends, so preparing runs into the lock and the
    // window shows the error.
    std::optional<WorkFolderLock> held = WorkFolderLock::acquire(work());
    session->run().prepareApply();
    ASSERT_TRUE(waitIdle(*session));
    shoot(*window, "apply-error");
}

TEST_F(RunGallery, Verify) {
    auto session = makeSession(sample());
    ASSERT_TRUE(scanAndApply(*session));
    session->setStage(Stage::verify);
    auto window = windowOf(*session);
    shoot(*window, "verify-idle");
    {
        TaskGate gate(TaskPoint::verify);
        session->run().startVerify();
        ASSERT_TRUE(gate.waitArrived());
        QCoreApplication::processEvents();
        shoot(*window, "verify-verifying");
    }
    ASSERT_TRUE(waitIdle(*session));
    shoot(*window, "verify-passed");
    {
        // Held for this block alone: finishing fails against the lock, and the later verify needs
        // it released.
        std::optional<WorkFolderLock> held = WorkFolderLock::acquire(work());
        session->run().finish();
        shoot(*window, "verify-finish-failed");
    }
    // Overwrites each moved file, so its content no longer matches what was applied and
    // verification reports it.
    for (const PlanEntry& row : session->review().rows()) writeFile(row.destination, "changed");
    ASSERT_TRUE(verify(*session));
    shoot(*window, "verify-failed");
}

TEST_F(RunGallery, VerifyManyProblems) {
    auto session = makeSession(makeManySource("many", 250));
    ASSERT_TRUE(scanAndApply(*session));
    for (const PlanEntry& row : session->review().rows()) writeFile(row.destination, "changed");
    ASSERT_TRUE(verify(*session));
    session->setStage(Stage::verify);
    auto window = windowOf(*session);
    shoot(*window, "verify-250");
}

TEST_F(RunGallery, Undo) {
    auto session = makeSession(sample());
    ASSERT_TRUE(scanAndApply(*session));
    // A copy, so the paths used below do not depend on the session's own list.
    const std::vector<PlanEntry> rows = session->review().rows();
    // Sets up uneven undo cases: the first file is already back at its source, and the second
    // file's source is taken by a new one.
    std::filesystem::rename(rows[0].destination, rows[0].source);
    writeFile(rows[1].source, "new one");
    {
        // Appends a record that breaks off without a line end, as if writing had been cut short.
        // The block closes the stream, so the text is on disk before the undo is prepared.
        std::ofstream log(workFile("moves.log"), std::ios::app | std::ios::binary);
        log << "2026-01-01T00:00:00Z,/cut";
    }
    session->setStage(Stage::verify);
    auto window = windowOf(*session);
    session->run().prepareUndo(std::nullopt);
    ASSERT_TRUE(waitIdle(*session));
    ConfirmSheet* sheet = sheetOf(window->undoSheet());
    ASSERT_TRUE(sheet);
    // Takes the number from the sheet, since the changes made by hand above may affect how many
    // files it counts.
    child<QLineEdit>(*sheet, "confirmField").setText(QString::number(sheet->count()));
    shoot(*window, "undo-confirm");
    {
        TaskGate gate(TaskPoint::undo);
        child<QPushButton>(*sheet, "confirmAction").click();
        ASSERT_TRUE(gate.waitArrived());
        QCoreApplication::processEvents();
        shoot(*window, "verify-undoing");
    }
    ASSERT_TRUE(waitIdle(*session));
    shoot(*window, "undo-report");
}

TEST_F(RunGallery, EarlierRun) {
    finishRun(makeSession(sample("Downloads")));
    finishRun(makeSession(makeSource("Desktop")));
    // A fresh session on the same settings, so both finished runs have to come from what was
    // stored.
    SessionModel session(temp_.settings());
    ASSERT_EQ(session.earlierRuns().size(), 2u);
    // Copied out of the list, so the same run can be selected, and passed to prepareUndo where the
    // Undo test passes nullopt.
    ArchivedRun run = session.earlierRuns().front();
    session.setSelectedEarlierID(run.id());
    auto window = windowOf(session);
    shoot(*window, "earlier");
    session.run().prepareUndo(run);
    ASSERT_TRUE(waitIdle(session));
    ConfirmSheet* sheet = sheetOf(window->undoSheet());
    ASSERT_TRUE(sheet);
    confirmWith(*sheet, QString::number(sheet->count()));
    ASSERT_TRUE(waitIdle(session));
    shoot(*window, "earlier-undone");
}

}  // namespace
}  // namespace pallisto::app
