// Setup-screen support: the notice for an older-than text that will mean no age filter, and
// a failed plan load shown as the scan's failure.
#include <QChar>
#include <QString>

#include <algorithm>

#include "app/model/session_model.h"

namespace pallisto::app {

bool SessionModel::olderThanValid() const {
    if (parseOlderThanText(olderThanText_)) return true;
    // Blank (only tabs and space separators, as the parse trims) means no filter on purpose.
    return std::all_of(olderThanText_.begin(), olderThanText_.end(), [](QChar c) {
        return c == u'\t' || c.category() == QChar::Separator_Space;
    });
}

void SessionModel::showLoadFailure(const Failure& failure) {
    ChangeScope scope(*this);
    assign(scanError_, Message::error(failure), &SessionModel::scanErrorChanged);
}

}  // namespace pallisto::app
