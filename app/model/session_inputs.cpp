// Setup-screen support: the notice for an older-than text that will mean no age filter, and
// a failed plan load shown as the scan's failure.
#include <QChar>
#include <QString>

#include <algorithm>

#include "app/model/session_model.h"
#include "core/paths.h"
#include "core/plan_reasons.h"

namespace pallisto::app {

bool SessionModel::olderThanValid() const {
    if (parseOlderThanText(olderThanText_)) return true;
    // Blank (only tabs and space separators, as the parse trims) means no filter on purpose.
    return std::all_of(olderThanText_.begin(), olderThanText_.end(), [](QChar c) {
        return c == u'\t' || c.category() == QChar::Separator_Space;
    });
}

namespace {

std::optional<std::int64_t> parseSettleText(const QString& text) {
    bool ok = false;
    const qlonglong seconds = text.trimmed().toLongLong(&ok);
    if (!ok || seconds < 0) return std::nullopt;
    return seconds;
}

bool isBlank(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return c == u'\t' || c.category() == QChar::Separator_Space;
    });
}

}  // namespace

std::chrono::seconds SessionModel::settle() const {
    if (const auto seconds = parseSettleText(settleText_)) return std::chrono::seconds(*seconds);
    return StillWriting::defaultSettle;
}

bool SessionModel::settleValid() const {
    return parseSettleText(settleText_) || isBlank(settleText_);
}

std::optional<SourceRisk> SessionModel::sourceRisk() const {
    if (!source_) return std::nullopt;
    return SetupCheck::sourceRisk(*source_);
}

bool SessionModel::riskAccepted() const {
    if (!source_ || riskAcceptedFor_ != source_) return false;
    const std::optional<SourceRisk> risk = sourceRisk();
    return !risk || !risk->refused();
}

void SessionModel::acceptRisk() {
    ChangeScope scope(*this);
    riskAcceptedFor_ = source_;  // the scope's changed() redraws the screens
}

std::optional<std::int64_t> SessionModel::settleMinutes(const PlanEntry& row) const {
    if (settlesAt_.empty() ||
        skipReasonFromNote(row.note).kind != SkipReason::Case::stillBeingWritten)
        return std::nullopt;
    const auto found = settlesAt_.find(std::string(lastComponent(row.source)));
    if (found == settlesAt_.end()) return std::nullopt;
    return StillWriting::minutesLeft(found->second, std::chrono::system_clock::now());
}

void SessionModel::showLoadFailure(const Failure& failure) {
    ChangeScope scope(*this);
    assign(scanError_, Message::error(failure), &SessionModel::scanErrorChanged);
}

}  // namespace pallisto::app
