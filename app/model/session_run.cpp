// The run flow: whether apply may start, preparing and confirming an apply, stopping it,
// verifying, preparing and confirming an undo (regaining an earlier run's folders first), and
// finishing a run.
#include "app/model/background.h"
#include "app/model/session_model.h"

namespace pallisto::app {

std::optional<ApplyBlock> SessionModel::applyBlock() const {
    if (rows_.empty()) return ApplyBlock::of(ApplyBlock::Case::noPlan);
    if (problemCount() > 0) {
        return ApplyBlock::problems(static_cast<std::int64_t>(problemsBySource_.size()),
                                    static_cast<std::int64_t>(generalProblems_.size()));
    }
    const bool resumable =
        restore_.kind == SessionState::Case::applied && restore_.logged < restore_.plannedMoves;
    if (logPresent_ && !resumable) return ApplyBlock::of(ApplyBlock::Case::applied);
    // A scan is about to replace the plan nobody has reviewed yet.
    if (busy_ != Busy::none || scanning_) return ApplyBlock::of(ApplyBlock::Case::busy);
    return std::nullopt;
}

}  // namespace pallisto::app
