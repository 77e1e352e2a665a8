/*
 * Turns a reviewer's choices into plan rows and puts the rows back into the plan file. A chosen
 * folder and subfolder are checked with folderChoices and subfolderProblem before destination
 * builds a path from them. save, saveIfUnchanged and update each take the work folder's lock
 * before they touch the plan and release it after the write; the last two also examine the plan on
 * disk while they hold it. destinationRoot and suggestedRows work backwards, recovering the root
 * and the filters of an earlier planning from the rows so that the planner can run again.
 */
#include "core/plan_edit.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <set>

#include "core/digest.h"
#include "core/error.h"
#include "core/move_log.h"
#include "core/paths.h"
#include "core/plan_file.h"
#include "core/plan_reasons.h"
#include "core/planner.h"
#include "core/text.h"
#include "core/work_folder.h"

namespace pallisto {

namespace {

// Whether the first or the last code point is white space or a line break (Unicode
// White_Space), i.e. whether trimming both ends would change the name. REQUIRES: valid UTF-8.
bool hasEdgeSpace(std::string_view name) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(name.size());
    if (length == 0) return false;
    UChar32 first;
    std::int32_t at = 0;
    U8_NEXT(s, at, length, first);
    // The last code point starts at the last byte that is not a continuation byte.
    std::int32_t start = length - 1;
    while (start > 0 && (s[start] & 0xC0) == 0x80) --start;
    // For "aé" (bytes 61 C3 A9) start moves from 2 to 1, since A9 is a continuation byte and C3 is
    // not, so U8_NEXT reads C3 A9 as one character.
    UChar32 last;
    U8_NEXT(s, start, length, last);
    return u_isUWhiteSpace(first) || u_isUWhiteSpace(last);
}

}  // namespace

std::string_view english(SubfolderProblem problem) {
    switch (problem) {
        case SubfolderProblem::empty:
            return "Enter a folder name.";
        case SubfolderProblem::invalid:
            return "That is not a valid folder name.";
        case SubfolderProblem::badCharacters:
            return "A folder name cannot contain / or :.";
        case SubfolderProblem::startsWithDot:
            return "A folder name cannot start with a dot.";
        case SubfolderProblem::edgeSpace:
            return "A folder name cannot start or end with a space.";
        case SubfolderProblem::controlCharacters:
            return "A folder name cannot contain control characters, line feeds or invisible "
                   "characters.";
        case SubfolderProblem::tooLong:
            return "That name is too long.";
        case SubfolderProblem::reserved:
            return "That name is reserved.";
    }
    return {};
}

std::vector<std::string> PlanEdit::folderChoices(const PlanEntry& row) {
    if (row.rule == PlanRule::credential) return {std::string(secretsFolderName)};
    std::vector<std::string> choices;
    for (Category c : allCategories) choices.emplace_back(rawText(c));
    choices.emplace_back(duplicatesFolderName);
    return choices;
}

// The order matters beyond the message shown: the empty test lets front() be called, and the UTF-8
// test must come before hasEdgeSpace, which decodes the bytes. The names "." and ".." are reported
// as invalid, since they are caught before the dot rule.
std::optional<SubfolderProblem> PlanEdit::subfolderProblem(std::string_view name) {
    if (name.empty()) return SubfolderProblem::empty;
    // A name that is not valid UTF-8 cannot be typed; it is no valid folder name either.
    if (name == "." || name == ".." || !isValidUtf8(name)) return SubfolderProblem::invalid;
    // The explicit length 3 keeps the NUL in the set; taken as a plain C string, the literal would
    // end before it.
    if (name.find_first_of(std::string_view("/:\0", 3)) != std::string_view::npos)
        return SubfolderProblem::badCharacters;
    if (name.front() == '.') return SubfolderProblem::startsWithDot;
    if (hasEdgeSpace(name)) return SubfolderProblem::edgeSpace;
    // Such a name would show as something else than it is, in a list or on a terminal.
    if (hasHiddenCharacters(name)) return SubfolderProblem::controlCharacters;
    // The limit counts bytes, not characters: 255 ASCII letters pass, while 128 letters of two
    // bytes each make 256 and are refused.
    if (name.size() > maxNameBytes) return SubfolderProblem::tooLong;
    if (isReservedFolderName(name)) return SubfolderProblem::reserved;
    return std::nullopt;
}

std::string PlanEdit::destination(const PlanEntry& row, const std::string& destinationRoot,
                                  const std::string& folder,
                                  const std::optional<std::string>& subfolder) {
    const auto choices = folderChoices(row);
    if (std::find(choices.begin(), choices.end(), folder) == choices.end()) {
        throw PallistoError::validationFailed(
            {std::string(lastComponent(row.source)) + ": cannot go to " + folder});
    }
    // Only the root is made absolute: a name is joined as it is, never resolved lexically.
    std::string parent = joinPath(standardizedPath(destinationRoot), folder);
    // An empty subfolder skips the check, because subfolderProblem would refuse it instead of
    // taking it as none.
    if (subfolder && !subfolder->empty()) {
        if (const auto problem = subfolderProblem(*subfolder))
            throw PallistoError::validationFailed({std::string(english(*problem))});
        parent = joinPath(parent, *subfolder);
    }
    // A row without a destination (kept or skipped) keeps its source name.
    const std::string_view name =
        row.destination.empty() ? lastComponent(row.source) : lastComponent(row.destination);
    return joinPath(parent, name);
}

// The empty destination has effects elsewhere: destinationRoot passes over the row, and
// destination falls back to the source name if the row is sent somewhere again.
PlanEntry PlanEdit::keepInPlace(const PlanEntry& row) {
    return PlanEntry{row.source, {},         PlanRule::skipped,
                     row.size,   row.sha256, SkipNote::forReason(keptInPlaceNote)};
}

void PlanEdit::save(const std::vector<PlanEntry>& rows, const std::string& outDir) {
    // Links are resolved first, so that different spellings of the same folder lead to one path
    // for both the lock and the plan.
    const std::string work = canonicalURL(outDir);
    auto lock = WorkFolderLock::acquire(work);
    writeWorkFile(PlanFile::encode(rows), WorkFolder{work}.plan(), true);
    if (lock) lock->release();
}

PlanIdentity PlanEdit::identityOf(const std::string& location, std::string_view text) {
    PlanIdentity identity;
    identity.size = static_cast<std::int64_t>(text.size());
    if (const auto st = linkStatus(location)) {
        // Widening before the multiplication keeps it in 64 bits whatever the width of tv_sec; 2 s
        // and 5 ns become 2000000005.
        identity.modifiedNs =
            static_cast<std::int64_t>(st->st_mtim.tv_sec) * 1'000'000'000 + st->st_mtim.tv_nsec;
    }
    Sha256 hasher;
    hasher.update(text.data(), text.size());
    identity.sha256 = hasher.finishHex();
    return identity;
}

bool PlanEdit::hasIdentity(const std::string& location, const PlanIdentity& expected) {
    const auto st = linkStatus(location);
    // linkStatus does not follow a final link, so a plan replaced by a symbolic link fails the
    // regular-file test even if its target has the same content.
    if (!st || !S_ISREG(st->st_mode) || st->st_size != expected.size) return false;
    // This must stay the same formula as in identityOf, or saved identities would stop matching.
    const std::int64_t modified =
        static_cast<std::int64_t>(st->st_mtim.tv_sec) * 1'000'000'000 + st->st_mtim.tv_nsec;
    if (modified != expected.modifiedNs) return false;
    // Same size and time: only the content tells a quick rewrite apart.
    const auto text = readUtf8File(location);
    return text && identityOf(location, *text).sha256 == expected.sha256;
}

std::optional<PlanIdentity> PlanEdit::saveIfUnchanged(const std::vector<PlanEntry>& rows,
                                                      const std::string& outDir,
                                                      const PlanIdentity& expected) {
    const std::string work = canonicalURL(outDir);
    auto lock = WorkFolderLock::acquire(work);
    const std::string location = WorkFolder{work}.plan();
    // Checking under the lock keeps other writers that take it from replacing the plan between
    // this look and the write.
    if (!hasIdentity(location, expected)) return std::nullopt;
    const std::string text = PlanFile::encode(rows);
    writeWorkFile(text, location, true);
    // The new time exists only after the write, and it is read before the release so that the next
    // lock holder cannot change it first.
    PlanIdentity written = identityOf(location, text);
    if (lock) lock->release();
    return written;
}

std::vector<PlanEntry> PlanEdit::update(const std::string& outDir, const PlanRowsEdit& edit) {
    const WorkFolder work = WorkFolder::of(outDir);
    auto lock = WorkFolderLock::acquire(work.path);
    // Tested before the plan is read, so an open run is reported even when the plan is missing or
    // invalid.
    if (Workflow::hasOpenRun(work.path)) throw PallistoError::openRunBlocksReplace(work.log());
    const std::string location = work.plan();
    const auto text = readUtf8File(location);
    if (!text) throw PallistoError::planMissing(location);
    // `edit` runs with the lock held, so calling save or update for the same folder from inside it
    // is refused. If decode or `edit` throws, the write below is not reached.
    std::vector<PlanEntry> rows = edit(PlanFile::decode(*text));
    writeWorkFile(PlanFile::encode(rows), location, true);
    if (lock) lock->release();
    return rows;
}

namespace {

// Accepts the names folderChoices can offer for both kinds of row; a folder added there must be
// accepted here too, or destinationRoot will not recognise it.
bool isFolderChoice(std::string_view name) {
    return name == duplicatesFolderName || name == secretsFolderName || categoryFromRaw(name);
}

}  // namespace

std::optional<std::string> PlanEdit::destinationRoot(const std::vector<PlanEntry>& rows,
                                                     RunMode mode) {
    if (rows.empty()) return std::nullopt;
    if (mode == RunMode::root) return parentPath(rows.front().source);
    for (const PlanEntry& row : rows) {
        if (row.destination.empty()) continue;
        // root/folder/name, or root/folder/subfolder/name after a change of destination.
        std::string folder = parentPath(row.destination);
        // For /d/_secrets/old/a.txt the first pass tests old and fails, the second finds _secrets
        // and returns /d. Two passes cover the direct folder and one subfolder; an empty path or /
        // ends the climb early.
        for (int depth = 0; depth < 2 && !folder.empty() && folder != "/"; ++depth) {
            if (isFolderChoice(lastComponent(folder))) return parentPath(folder);
            folder = parentPath(folder);
        }
    }
    return std::nullopt;
}

std::vector<PlanEntry> PlanEdit::suggestedRows(const std::vector<ManifestEntry>& manifest,
                                               const std::vector<PlanEntry>& rows,
                                               const std::string& destinationRoot, TimePoint now) {
    if (rows.empty()) return {};
    std::set<std::string> excluded;
    std::set<std::string> stillBeingWritten;
    std::optional<int> olderThanDays;
    for (const PlanEntry& row : rows) {
        if (row.rule != PlanRule::skipped) continue;
        const SkipReason skip = skipReasonFromNote(row.note);
        if (skip.kind == SkipReason::Case::excluded) {
            excluded.emplace(lastComponent(row.source));
        } else if (skip.kind == SkipReason::Case::stillBeingWritten) {
            stillBeingWritten.emplace(lastComponent(row.source));
        } else if (skip.kind == SkipReason::Case::newerThan && skip.days >= 0 &&
                   skip.days <= std::numeric_limits<int>::max()) {
            // The range test makes the cast exact: 3000000000 days would not fit a 32-bit int and
            // is ignored. If several rows name a limit, the last one counts; with none,
            // olderThanDays stays empty.
            olderThanDays = static_cast<int>(skip.days);
        }
    }
    const Planner planner{.sourceRoot = parentPath(rows.front().source),
                          .destRoot = destinationRoot,
                          .exists = {},
                          .existingHash = {},
                          .filters = PlanFilters(excluded, olderThanDays, now),
                          .stillBeingWritten = std::move(stillBeingWritten)};
    return planner.build(manifest);
}

}  // namespace pallisto
