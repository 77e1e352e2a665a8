// The interface texts of core values, failures and composite lines, looked up in a Strings
// table; byte counts and run dates formatted for a locale.
#pragma once

#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "app/model/localizer.h"
#include "app/model/session_types.h"
#include "core/apply.h"
#include "core/plan_edit.h"
#include "core/plan_reasons.h"
#include "core/plan_validator.h"
#include "core/records.h"
#include "core/session.h"
#include "core/setup_check.h"
#include "core/undo.h"
#include "core/verify.h"

namespace pallisto::app {

// Each value's key and arguments, as a key Message.
Message describe(const PallistoError& error);
// A PallistoError by its table, a SystemError as "err.system" (path, reason), anything else
// as "err.generic".
Message describe(const Failure& failure);
Message describe(SetupIssue issue);
Message describe(UnrelatedReason reason);
Message describe(SubfolderProblem problem);
Message describe(const PlanProblemCode& code);
Message describe(const SkipReason& reason);
Message describe(const PlanReason& reason);
Message describe(VerifyIssue issue);
Message describe(const UndoSkipKind& kind);
// The label of a rule: "rule." followed by its text name.
Message describe(PlanRule rule);
Message describe(const StatusLine& line);

// The text of a Message (its key and arguments, or its failure's text).
QString messageText(const Strings& strings, const Message& message);
QString errorText(const Strings& strings, const Failure& failure);

template <typename Value>
QString textOf(const Strings& strings, const Value& value) {
    return messageText(strings, describe(value));
}

// A row's reasons joined by "; ".
// With `settleMinutes`, a row still being written says when it settles.
QString reasonsText(const Strings& strings, const PlanEntry& row,
                    std::optional<std::int64_t> settleMinutes = std::nullopt);
// The status line: its own text, then "never", and "undo available" where the run can be
// undone.
// The key of a stage's name, as the sidebar and the window's title show it.
std::string_view stageKey(Stage stage);
QString statusLineText(const Strings& strings, const StatusLine& line);
QString applyBlockText(const Strings& strings, const ApplyBlock& block);
// The lines shown when confirming an apply.
QStringList applySummaryLines(const Strings& strings, const ApplySummary& summary);
QStringList applySummaryLines(const Strings& strings, const PreparedApply& prepared);
QStringList verifySummaryLines(const Strings& strings, const VerifyResult& result);

// "N B" up to 999 bytes; above, 1000-based kB, MB, GB or TB with 0, 1, 2 and 2 decimals
// without trailing zeros, the number written by the locale.
QString byteText(std::int64_t bytes, const QLocale& locale);
// A run's date in local time: day, short month and time; the long form adds the year.
QString runDateShort(TimePoint date, const QLocale& locale);
QString runDateLong(TimePoint date, const QLocale& locale);
// An automatic batch as the sidebar lists it: "Automatic, today 2:02 PM: 4 items" on the day
// `today` (local), else with the short date.
QString automaticRunText(const Strings& strings, const ArchivedRun& run, QDate today);

}  // namespace pallisto::app
