// Builds the detail column's screen for the session's stage or the earlier run being viewed.
// Each stage's screen is one entry of the table in screen_factory.cpp.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/model/session_types.h"

namespace pallisto::app {

class Localizer;
class SessionModel;

// What the detail column shows.
struct ScreenKey {
    Stage stage = Stage::setup;
    std::optional<std::string> earlierID;
    friend bool operator==(const ScreenKey&, const ScreenKey&) = default;
};

class ScreenFactory {
  public:
    using Builder = std::function<std::unique_ptr<QWidget>(SessionModel&, Localizer&)>;

    ScreenFactory(SessionModel& session, Localizer& localizer);

    static ScreenKey keyOf(const SessionModel& session);
    std::unique_ptr<QWidget> build(const ScreenKey& key) const;

  private:
    SessionModel& session_;
    Localizer& localizer_;
};

}  // namespace pallisto::app
