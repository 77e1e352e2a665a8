/*
 * Turns a ScreenKey into a newly built widget that the caller owns. keyOf takes the key from the
 * session, and build chooses by that key alone, without asking the session again.
 */
#include "app/ui/screen_factory.h"

#include "app/model/localizer.h"
#include "app/model/session_model.h"
#include "app/ui/apply_view.h"
#include "app/ui/earlier_run_view.h"
#include "app/ui/review_view.h"
#include "app/ui/setup_view.h"
#include "app/ui/verify_view.h"

namespace pallisto::app {

namespace {

template <typename Screen>
std::unique_ptr<QWidget> screen(SessionModel& session, Localizer& localizer) {
    return std::make_unique<Screen>(session, localizer);
}

// One line per screen.
ScreenFactory::Builder builderFor(Stage stage) {
    switch (stage) {
        case Stage::setup:
            return screen<SetupView>;
        case Stage::review:
            return screen<ReviewView>;
        case Stage::apply:
            return screen<ApplyView>;
        case Stage::verify:
            return screen<VerifyView>;
    }
    // Reached only by a Stage value that no case handles; leaving out a default label lets
    // compilers that check enum switches warn about a missing stage.
    return screen<SetupView>;
}

}  // namespace

ScreenFactory::ScreenFactory(SessionModel& session, Localizer& localizer)
    : session_(session), localizer_(localizer) {}

ScreenKey ScreenFactory::keyOf(const SessionModel& session) {
    return {session.stage(), session.selectedEarlierID()};
}

std::unique_ptr<QWidget> ScreenFactory::build(const ScreenKey& key) const {
    // An earlier run wins over the stage: {Stage::apply, "a"} gives the EarlierRunView of "a", not
    // ApplyView.
    if (key.earlierID)
        return std::make_unique<EarlierRunView>(session_, localizer_, *key.earlierID);
    return builderFor(key.stage)(session_, localizer_);
}

}  // namespace pallisto::app
