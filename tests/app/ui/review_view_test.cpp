// The review screen over a real session: selection that outlives filtering, the menu and its
// targets, keys, edits that keep the view's state, hostile names, the change-destination
// sheet, the preview, and reveal on a private session bus.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/model/plan_table_model.h"
#include "app/model/plan_table_proxy.h"
#include "app/model/string_keys.h"
#include "app/ui/change_destination_sheet.h"
#include "app/ui/preview_window.h"
#include "app/ui/reveal.h"
#include "app/ui/review_view.h"
#include "tests/app/ui/find.h"
#include "tests/app/ui/ui_fixture.h"

namespace pallisto::app {
namespace {

using pallisto::testing::makeDirs;
using pallisto::testing::writeFile;
using testing::child;
using testing::labelTexts;
using testing::shownIn;
using testing::shownText;
using testing::UiTest;

// Runs the review screen, its change sheet, the preview and the reveal helper against real files
// in the fixture's folder. Most tests go the same way: scanned() writes files and scans them,
// shown() puts a view over that session, then the test acts through actions, keys or the mouse and
// reads the result from the plan with row() as well as from the widgets. Paths identify rows
// throughout, since indexes change when rows are filtered, grouped or edited. The later tests do
// without a session and feed files to the preview or names to a private bus; those that replace
// the desktop's URL handler take it out again before they end.
class ReviewViewTest : public UiTest {
  protected:
    // A scanned root-mode session over `files` (name, content).
    std::unique_ptr<SessionModel> scanned(const std::map<std::string, std::string>& files) {
        // No destination is given, so files are sorted into folders inside the source itself.
        const std::string source = dirs_ / "src";
        makeDirs(source);
        for (const auto& [name, content] : files) writeFile(source + "/" + name, content);
        auto session = makeSession(source);
        EXPECT_TRUE(scan(*session));
        return session;
    }

    std::string path(const SessionModel& session, const std::string& name) const {
        // Plan rows carry the full path of their source, so a bare file name has to be completed
        // before it is compared.
        return *session.source() + "/" + name;
    }

    // Looks the row up again on each call, as tests do after an edit, instead of holding a
    // reference into a list that the edit may have rebuilt.
    const PlanEntry& row(const SessionModel& session, const std::string& name) const {
        for (const PlanEntry& entry : session.review().rows()) {
            if (entry.source == path(session, name)) return entry;
        }
        ADD_FAILURE() << "no row " << name;
        // The return type is a reference, so something must be returned after the failure is
        // recorded; this needs a plan with at least one row.
        return session.review().rows().front();
    }

    std::unique_ptr<ReviewView> shown(SessionModel& session) {
        auto view = std::make_unique<ReviewView>(session, localizer_);
        view->resize(1000, 640);
        view->show();
        // Clicks need real row rectangles and focus needs a window on screen, so the view is
        // handed out only after it has been exposed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        return view;
    }

    static QStringList actionTexts(const QMenu& menu) {
        QStringList texts;
        for (const QAction* action : menu.actions()) {
            // Separators have no text worth comparing; leaving them out lets a test compare the
            // commands and their order directly.
            if (!action->isSeparator()) texts << action->text();
        }
        return texts;
    }
};

TEST_F(ReviewViewTest, HiddenSelectedRowsStayActedOn) {
    auto session = scanned({{"a.pdf", "a"}, {"b.mp3", "b"}, {"c.zip", "c"}});
    auto view = shown(*session);
    // The third path belongs to no row: it stays in selection(), which counts 3, but is dropped
    // from effectiveSelection(), which counts 2.
    view->setSelection({path(*session, "a.pdf"), path(*session, "b.mp3"), "/not/a/row"});
    EXPECT_EQ(view->effectiveSelection().size(), 2u);
    EXPECT_EQ(labelTexts(child<QWidget>(*view, "inspector")).front(),
              text(key::inspMulti, {std::int64_t{2}}));
    // The quick look takes a single row, so it is off while two are selected.
    EXPECT_FALSE(child<QAction>(*view, "quickLookAction").isEnabled());

    // The filter leaves c.zip as the one visible row, which hides both selected files without
    // deselecting them.
    view->setSearch(QStringLiteral("c.zip"));
    EXPECT_EQ(view->selection().size(), 3u);
    // The action follows the effective selection and not what is visible, so it stays available
    // with both rows hidden.
    EXPECT_TRUE(child<QAction>(*view, "keepAction").isEnabled());
    // Both are hidden: the screen says so before it acts, and acts only when told to.
    child<QAction>(*view, "keepAction").trigger();
    auto* question = view->hiddenQuestion();
    ASSERT_TRUE(question);
    // The first number is how many rows would be acted on, the second how many of them are hidden;
    // here both are 2.
    EXPECT_EQ(question->text(), text(key::reviewHiddenAsk, {std::int64_t{2}, std::int64_t{2}}));
    // 2 selected less 2 hidden leaves 0 shown, so there is nothing this button could act on.
    EXPECT_FALSE(question->findChild<QPushButton*>(QStringLiteral("hiddenShownOnly"))->isEnabled());
    // Asking must not touch the plan; the rule changes only after the answer.
    EXPECT_EQ(row(*session, "a.pdf").rule, PlanRule::byExtension);
    question->findChild<QPushButton*>(QStringLiteral("hiddenAll"))->click();
    EXPECT_EQ(row(*session, "a.pdf").rule, PlanRule::skipped);
    EXPECT_EQ(row(*session, "b.mp3").rule, PlanRule::skipped);
    // The one visible row was never selected, so acting on the hidden ones leaves it alone.
    EXPECT_EQ(row(*session, "c.zip").rule, PlanRule::byExtension);

    // Nothing matches: the note and its button, which keeps order and grouping.
    view->setSorting(Sorting::size);
    view->setSearch(QStringLiteral("nothing like this"));
    EXPECT_TRUE(shownIn(*view, "noMatchPage"));
    view->findChild<QPushButton*>(QStringLiteral("clearFilters"))->click();
    EXPECT_FALSE(shownIn(*view, "noMatchPage"));
    EXPECT_EQ(view->search(), "");
    EXPECT_EQ(view->filter(), RuleFilter::all);
    EXPECT_EQ(view->sorting(), Sorting::size);
    EXPECT_TRUE(view->grouped());
    // Three shown of three: the two rows kept in place still count as rows of the table.
    EXPECT_EQ(shownText(*view, "statusShown"),
              text(key::statusShown, {std::int64_t{3}, std::int64_t{3}}));
}

TEST_F(ReviewViewTest, PlainClicksAndArrowsReplaceTheSelectionCtrlAndShiftExtend) {
    auto session = scanned(
        {{"budget.xlsx", "b"}, {"zeta memo.txt", "z"}, {"alpha.txt", "a"}, {"beta.txt", "c"}});
    auto view = shown(*session);
    // Without sections each file is a top-level row, so the click helper can walk the rows without
    // a parent index.
    view->setGrouped(false);
    PlanTreeView& table = child<PlanTreeView>(*view, "planTable");
    // Finds a row by its displayed name and clicks the middle of its rectangle. A row hidden by
    // the search is not in the proxy, so clicking it is reported as a failure and not silently
    // skipped.
    const auto click = [&](const QString& name, Qt::KeyboardModifiers modifiers = {}) {
        for (int r = 0; r < view->tableProxy().rowCount(); ++r) {
            const QModelIndex index = view->tableProxy().index(r, 0);
            if (index.data().toString() != name) continue;
            QTest::mouseClick(table.viewport(), Qt::LeftButton, modifiers,
                              table.visualRect(index).center());
            return;
        }
        ADD_FAILURE() << "not shown: " << name.toStdString();
    };
    using Names = std::set<std::string>;
    const auto paths = [&](std::initializer_list<const char*> names) {
        Names out;
        for (const char* name : names) out.insert(path(*session, name));
        return out;
    };

    // A plain click on a row while another selected row is hidden: only the clicked row.
    view->setSearch(QStringLiteral("budget"));
    click(QStringLiteral("budget.xlsx"));
    EXPECT_EQ(view->selection(), paths({"budget.xlsx"}));
    view->setSearch(QStringLiteral("zeta"));
    click(QStringLiteral("zeta memo.txt"));
    EXPECT_EQ(view->selection(), paths({"zeta memo.txt"}));
    EXPECT_EQ(labelTexts(child<QWidget>(*view, "inspector")).front(), "zeta memo.txt");
    child<QAction>(*view, "keepAction").trigger();
    // The plain click dropped the hidden budget row from the selection, so there is nothing hidden
    // to ask about.
    EXPECT_FALSE(view->hiddenQuestion());
    EXPECT_EQ(row(*session, "zeta memo.txt").rule, PlanRule::skipped);
    EXPECT_EQ(row(*session, "budget.xlsx").rule, PlanRule::byExtension);

    // Ctrl adds to it and keeps the hidden row; acting then says how many are hidden, and
    // Cancel leaves the plan alone.
    view->setSearch(QStringLiteral("budget"));
    click(QStringLiteral("budget.xlsx"));
    view->setSearch(QStringLiteral("alpha"));
    click(QStringLiteral("alpha.txt"), Qt::ControlModifier);
    EXPECT_EQ(view->selection(), paths({"budget.xlsx", "alpha.txt"}));
    // Two rows are selected and the search shows alpha.txt, which leaves budget.xlsx as the one
    // hidden row.
    EXPECT_EQ(view->hiddenSelectedCount(), 1);
    child<QAction>(*view, "keepAction").trigger();
    auto* question = view->hiddenQuestion();
    ASSERT_TRUE(question);
    // Two rows to act on, one of them hidden, in contrast to the earlier test where both numbers
    // were the same.
    EXPECT_EQ(question->text(), text(key::reviewHiddenAsk, {std::int64_t{2}, std::int64_t{1}}));
    question->reject();
    EXPECT_EQ(row(*session, "alpha.txt").rule, PlanRule::byExtension);
    EXPECT_EQ(row(*session, "budget.xlsx").rule, PlanRule::byExtension);

    // Shift extends from the anchor and keeps the hidden row too.
    view->setSearch(QStringLiteral("txt"));
    // The anchor is alpha.txt, the last row clicked, so the range runs from there to beta.txt
    // among the rows now shown.
    click(QStringLiteral("beta.txt"), Qt::ShiftModifier);
    EXPECT_TRUE(view->selection().contains(path(*session, "budget.xlsx")));
    EXPECT_TRUE(view->selection().contains(path(*session, "beta.txt")));
    EXPECT_TRUE(view->selection().contains(path(*session, "alpha.txt")));

    // "Only Shown Items" acts on the shown ones and makes them the selection.
    child<QAction>(*view, "keepAction").trigger();
    // The pointer is fetched again because this is a new question; the earlier one was rejected.
    question = view->hiddenQuestion();
    ASSERT_TRUE(question);
    question->findChild<QPushButton*>(QStringLiteral("hiddenShownOnly"))->click();
    EXPECT_EQ(row(*session, "beta.txt").rule, PlanRule::skipped);
    EXPECT_EQ(row(*session, "budget.xlsx").rule, PlanRule::byExtension);
    EXPECT_FALSE(view->selection().contains(path(*session, "budget.xlsx")));

    // An arrow key makes the row it reaches the whole selection.
    view->setSearch(QStringLiteral("budget"));
    // The previous step removed this row from the selection, so Ctrl adds it here and does not
    // toggle it off.
    click(QStringLiteral("budget.xlsx"), Qt::ControlModifier);
    // With the search cleared the other selected rows are visible too, so the arrow key has a
    // selection of several rows to replace.
    view->setSearch({});
    ASSERT_GE(view->selection().size(), 2u);
    table.setFocus();
    QTest::keyClick(&table, Qt::Key_Down);
    EXPECT_EQ(view->selection().size(), 1u);
}

TEST_F(ReviewViewTest, EditedRowsStayInViewSelectedAndSayWhy) {
    auto session = scanned({{"a.pdf", "a"}, {"b.pdf", "b"}, {"c.mp3", "c"}});
    auto view = shown(*session);
    PlanTableProxy& proxy = view->tableProxy();
    // A child row has a rectangle only while its section is expanded, so the section is opened
    // before the click below.
    child<PlanTreeView>(*view, "planTable").expand(proxy.index(0, 0));
    // In grouped mode the top-level rows are sections and files are their children, so this index
    // serves as the parent of a.pdf.
    const QModelIndex documents = proxy.index(0, 0);
    QTest::mouseClick(
        child<PlanTreeView>(*view, "planTable").viewport(), Qt::LeftButton, {},
        child<PlanTreeView>(*view, "planTable").visualRect(proxy.index(0, 0, documents)).center());
    ASSERT_EQ(view->selection(), std::set<std::string>{path(*session, "a.pdf")});
    // The row still follows its suggestion, so there is nothing to revert to.
    EXPECT_FALSE(child<QAction>(*view, "revertAction").isEnabled());

    // Kept: the row moves to the attention section, which opens; the row stays selected and
    // current, so the focus is on it and not on a section.
    view->keepSelected();
    // Fetched only after the edit: the row has moved under another parent, and an index taken
    // before would not describe its new place.
    const QModelIndex current = child<PlanTreeView>(*view, "planTable").currentIndex();
    EXPECT_EQ(current.data(PlanTableModel::SourcePathRole).toString().toStdString(),
              path(*session, "a.pdf"));
    EXPECT_TRUE(child<PlanTreeView>(*view, "planTable").isExpanded(current.parent()));
    // The group is read from the parent, because in grouped mode the section row is what carries
    // it.
    EXPECT_EQ(current.parent().data(PlanTableModel::GroupRole).toInt(),
              static_cast<int>(PlanGroup::attention));
    // Current and selected are separate states in Qt, so both are checked: the keyboard position
    // and the highlighted row.
    EXPECT_TRUE(child<PlanTreeView>(*view, "planTable")
                    .selectionModel()
                    ->isRowSelected(current.row(), current.parent()));

    // Revert to Suggestion, reachable outside the menu, brings it back into an open section.
    ASSERT_TRUE(child<QAction>(*view, "revertAction").isEnabled());
    auto* revert = view->findChild<QPushButton*>(QStringLiteral("revertActionButton"));
    ASSERT_TRUE(revert);
    // isVisibleTo() asks whether the button would show whenever the view does, which is what being
    // reachable outside the menu needs.
    EXPECT_TRUE(revert->isVisibleTo(view.get()));
    revert->click();
    EXPECT_EQ(row(*session, "a.pdf").rule, PlanRule::byExtension);
    // The revert moves the row a second time, and again the current index has to follow it by
    // path.
    EXPECT_EQ(child<PlanTreeView>(*view, "planTable")
                  .currentIndex()
                  .data(PlanTableModel::SourcePathRole)
                  .toString()
                  .toStdString(),
              path(*session, "a.pdf"));
    EXPECT_TRUE(child<PlanTreeView>(*view, "planTable")
                    .isExpanded(child<PlanTreeView>(*view, "planTable").currentIndex().parent()));
    EXPECT_TRUE(view->findChild<QPushButton*>(QStringLiteral("revealActionButton"))
                    ->isVisibleTo(view.get()));

    // A destination the user chose is theirs: "Changed by you" in the table and inspector.
    session->review().changeDestination({path(*session, "a.pdf")}, "media", "");
    // From path to plan row, from plan row to an index of the table model, and from there to the
    // proxy's index; an index of one model is not valid in the other.
    const QModelIndex edited = proxy.mapFromSource(
        view->tableModel().indexOfPlanRow(view->tableModel().planRowOf(path(*session, "a.pdf"))));
    EXPECT_EQ(edited.siblingAtColumn(2).data().toString(), text(key::reasonChangedByYou));
    EXPECT_TRUE(
        labelTexts(child<QWidget>(*view, "inspector")).contains(text(key::reasonChangedByYou)));
}

TEST_F(ReviewViewTest, PlainDescriptionsNamedClearButtonAndTabInReadingOrder) {
    auto session = scanned({{"a.pdf", "a"}});
    auto view = shown(*session);
    for (QAction* action : child<QToolBar>(*view, "reviewToolBar").actions()) {
        QWidget* widget = child<QToolBar>(*view, "reviewToolBar").widgetForAction(action);
        // A separator action may come with a widget as well, so it is skipped separately from
        // actions without one.
        if (!widget || action->isSeparator()) continue;
        // An angle bracket would mean that tooltip markup had leaked into the text a screen reader
        // speaks.
        EXPECT_FALSE(widget->accessibleDescription().contains(u'<'))
            << widget->accessibleDescription().toStdString();
    }
    // The line edit builds its clear button itself as a tool button child, so it is reached by
    // type and not by object name.
    const auto clears = child<QLineEdit>(*view, "reviewSearch").findChildren<QToolButton*>();
    ASSERT_FALSE(clears.isEmpty());
    for (const QToolButton* clear : clears) {
        EXPECT_EQ(clear->accessibleName(), text(key::reviewClearSearch));
    }
    // Tool bar first, then the table; the inspector's panel takes no focus of its own.
    QWidget* firstTool =
        child<QToolBar>(*view, "reviewToolBar")
            .widgetForAction(child<QToolBar>(*view, "reviewToolBar").actions().front());
    QWidget* next = firstTool;
    // The focus chain is a ring, so walking it for a table that is not in it would never end;
    // after 20 steps the loop gives up and the check below fails.
    int steps = 0;
    while (next != &child<PlanTreeView>(*view, "planTable") && steps++ < 20)
        next = next->nextInFocusChain();
    EXPECT_EQ(next, &child<PlanTreeView>(*view, "planTable"));
    // The table is a tree view and not a QScrollArea, so this loop leaves it out and reaches just
    // the scrolling panels.
    for (const QScrollArea* panel : view->findChildren<QScrollArea*>()) {
        EXPECT_EQ(panel->focusPolicy(), Qt::NoFocus);
    }
}

TEST_F(ReviewViewTest, MenuTargetsAndKeys) {
    auto session = scanned({{"a.pdf", "a"}, {"b.pdf", "b"}, {"c.pdf", "c"}});
    auto view = shown(*session);
    // In the flat list a.pdf, b.pdf and c.pdf are rows 0, 1 and 2, which the two indexes below
    // depend on.
    view->setGrouped(false);
    PlanTableProxy& proxy = view->tableProxy();
    const QModelIndex first = proxy.index(0, 0);
    const QModelIndex third = proxy.index(2, 0);
    // Rows 0 and 1 are selected and row 2 is not, which gives one index inside the selection and
    // one outside it.
    view->setSelection({path(*session, "a.pdf"), path(*session, "b.pdf")});

    // The selection when the clicked row is in it; the clicked row alone otherwise.
    const auto both = view->menuTargets(first);
    EXPECT_EQ(both.size(), 2u);
    // The menu is built without being opened, so its entries can be read without a popup blocking
    // the test.
    auto menu = view->contextMenuFor(both);
    // For two rows the menu has just these three commands; Reveal appears below, where there is a
    // single target.
    EXPECT_EQ(actionTexts(*menu),
              (QStringList{text(key::ctxChange), text(key::ctxKeep), text(key::ctxRevert)}));
    const auto one = view->menuTargets(third);
    EXPECT_EQ(one, std::set<std::string>{path(*session, "c.pdf")});
    EXPECT_TRUE(actionTexts(*view->contextMenuFor(one)).contains(text(key::ctxReveal)));
    const auto emptyMenu = view->contextMenuFor({});
    // With no target the menu may still list its commands, but none of them may be enabled.
    for (QAction* action : emptyMenu->actions()) {
        EXPECT_TRUE(action->isSeparator() || !action->isEnabled());
    }

    // A right-click leaves the selection as it was.
    QTest::mouseClick(child<PlanTreeView>(*view, "planTable").viewport(), Qt::RightButton, {},
                      child<PlanTreeView>(*view, "planTable").visualRect(third).center());
    QApplication::processEvents();
    EXPECT_EQ(view->selection().size(), 2u);

    // Ctrl+A selects every visible row, also inside collapsed sections.
    view->setGrouped(true);
    // The section must be closed for the next step to mean anything: Ctrl+A has to reach rows that
    // the tree is not displaying.
    ASSERT_FALSE(child<PlanTreeView>(*view, "planTable").isExpanded(proxy.index(0, 0)));
    child<PlanTreeView>(*view, "planTable").setFocus();
    QTest::keyClick(&child<PlanTreeView>(*view, "planTable"), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view->selection().size(), 3u);
    // All three rows are selected now, which turns the single-row preview off again.
    EXPECT_FALSE(child<QAction>(*view, "quickLookAction").isEnabled());

    // Ctrl+F reaches the search; Ctrl+Y previews the one selected row; Escape closes it.
    QTest::keyClick(&child<PlanTreeView>(*view, "planTable"), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(child<QLineEdit>(*view, "reviewSearch").hasFocus());
    // The selection is set by path, so it works although the row lies in a collapsed section.
    view->setSelection({path(*session, "b.pdf")});
    ASSERT_TRUE(child<QAction>(*view, "quickLookAction").isEnabled());
    QTest::keyClick(&child<PlanTreeView>(*view, "planTable"), Qt::Key_Y, Qt::ControlModifier);
    ASSERT_TRUE(view->quickLook());
    // quickLook() holds the full path of the previewed item and is empty when no preview is open.
    EXPECT_EQ(*view->quickLook(), QString::fromStdString(path(*session, "b.pdf")));
    ASSERT_TRUE(view->previewWindow());
    EXPECT_EQ(view->previewWindow()->windowTitle(), "b.pdf");
    // The key goes to the preview window, and closing it there has to clear the view's own record
    // as well.
    QTest::keyClick(view->previewWindow(), Qt::Key_Escape);
    EXPECT_FALSE(view->quickLook());
    // Space is a key of the table, so the table gets the focus back from the closed preview.
    child<PlanTreeView>(*view, "planTable").setFocus();
    QTest::keyClick(&child<PlanTreeView>(*view, "planTable"), Qt::Key_Space);
    EXPECT_TRUE(view->quickLook());

    // Every tool bar control takes Tab focus.
    for (QAction* action : child<QToolBar>(*view, "reviewToolBar").actions()) {
        QWidget* widget = child<QToolBar>(*view, "reviewToolBar").widgetForAction(action);
        if (widget && !action->isSeparator() && widget->isVisible() &&
            (qobject_cast<QToolButton*>(widget) || qobject_cast<QLineEdit*>(widget))) {
            // The policy is a set of flags, so testing the Tab bit also accepts the stronger
            // policies that include it.
            EXPECT_TRUE(widget->focusPolicy() & Qt::TabFocus) << action->text().toStdString();
            EXPECT_FALSE(widget->accessibleName().isEmpty() &&
                         qobject_cast<QToolButton*>(widget)->text().isEmpty());
        }
    }
}

TEST_F(ReviewViewTest, EditsKeepExpansionScrollAndSelection) {
    std::map<std::string, std::string> files;
    // Eighty rows are more than the view can show at 640 high, so its scroll bar has a range to
    // move in.
    for (int i = 0; i < 80; ++i) files["doc " + std::to_string(i) + ".pdf"] = std::to_string(i);
    // One file of another kind gives a search something to match while the whole documents section
    // disappears.
    files["tune.mp3"] = "x";
    auto session = scanned(files);
    auto view = shown(*session);
    PlanTableProxy& proxy = view->tableProxy();
    const QModelIndex documents = proxy.index(0, 0);
    child<PlanTreeView>(*view, "planTable").expand(documents);
    child<PlanTreeView>(*view, "planTable").verticalScrollBar()->setValue(20);
    view->setSelection({path(*session, "doc 5.pdf")});
    // Read back instead of assumed to be 20, because the scroll bar limits the value to its range;
    // at 0 the later comparison would prove nothing.
    const int scroll = child<PlanTreeView>(*view, "planTable").verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);

    // The edited row is not the selected one and stays in the folder doc, now under the subfolder
    // Old, so its section remains while the row changes.
    session->review().changeDestination({path(*session, "doc 7.pdf")}, "doc", "Old");
    EXPECT_TRUE(child<PlanTreeView>(*view, "planTable").isExpanded(proxy.index(0, 0)));
    EXPECT_EQ(child<PlanTreeView>(*view, "planTable").verticalScrollBar()->value(), scroll);
    // The tree's own selection model is checked beside the view's set of paths; the two could
    // drift apart when rows are rebuilt.
    EXPECT_EQ(child<PlanTreeView>(*view, "planTable").selectionModel()->selectedRows().size(), 1);

    // A search that hides the section, then clearing it: the section comes back open.
    view->setSearch(QStringLiteral("tune"));
    view->setSearch({});
    EXPECT_TRUE(child<PlanTreeView>(*view, "planTable").isExpanded(proxy.index(0, 0)));
    EXPECT_EQ(view->selection().size(), 1u);
    EXPECT_EQ(child<PlanTreeView>(*view, "planTable").selectionModel()->selectedRows().size(), 1);

    // Grouping switched on again starts collapsed.
    view->setGrouped(false);
    // Opening the section again after a search is limited to filtering; a switch of grouping
    // starts fresh.
    view->setGrouped(true);
    EXPECT_FALSE(child<PlanTreeView>(*view, "planTable").isExpanded(proxy.index(0, 0)));
}

TEST_F(ReviewViewTest, HostileNamesShowAsText) {
    // Two names that read as HTML and one with a line feed, a delete character and U+0085, all of
    // them valid file names on Linux.
    auto session = scanned(
        {{"<b>x<i>.txt", "a"}, {"<img src=x>.png", "b"}, {"two\nlines\x7f\u0085.txt", "c"}});
    // Control characters are shown escaped as the tool shows them: a line feed never splits
    // a row.
    {
        // This view lives in its own block, so it is gone before a second one is shown over the
        // same session.
        auto view = shown(*session);
        view->setGrouped(false);
        view->setSelection({path(*session, "two\nlines\x7f\u0085.txt")});
        // The line feed becomes \x0A and the delete character \x7F; U+0085 is the two bytes C2 85
        // in UTF-8, so it appears as \xC2\x85.
        const QString escaped = QStringLiteral("two\\x0Alines\\x7F\\xC2\\x85.txt");
        EXPECT_TRUE(labelTexts(child<QWidget>(*view, "inspector")).contains(escaped));
        bool found = false;
        for (int r = 0; r < view->tableProxy().rowCount(); ++r) {
            found = found || view->tableProxy().index(r, 0).data().toString() == escaped;
        }
        EXPECT_TRUE(found);
    }
    auto view = shown(*session);
    view->setSelection({path(*session, "<b>x<i>.txt")});
    const auto labels = child<QWidget>(*view, "inspector").findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    // With its default format a QLabel guesses from the text whether it is markup, and would draw
    // this name as bold text with the tags gone.
    for (const QLabel* label : labels) EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(labelTexts(child<QWidget>(*view, "inspector")).contains("<b>x<i>.txt"));
    view->setGrouped(false);
    for (int r = 0; r < view->tableProxy().rowCount(); ++r) {
        // Tooltips have the same guess built in, so a name must not bring raw tags into them,
        // whatever markup the tip uses itself.
        const QString tip = view->tableProxy().index(r, 0).data(Qt::ToolTipRole).toString();
        EXPECT_FALSE(tip.contains(u'<' + QStringLiteral("img"))) << tip.toStdString();
        EXPECT_FALSE(tip.contains(QStringLiteral("<b>"))) << tip.toStdString();
    }
}

TEST_F(ReviewViewTest, NamesThatAreNotUtf8AreCountedAfterTheScan) {
    // The bytes FF and FE never occur in valid UTF-8, so two of the three names cannot be turned
    // into text.
    auto session = scanned({{"a.pdf", "a"}, {"bad \xff.txt", "b"}, {"worse \xfe.txt", "c"}});
    EXPECT_EQ(session->setup().leftOutNames(), 2);
    auto view = shown(*session);
    EXPECT_EQ(shownText(*view, "statusMessage"), text(key::reviewLeftOut, {std::int64_t{2}}));
    // Uses the English strings whatever the fixture's language is, to pin the singular wording for
    // a count of one.
    EXPECT_EQ(Strings::forLanguage(AppLanguage::en).text(key::reviewLeftOut, {std::int64_t{1}}),
              "Left out 1 item whose name is not valid UTF-8.");
}

// ---- The sheet.

TEST_F(ReviewViewTest, SheetChoicesAndConfirming) {
    auto session = scanned({{"a.pdf", "a"}, {"server.pem", "k"}, {"c.mp3", "c"}});
    // The mixed case below depends on this file being planned by the credential rule, so it is
    // confirmed first.
    ASSERT_EQ(row(*session, "server.pem").rule, PlanRule::credential);
    const Strings& strings = localizer_.strings();
    {
        ChangeDestinationSheet sheet(*session, strings, {path(*session, "a.pdf")});
        // The choices are listed in sorted order; the preset folder is chosen separately and need
        // not be the first of them.
        EXPECT_EQ(sheet.choices(), (std::vector<std::string>{"_duplicates", "app", "dmg", "doc",
                                                             "media", "other", "pkg", "zip"}));
        // The row's own category comes first, so Return leaves it where it goes.
        EXPECT_EQ(sheet.folder(), "doc");
        EXPECT_TRUE(sheet.canConfirm());
    }
    {
        ChangeDestinationSheet sheet(*session, strings,
                                     {path(*session, "a.pdf"), path(*session, "server.pem")});
        // A document and a credential have no destination in common, so the list is empty,
        // confirming is off and a note explains why.
        EXPECT_TRUE(sheet.choices().empty());
        EXPECT_FALSE(sheet.canConfirm());
        // This sheet is never shown, so isVisible() would be false for every child; isVisibleTo()
        // tells what would appear if it were.
        EXPECT_TRUE(sheet.findChild<QLabel*>(QStringLiteral("changeMixed"))->isVisibleTo(&sheet));
    }
    // Skipped rows do not count and are not changed.
    session->review().keepInPlace({path(*session, "server.pem")});
    {
        ChangeDestinationSheet sheet(*session, strings,
                                     {path(*session, "a.pdf"), path(*session, "server.pem")});
        // The same eight folders as for a.pdf alone: the skipped row no longer narrows the list.
        EXPECT_EQ(sheet.choices().size(), 8u);
        // In root mode there is no subfolder field.
        EXPECT_FALSE(
            sheet.findChild<QLineEdit*>(QStringLiteral("changeSubfolder"))->isVisibleTo(&sheet));
        EXPECT_TRUE(sheet.findChild<QLabel*>(QStringLiteral("changeInPlace"))->isVisibleTo(&sheet));
        sheet.findChild<QComboBox*>(QStringLiteral("changeFolder"))->setCurrentText("media");
        // The sheet has to be on screen for Return to reach its default button.
        sheet.show();
        QTest::keyClick(&sheet, Qt::Key_Return);
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
    }
    // Sorting in place puts the folder inside the source, so media ends up directly under it.
    EXPECT_EQ(row(*session, "a.pdf").destination, *session->source() + "/media/a.pdf");
    EXPECT_EQ(row(*session, "server.pem").rule, PlanRule::skipped);
}

TEST_F(ReviewViewTest, SheetFolderFollowsChangedChoices) {
    auto session = scanned({{"a.pdf", "a"}, {"server.pem", "k"}});
    session->review().keepInPlace({path(*session, "server.pem")});
    // The sheet stays alive while the plan changes around it, so it has to follow the session and
    // not just read it once.
    ChangeDestinationSheet sheet(*session, localizer_.strings(),
                                 {path(*session, "a.pdf"), path(*session, "server.pem")});
    auto* folder = sheet.findChild<QComboBox*>(QStringLiteral("changeFolder"));
    // A choice is made explicitly, so the end of the test can show that it does not come back
    // after the list was empty.
    folder->setCurrentText("doc");
    EXPECT_EQ(sheet.folder(), "doc");
    // The credential row is planned again: nothing is offered to both any more.
    session->review().restoreSuggested({path(*session, "server.pem")});
    EXPECT_TRUE(sheet.choices().empty());
    // With no choices the folder is the empty string, and a sheet without a folder cannot be
    // confirmed.
    EXPECT_EQ(sheet.folder(), "");
    EXPECT_FALSE(sheet.canConfirm());
    // Kept again: the choices come back with the first one chosen.
    session->review().keepInPlace({path(*session, "server.pem")});
    // The earlier doc is not remembered: a refilled list starts at its first entry, unlike a new
    // sheet, which starts at the row's own folder.
    EXPECT_EQ(sheet.folder(), "_duplicates");
}

TEST_F(ReviewViewTest, SheetSubfolderCheckAndEscape) {
    const std::string source = dirs_ / "src";
    const std::string dest = dirs_ / "dest";
    makeDirs(source);
    makeDirs(dest);
    writeFile(source + "/a.pdf", "a");
    // Source and destination differ here, which is what makes the subfolder field appear.
    auto session = makeSession(source, dest);
    ASSERT_TRUE(scan(*session));
    auto view = shown(*session);
    child<PlanTreeView>(*view, "planTable").expandAll();
    view->setSelection({source + "/a.pdf"});
    // The sheet opens without blocking, so trigger() returns and the test can work with it while
    // it is open.
    child<QAction>(*view, "changeAction").trigger();
    ChangeDestinationSheet* sheet = view->sheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(view->changing());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("changeSubfolder"));
    auto* confirm = sheet->findChild<QPushButton*>(QStringLiteral("changeConfirm"));
    auto* problem = sheet->findChild<QLabel*>(QStringLiteral("changeProblem"));
    ASSERT_TRUE(field->isVisible());
    // Typed with a leading space, which is refused; the space would be easy to miss in a folder
    // name.
    QTest::keyClicks(field, " Media");
    EXPECT_FALSE(confirm->isEnabled());
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(problem->text(), text(key::subSpace));
    // A line feed or a right-to-left override would show the folder as another name.
    for (const QString& typed : {QStringLiteral("Tax\nReturns"), QStringLiteral("fdp\u202Etxt")}) {
        field->setText(typed);
        EXPECT_FALSE(confirm->isEnabled());
        EXPECT_EQ(problem->text(), text(key::subControl));
    }
    field->clear();
    // An empty subfolder is a valid choice and means the category folder itself, so confirming is
    // possible and the problem text goes away.
    EXPECT_TRUE(confirm->isEnabled());
    EXPECT_FALSE(problem->isVisible());
    // The key is sent to the field and not to the sheet, so the line edit has to let Escape pass
    // on to its dialog.
    QTest::keyClick(field, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(view->changing());
    // Leaving the sheet changes nothing: the file still goes to doc under the destination, where
    // the scan had put it.
    EXPECT_EQ(row(*session, "a.pdf").destination, dest + "/doc/a.pdf");
}

// ---- The preview.

TEST_F(ReviewViewTest, PreviewReadsRegularFilesOnly) {
    const std::string folder = dirs_ / "items";
    makeDirs(folder);
    // Twice as wide as the 200 x 200 box used below, so the preview has to scale it down.
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(QString::fromStdString(folder + "/photo.png")));
    // A hundred bytes over the limit, so the text must be cut and marked as truncated.
    writeFile(folder + "/long.txt", std::string(previewTextBytes + 100, 'x'));
    writeFile(folder + "/short.txt", "caf\xc3\xa9\n");
    // The explicit length of 5 keeps the NUL in the middle and the letters after it; without it
    // the string would end after ab.
    writeFile(folder + "/blob.dat", std::string("ab\0cd", 5));
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape. The length 6 counts the two NULs at the end.
    writeFile(folder + "/tool", std::string("\x7f"
                                            "ELF\0\0",
                                            6));
    ::chmod((folder + "/tool").c_str(), 0755);
    // A script is readable text but not something to hand over for opening, so kind and canOpen
    // differ for it.
    writeFile(folder + "/run.sh", "#!/bin/sh\necho hi\n");
    // Opening a pipe that has no writer can block, so the reader has to recognise it before it
    // tries to read.
    ASSERT_EQ(::mkfifo((folder + "/pipe").c_str(), 0600), 0);
    // The link points at a file that previews well, so the facts expected below show that the link
    // itself is judged, not its target.
    std::filesystem::create_symlink(folder + "/short.txt", folder + "/link.txt");

    using Kind = PreviewContent::Kind;
    struct Case {
        const char* name;
        Kind kind;
        bool canOpen;
    };
    // The last name is never created, which separates a missing file from one that is there but
    // has no preview.
    const std::vector<Case> cases = {
        {"photo.png", Kind::image, true}, {"short.txt", Kind::text, true},
        {"long.txt", Kind::text, true},   {"blob.dat", Kind::facts, false},
        {"tool", Kind::facts, false},     {"run.sh", Kind::text, false},
        {"pipe", Kind::facts, false},     {"link.txt", Kind::facts, false},
        {"gone.txt", Kind::gone, false},
    };
    for (const Case& c : cases) {
        const PreviewContent content =
            readPreview(QString::fromStdString(folder + "/" + c.name), QSize(200, 200));
        EXPECT_EQ(content.kind, c.kind) << c.name;
        EXPECT_EQ(content.canOpen, c.canOpen) << c.name;
    }
    const PreviewContent picturePreview =
        readPreview(QString::fromStdString(folder + "/photo.png"), QSize(200, 200));
    EXPECT_LE(picturePreview.image.width(), 200);
    const PreviewContent longText =
        readPreview(QString::fromStdString(folder + "/long.txt"), QSize(200, 200));
    EXPECT_TRUE(longText.truncated);
    // The content is plain ASCII, so the limit in bytes equals the number of characters.
    EXPECT_EQ(longText.text.size(), previewTextBytes);
    // The bytes C3 A9 decode to é. No picture size is passed, since it plays no part for text.
    EXPECT_EQ(readPreview(QString::fromStdString(folder + "/short.txt"), {}).text, "café\n");
    // Asks about the type alone, without a file, so these checks do not depend on what type
    // detection makes of a name.
    EXPECT_FALSE(mayOpenType(QStringLiteral("application/x-desktop")));
    EXPECT_FALSE(mayOpenType(QStringLiteral("application/x-sharedlib")));
    EXPECT_TRUE(mayOpenType(QStringLiteral("application/pdf")));

    // The window: an executable offers no open button; the facts and "preview.none" show.
    PreviewWindow window;
    // Created before the first showItem(), so that a fast load cannot emit its signal unseen.
    QSignalSpy loaded(&window, &PreviewWindow::loaded);
    window.showItem(QString::fromStdString(folder + "/tool"), {"facts line"}, localizer_.strings());
    window.show();
    // The content is read after showItem() has returned, so title, button and note are checked
    // once the load is reported.
    ASSERT_TRUE(loaded.wait(5000));
    EXPECT_EQ(window.windowTitle(), "tool");
    EXPECT_FALSE(window.findChild<QPushButton*>(QStringLiteral("previewOpen"))->isVisible());
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("previewNote"))->text(),
              text(key::previewNone));
    // The same window is used again, so the note for a missing file has to replace the one from
    // the item before.
    window.showItem(QString::fromStdString(folder + "/gone.txt"), {}, localizer_.strings());
    ASSERT_TRUE(loaded.wait(5000));
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("previewNote"))->text(),
              text(key::previewGone));
}

// ---- Reveal.

// Stands in for the desktop's file manager on the test's own bus.
class FakeFileManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

  public:
    // Collects the items of all calls in order, so the test can compare four separate reveals with
    // one list.
    QStringList uris;
    // Starts with a value no caller is expected to send, so the later check for an empty string
    // proves that the argument arrived.
    QString startupId = QStringLiteral("unset");

  public slots:
    // The slot is exported under its own name, so name and parameter types must match the D-Bus
    // method: a list of strings and a string.
    void ShowItems(const QStringList& items, const QString& startup) {
        uris << items;
        startupId = startup;
    }
};

// Receives the URLs QDesktopServices would open.
class UrlSink final : public QObject {
    Q_OBJECT

  public:
    QList<QUrl> urls;

  public slots:
    // Called by name through QDesktopServices, so it has to be a slot with this name that takes a
    // QUrl.
    void open(const QUrl& url) { urls << url; }
};

TEST_F(ReviewViewTest, RevealAsksTheFileManagerThenFallsBack) {
    // A bus of its own keeps the calls away from the file manager of the desktop the tests run on,
    // and guarantees that no service is there at first.
    pallisto::testing::PrivateBus bus;
    ASSERT_TRUE(bus.running());
    QDBusConnection connection = bus.connection();
    // A space, a hash, a percent sign and non-ASCII letters: each needs encoding when the path is
    // turned into a URL.
    const QStringList names = {
        QStringLiteral("/tmp/x/with space.txt"), QStringLiteral("/tmp/x/hash#1.txt"),
        QStringLiteral("/tmp/x/100%.txt"), QStringLiteral("/tmp/x/çay ğüş.txt")};
    UrlSink sink;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &sink, "open");
    {
        // Nothing on the bus offers the file manager service yet, so this reveal has to take the
        // fallback.
        Revealer noService(connection);
        QSignalSpy revealed(&noService, &Revealer::revealed);
        noService.reveal(names[0]);
        ASSERT_TRUE(revealed.wait(8000));
        ASSERT_EQ(sink.urls.size(), 1);
        // The fallback opens the folder that holds the item, not the item itself.
        EXPECT_EQ(sink.urls.front(), QUrl::fromLocalFile(QStringLiteral("/tmp/x")));
    }

    FakeFileManager manager;
    // The object is registered before the service name, so that a caller who finds the name also
    // finds the object behind it.
    ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                          QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    Revealer revealer(connection);
    QSignalSpy revealed(&revealer, &Revealer::revealed);
    for (const QString& name : names) {
        revealer.reveal(name);
        // Waiting after each call keeps the reveals one at a time, so the list below has a fixed
        // order.
        ASSERT_TRUE(revealed.wait(8000)) << name.toStdString();
    }
    // The hash becomes %23 and the percent sign %25; left as it is, a hash would start a fragment
    // and cut the name. The letter ç is the two bytes C3 A7 and gives %C3%A7.
    EXPECT_EQ(manager.uris, (QStringList{"file:///tmp/x/with%20space.txt",
                                         "file:///tmp/x/hash%231.txt", "file:///tmp/x/100%25.txt",
                                         "file:///tmp/x/%C3%A7ay%20%C4%9F%C3%BC%C5%9F.txt"}));
    EXPECT_EQ(manager.startupId, "");
    // Still the single URL from the first part: no fallback was used once the service answered.
    EXPECT_EQ(sink.urls.size(), 1);
    // The handler applies to the whole process and points at a local object, so it has to go
    // before the sink does.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    connection.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
}

// ---- Hostile previews.

// The big-endian bytes of a 32-bit number.
QByteArray bigEndian(quint32 value) {
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8) bytes += char((value >> shift) & 0xff);
    return bytes;
}

// One PNG chunk with its CRC.
QByteArray pngChunk(const char* type, const QByteArray& data) {
    // The checksum covers the type and the data but not the length, so those two are joined first.
    const QByteArray body = QByteArray(type) + data;
    quint32 crc = 0xffffffffu;
    for (const char c : body) {
        // Without the cast a byte above 7F could be a negative char and would flip the upper bits
        // of the checksum as well.
        crc ^= static_cast<unsigned char>(c);
        // The subtraction gives a mask of all ones when the lowest bit is set and zero otherwise,
        // so the polynomial is applied only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    // The length counts the data alone: an empty chunk is 4 bytes of length, 4 of type and 4 of
    // checksum, 12 in all.
    return bigEndian(quint32(data.size())) + body + bigEndian(crc ^ 0xffffffffu);
}

// A small PNG whose header asks for a 60000 x 60000 RGBA picture (14 GB decoded).
QByteArray pngBomb() {
    // Width and height take 8 bytes; the explicit 5 keeps the trailing zeros of the rest, for the
    // 13 bytes an IHDR needs.
    const QByteArray header = bigEndian(60000) + bigEndian(60000) + QByteArray("\x08\x06\0\0\0", 5);
    // The start of the picture's rows, all zero, as a zlib stream.
    const QByteArray rows = qCompress(QByteArray(1 << 20, '\0'), 9).mid(4);
    // mid(4) above drops the length that qCompress() puts before the zlib stream. An RGBA row is 1
    // + 60000 x 4 = 240001 bytes, so the megabyte of zeros covers just over four of the 60000
    // rows.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", rows) +
           pngChunk("IEND", {});
}

// SVG reaches other files and embedded images; the preview shows it as the text it is. One
// naming a FIFO and one embedding decompression bombs show as text, a raster bomb within the
// decoder's limit, SVG named like a picture is not decoded; the window keeps answering and the
// next preview shows.
TEST_F(ReviewViewTest, PreviewShowsSvgAsTextAndDecodesRastersWithinTheLimit) {
    const std::string folder = dirs_ / "items";
    makeDirs(folder);
    // The pipe never gets a writer, so anything that opened it through the SVG could wait without
    // end.
    ASSERT_EQ(::mkfifo((folder + "/pipe").c_str(), 0600), 0);
    const std::string svgOpen =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
        "width=\"100\" height=\"100\">";
    // Names the pipe twice, by a relative and by an absolute path, so both ways of resolving a
    // reference are covered.
    writeFile(folder + "/fifo.svg", svgOpen +
                                        "<image xlink:href=\"pipe\" width=\"10\" height=\"10\"/>" +
                                        "<image href=\"" + folder + "/pipe\"/></svg>\n");
    const QByteArray bomb = pngBomb();
    std::string bombs = svgOpen;
    // Six embedded copies, so a renderer that decoded them would face the cost several times in
    // one file.
    for (int i = 0; i < 6; ++i) {
        bombs += "<image width=\"100\" height=\"100\" href=\"data:image/png;base64," +
                 bomb.toBase64().toStdString() + "\"/>";
    }
    writeFile(folder + "/bombs.svg", bombs + "</svg>\n");
    writeFile(folder + "/bomb.png", bomb.toStdString());
    // SVG content under a PNG name: the decision must come from the content, as the name alone
    // would lead to the picture decoder.
    writeFile(folder + "/drawing.png", svgOpen + "<rect width=\"9\" height=\"9\"/></svg>\n");
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(QString::fromStdString(folder + "/photo.png")));

    using Kind = PreviewContent::Kind;
    const auto read = [&](const char* name) {
        return readPreview(QString::fromStdString(folder + "/" + name), QSize(200, 200));
    };
    const PreviewContent fifo = read("fifo.svg");
    EXPECT_EQ(fifo.kind, Kind::text);
    // The markup itself is the preview, so the reference to the pipe is visible as text.
    EXPECT_TRUE(fifo.text.contains(QStringLiteral("xlink:href=\"pipe\"")));
    EXPECT_FALSE(fifo.canOpen);
    EXPECT_EQ(read("bombs.svg").kind, Kind::text);
    const PreviewContent rasterBomb = read("bomb.png");
    // The exact kind is left open for the bomb; what matters is that it is not an image and holds
    // no decoded picture.
    EXPECT_NE(rasterBomb.kind, Kind::image);
    EXPECT_TRUE(rasterBomb.image.isNull());
    EXPECT_NE(read("drawing.png").kind, Kind::image);
    // An ordinary PNG still decodes, which shows that the limits do not simply turn pictures off.
    EXPECT_EQ(read("photo.png").kind, Kind::image);

    PreviewWindow window;
    window.show();
    QSignalSpy loaded(&window, &PreviewWindow::loaded);
    // The photo comes last on purpose: the check after the loop relies on the window ending with
    // an image.
    for (const char* name : {"fifo.svg", "bombs.svg", "bomb.png", "photo.png"}) {
        SCOPED_TRACE(name);
        window.showItem(QString::fromStdString(folder + "/" + name), {"facts"},
                        localizer_.strings());
        // Polls the state and not the signal, so it works whether or not the load has already
        // ended.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.loading(); }, 20000));
        bool turned = false;
        // A zero timer fires only when the event loop turns, so it shows that the window's thread
        // is not stuck after the item.
        QTimer::singleShot(0, &window, [&] { turned = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return turned; }, 5000));
    }
    EXPECT_EQ(window.content().kind, Kind::image);
    // An item shown while another is read: only the later one's content is taken.
    loaded.clear();
    // The second call follows at once, with no event loop in between, so the first result cannot
    // be taken before it is out of date.
    window.showItem(QString::fromStdString(folder + "/fifo.svg"), {}, localizer_.strings());
    window.showItem(QString::fromStdString(folder + "/photo.png"), {}, localizer_.strings());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.loading(); }, 20000));
    // Gives a late result for the first item the chance to arrive, so that the count of one below
    // covers it too.
    QApplication::processEvents();
    EXPECT_EQ(loaded.size(), 1);
    EXPECT_EQ(window.content().kind, Kind::image);
}

// Only documents, images (not SVG), sounds, videos and plain texts are handed to their usual
// application, and only while the path still holds the file that was shown.
TEST_F(ReviewViewTest, OpenWithTheUsualApplicationOnlyForViewerTypes) {
    const struct {
        const char* mime;
        bool opens;
    } types[] = {
        {"application/pdf", true},
        {"application/vnd.oasis.opendocument.text", true},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", true},
        {"text/plain", true},
        {"image/png", true},
        {"image/jpeg", true},
        {"audio/mpeg", true},
        {"video/mp4", true},
        {"image/svg+xml", false},
        {"text/html", false},
        {"application/x-shellscript", false},
        {"application/x-desktop", false},
        {"application/x-executable", false},
        {"application/x-sharedlib", false},
        {"application/java-archive", false},
        {"application/x-msi", false},
        {"application/x-ms-shortcut", false},
        {"application/vnd.debian.binary-package", false},
        {"application/x-cd-image", false},
        {"application/zip", false},
        {"application/octet-stream", false},
    };
    // The type rule is tested without files first; the files below then add the detection of the
    // type to it.
    for (const auto& t : types)
        EXPECT_EQ(mayOpenType(QString::fromLatin1(t.mime)), t.opens) << t.mime;

    const std::string folder = dirs_ / "open";
    makeDirs(folder);
    const struct {
        const char* name;
        std::string content;
        bool opens;
    } files[] = {
        {"report.pdf", "%PDF-1.4\n%\xe2\xe3\n", true},
        {"notes.txt", "notes\n", true},
        {"tool.jar", std::string("PK\x03\x04", 4) + std::string(40, '\0'), false},
        {"setup.msi", std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) + std::string(40, '\0'),
         false},
        {"link.lnk", std::string("L\0\0\0\x01\x14\x02\0", 8) + std::string(40, '\0'), false},
        {"pkg.deb", "!<arch>\ndebian-binary   ", false},
        {"disk.iso", std::string(64, '\0'), false},
        {"page.html", "<html><body>x</body></html>\n", false},
        {"drawing.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n", false},
    };
    for (const auto& f : files) {
        writeFile(folder + "/" + f.name, f.content);
        // The answer depends on name and content together as the preview reads them, so each file
        // is written before it is asked about.
        EXPECT_EQ(readPreview(QString::fromStdString(folder + "/" + f.name), {}).canOpen, f.opens)
            << f.name;
    }

    UrlSink sink;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &sink, "open");
    const QString pdf = QString::fromStdString(folder + "/report.pdf");
    PreviewWindow window;
    window.showItem(pdf, {"facts"}, localizer_.strings());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.loading(); }, 20000));
    // Opening has to be allowed at this point; otherwise the refusals below could come from the
    // type and not from the swap.
    ASSERT_TRUE(window.content().canOpen);
    EXPECT_TRUE(window.openShown());
    EXPECT_EQ(sink.urls, QList<QUrl>{QUrl::fromLocalFile(pdf)});
    // Swapped for another file, then for a link, after it was shown: neither is opened.
    writeFile(folder + "/other.pdf", "%PDF-1.4\n");
    // rename() puts a different file under the same path in one step. It is a PDF too, so name and
    // type still fit and only the identity of the file has changed.
    ASSERT_EQ(::rename((folder + "/other.pdf").c_str(), (folder + "/report.pdf").c_str()), 0);
    EXPECT_FALSE(window.openShown());
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("previewNote"))->text(),
              text(key::previewChanged));
    // Showing the path again makes the new file the shown one, which gives the link case its own
    // valid starting point.
    window.showItem(pdf, {"facts"}, localizer_.strings());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.loading(); }, 20000));
    // The path has to be free before the link is made, as create_symlink() fails on an existing
    // name.
    ASSERT_EQ(::unlink(pdf.toLocal8Bit().constData()), 0);
    std::filesystem::create_symlink(folder + "/notes.txt", folder + "/report.pdf");
    // The link leads to a text file that could be opened by itself, so the refusal is about the
    // path no longer holding the shown file.
    EXPECT_FALSE(window.openShown());
    // Just the first opening reached the handler; neither refusal passed a URL on.
    EXPECT_EQ(sink.urls.size(), 1);
    // Removed while the sink is still alive, since the handler would otherwise outlast the object
    // it calls.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

}  // namespace
}  // namespace pallisto::app

#include "review_view_test.moc"
