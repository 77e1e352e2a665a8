// The widget tests' fixture: the session flow fixture (real folders, settings, work folder)
// with an English localizer that asks no portal, and helpers to read texts by key.
#pragma once

#include <QDBusConnection>
#include <QWidget>

#include "app/model/localizer.h"
#include "tests/app/model/session_fixture.h"

namespace pallisto::app::testing {

class UiTest : public SessionFlowTest {
  protected:
    UiTest() : localizer_(temp_.settings(), QDBusConnection(QStringLiteral("none"))) {
        localizer_.setLanguage(AppLanguage::en);
    }

    QString text(std::string_view key, const MessageArgs& args = {}) const {
        return localizer_.strings().text(key, args);
    }

    Localizer localizer_;
};

}  // namespace pallisto::app::testing
