/*
 * Two decisions made purely from the caller's flags; the caller must remember an earlier
 * postponement and pass it as alreadyAsked.
 */
#include "core/update_policy.h"

namespace pallisto::UpdatePolicy {

CheckDecision decide(Check check, bool scanning, bool busy) {
    // Tested first, so a scheduled check during a scan reports refuseNotUserInitiated.
    if (check != Check::userInitiated) return CheckDecision::refuseNotUserInitiated;
    return scanning || busy ? CheckDecision::refuseWhileWorking : CheckDecision::allow;
}

RelaunchDecision relaunch(bool scanning, bool busy, bool unverified, bool alreadyAsked) {
    if (!scanning && !busy && !unverified) return RelaunchDecision::now;
    return alreadyAsked ? RelaunchDecision::refuse : RelaunchDecision::postpone;
}

}  // namespace pallisto::UpdatePolicy
