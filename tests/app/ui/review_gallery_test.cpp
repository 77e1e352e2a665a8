// Renders the review screen, its sheet and its preview in the states worth looking at, in both
// languages and both schemes, as PNG files beside the tests (samples/) for review.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include "app/ui/appearance.h"
#include "app/ui/change_destination_sheet.h"
#include "app/ui/preview_window.h"
#include "app/ui/review_view.h"
#include "tests/app/ui/find.h"
#include "tests/app/ui/ui_fixture.h"

namespace pallisto::app {
namespace {

using pallisto::testing::makeDirs;
using pallisto::testing::writeFile;
using testing::child;

// Produces pictures for a person to look at; the tests check little more than that windows appear
// and files are saved. The work goes through shoot(), which sets the appearance and language,
// builds a new widget, readies it, grabs it and saves the image, four times for each state. View
// settings such as search or sorting therefore end with their widget, while changes to the session
// carry over to later pictures. That is why the state with the vanished file comes after the other
// pictures of the same session.
class ReviewGallery : public testing::GalleryTest {
  protected:
    // Builds a widget with `make` in every scheme and language, readies it with `prepare`
    // (which may name a window to draw over it, centred at the top, as a sheet shows), and
    // writes its picture.
    void shoot(const QString& state, const std::function<std::unique_ptr<QWidget>()>& make,
               const std::function<QWidget*(QWidget&)>& prepare = {}) {
        for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
            for (AppLanguage language : {AppLanguage::en, AppLanguage::tr}) {
                // Both settings are made before make() runs, so the widget is built with them from
                // the start.
                localizer_.setAppearance(appearance);
                localizer_.setLanguage(language);
                std::unique_ptr<QWidget> widget = make();
                widget->show();
                // A failure here leaves shoot() alone; the test body goes on with its next state.
                ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
                // The window to draw on top is not owned here and has to stay alive until it is
                // grabbed below.
                QWidget* over = prepare ? prepare(*widget) : nullptr;
                // Gives layout and painting time to catch up with what prepare changed, as grab()
                // takes the widget as it is at that moment.
                QTest::qWait(50);
                QImage image = widget->grab().toImage();
                if (over) {
                    QPainter painter(&image);
                    const QImage sheet = over->grab().toImage();
                    // With a screen 1000 wide and a sheet 400 wide, x is (1000 - 400) / 2 = 300,
                    // and the sheet touches the top edge.
                    painter.drawImage((image.width() - sheet.width()) / 2, 0, sheet);
                }
                // State, appearance and language together make the name unique, so a state yields
                // four files and a later run overwrites them.
                const QString name = QStringLiteral(PALLISTO_SAMPLE_DIR "/review-%1-%2-%3.png")
                                         .arg(state, QString::fromLatin1(rawText(appearance)),
                                              QString::fromLatin1(rawText(language)));
                EXPECT_TRUE(image.save(name)) << name.toStdString();
            }
        }
    }

    std::unique_ptr<SessionModel> sample() {
        const std::string source = dirs_ / "Downloads";
        makeDirs(source + "/Old photos");
        writeFile(source + "/Old photos/one.jpg", "jpg");
        // The set mixes cases that change how a row looks: sizes from 1 byte to 2.4 MB, a long
        // name with a non-ASCII letter, two songs with identical bytes, a name containing markup
        // and one without an extension.
        const std::vector<std::pair<std::string, std::string>> files = {
            {"Quarterly Report 2.pdf", std::string(1200, 'r')},
            {"Quarterly Report 10.pdf", std::string(80000, 'r')},
            {"Holiday in İzmir with a name long enough to need two lines.jpg",
             std::string(2'400'000, 'j')},
            {"song.mp3", std::string(5000, 's')},
            {"backup.zip", std::string(999, 'z')},
            {"installer.dmg", "dmg"},
            {"server.pem", "-----BEGIN"},
            {"copy of song.mp3", std::string(5000, 's')},
            {"<b>bold<i>.txt", "t"},
            {"notes", "n"},
        };
        for (const auto& [name, content] : files) writeFile(source + "/" + name, content);
        auto session = makeSession(source);
        EXPECT_TRUE(scan(*session));
        return session;
    }

    // The view works on the caller's session by reference, so the session has to outlive the
    // widget returned here.
    std::unique_ptr<QWidget> screen(SessionModel& session) {
        auto view = std::make_unique<ReviewView>(session, localizer_);
        view->resize(1000, 600);
        return view;
    }
};

TEST_F(ReviewGallery, ScreenStates) {
    auto session = sample();
    // The cast holds because every shoot() in this test builds its widget with screen(), which
    // makes a ReviewView.
    const auto view = [](QWidget& widget) -> ReviewView& {
        return static_cast<ReviewView&>(widget);
    };
    shoot(
        "grouped-expanded", [&] { return screen(*session); },
        [&](QWidget& widget) -> QWidget* {
            ReviewView& review = view(widget);
            child<PlanTreeView>(review, "planTable").expandAll();
            // Rows are selected by full source path, not by the name shown.
            review.setSelection({*session->source() + "/Quarterly Report 10.pdf"});
            return nullptr;
        });
    shoot(
        "filtered", [&] { return screen(*session); },
        [&](QWidget& widget) -> QWidget* {
            ReviewView& review = view(widget);
            review.setGrouped(false);
            review.setSearch(QStringLiteral("report"));
            review.setSorting(Sorting::size);
            return nullptr;
        });
    shoot(
        "no-match", [&] { return screen(*session); },
        [&](QWidget& widget) -> QWidget* {
            view(widget).setSearch(QStringLiteral("zzz"));
            return nullptr;
        });
    shoot(
        "sheet", [&] { return screen(*session); },
        [&](QWidget& widget) -> QWidget* {
            ReviewView& review = view(widget);
            review.setSelection(
                {*session->source() + "/song.mp3", *session->source() + "/backup.zip"});
            review.openChangeSheet();
            // The sheet is a window of its own and is missing from the view's grab; it gets time
            // to lay itself out before shoot() paints it over the picture.
            QTest::qWait(50);
            return review.sheet();
        });

    // A problem: a planned item vanished before the check.
    std::filesystem::remove(*session->source() + "/song.mp3");
    // Removing the file does not change the plan by itself; the recheck finds it missing. Every
    // picture taken from this session afterwards shows that state.
    session->review().recheck();
    ASSERT_TRUE(testing::waitIdle(*session));
    shoot(
        "problems", [&] { return screen(*session); },
        [&](QWidget& widget) -> QWidget* {
            ReviewView& review = view(widget);
            child<PlanTreeView>(review, "planTable").expandAll();
            review.setSelection({*session->source() + "/song.mp3"});
            return nullptr;
        });

    // No scan is run on this session, so the view has no rows to show.
    SessionModel empty(temp_.settings());
    shoot("empty", [&] { return screen(empty); });
}

TEST_F(ReviewGallery, SheetAndPreview) {
    const std::string source = dirs_ / "src";
    const std::string dest = dirs_ / "dest";
    makeDirs(source);
    makeDirs(dest);
    writeFile(source + "/a.pdf", "a");
    writeFile(source + "/b.txt", "Line one\nLine two with çğıöşü\n");
    // A separate destination is passed here because the sheet has no subfolder field when sorting
    // happens inside the source.
    auto session = makeSession(source, dest);
    ASSERT_TRUE(scan(*session));
    shoot(
        "sheet-subfolder",
        [&] {
            auto sheet = std::make_unique<ChangeDestinationSheet>(
                *session, localizer_.strings(), std::set<std::string>{source + "/a.pdf"});
            return sheet;
        },
        [](QWidget& widget) -> QWidget* {
            // The text is typed key by key, so the field's check runs as it would for a user and
            // its outcome is in the picture.
            QTest::keyClicks(widget.findChild<QLineEdit*>(QStringLiteral("changeSubfolder")),
                             ".hidden");
            return nullptr;
        });
    QImage picture(480, 320, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 160));
    // The temporary painter ends with this statement, so the image is no longer being painted on
    // when it is saved.
    QPainter(&picture).fillRect(60, 60, 200, 120, QColor(240, 200, 60));
    picture.save(QString::fromStdString(source + "/picture.png"));
    shoot("preview-image", [&] {
        auto window = std::make_unique<PreviewWindow>();
        // The spy exists before showItem() starts the load, so the signal cannot be missed; the
        // wait below keeps the grab from catching a window that is still loading.
        QSignalSpy loaded(window.get(), &PreviewWindow::loaded);
        window->showItem(QString::fromStdString(source + "/picture.png"), {"x"},
                         localizer_.strings());
        loaded.wait(5000);
        return window;
    });
    shoot("preview-text", [&] {
        auto window = std::make_unique<PreviewWindow>();
        QSignalSpy loaded(window.get(), &PreviewWindow::loaded);
        window->showItem(QString::fromStdString(source + "/b.txt"), {"x"}, localizer_.strings());
        loaded.wait(5000);
        return window;
    });
    shoot("preview-facts", [&] {
        auto window = std::make_unique<PreviewWindow>();
        QSignalSpy loaded(window.get(), &PreviewWindow::loaded);
        // The fact lines are plain strings supplied by the caller; the size matches the single
        // byte written to a.pdf.
        window->showItem(QString::fromStdString(source + "/a.pdf"),
                         {"Path: " + QString::fromStdString(source + "/a.pdf"), "Size: 1 B"},
                         localizer_.strings());
        loaded.wait(5000);
        return window;
    });
}

}  // namespace
}  // namespace pallisto::app
