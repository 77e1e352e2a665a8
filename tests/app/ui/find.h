// How the widget tests reach a screen's controls: by the object names the screens give them,
// and their texts as a user sees them (empty while hidden), so the screens hand out no inner
// widgets for the tests' sake.
#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/ui/folder_row.h"

namespace pallisto::app::testing {

// The one descendant of `root` of type W named `objectName`. A missing or doubled name fails
// the test with the name and ends the test there (nothing could be checked past it).
template <class W>
W& child(QObject& root, const char* objectName) {
    const QList<W*> found = root.findChildren<W*>(QString::fromLatin1(objectName));
    if (found.size() != 1) {
        ADD_FAILURE() << (found.isEmpty() ? "no " : "more than one ")
                      << W::staticMetaObject.className() << " named \"" << objectName << "\" under "
                      << root.metaObject()->className() << " \"" << root.objectName().toStdString()
                      << '"';
        std::abort();
    }
    return *found.front();
}

// Whether the widget named `objectName` shows when `root` does (no widget between them hidden).
inline bool shownIn(QWidget& root, const char* objectName) {
    return child<QWidget>(root, objectName).isVisibleTo(&root);
}

// The text of the widget named `objectName` while it shows within `root`, else empty: a
// label's (an eliding label's whole text), a button's, a field's, or that of the label named
// "text" of a line with a symbol (IconLine, MessageLabel).
inline QString shownText(QWidget& root, const char* objectName) {
    QWidget& widget = child<QWidget>(root, objectName);
    if (!widget.isVisibleTo(&root)) return {};
    if (const auto* elided = qobject_cast<const ElidedLabel*>(&widget)) return elided->fullText();
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) return button->text();
    if (const auto* field = qobject_cast<const QLineEdit*>(&widget)) return field->text();
    if (const auto* line =
            widget.findChild<QLabel*>(QStringLiteral("text"), Qt::FindDirectChildrenOnly)) {
        return line->text();
    }
    ADD_FAILURE() << '"' << objectName << "\" is a " << widget.metaObject()->className()
                  << ", which shows no text of its own";
    return {};
}

// The texts of every label under `root` that has one, in the order they were made.
inline QStringList labelTexts(QObject& root) {
    QStringList texts;
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) texts << label->text();
    }
    return texts;
}

// The texts of every label under `root` named `objectName`, in the order they were made.
inline QStringList textsOf(QObject& root, const char* objectName) {
    QStringList texts;
    for (const QLabel* label : root.findChildren<QLabel*>(QString::fromLatin1(objectName))) {
        texts << label->text();
    }
    return texts;
}

// Types `count` into a confirmation sheet's field and presses its action, as a user confirms.
inline void confirmWith(QWidget& sheet, const QString& count) {
    child<QLineEdit>(sheet, "confirmField").setText(count);
    child<QAbstractButton>(sheet, "confirmAction").click();
}

}  // namespace pallisto::app::testing
