/*
 * Answers whether an update check may run and whether a relaunch may follow an install, so that
 * neither cuts into running work. Each answer comes from the session's current state put through
 * UpdatePolicy, and the refusal or postponement is carried out here. A relaunch that has to wait
 * is kept in heldInstall, and the session's change signals retry it until the policy says now.
 * Updates creates the controller on the first allowed check, and the controller puts its questions
 * to the delegate that Updates owns.
 */
#include "app/model/updates.h"

#include <utility>

#include "app/model/app_id.h"
#include "app/model/localizer.h"
#include "app/model/session_model.h"
#include "app/model/string_keys.h"

namespace pallisto::app {

using UpdatePolicy::CheckDecision;
using UpdatePolicy::RelaunchDecision;

UpdaterDelegate::UpdaterDelegate(QObject* parent) : QObject(parent) {}

UpdaterDelegate::~UpdaterDelegate() {
    stopWatching();
}

UpdaterDelegate::Inputs UpdaterDelegate::inputs() const {
    if (!session) return {};
    return {session->setup().scanning(), session->run().busy() != Busy::none,
            session->run().applyAwaitsVerify()};
}

RelaunchDecision UpdaterDelegate::relaunchDecision(bool alreadyAsked) const {
    // With no session to ask, the first question postpones and a repeated one refuses, so the
    // answer is never to relaunch now.
    if (!session) return alreadyAsked ? RelaunchDecision::refuse : RelaunchDecision::postpone;
    const Inputs in = inputs();
    return UpdatePolicy::relaunch(in.scanning, in.busy, in.unverified, alreadyAsked);
}

CheckDecision UpdaterDelegate::decide(UpdatePolicy::Check check) const {
    const Inputs in = inputs();
    return UpdatePolicy::decide(check, in.scanning, in.busy);
}

std::optional<UpdateRefusal> UpdaterDelegate::mayPerformCheck(UpdatePolicy::Check check) {
    const CheckDecision decision = decide(check);
    if (decision == CheckDecision::allow) {
        // An allowed check begins a new round, so an earlier postpone question no longer counts in
        // shouldRelaunch().
        askedToPostpone = false;
        return std::nullopt;
    }
    const bool manualOnly = decision == CheckDecision::refuseNotUserInitiated;
    const Strings strings =
        localizer ? localizer->strings() : Strings::forLanguage(AppLanguage::system);
    return UpdateRefusal{
        QString::fromLatin1(appId) + QStringLiteral(".updates"), manualOnly ? 1 : 2,
        strings.text(manualOnly ? key::updateRefusedManualOnly : key::updateRefusedBusy)};
}

bool UpdaterDelegate::shouldPostponeRelaunch(std::function<void()> install) {
    askedToPostpone = true;
    if (relaunchDecision(false) == RelaunchDecision::now) return false;
    heldInstall = std::move(install);
    if (session) watchSession();
    return true;
}

bool UpdaterDelegate::shouldRelaunch() {
    return relaunchDecision(askedToPostpone) == RelaunchDecision::now;
}

void UpdaterDelegate::watchSession() {
    // Dropping the old connections first keeps a second postponement from connecting the same
    // signals twice.
    stopWatching();
    SessionModel* watched = session.data();
    waiting_.push_back(connect(&watched->setup(), &SetupFlow::scanningChanged, this,
                               &UpdaterDelegate::sessionStateChanged));
    for (auto signal : {&RunFlow::busyChanged, &RunFlow::applyAwaitsVerifyChanged}) {
        waiting_.push_back(
            connect(&watched->run(), signal, this, &UpdaterDelegate::sessionStateChanged));
    }
}

void UpdaterDelegate::stopWatching() {
    for (const QMetaObject::Connection& connection : waiting_) disconnect(connection);
    waiting_.clear();
}

void UpdaterDelegate::sessionStateChanged() {
    if (!heldInstall || relaunchDecision(false) != RelaunchDecision::now) return;
    // Emptying heldInstall before the call means a signal raised during install() finds nothing to
    // run, which keeps it to one run.
    std::function<void()> install = std::exchange(heldInstall, nullptr);
    stopWatching();
    install();
}

void UpdateController::checkForUpdates() {
    if (const std::optional<UpdateRefusal> refusal =
            delegate_.mayPerformCheck(UpdatePolicy::Check::userInitiated)) {
        refused(*refusal);
        return;
    }
    performCheck();
}

void UpdateController::relaunchWhenAllowed(const std::function<void()>& relaunch) {
    if (delegate_.shouldPostponeRelaunch(relaunch)) return;
    if (delegate_.shouldRelaunch()) relaunch();
}

Updates::Updates(ControllerFactory factory, QObject* parent)
    : QObject(parent), factory_(std::move(factory)) {}

// Members are destroyed in reverse order of declaration, so controller_ goes before the delegate_
// it refers to.
Updates::~Updates() = default;

void Updates::check() {
    // Asking here first avoids creating and starting a controller for a check that would be
    // refused; checkForUpdates() then asks again through mayPerformCheck(), which also resets
    // askedToPostpone.
    if (delegate_.decide(UpdatePolicy::Check::userInitiated) != CheckDecision::allow) return;
    if (!controller_) {
        if (!factory_) return;
        controller_ = factory_(delegate_);
        if (!controller_) return;
        controller_->start();
    }
    controller_->checkForUpdates();
}

}  // namespace pallisto::app
