// Every screen over items whose names look like markup, hold a line feed or reorder text:
// setup, review with the inspector and the preview, the change and confirm sheets, apply,
// verify with its problem list, the sidebar with an earlier run, that run's screen and the
// undo report. No label shows such a name as rich text and no tooltip is one Qt would render
// as markup unless it is the escaped paragraph of plainToolTip.
#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/model/review_types.h"
#include "app/ui/change_destination_sheet.h"
#include "app/ui/main_window.h"
#include "app/ui/preview_window.h"
#include "app/ui/review_view.h"
#include "app/ui/sheet_presenter.h"
#include "tests/app/ui/find.h"
#include "tests/app/ui/ui_fixture.h"

namespace pallisto::app {
namespace {

using pallisto::testing::makeDirs;
using pallisto::testing::writeFile;
using testing::child;
using testing::waitIdle;

// Names as a hostile user picks them: an image that reads /dev/zero, bold text, a line feed,
// and a right-to-left override.
const std::vector<std::string> hostileNames = {"<img src=&#47;dev&#47;zero>.pdf", "<b>x</b>.txt",
                                               "line\nfeed.txt", "bidi-\xE2\x80\xAEgnp.exe"};

// A tooltip Qt shows as plain text, or plainToolTip's escaped paragraph.
bool plainTip(const QString& tip) {
    if (tip.isEmpty() || !Qt::mightBeRichText(tip)) return true;
    const QString open = QStringLiteral("<p style='white-space:pre-wrap'>");
    const QString close = QStringLiteral("</p>");
    if (!tip.startsWith(open) || !tip.endsWith(close)) return false;
    const QString inner = tip.mid(open.size(), tip.size() - open.size() - close.size());
    return !inner.contains(u'<') && !inner.contains(u'>');
}

class HostileNamesTest : public testing::WindowTest {
  protected:
    // Checks every widget of the program and every row of every list and table; counts the
    // texts seen that carry markup-like names, so that a walk that sees none fails.
    void walk(const char* where) {
        SCOPED_TRACE(where);
        QApplication::processEvents();
        for (QWidget* widget : QApplication::allWidgets()) {
            const QString name =
                widget->metaObject()->className() + QStringLiteral(" ") + widget->objectName();
            EXPECT_TRUE(plainTip(widget->toolTip()))
                << name.toStdString() << ": " << widget->toolTip().toStdString();
            note(widget->toolTip());
            if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) {
                EXPECT_EQ(label->textFormat(), Qt::PlainText)
                    << name.toStdString() << ": " << label->text().toStdString();
                note(label->text());
            }
            if (auto* view = qobject_cast<QAbstractItemView*>(widget); view && view->model())
                walkRows(*view->model(), QModelIndex(), name);
        }
    }

    void walkRows(const QAbstractItemModel& model, const QModelIndex& parent, const QString& name) {
        for (int row = 0; row < model.rowCount(parent); ++row) {
            for (int column = 0; column < model.columnCount(parent); ++column) {
                const QModelIndex index = model.index(row, column, parent);
                const QString tip = index.data(Qt::ToolTipRole).toString();
                EXPECT_TRUE(plainTip(tip)) << name.toStdString() << ": " << tip.toStdString();
                note(tip);
                note(index.data(Qt::DisplayRole).toString());
                if (column == 0) walkRows(model, index, name);
            }
        }
    }

    void note(const QString& text) {
        // Formatting characters a name holds are shown escaped, so that no name reorders or
        // hides what the screen shows around it.
        for (const char16_t c : {u'\u200B', u'\u200F', u'\u202A', u'\u202E', u'\u2066', u'\u2069'})
            EXPECT_FALSE(text.contains(QChar(c))) << text.toStdString();
        if (text.contains(QStringLiteral("img src=")) || text.contains(QStringLiteral("b>x<")))
            ++seen_;
    }

    int seen_ = 0;
};

TEST_F(HostileNamesTest, NoScreenRendersANameAsRichText) {
    const std::string source = dirs_ / "<img src=x>Downloads";
    const std::string dest = dirs_ / "<b>Sorted</b>";
    makeDirs(source);
    makeDirs(dest);
    for (const std::string& name : hostileNames) writeFile(source + "/" + name, name);
    auto session = makeSession(source, dest);
    auto window = windowOf(*session);
    walk("setup");
    EXPECT_GT(seen_, 0) << "the setup screen shows the folders";

    ASSERT_TRUE(scan(*session));
    QApplication::processEvents();
    auto* review = qobject_cast<ReviewView*>(window->screen());
    ASSERT_TRUE(review);
    review->setGrouped(false);
    const std::string picked = source + "/" + hostileNames[0];
    review->setSelection({picked});
    child<QAction>(*review, "quickLookAction").trigger();
    ASSERT_TRUE(review->previewWindow());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !review->previewWindow()->loading(); }, 20000));
    const int beforeReview = seen_;
    walk("review, inspector and preview");
    EXPECT_GT(seen_, beforeReview);
    review->previewWindow()->close();

    child<QAction>(*review, "changeAction").trigger();
    ChangeDestinationSheet* change = review->sheet();
    ASSERT_TRUE(change);
    change->findChild<QLineEdit*>(QStringLiteral("changeSubfolder"))
        ->setText(QStringLiteral("<b>x</b>"));
    walk("change sheet");
    change->reject();
    QApplication::processEvents();

    ASSERT_TRUE(prepare(*session));
    QApplication::processEvents();
    ASSERT_TRUE(window->applySheet().sheet());
    walk("confirm sheet");
    ASSERT_TRUE(confirm(*session));
    walk("apply");

    // One moved item is away while verify looks: the problem list names it.
    ASSERT_TRUE(session->run().applyResult());
    const std::string moved = dest + "/doc/" + hostileNames[0];
    const std::string away = dirs_ / "away";
    ASSERT_EQ(std::rename(moved.c_str(), away.c_str()), 0);
    session->setStage(Stage::verify);
    ASSERT_TRUE(verify(*session));
    const int beforeVerify = seen_;
    walk("verify with problems");
    EXPECT_GT(seen_, beforeVerify) << "the problem list names the missing item";
    ASSERT_EQ(std::rename(away.c_str(), moved.c_str()), 0);
    ASSERT_TRUE(verify(*session));
    session->run().finish();
    ASSERT_TRUE(waitIdle(*session));
    ASSERT_FALSE(session->earlierRuns().empty());
    walk("sidebar with an earlier run");

    const ArchivedRun run = session->earlierRuns().front();
    session->setSelectedEarlierID(run.id());
    walk("earlier run");
    ASSERT_EQ(std::rename(moved.c_str(), away.c_str()), 0);
    ASSERT_TRUE(undo(*session, run));
    const int beforeUndo = seen_;
    walk("undo report");
    EXPECT_GT(seen_, beforeUndo) << "the report names the item not found";
}

}  // namespace
}  // namespace pallisto::app
