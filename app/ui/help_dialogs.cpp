#include "app/ui/help_dialogs.h"

#include <QAction>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "app/model/localizer.h"
#include "app/model/session_model.h"
#include "app/model/string_keys.h"
#include "app/model/texts.h"
#include "app/ui/style.h"

namespace pallisto::app {

namespace {

// A menu text without its mnemonic marks ("&Help" → "Help", "A && B" → "A & B").
QString withoutMnemonic(QString text) {
    text.replace(QLatin1String("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

QString keysText(const QKeySequence& keys) {
    return keys.toString(QKeySequence::NativeText);
}

std::string_view pageKey(const SessionModel& session) {
    if (session.selectedEarlierID()) return key::manualEarlier;
    switch (session.stage()) {
        case Stage::setup:
            return key::manualSetup;
        case Stage::review:
            return key::manualReview;
        case Stage::apply:
            return key::manualApply;
        case Stage::verify:
            return key::manualVerify;
    }
    return key::manualSetup;
}

std::string_view titleKey(const SessionModel& session) {
    if (session.selectedEarlierID()) return key::verifyEarlier;
    return stageKey(session.stage());
}

}  // namespace

const std::vector<ScreenShortcut>& screenShortcuts() {
    // As the screens set them: the setup screen's Return, the review's Find and preview.
    static const std::vector<ScreenShortcut> table = {
        {key::stageSetup, key::shortcutsScan, QKeySequence(Qt::Key_Return)},
        {key::stageReview, key::shortcutsSearch, QKeySequence(QKeySequence::Find)},
        {key::stageReview, key::shortcutsPreview, QKeySequence(Qt::CTRL | Qt::Key_Y)},
    };
    return table;
}

std::vector<ShortcutRow> shortcutRows(const QMainWindow& window, const Strings& strings) {
    std::vector<ShortcutRow> rows;
    std::vector<QKeySequence> listed;
    for (const ScreenShortcut& entry : screenShortcuts()) listed.push_back(entry.keys);
    const QString everywhere = strings.text(key::shortcutsEverywhere);
    // The window's own actions, the menus' included; a screen's actions (found when that
    // screen is shown) are the table's.
    std::vector<QKeySequence> seen;
    for (const QAction* action : window.findChildren<QAction*>()) {
        for (const QKeySequence& keys : action->shortcuts()) {
            if (keys.isEmpty()) continue;
            if (std::find(listed.begin(), listed.end(), keys) != listed.end()) continue;
            if (std::find(seen.begin(), seen.end(), keys) != seen.end()) continue;
            seen.push_back(keys);
            rows.push_back({everywhere, withoutMnemonic(action->text()), keysText(keys)});
        }
    }
    for (const ScreenShortcut& entry : screenShortcuts()) {
        rows.push_back({strings.text(entry.group), strings.text(entry.text), keysText(entry.keys)});
    }
    return rows;
}

ShortcutsDialog::ShortcutsDialog(const QMainWindow& window, const Strings& strings, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("shortcuts"));
    setWindowTitle(strings.text(key::shortcutsTitle));
    auto* layout = new QVBoxLayout(this);
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("shortcutsTree"));
    tree_->setAccessibleName(strings.text(key::shortcutsTitle));
    tree_->setColumnCount(2);
    tree_->setHeaderLabels({strings.text(key::shortcutsAction), strings.text(key::shortcutsKeys)});
    tree_->setRootIsDecorated(false);
    tree_->setSelectionMode(QAbstractItemView::NoSelection);
    tree_->setTextElideMode(Qt::ElideNone);
    QTreeWidgetItem* group = nullptr;
    for (const ShortcutRow& row : shortcutRows(window, strings)) {
        if (!group || group->text(0) != row.group) {
            group = new QTreeWidgetItem(tree_, {row.group});
            QFont bold = group->font(0);
            bold.setBold(true);
            group->setFont(0, bold);
            group->setFirstColumnSpanned(true);
            group->setExpanded(true);
        }
        new QTreeWidgetItem(group, {row.text, row.keys});
    }
    tree_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tree_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    tree_->header()->setStretchLastSection(true);
    tree_->setMinimumSize(tree_->header()->length() + 48, 280);
    layout->addWidget(tree_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

HelpPage::HelpPage(const SessionModel& session, const Strings& strings, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("help"));
    setWindowTitle(strings.text(key::manualTitle));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    auto* title = new QLabel(strings.text(titleKey(session)), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(style::titleFont());
    layout->addWidget(title);
    auto* body = new QLabel(strings.text(pageKey(session)), this);
    body->setObjectName(QStringLiteral("helpText"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setMinimumWidth(420);
    layout->addWidget(body);
    auto* more = new QLabel(strings.text(key::manualMore), this);
    more->setTextFormat(Qt::PlainText);
    more->setTextInteractionFlags(Qt::TextSelectableByMouse);
    style::makeSecondary(*more);
    layout->addWidget(more);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* keys = buttons->addButton(withoutMnemonic(strings.text(key::menuShortcuts)),
                                           QDialogButtonBox::ActionRole);
    connect(keys, &QPushButton::clicked, this, [this] {
        accept();
        emit shortcutsWanted();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

HelpActions::HelpActions(QMainWindow& window, SessionModel& session, Localizer& localizer)
    : QObject(&window), window_(window), session_(session), localizer_(localizer) {
    shortcuts_ = new QAction(&window);
    shortcuts_->setObjectName(QStringLiteral("shortcutsAction"));
    shortcuts_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Question));
    shortcuts_->setShortcutContext(Qt::ApplicationShortcut);
    connect(shortcuts_, &QAction::triggered, this, &HelpActions::showShortcuts);
    manual_ = new QAction(&window);
    manual_->setObjectName(QStringLiteral("manualAction"));
    manual_->setShortcut(QKeySequence(QKeySequence::HelpContents));
    manual_->setShortcutContext(Qt::ApplicationShortcut);
    connect(manual_, &QAction::triggered, this, &HelpActions::showHelp);
    window.addAction(shortcuts_);
    window.addAction(manual_);
    opener_ = openManualPage;
    connect(&localizer_, &Localizer::stringsChanged, this, &HelpActions::retranslate);
    retranslate();
}

void HelpActions::retranslate() {
    const Strings& s = localizer_.strings();
    shortcuts_->setText(s.text(key::menuShortcuts));
    manual_->setText(s.text(key::menuManual));
}

void HelpActions::showShortcuts() {
    auto* dialog = new ShortcutsDialog(window_, localizer_.strings(), &window_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void HelpActions::showHelp() {
    if (opener_ && opener_()) return;
    auto* page = new HelpPage(session_, localizer_.strings(), &window_);
    page->setAttribute(Qt::WA_DeleteOnClose);
    connect(page, &HelpPage::shortcutsWanted, this, &HelpActions::showShortcuts,
            Qt::QueuedConnection);
    page->open();
}

bool openManualPage() {
    // QDesktopServices hands man: to xdg-open, which says nothing when no program takes it;
    // ask the desktop's handler table first.
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                             QStringLiteral("x-scheme-handler/man")});
    if (!query.waitForFinished(3000) || query.exitCode() != 0) return false;
    if (query.readAllStandardOutput().trimmed().isEmpty()) return false;
    return QDesktopServices::openUrl(QUrl(QStringLiteral("man:pallisto")));
}

}  // namespace pallisto::app
