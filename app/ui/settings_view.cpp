/*
 * Builds a popup frame with one combo box for the language and one for the appearance above a
 * small note. A pick goes to the Localizer, and its signals lead back to readLocalizer, so the
 * boxes show what the Localizer holds. When the strings change, retranslate refills the boxes and
 * then restores their positions. toggleBeside places the frame next to a widget and keeps it on
 * the screen.
 */
#include "app/ui/settings_view.h"

#include <algorithm>

#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/model/localizer.h"
#include "app/model/string_keys.h"
#include "app/ui/style.h"

namespace pallisto::app {

QKeySequence settingsShortcut() {
    return QKeySequence(Qt::CTRL | Qt::Key_Comma);
}

SettingsView::SettingsView(Localizer& localizer, QWidget* parent)
    : QFrame(parent, Qt::Popup), localizer_(localizer) {
    setObjectName(QStringLiteral("settings"));
    setFrameShape(QFrame::StyledPanel);
    // A click on the button that opened it only closes it, instead of opening it again.
    setAttribute(Qt::WA_NoMouseReplay);
    setFixedWidth(340);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    languageLabel_ = new QLabel(this);
    appearanceLabel_ = new QLabel(this);
    languageLabel_->setTextFormat(Qt::PlainText);
    appearanceLabel_->setTextFormat(Qt::PlainText);
    language_ = new QComboBox(this);
    language_->setObjectName(QStringLiteral("language"));
    appearance_ = new QComboBox(this);
    appearance_->setObjectName(QStringLiteral("appearance"));
    languageLabel_->setBuddy(language_);
    appearanceLabel_->setBuddy(appearance_);
    grid->addWidget(languageLabel_, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(language_, 0, 1);
    grid->addWidget(appearanceLabel_, 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(appearance_, 1, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    note_ = new QLabel(this);
    note_->setTextFormat(Qt::PlainText);
    note_->setWordWrap(true);
    style::makeSecondary(*note_, true);
    column->addWidget(note_);

    // The activated signal is sent for a user's choice and not for setCurrentIndex, so
    // readLocalizer cannot loop back into the setters. The item's position is cast straight to the
    // enum.
    connect(language_, &QComboBox::activated, this,
            [this](int index) { localizer_.setLanguage(static_cast<AppLanguage>(index)); });
    connect(appearance_, &QComboBox::activated, this,
            [this](int index) { localizer_.setAppearance(static_cast<AppAppearance>(index)); });
    connect(&localizer_, &Localizer::stringsChanged, this, &SettingsView::retranslate);
    connect(&localizer_, &Localizer::languageChanged, this, &SettingsView::readLocalizer);
    connect(&localizer_, &Localizer::appearanceChanged, this, &SettingsView::readLocalizer);
    connect(&localizer_, &Localizer::colorSchemeChanged, this,
            [this] { style::makeSecondary(*note_, true); });
    retranslate();
}

void SettingsView::retranslate() {
    const Strings& strings = localizer_.strings();
    languageLabel_->setText(strings.text(key::settingsLanguage));
    appearanceLabel_->setText(strings.text(key::settingsAppearance));
    language_->setAccessibleName(languageLabel_->text());
    appearance_->setAccessibleName(appearanceLabel_->text());
    note_->setText(strings.text(key::settingsNote));
    setAccessibleName(strings.text(key::settingsTitle));
    // A refill passes through index -1 after clear and 0 after the first item; the blockers keep
    // those passing states from being signalled.
    const QSignalBlocker blockLanguage(language_);
    const QSignalBlocker blockAppearance(appearance_);
    language_->clear();
    // The order must match the values of AppLanguage, since position and value are cast into each
    // other: picking the second item calls setLanguage with value 1. The appearance list below has
    // the same tie to AppAppearance.
    for (std::string_view k : {key::langSystem, key::langEn, key::langTr}) {
        language_->addItem(strings.text(k));
    }
    appearance_->clear();
    for (std::string_view k : {key::appearanceSystem, key::appearanceLight, key::appearanceDark}) {
        appearance_->addItem(strings.text(k));
    }
    // Clearing the boxes lost their positions, so this has to come after both are filled.
    readLocalizer();
}

void SettingsView::readLocalizer() {
    const QSignalBlocker blockLanguage(language_);
    const QSignalBlocker blockAppearance(appearance_);
    language_->setCurrentIndex(static_cast<int>(localizer_.language()));
    appearance_->setCurrentIndex(static_cast<int>(localizer_.appearance()));
}

void SettingsView::toggleBeside(QWidget* anchor) {
    if (isVisible()) {
        hide();
        return;
    }
    // The height is needed below, before the first show has laid the frame out.
    adjustSize();
    QPoint at =
        anchor ? anchor->mapToGlobal(QPoint(anchor->width(), anchor->height())) : QCursor::pos();
    // Puts the bottom edge level with the anchor's: an anchor ending at y 730 and a frame 200 high
    // give a top of 530.
    at.ry() -= height();
    if (const QScreen* screen = anchor ? anchor->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow, when the frame is wider than the area. With left 0, right 1919 and width
        // 340, x stays within 0 to 1579.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - height())));
    }
    move(at);
    show();
    language_->setFocus(Qt::PopupFocusReason);
}

void SettingsView::keyPressEvent(QKeyEvent* event) {
    // The popup holds the keyboard, so the window's shortcut cannot reach it: close here.
    if (QKeySequence(event->keyCombination()) == settingsShortcut()) {
        hide();
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

}  // namespace pallisto::app
