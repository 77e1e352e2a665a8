// The accessibility pass over every screen and sheet, in both languages: every interactive
// control and every meaningful icon has a name for assistive technology, Tab from a screen's
// first control reaches every enabled control, and (at QT_SCALE_FACTOR=2, see CMakeLists.txt)
// no button or unelided label is squeezed below its size hint.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "app/model/updates.h"
#include "app/ui/confirm_sheet.h"
#include "app/ui/folder_row.h"
#include "app/ui/main_window.h"
#include "app/ui/review_view.h"
#include "app/ui/settings_view.h"
#include "app/ui/sheet_presenter.h"
#include "tests/app/ui/find.h"
#include "tests/app/ui/ui_fixture.h"

namespace pallisto::app {
namespace {

using testing::child;
using testing::waitIdle;

// The label a widget gets in failure messages: class, object name and button text, as in
// QPushButton#ok "OK".
QString describe(const QWidget* widget) {
    QString text = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty()) text += QLatin1Char('#') + widget->objectName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        text += QStringLiteral(" \"") + button->text() + QLatin1Char('"');
    }
    return text;
}

// Controls Qt makes inside its own composite widgets (a combo box's list, scroll bars).
bool isPartOfQtWidget(const QWidget* widget) {
    // The walk starts at the parent, so a combo box itself still counts as a control and only what
    // lies inside it is left out.
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        if (qobject_cast<const QComboBox*>(up)) return true;
    }
    return widget->objectName().startsWith(QLatin1String("qt_"));
}

bool isInteractive(const QWidget* widget) {
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractItemView*>(widget);
}

// Searches all descendants, but not root itself. isVisibleTo asks whether a widget would show if
// root did, so only something hidden below root drops out, whatever the state of root's own
// window.
std::vector<QWidget*> shownControls(QWidget& root, const std::function<bool(QWidget*)>& want) {
    std::vector<QWidget*> found;
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&root) || isPartOfQtWidget(widget)) continue;
        if (want(widget)) found.push_back(widget);
    }
    return found;
}

// Returns descriptions instead of failing at the first, so one run lists every widget without a
// name; an empty list is a pass.
QStringList unnamed(QWidget& root) {
    QStringList missing;
    const auto meaningful = [](QWidget* widget) {
        if (isInteractive(widget) || qobject_cast<QProgressBar*>(widget)) return true;
        const auto* label = qobject_cast<QLabel*>(widget);
        // A label counts only when it shows a picture; plain text labels are not asked for a name.
        return label && !label->pixmap().isNull();
    };
    for (QWidget* widget : shownControls(root, meaningful)) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        // A widget without an accessible interface counts as unnamed, as does one whose name is
        // only spaces.
        if (!face || face->text(QAccessible::Name).trimmed().isEmpty()) {
            missing << describe(widget);
        }
    }
    return missing;
}

// Presses Tab from `first` round the focus chain; the controls Tab never reached.
QStringList notReachedByTab(QWidget& root, QWidget& first) {
    // Focus is kept for the whole application, so the window has to be active before setFocus can
    // show in focusWidget().
    QApplication::setActiveWindow(root.window());
    first.setFocus(Qt::TabFocusReason);
    std::set<QWidget*> reached;
    // The bound ends a walk that never returns to the first control, for example when some widget
    // keeps Tab for itself. What lies behind that widget is then reported as not reached.
    for (int i = 0; i < 400; ++i) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus) break;
        reached.insert(focus);
        QTest::keyClick(focus, Qt::Key_Tab);
        // Tested after the key press, as the walk begins on this very control.
        if (QApplication::focusWidget() == &first) break;
    }
    QStringList missing;
    const auto tabbable = [](QWidget* widget) {
        return isInteractive(widget) && widget->isEnabled() &&
               (widget->focusPolicy() & Qt::TabFocus) != 0;
    };
    for (QWidget* widget : shownControls(root, tabbable)) {
        if (!reached.contains(widget)) missing << describe(widget);
    }
    return missing;
}

// Buttons and labels that neither wrap nor elide but are narrower than they need.
QStringList squeezed(QWidget& root) {
    QStringList found;
    const auto fixedText = [](QWidget* widget) {
        if (qobject_cast<QPushButton*>(widget)) return true;
        const auto* label = qobject_cast<QLabel*>(widget);
        return label && !label->wordWrap() && !qobject_cast<ElidedLabel*>(widget) &&
               !label->text().isEmpty();
    };
    for (QWidget* widget : shownControls(root, fixedText)) {
        // Only the width is compared: a button 80 wide with a hint of 96 is reported with "80 <
        // 96".
        if (widget->width() < widget->sizeHint().width()) {
            found << describe(widget) + QStringLiteral(" %1 < %2")
                                            .arg(widget->width())
                                            .arg(widget->sizeHint().width());
        }
    }
    return found;
}

class AccessibilityTest : public testing::WindowTest {
  protected:
    // Every check, in both languages, on the window's screen and on an open sheet.
    void checkAll(MainWindow& window, const std::string& state, QWidget* sheet = nullptr) {
        for (AppLanguage language : {AppLanguage::en, AppLanguage::tr}) {
            SCOPED_TRACE(state + " " + std::string(rawText(language)));
            localizer_.setLanguage(language);
            // Runs posted events such as layout requests, so names and widths are checked as they
            // stand after the language change.
            QCoreApplication::processEvents();
            QWidget& root = sheet ? *sheet : static_cast<QWidget&>(window);
            // Comparing the joined list with an empty string makes a failure print the offending
            // widgets themselves.
            EXPECT_EQ(unnamed(root).join(QStringLiteral(", ")).toStdString(), "");
            EXPECT_EQ(squeezed(root).join(QStringLiteral(", ")).toStdString(), "");
            // The Tab walk is made for the window's screen only; an open sheet is checked for
            // names and widths.
            if (!sheet) {
                QWidget* screen = window.screen();
                ASSERT_TRUE(screen);
                // The same condition as in notReachedByTab, so the walk starts on a control that
                // Tab can come back to. A screen without such controls skips the walk, as front()
                // needs an element.
                const std::vector<QWidget*> controls = shownControls(*screen, [](QWidget* widget) {
                    return isInteractive(widget) && widget->isEnabled() &&
                           (widget->focusPolicy() & Qt::TabFocus) != 0;
                });
                if (!controls.empty()) {
                    EXPECT_EQ(notReachedByTab(*screen, *controls.front())
                                  .join(QStringLiteral(", "))
                                  .toStdString(),
                              "");
                }
            }
        }
        // Each call ends in English, so the next steps of the test start from the same language.
        localizer_.setLanguage(AppLanguage::en);
    }
};

// Takes one session through its stages in order, because later states build on earlier ones: the
// scan leads to the review, and the applied run is what gets verified, prepared for undo and at
// last listed among the earlier runs. A failed ASSERT therefore ends the whole test.
TEST_F(AccessibilityTest, EveryScreenAndSheetIsNamedAndReachable) {
    auto session = makeSession(makeSource());
    auto window = windowOf(*session);
    checkAll(*window, "setup");
    child<QAction>(*window, "settingsAction").trigger();
    QCoreApplication::processEvents();
    checkAll(*window, "settings", &child<SettingsView>(*window, "settings"));
    // Hidden again so that its controls are not counted in the window checks that follow.
    child<SettingsView>(*window, "settings").hide();

    ASSERT_TRUE(scan(*session));
    ASSERT_EQ(session->stage(), Stage::review);
    checkAll(*window, "review");
    auto* review = qobject_cast<ReviewView*>(window->screen());
    ASSERT_TRUE(review);
    child<PlanTreeView>(*review, "planTable").expandAll();
    review->setSelection({session->review().rows().front().source});
    review->openChangeSheet();
    QCoreApplication::processEvents();
    // Asserted before use, since a null sheet would make checkAll examine the whole window
    // instead; the apply and undo sheets below are guarded likewise.
    ASSERT_TRUE(review->sheet());
    checkAll(*window, "change sheet", review->sheet());
    review->sheet()->reject();
    QCoreApplication::processEvents();

    session->setStage(Stage::apply);
    checkAll(*window, "apply");
    session->run().prepareApply();
    // The sheet is looked for only once the session is idle and pending events have run.
    ASSERT_TRUE(waitIdle(*session));
    QCoreApplication::processEvents();
    ASSERT_TRUE(window->applySheet().sheet());
    checkAll(*window, "apply sheet", window->applySheet().sheet());
    ASSERT_TRUE(confirm(*session));
    checkAll(*window, "applied");

    session->setStage(Stage::verify);
    ASSERT_TRUE(verify(*session));
    checkAll(*window, "verified");
    session->run().prepareUndo(std::nullopt);
    ASSERT_TRUE(waitIdle(*session));
    QCoreApplication::processEvents();
    ASSERT_TRUE(window->undoSheet().sheet());
    checkAll(*window, "undo sheet", window->undoSheet().sheet());
    // The undo is dismissed here, not confirmed. After finish() at least one earlier run must be
    // listed, which the assertion makes sure of before front() is taken.
    session->run().dismissPreparedUndo();
    session->run().finish();
    ASSERT_FALSE(session->earlierRuns().empty());
    session->setSelectedEarlierID(session->earlierRuns().front().id());
    checkAll(*window, "earlier run");
}

}  // namespace
}  // namespace pallisto::app
