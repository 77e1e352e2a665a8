/*
 * Turns errors, issues, reasons, statuses and summaries into the texts the user reads. The
 * describe() overloads map a value to a Message, which is a string key with its arguments, and
 * messageText() looks that key up in the given Strings. Longer texts, such as the apply block and
 * the summaries, are put together from several keys. Sizes and dates are formatted by the locale.
 * The functions keep no state between calls, so the same value can be worded again with another
 * Strings.
 */
#include "app/model/texts.h"

#include <QDateTime>
#include <QFile>

#include <array>
#include <chrono>
#include <cmath>

#include "app/model/string_keys.h"

namespace pallisto::app {

namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}
// Decodes a path as a file name, unlike text(), which takes UTF-8. Paths shown to the user go
// through here, since Linux file names are bytes.
QString path(const std::string& value) {
    return QFile::decodeName(value.c_str());
}

// An error without payload yields an empty argument, so the message can still be built; front() on
// an empty payload would be undefined.
QString firstPayload(const PallistoError& error, bool isPath) {
    if (error.payload().empty()) return {};
    return isPath ? path(error.payload().front()) : text(error.payload().front());
}

Message withPath(std::string_view key, const PallistoError& error) {
    return Message::ofKey(key, {firstPayload(error, true)});
}

// A path and the name of its owner.
Message withOwner(std::string_view key, const PallistoError& error) {
    return Message::ofKey(key, {firstPayload(error, true),
                                error.payload().size() > 1 ? text(error.payload()[1]) : QString()});
}

}  // namespace

// Picks the key by the error's case and fills its arguments from the payload by position, so the
// order in which an error's payload is built matters here. Entries are checked for before they are
// read, and a missing one becomes an empty text.
Message describe(const PallistoError& error) {
    using C = PallistoError::Case;
    switch (error.errorCase()) {
        case C::notADirectory:
            return withPath(key::errNotADirectory, error);
        case C::openRunBlocksReplace:
            return Message::ofKey(key::errOpenRun);
        case C::outputExists:
            return withPath(key::errOutputExists, error);
        case C::manifestMissing:
            return Message::ofKey(key::errManifestMissing);
        case C::manifestInvalid:
            return Message::ofKey(key::errManifestInvalid);
        case C::staleManifest:
            // This payload is shown as plain text rather than decoded as a path; the lock failure
            // below does the same.
            return Message::ofKey(key::errStaleManifest, {firstPayload(error, false)});
        case C::cannotReadDevice:
            return withPath(key::errCannotReadDevice, error);
        case C::planMissing:
            return Message::ofKey(key::errPlanMissing);
        case C::planInvalid:
            return Message::ofKey(key::errPlanInvalid);
        case C::validationFailed:
            // The text gets the number of payload entries, not their contents: three entries give
            // the count 3.
            return Message::ofKey(key::errValidation,
                                  {static_cast<std::int64_t>(error.payload().size())});
        case C::logExists:
            return Message::ofKey(key::errLogExists);
        case C::logMissing:
            return Message::ofKey(key::errLogMissing);
        case C::logInvalid:
            return Message::ofKey(key::errLogInvalid);
        case C::moveFailed:
            // The third payload entry is the one shown, so at least three must be present; with
            // fewer the argument is empty.
            return Message::ofKey(
                key::errMoveFailed,
                {error.payload().size() > 2 ? text(error.payload()[2]) : QString()});
        case C::logWriteFailed:
            // The system's reason (a full disk) tells the user what to mend.
            if (!error.payload().empty() && !error.payload()[0].empty()) {
                return Message::ofKey(key::errLogWriteReason, {text(error.payload()[0])});
            }
            return Message::ofKey(key::errLogWrite);
        case C::rootOnlyOption:
        // Both option errors share the generic text, so the user is not told which of them
        // occurred.
        case C::destinationRequired:
            return Message::ofKey(key::errGeneric);
        case C::modeMismatch:
            return Message::ofKey(key::errModeMismatch);
        case C::reservedFolderNotDirectory:
            return withPath(key::errReservedNotDir, error);
        case C::lockFailed:
            return Message::ofKey(key::errLock, {firstPayload(error, false)});
        case C::cancelled:
            return Message::ofKey(key::errCancelled);
        case C::destinationInsideSource:
        case C::rootDestinationMustBeSource:
            return Message::ofKey(key::errDestInside);
        case C::outputInsideSource:
            return Message::ofKey(key::errWorkInside);
        case C::crossVolume:
            return Message::ofKey(key::errCrossVolume);
        case C::runAlreadyOpen:
            return Message::ofKey(key::errRunOpen);
        case C::outputInsideDestination:
            return Message::ofKey(key::errWorkInsideDest);
        case C::exclusiveRenameUnsupported:
            return withPath(key::errNoExclusiveRename, error);
        case C::logHoldsNoMoves:
            return Message::ofKey(key::errLogHoldsNoMoves);
        case C::lockFileMissing:
            return Message::ofKey(key::errLockFileMissing);
        case C::folderNotReal:
            return withPath(key::errFolderNotReal, error);
        case C::foreignFolder:
            return withOwner(key::errForeignFolder, error);
        case C::foreignWorkFolder:
            return withOwner(key::errForeignWorkFolder, error);
        case C::sharedWorkFolder:
            return withOwner(key::errSharedWorkFolder, error);
    }
    // Reached only by a value outside the listed cases. The other switches in these overloads end
    // in a fallback too, so a Message is returned even then.
    return Message::ofKey(key::errGeneric);
}

// The program's own errors are tried first, then system errors with their path and reason; a
// failure that is neither gets the generic text.
Message describe(const Failure& failure) {
    if (const auto* error = failure.pallisto()) return describe(*error);
    if (const auto* error = failure.system()) {
        return Message::ofKey(key::errSystem, {path(error->path()), text(error->reason())});
    }
    return Message::ofKey(key::errGeneric);
}

Message describe(SetupIssue issue) {
    switch (issue) {
        case SetupIssue::sourceNotAFolder:
            return Message::ofKey(key::issueSourceNotAFolder);
        case SetupIssue::destinationInsideSource:
            return Message::ofKey(key::issueDestInside);
        case SetupIssue::differentVolume:
            return Message::ofKey(key::issueDiffVolume);
        case SetupIssue::workFolderInsideSource:
            return Message::ofKey(key::issueWorkInside);
        case SetupIssue::workFolderInsideDestination:
            return Message::ofKey(key::issueWorkInsideDest);
        case SetupIssue::cannotRenameExclusively:
            return Message::ofKey(key::issueNoExclusiveRename);
        case SetupIssue::workFolderCannotRenameExclusively:
            return Message::ofKey(key::issueWorkNoExclusiveRename);
    }
    return Message::ofKey(key::errGeneric);
}

// The enum value is the index into the table, so the keys must stand in the order the enumerators
// are declared. The index is not checked: a new reason needs its key at the same position and a
// larger array size. The other tables in these overloads follow the same rule.
Message describe(UnrelatedReason reason) {
    static constexpr std::array<std::string_view, 10> keys{
        key::unrelatedManifestUnreadable,    key::unrelatedPreviousWasInPlace,
        key::unrelatedPreviousWasNotInPlace, key::unrelatedItemsNotInFolder,
        key::unrelatedLogWithoutPlan,        key::unrelatedPlanUnreadable,
        key::unrelatedDifferentSource,       key::unrelatedDifferentDestination,
        key::unrelatedLogUnreadable,         key::unrelatedLogNotFromPlan};
    return Message::ofKey(keys[static_cast<std::size_t>(reason)]);
}

// Indexed by the problem's value, which must lie between 0 and 7.
Message describe(SubfolderProblem problem) {
    static constexpr std::array<std::string_view, 8> keys{
        key::subEmpty, key::subInvalid, key::subBadChars, key::subDot,
        key::subSpace, key::subControl, key::subLong,     key::subReserved};
    return Message::ofKey(keys[static_cast<std::size_t>(problem)]);
}

// Which fields of the code are filled depends on its case: count, kind, path or other is read only
// where the text has a place for it.
Message describe(const PlanProblemCode& code) {
    using C = PlanProblemCode::Case;
    // Wraps the cases whose text names just the path.
    const auto withCodePath = [&](std::string_view key) {
        return Message::ofKey(key, {path(code.path)});
    };
    switch (code.value) {
        case C::multipleSourceFolders:
            return Message::ofKey(key::probMultiSources, {code.count});
        case C::manifestSkipped:
            return Message::ofKey(key::probManifestSkipped, {text(code.kind)});
        case C::destinationExists:
            return withCodePath(key::probDestExists);
        case C::duplicateDestination:
            return withCodePath(key::probDupDest);
        case C::nestedDestination:
            return withCodePath(key::probNested);
        case C::notInReservedFolder:
            return withCodePath(key::probNotInReserved);
        case C::reservedNotRealFolder:
            return withCodePath(key::probReservedNotReal);
        case C::insideSource:
            return withCodePath(key::probInsideSource);
        case C::parentNotFolder:
            return withCodePath(key::probParentNotFolder);
        case C::differentVolume:
            return withCodePath(key::probDiffVolume);
        case C::volumeUnknown:
            return withCodePath(key::probVolumeUnknown);
        case C::skippedRowHasDestination:
            return Message::ofKey(key::probSkippedHasDest);
        case C::pathsNotAbsolute:
            return Message::ofKey(key::probNotAbsolute);
        case C::notInManifest:
            return Message::ofKey(key::probNotInManifest);
        case C::logDestinationDiffers:
            return Message::ofKey(key::probLogDiffers);
        case C::sourceGoneDestinationDiffers:
            return Message::ofKey(key::probGoneDiffers);
        case C::sourceMissing:
            return Message::ofKey(key::probSourceMissing);
        case C::typeChanged:
            return Message::ofKey(key::probTypeChanged);
        case C::sizeChanged:
            return Message::ofKey(key::probSizeChanged);
        case C::modifiedChanged:
            return Message::ofKey(key::probModChanged);
        case C::hashDiffers:
            return Message::ofKey(key::probHashDiffers);
        case C::notInSourceFolder:
            return withCodePath(key::probNotInSourceFolder);
        case C::foreignOwner:
            // The arguments go in the order the text expects, first the path and then the owner;
            // swapping them would still compile.
            return Message::ofKey(key::probForeignOwner, {path(code.path), text(code.other)});
        case C::bindMountedDestination:
            return Message::ofKey(key::probBindMount, {path(code.path)});
        case C::stickySourceOwner:
            return Message::ofKey(key::probStickyOwner, {text(code.other)});
        case C::sourceIsMountPoint:
            return Message::ofKey(key::probMountPoint);
        case C::sourceNamedTwice:
            return Message::ofKey(key::probSourceTwice);
    }
    return Message::ofKey(key::errGeneric);
}

Message describe(const SkipReason& reason) {
    static constexpr std::array<std::string_view, 15> keys{
        key::skipNewer,        key::skipSymlink,    key::skipNotRegular, key::skipCannotRead,
        key::skipCannotList,   key::skipCannotStat, key::skipChanged,    key::skipExcluded,
        key::skipModUnknown,   key::skipReserved,   key::skipHidden,     key::skipPartial,
        key::skipStillWriting, key::skipKeptByUser, key::skipOther};
    // This text needs the number of days, so it is returned before the table is used. Its key
    // still has to stay in the table, where it holds the position that keeps the later keys in
    // line.
    if (reason.kind == SkipReason::Case::newerThan) {
        return Message::ofKey(key::skipNewer, {reason.days});
    }
    return Message::ofKey(keys[static_cast<std::size_t>(reason.kind)]);
}

// A skipped row's reason is worded by the SkipReason overload, so it reads the same wherever that
// reason is shown. Only duplicateOf and renamed carry a text of their own.
Message describe(const PlanReason& reason) {
    using C = PlanReason::Case;
    switch (reason.kind) {
        case C::skipped:
            return describe(reason.skip);
        case C::duplicateOf:
            return Message::ofKey(key::reasonDuplicateOf, {text(reason.text)});
        case C::renamed:
            return Message::ofKey(key::reasonRenamed, {text(reason.text)});
        case C::credentialName:
            return Message::ofKey(key::reasonCredentialName);
        case C::credentialContent:
            return Message::ofKey(key::reasonCredentialContent);
        case C::duplicateOfExisting:
            return Message::ofKey(key::reasonDuplicateOfExisting);
        case C::folderReview:
            return Message::ofKey(key::reasonFolderReview);
        case C::wholeFolder:
            return Message::ofKey(key::reasonWholeFolder);
        case C::containsCredentialFiles:
            return Message::ofKey(key::reasonContainsCredentials);
        case C::byFileType:
            return Message::ofKey(key::reasonByFileType);
        case C::noMatchingType:
            return Message::ofKey(key::reasonNoMatch);
    }
    return Message::ofKey(key::errGeneric);
}

Message describe(VerifyIssue issue) {
    static constexpr std::array<std::string_view, 10> keys{
        key::viNotInManifest, key::viNotAtDestination, key::viGoneEverywhere, key::viExtraInSource,
        key::viSizeDiffers,   key::viLogHashDiffers,   key::viHashDiffers,    key::viUnreadable,
        key::viKindDiffers,   key::viChanged};
    return Message::ofKey(keys[static_cast<std::size_t>(issue)]);
}

Message describe(const UndoSkipKind& kind) {
    using C = UndoSkipKind::Case;
    switch (kind.kind) {
        case C::failed:
            // The one undo skip with an argument: the description of what went wrong.
            return Message::ofKey(key::ukFailed, {text(kind.description)});
        case C::destinationMissing:
            return Message::ofKey(key::ukDestMissing);
        case C::sourceExists:
            return Message::ofKey(key::ukSourceExists);
        case C::sourceFolderMissing:
            return Message::ofKey(key::ukSourceFolderMissing);
        case C::missingAtBothPlaces:
            return Message::ofKey(key::ukMissingAtBoth);
        case C::notAsLogged:
            return Message::ofKey(key::ukNotAsLogged);
    }
    return Message::ofKey(key::errGeneric);
}

Message describe(PlanRule rule) {
    static constexpr std::array<std::string_view, 6> keys{key::ruleCredential, key::ruleDuplicate,
                                                          key::ruleFolder,     key::ruleExtension,
                                                          key::ruleOther,      key::ruleSkipped};
    return Message::ofKey(keys[static_cast<std::size_t>(rule)]);
}

// first and second are read according to the kind: both for a partial restore or a stopped run,
// only first for a finished one, neither for the rest.
Message describe(const StatusLine& line) {
    using C = StatusLine::Case;
    switch (line.kind) {
        case C::restoredPartial:
            return Message::ofKey(key::footerRestoredPartial, {line.first, line.second});
        case C::stopped:
            return Message::ofKey(key::footerStopped, {line.first, line.second});
        case C::moved:
            return Message::ofKey(key::footerMoved, {line.first});
        case C::dryRun:
            return Message::ofKey(key::footerDryRun);
        case C::moving:
            return Message::ofKey(key::footerMoving);
        case C::movingBack:
            return Message::ofKey(key::footerMovingBack);
        case C::restored:
            return Message::ofKey(key::footerRestored);
        case C::earlierRun:
            return Message::ofKey(key::footerEarlierRun);
        case C::digestsRebuilt:
            return Message::ofKey(key::footerDigestsRebuilt);
    }
    // Here the fallback is the dry-run text, not the generic error the other overloads use.
    return Message::ofKey(key::footerDryRun);
}

// A message holds either a failure or a key. For a failure, errorText() describes it, which yields
// a message with a key, and calls back here; the second call takes the lookup below, so the
// recursion ends there.
QString messageText(const Strings& strings, const Message& message) {
    if (const Failure* failure = message.failure()) return errorText(strings, *failure);
    // Kept in a local variable because the string_view below points into its bytes; a view of a
    // temporary would dangle.
    const QByteArray name = message.key().toUtf8();
    return strings.text(std::string_view(name.constData(), static_cast<std::size_t>(name.size())),
                        message.args());
}

QString errorText(const Strings& strings, const Failure& failure) {
    return messageText(strings, describe(failure));
}

// Joins the row's reasons in their stored order, so two reasons read "first; second" and a row
// without reasons gives an empty text.
QString reasonsText(const Strings& strings, const PlanEntry& row,
                    std::optional<std::int64_t> settleMinutes) {
    QString out;
    for (const PlanReason& reason : row.reasons()) {
        if (!out.isEmpty()) out += QLatin1String("; ");
        // Only when the caller passes the settle minutes is a file still being written explained
        // with them. Without the minutes the reason takes its ordinary wording further down.
        if (settleMinutes && reason.kind == PlanReason::Case::skipped &&
            reason.skip.kind == SkipReason::Case::stillBeingWritten) {
            out += strings.text(key::skipStillWritingSettles, {*settleMinutes});
            continue;
        }
        out += textOf(strings, reason);
    }
    return out;
}

std::string_view stageKey(Stage stage) {
    switch (stage) {
        case Stage::setup:
            return key::stageSetup;
        case Stage::review:
            return key::stageReview;
        case Stage::apply:
            return key::stageApply;
        case Stage::verify:
            return key::stageVerify;
    }
    return key::stageSetup;
}

// The footerNever text follows the status whatever its kind. The undo hint is added only for a
// stopped or finished run.
QString statusLineText(const Strings& strings, const StatusLine& line) {
    QString out = textOf(strings, line) + QLatin1Char(' ') + strings.text(key::footerNever);
    using C = StatusLine::Case;
    if (line.kind == C::stopped || line.kind == C::moved) {
        out += QLatin1Char(' ') + strings.text(key::footerUndoAvailable);
    }
    return out;
}

// Four of the kinds have one fixed text and return it at once. Problems are put together below
// from up to three sentences.
QString applyBlockText(const Strings& strings, const ApplyBlock& block) {
    using C = ApplyBlock::Case;
    switch (block.kind) {
        case C::noPlan:
            return strings.text(key::applyNoPlan);
        case C::applied:
            return strings.text(key::blockedApplied);
        case C::busy:
            return strings.text(key::blockedBusy);
        case C::checking:
            return strings.text(key::applyChecking);
        case C::problems:
            break;
    }
    QStringList parts;
    // Parts with a zero count are left out, while the closing sentence on how to go on is added
    // regardless. With 3 rows and no general problem the result is the rows sentence, a space and
    // the fix sentence.
    if (block.rows >= 1) parts << strings.text(key::blockedRows, {block.rows});
    if (block.general > 0) parts << strings.text(key::blockedGeneral, {block.general});
    parts << strings.text(key::blockedFix);
    return parts.join(QLatin1Char(' '));
}

// The order is fixed: moves with their size, one line per rule in the summary's order, the resume
// state, then the notice of a truncated tail if there is one. Two rules and a truncated tail give
// five lines; no rules and no truncation give two.
QStringList applySummaryLines(const Strings& strings, const ApplySummary& summary) {
    QStringList lines;
    lines << strings.text(key::applyMovesSize,
                          {summary.moves, byteText(summary.bytes, strings.locale())});
    for (const RuleCount& count : summary.rules) {
        lines << strings.text(key::applyRule, {textOf(strings, count.rule), count.count});
    }
    lines << strings.text(key::applyState,
                          {summary.alreadyDone, summary.recovered, summary.skippedRows});
    if (summary.truncatedTail) lines << strings.text(key::resumeTruncated);
    return lines;
}

QStringList applySummaryLines(const Strings& strings, const PreparedApply& prepared) {
    return applySummaryLines(strings, prepared.summary());
}

// Gives eight lines whatever the result; counts of zero are shown as well.
QStringList verifySummaryLines(const Strings& strings, const VerifyResult& result) {
    QStringList lines;
    lines << strings.text(key::verifyLEntries, {result.manifestEntries, result.loggedMoves});
    lines << strings.text(key::verifyLAtDest, {result.atDestination, result.hashedFiles});
    lines << strings.text(key::verifyLInSource, {result.inSource});
    lines << strings.text(key::verifyLMissing, {result.missing()});
    lines << strings.text(key::verifyLMismatch, {result.mismatches()});
    lines << strings.text(key::verifyLExtra, {result.extras()});
    lines << strings.text(result.reconciles() ? key::verifyLReconcileYes : key::verifyLReconcileNo);
    lines << strings.text(key::verifyLReport, {path(result.reportURL)});
    return lines;
}

// Uses decimal units, 1 kB being 1000 bytes, with more decimals as the unit grows. 1,234,567 bytes
// become "1.2 MB" in an English locale. Up to 999 the exact number is shown, without the locale's
// formatting.
QString byteText(std::int64_t bytes, const QLocale& locale) {
    if (bytes <= 999) return QString::number(bytes) + QLatin1String(" B");
    static constexpr std::array<const char*, 4> units{"kB", "MB", "GB", "TB"};
    // Decimals for the unit at the same position in units; the two arrays must be kept equally
    // long.
    static constexpr std::array<int, 4> decimals{0, 1, 2, 2};
    std::size_t unit = 0;
    double value = static_cast<double>(bytes) / 1000.0;
    double rounded = 0;
    for (;;) {
        const double scale = std::pow(10.0, decimals[unit]);
        rounded = std::round(value * scale) / scale;
        // The rounded value decides, not the exact one: 999,950 bytes are 999.95 kB, which rounds
        // to 1000, so the loop moves on and shows "1 MB" instead of "1000 kB". At TB there is no
        // larger unit and the number may pass 1000.
        if (rounded < 1000.0 || unit + 1 == units.size()) break;
        ++unit;
        // Divides the unrounded value, so the rounding error of one unit is not carried into the
        // next.
        value /= 1000.0;
    }
    QString number = locale.toString(rounded, 'f', decimals[unit]);
    if (decimals[unit] > 0) {
        // Trailing zeros are cut in the locale's own terms, as its decimal point may be a comma
        // and its zero another digit. "1.50" becomes "1.5".
        const QString point = locale.decimalPoint();
        const qsizetype at = number.lastIndexOf(point);
        if (at >= 0) {
            qsizetype end = number.size();
            while (end > at + point.size() && number[end - 1] == locale.zeroDigit().at(0)) --end;
            // Nothing but zeros followed the point, so the point goes too: "2.00" becomes "2".
            if (end == at + point.size()) end = at;
            number.truncate(end);
        }
    }
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

namespace {

// A date format split into fields (runs of one letter) and the literal text between them, so
// that fields can be dropped with the separator that belongs to them.
struct FormatPiece {
    QString text;
    // True for a run of one repeated letter such as "MMMM", false for the text between such runs,
    // its quotes included.
    bool field = false;
};

// Cuts the format so that joining the pieces again gives the same string. "dddd, MMMM d, yyyy"
// becomes the fields dddd, MMMM, d and yyyy with the literals ", ", " " and ", " between them.
std::vector<FormatPiece> splitFormat(const QString& format) {
    std::vector<FormatPiece> pieces;
    qsizetype i = 0;
    while (i < format.size()) {
        const QChar c = format[i];
        // Only ASCII letters can be format fields; a letter outside ASCII, as some locales put
        // after the numbers, counts as literal text.
        if (c.isLetter() && c.unicode() < 128) {
            qsizetype j = i;
            while (j < format.size() && format[j] == c) ++j;
            pieces.push_back({format.mid(i, j - i), true});
            i = j;
            continue;
        }
        qsizetype j = i;
        while (j < format.size() && !(format[j].isLetter() && format[j].unicode() < 128)) {
            // Skips a quoted stretch as a whole, so in "d 'de' MMMM" the letters of "de" are not
            // taken for fields. The step after the inner loop passes the closing quote.
            if (format[j] == QLatin1Char('\'')) {
                ++j;
                while (j < format.size() && format[j] != QLatin1Char('\'')) ++j;
            }
            ++j;
        }
        // With a quote that is never closed, the step past it leaves j one beyond the end; this
        // brings it back.
        j = std::min(j, format.size());
        if (!pieces.empty() && !pieces.back().field) {
            pieces.back().text += format.mid(i, j - i);
        } else {
            pieces.push_back({format.mid(i, j - i), false});
        }
        i = j;
    }
    return pieces;
}

// Removes a field together with one neighbouring separator, so no stray one is left. The separator
// before the field is preferred; the one after it goes only when none stands before. In "dddd,
// MMMM d, yyyy", dropping dddd also takes the ", " after it, and dropping yyyy the ", " before it.
void dropField(std::vector<FormatPiece>& pieces, std::size_t at) {
    const bool nextIsLiteral = at + 1 < pieces.size() && !pieces[at + 1].field;
    const bool previousIsLiteral = at > 0 && !pieces[at - 1].field;
    if (nextIsLiteral && (at == 0 || !previousIsLiteral)) {
        pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(at),
                     pieces.begin() + static_cast<std::ptrdiff_t>(at) + 2);
    } else if (previousIsLiteral) {
        pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(at) - 1,
                     pieces.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    } else {
        pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

// Derives a compact format from the locale's long one, so the order of day, month and year stays
// the locale's. "dddd, MMMM d, yyyy" becomes "MMM d, yyyy", or "MMM d" without the year, followed
// by the locale's short time format.
QString runDateFormat(const QLocale& locale, bool withYear) {
    std::vector<FormatPiece> pieces = splitFormat(locale.dateFormat(QLocale::LongFormat));
    for (std::size_t i = 0; i < pieces.size();) {
        // Refers into the vector and is stale after dropField() erases from it, which is why both
        // dropping branches continue at once.
        FormatPiece& piece = pieces[i];
        const QChar letter = piece.field ? piece.text[0] : QChar();
        // Three or more d stand for the weekday's name, which is dropped; "d" and "dd" are the day
        // of the month and stay.
        if (piece.field && letter == QLatin1Char('d') && piece.text.size() >= 3) {
            dropField(pieces, i);
            // Dropping can remove the piece before this one and shift the rest, so the search
            // starts over. It ends because each drop shortens the list.
            i = 0;
            continue;
        }
        if (piece.field && !withYear && letter == QLatin1Char('y')) {
            dropField(pieces, i);
            i = 0;
            continue;
        }
        // Only the full month name is shortened; a numeric or already short month is left as the
        // locale has it.
        if (piece.field && letter == QLatin1Char('M') && piece.text.size() == 4) {
            piece.text = QStringLiteral("MMM");
        }
        ++i;
    }
    QString format;
    for (const FormatPiece& piece : pieces) format += piece.text;
    return format.trimmed() + QLatin1Char(' ') + locale.timeFormat(QLocale::ShortFormat);
}

// The moment is shown in the computer's time zone, so the same run may carry another date and hour
// after the zone changes.
QString runDate(TimePoint date, const QLocale& locale, bool withYear) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    return locale.toString(local, runDateFormat(locale, withYear));
}

}  // namespace

// Leaves out the year, so runs of different years can read alike; runDateLong() tells them apart.
QString runDateShort(TimePoint date, const QLocale& locale) {
    return runDate(date, locale, false);
}
QString runDateLong(TimePoint date, const QLocale& locale) {
    return runDate(date, locale, true);
}

// `today` must be the local date, since the run's moment is converted to local time before the two
// are compared.
QString automaticRunText(const Strings& strings, const ArchivedRun& run, QDate today) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(run.date.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    // The calendar day decides, not the hours passed: a run at 23:50 looked at ten minutes after
    // midnight already shows its date. A run of today shows only its time. Both texts take the
    // number of moves as their second argument.
    if (local.date() == today) {
        return strings.text(key::sidebarAutomaticToday,
                            {strings.locale().toString(local.time(), QLocale::ShortFormat),
                             std::int64_t{run.moves}});
    }
    return strings.text(key::sidebarAutomatic,
                        {runDateShort(run.date, strings.locale()), std::int64_t{run.moves}});
}

}  // namespace pallisto::app
