// The names of the core's enumeration cases as they are spelled in code, in one place: test
// failures print them, and the tool's JSON documents write them. A value outside its
// enumeration has an empty name.
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/hash_pool.h"
#include "core/plan_edit.h"
#include "core/plan_reasons.h"
#include "core/plan_validator.h"
#include "core/records.h"
#include "core/session.h"
#include "core/setup_check.h"
#include "core/undo.h"
#include "core/update_policy.h"
#include "core/verify.h"

namespace pallisto {

std::string_view caseName(EntryKind value);
std::string_view caseName(PlanRule value);
std::string_view caseName(Category value);
std::string_view caseName(RunMode value);
std::string_view caseName(PallistoError::Case value);
std::string_view caseName(HashResult::Outcome value);
std::string_view caseName(UnrelatedReason value);
std::string_view caseName(SessionState::Case value);
std::string_view caseName(SetupIssue value);
std::string_view caseName(RiskyFolder value);
std::string_view caseName(VerifyIssue value);
std::string_view caseName(VerifyProblem::Kind value);
std::string_view caseName(UndoSkipKind::Case value);
std::string_view caseName(SubfolderProblem value);
std::string_view caseName(SkipReason::Case value);
std::string_view caseName(PlanReason::Case value);
std::string_view caseName(PlanProblemCode::Case value);
std::string_view caseName(UpdatePolicy::Check value);
std::string_view caseName(UpdatePolicy::CheckDecision value);
std::string_view caseName(UpdatePolicy::RelaunchDecision value);

}  // namespace pallisto
