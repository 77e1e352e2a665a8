// The plan file: header and one row per plan entry.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/plan_rows.h"
#include "core/records.h"

namespace pallisto::PlanFile {

const std::vector<std::string>& header();

std::string encode(const std::vector<PlanEntry>& entries);
// encode in pieces, for writing a plan as it is encoded: the header row, then rows appended.
void appendHeader(std::string& out);
void appendRows(std::string& out, std::span<const PlanEntry> entries);
// Throws PallistoError::planInvalid on the first problem.
std::vector<PlanEntry> decode(std::string_view text);

// One plan row as `scan` gives it; the views last only for the call.
struct RowView {
    std::string_view source;
    std::string_view destination;
    PlanRule rule = PlanRule::skipped;
};
// Reads a plan in one pass without keeping its rows, for readers that need a few fields or
// totals. Returns false when `decode` would throw; rows before the problem were given.
bool scan(std::string_view text, const std::function<void(const RowView&)>& sink);
// scan over the file at `path` (opened as readUtf8File opens it), read a piece at a time instead
// of whole; false also when the file cannot be read or is not valid UTF-8.
bool scanFile(const std::string& path, const std::function<void(const RowView&)>& sink);
// scanFile with its failures told apart: nothing when the file cannot be read or is not valid
// UTF-8 (where readUtf8File gives nothing), false when it is text that `decode` would refuse
// (rows before the problem were given), true when every row was given.
std::optional<bool> scanFileChecked(const std::string& path,
                                    const std::function<void(const RowView&)>& sink);
// The file at `path` decoded straight into compact rows, a piece at a time as scanFile reads it,
// so that neither its whole text nor its rows as entries are ever held. Nothing when the file
// cannot be read, is not valid UTF-8 or would not decode: the caller reads it whole to say why.
std::optional<PlanRows> decodeFile(const std::string& path);

}  // namespace pallisto::PlanFile
