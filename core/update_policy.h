// When an update check may run and when a ready update may relaunch the application: a running
// scan or run, and an applied run not yet verified, are protected.
#pragma once

#include <iosfwd>

namespace pallisto::UpdatePolicy {

enum class Check { userInitiated, scheduled, probe };
inline constexpr Check allChecks[] = {Check::userInitiated, Check::scheduled, Check::probe};

enum class CheckDecision { allow, refuseNotUserInitiated, refuseWhileWorking };
enum class RelaunchDecision { now, postpone, refuse };

// Only checks the user asked for run, and never while a scan or a run is busy.
CheckDecision decide(Check check, bool scanning, bool busy);
// Relaunch now when nothing needs protecting; otherwise postpone once, then refuse.
RelaunchDecision relaunch(bool scanning, bool busy, bool unverified, bool alreadyAsked);

// The case's name in code, for test failures and logs.
std::ostream& operator<<(std::ostream& out, Check value);
std::ostream& operator<<(std::ostream& out, CheckDecision value);
std::ostream& operator<<(std::ostream& out, RelaunchDecision value);

}  // namespace pallisto::UpdatePolicy
