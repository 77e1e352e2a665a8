// The review's notice of rows still being written: minutes until each settles.
#include <QChar>
#include <QString>

#include <algorithm>

#include "app/model/session_model.h"
#include "core/paths.h"
#include "core/plan_reasons.h"

namespace pallisto::app {

std::optional<std::int64_t> SessionModel::settleMinutes(const PlanEntry& row) const {
    if (settlesAt_.empty() ||
        skipReasonFromNote(row.note).kind != SkipReason::Case::stillBeingWritten)
        return std::nullopt;
    const auto found = settlesAt_.find(std::string(lastComponent(row.source)));
    if (found == settlesAt_.end()) return std::nullopt;
    return StillWriting::minutesLeft(found->second, std::chrono::system_clock::now());
}

}  // namespace pallisto::app
