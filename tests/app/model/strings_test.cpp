// The string tables, lookup and formatting, and the texts of core values and failures.
#include <QDateTime>
#include <QSet>

#include <gtest/gtest.h>

#include <climits>
#include <map>

#include "app/model/localizer.h"
#include "app/model/string_keys.h"
#include "app/model/texts.h"

namespace pallisto::app {
namespace {

// Built on the first call and kept until the program ends, so the returned reference stays valid
// and the tests share one object.
const Strings& en() {
    static const Strings strings = Strings::forLanguage(AppLanguage::en);
    return strings;
}
const Strings& tr() {
    static const Strings strings = Strings::forLanguage(AppLanguage::tr);
    return strings;
}

// The length is passed along because a string_view need not end in a null byte.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Returns a pointer into the key list itself, or null for a key that is not listed, so callers
// have to check it before use.
const KeyInfo* specOf(const QString& key) {
    for (const KeyInfo& info : allKeys()) {
        if (q(info.key) == key) return &info;
    }
    return nullptr;
}

TEST(StringTables, HoldExactlyTheListedKeysWithMatchingPlaceholders) {
    QSet<QString> listed;
    for (const KeyInfo& info : allKeys()) listed.insert(q(info.key));
    // A set drops repeats, so a key listed twice makes it smaller than the list.
    EXPECT_EQ(listed.size(), qsizetype(allKeys().size())) << "a key is listed twice";
    // Texts that read the same in both languages.
    const QSet<QString> sameInBoth{"err.system", "apply.rule", "lang.en", "lang.tr", "insp.hash"};
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("tr")}) {
        const QHash<QString, QString>& table = stringTable(language);
        // Comparing the sets fails both for a listed key without a text and for a text whose key
        // is not listed.
        EXPECT_EQ(QSet<QString>(table.keyBegin(), table.keyEnd()), listed)
            << language.toStdString();
        for (const KeyInfo& info : allKeys()) {
            const QString text = table.value(q(info.key));
            SCOPED_TRACE(language.toStdString() + " " + std::string(info.key));
            EXPECT_FALSE(text.trimmed().isEmpty());
            // args holds one character per argument, so its length is the number of placeholders.
            // With two arguments, %1 and %2 must each occur once and %3 not at all. The substring
            // count relies on fewer than ten arguments, as "%1" also matches the start of "%10".
            for (std::size_t i = 1; i <= info.args.size(); ++i) {
                EXPECT_EQ(text.count(QStringLiteral("%") + QString::number(i)), 1);
            }
            EXPECT_FALSE(
                text.contains(QStringLiteral("%") + QString::number(info.args.size() + 1)));
            // A Turkish text equal to the English one is taken for untranslated; a text that is
            // rightly the same has to be added to sameInBoth.
            if (language == QLatin1String("tr") && !sameInBoth.contains(q(info.key))) {
                EXPECT_NE(text, stringTable(QStringLiteral("en")).value(q(info.key)));
            }
        }
    }
}

TEST(StringsText, LooksUpAndFormatsInOnePass) {
    // An unknown key comes back inside special brackets, so it shows on screen instead of leaving
    // a gap.
    EXPECT_EQ(en().text("no.such.key"), QStringLiteral("\u27E6no.such.key\u27E7"));
    // No arguments: percent signs are not interpreted.
    EXPECT_EQ(formatText(QStringLiteral("100% of %1"), {}), QStringLiteral("100% of %1"));
    // An argument that holds a placeholder stays as it is.
    EXPECT_EQ(
        formatText(QStringLiteral("%1 then %2"), {QStringLiteral("/a/%2/%1"), std::int64_t{7}}),
        QStringLiteral("/a/%2/%1 then 7"));
    // The number picks the argument by its position in the list, not by where the placeholder
    // stands in the text.
    EXPECT_EQ(formatText(QStringLiteral("%2 before %1"), {std::int64_t{1}, std::int64_t{2}}),
              QStringLiteral("2 before 1"));
    // A count's word forms: the first for exactly one; a text argument takes the second.
    const QString items = QStringLiteral("%1{ item| items}, %2");
    // The braces belong to the placeholder right before them: here %1 chooses between " item" and
    // " items", and the 1 passed for %2 has no say.
    EXPECT_EQ(formatText(items, {std::int64_t{1}, std::int64_t{1}}), QStringLiteral("1 item, 1"));
    EXPECT_EQ(formatText(items, {std::int64_t{0}, std::int64_t{1}}), QStringLiteral("0 items, 1"));
    // 11 ends in 1 but is not exactly one, so it takes the second form.
    EXPECT_EQ(formatText(items, {std::int64_t{11}, std::int64_t{1}}),
              QStringLiteral("11 items, 1"));
    EXPECT_EQ(formatText(items, {QStringLiteral("1"), std::int64_t{1}}),
              QStringLiteral("1 items, 1"));
    EXPECT_EQ(en().text(key::groupCount, {std::int64_t{1}}), QStringLiteral("1 item"));
    // Without a closing brace there are no word forms, and what follows the number is left as
    // written.
    EXPECT_EQ(formatText(QStringLiteral("%1{ unclosed"), {std::int64_t{1}}),
              QStringLiteral("1{ unclosed"));
    // Numbers are plain digits, as they must be typed.
    EXPECT_EQ(tr().text(key::applyTypeCount, {std::int64_t{1234567}}),
              QStringLiteral("Onaylamak için 1234567 yazın."));
    EXPECT_EQ(en().text(key::applyTypeCount, {std::int64_t{-5}}),
              QStringLiteral("Type -5 to confirm."));
}

TEST(ByteText, UsesDecimalUnitsUpToTerabytes) {
    const QLocale english(QStringLiteral("en"));
    const QLocale turkish(QStringLiteral("tr"));
    // Units step by 1000. Values in kB are rounded to whole numbers, MB shows up to one decimal
    // and larger units up to two, without trailing zeros. 999'999 would round to 1000 kB and so
    // moves up to 1 MB, while 999'499 stays at 999 kB. TB is the last unit, so 10^15 bytes become
    // 1,000 TB.
    const std::vector<std::tuple<std::int64_t, QString, QString>> cases{
        {0, "0 B", "0 B"},
        {999, "999 B", "999 B"},
        {1000, "1 kB", "1 kB"},
        {1499, "1 kB", "1 kB"},
        {999'499, "999 kB", "999 kB"},
        {999'999, "1 MB", "1 MB"},
        {1'500'000, "1.5 MB", "1,5 MB"},
        {2'000'000, "2 MB", "2 MB"},
        {1'234'567'890, "1.23 GB", "1,23 GB"},
        {1'000'000'000'000'000, "1,000 TB", "1.000 TB"},
        {INT64_MAX, "9,223,372.04 TB", "9.223.372,04 TB"},
    };
    for (const auto& [bytes, inEnglish, inTurkish] : cases) {
        EXPECT_EQ(byteText(bytes, english), inEnglish) << bytes;
        // Unit and rounding are the same as in English; the locale changes the decimal and
        // grouping marks.
        EXPECT_EQ(byteText(bytes, turkish), inTurkish) << bytes;
    }
}

TEST(RunDates, ShowDayMonthAndTimeInTheLocale) {
    // 2024-03-05 14:07:00 UTC; the tests run in UTC.
    const TimePoint date = std::chrono::system_clock::from_time_t(1709647620);
    // The locale decides the order of day and month and the 12 or 24 hour clock; only the long
    // form carries the year.
    const std::vector<std::tuple<QString, QString, QString>> cases{
        {"en_US", "Mar 5 2:07 PM", "Mar 5, 2024 2:07 PM"},
        {"en_GB", "5 Mar 14:07", "5 Mar 2024 14:07"},
        {"tr_TR", "5 Mar 14:07", "5 Mar 2024 14:07"},
        {"de_DE", "5. März 14:07", "5. März 2024 14:07"},
    };
    for (const auto& [name, shortText, longText] : cases) {
        const QLocale locale(name);
        EXPECT_EQ(runDateShort(date, locale), shortText) << name.toStdString();
        EXPECT_EQ(runDateLong(date, locale), longText) << name.toStdString();
    }
}

// Each described value uses a listed key, with arguments of the listed kinds, present in
// both tables.
void expectListed(const Message& message, const std::string& what) {
    SCOPED_TRACE(what);
    // An ASSERT leaves this helper and not the calling test, so one bad message does not keep the
    // loops from trying the rest. The order counts too: the key is found before it is used, and
    // the sizes agree before the arguments are indexed.
    ASSERT_EQ(message.kind(), Message::Case::key);
    const KeyInfo* info = specOf(message.key());
    ASSERT_NE(info, nullptr) << message.key().toStdString();
    ASSERT_EQ(message.args().size(), info->args.size()) << message.key().toStdString();
    for (std::size_t i = 0; i < info->args.size(); ++i) {
        // 'n' marks a number, which is held as a 64-bit integer; any other letter marks an
        // argument that must not be one.
        EXPECT_EQ(std::holds_alternative<std::int64_t>(message.args()[i]), info->args[i] == 'n');
    }
}

TEST(CoreTexts, EveryCaseMapsToAListedKey) {
    using E = PallistoError;
    // One sample for each error case. The arguments are short fillers, as the loop below checks
    // their number and kind, not their text.
    const std::vector<PallistoError> errors{E::notADirectory("/a"),
                                            E::openRunBlocksReplace("/l"),
                                            E::outputExists("/o"),
                                            E::manifestMissing("/m"),
                                            E::manifestInvalid("d"),
                                            E::staleManifest("n"),
                                            E::cannotReadDevice("/d"),
                                            E::planMissing("/p"),
                                            E::planInvalid("d"),
                                            E::validationFailed({"a", "b", "c"}),
                                            E::logExists("/l"),
                                            E::logMissing("/l"),
                                            E::logInvalid("d"),
                                            E::moveFailed("/s", "/d", "why"),
                                            E::logWriteFailed("d"),
                                            E::rootOnlyOption("--x"),
                                            E::modeMismatch("m"),
                                            E::reservedFolderNotDirectory("/r"),
                                            E::lockFailed("busy"),
                                            E::cancelled(),
                                            E::destinationInsideSource(),
                                            E::outputInsideSource(),
                                            E::crossVolume(),
                                            E::runAlreadyOpen(),
                                            E::destinationRequired(),
                                            E::rootDestinationMustBeSource()};
    // Holds as long as the cases count up from 0 and rootDestinationMustBeSource is the last. A
    // case added before it makes the sizes differ until a sample is added above; one added after
    // it needs this line changed.
    ASSERT_EQ(errors.size(), std::size_t(E::Case::rootDestinationMustBeSource) + 1);
    for (const PallistoError& error : errors) expectListed(describe(error), error.what());
    // A failed log write says the system's reason (a full disk).
    const Strings en = Strings::forLanguage(AppLanguage::en);
    EXPECT_EQ(
        messageText(en, Message::error(Failure(E::logWriteFailed("No space left on device")))),
        "The move log could not be written (No space left on device); the run stopped.");

    // The enum is walked by number from 0 to its last value, as in most loops below. A value
    // appended after the named one is not reached until the bound is moved.
    for (int i = 0; i <= int(SetupIssue::workFolderCannotRenameExclusively); ++i) {
        expectListed(describe(SetupIssue(i)), "setup issue " + std::to_string(i));
    }
    for (int i = 0; i <= int(UnrelatedReason::logNotFromPlan); ++i) {
        expectListed(describe(UnrelatedReason(i)), "unrelated " + std::to_string(i));
    }
    for (int i = 0; i <= int(SubfolderProblem::reserved); ++i) {
        expectListed(describe(SubfolderProblem(i)), "subfolder " + std::to_string(i));
    }
    using P = PlanProblemCode::Case;
    for (int i = 0; i <= int(P::sourceNamedTwice); ++i) {
        PlanProblemCode code;
        // Only the code is set; the other fields keep their defaults, which must still yield the
        // listed number and kinds of arguments.
        code.value = P(i);
        expectListed(describe(code), "plan problem " + std::to_string(i));
    }
    for (int i = 0; i <= int(SkipReason::Case::other); ++i) {
        expectListed(describe(SkipReason{SkipReason::Case(i), 3}), "skip " + std::to_string(i));
    }
    for (int i = 0; i <= int(PlanReason::Case::noMatchingType); ++i) {
        PlanReason reason;
        reason.kind = PlanReason::Case(i);
        expectListed(describe(reason), "reason " + std::to_string(i));
    }
    for (int i = 0; i <= int(VerifyIssue::changedWhileRead); ++i) {
        expectListed(describe(VerifyIssue(i)), "verify issue " + std::to_string(i));
    }
    for (int i = 0; i <= int(UndoSkipKind::Case::sourceFolderMissing); ++i) {
        expectListed(describe(UndoSkipKind{UndoSkipKind::Case(i), "d"}),
                     "undo " + std::to_string(i));
    }
    // The rules come from their own list instead of a range of numbers, so a new rule is covered
    // once it is in allPlanRules.
    for (PlanRule rule : allPlanRules) expectListed(describe(rule), std::string(rawText(rule)));
    for (int i = 0; i <= int(StatusLine::Case::earlierRun); ++i) {
        expectListed(describe(StatusLine::of(StatusLine::Case(i))), "status " + std::to_string(i));
    }
}

TEST(ErrorText, NamesWhatTheUserCanActOn) {
    // rootOnlyOption falls back to the generic text, and its option name is not shown.
    EXPECT_EQ(errorText(en(), Failure(PallistoError::rootOnlyOption("--exclude"))),
              en().text(key::errGeneric));
    // The three problems appear as their count, not as their texts.
    EXPECT_EQ(errorText(en(), Failure(PallistoError::validationFailed({"a", "b", "c"}))),
              en().text(key::errValidation, {std::int64_t{3}}));
    EXPECT_EQ(errorText(en(), Failure(PallistoError::moveFailed("/s", "/d", "disk full"))),
              QStringLiteral("A move failed: disk full"));

    // An operating-system failure shows its path and the system's reason, not the generic text.
    const Failure system = Failure::capture(
        std::make_exception_ptr(SystemError(ENOSPC, "write", "/home/u/Downloads/%1 big.iso")));
    ASSERT_EQ(system.kind(), Failure::Case::system);
    // The path holds "%1" and a space, and both must come through unchanged, so it must not be
    // treated as a template. The operation name "write" is not shown.
    EXPECT_EQ(errorText(en(), system),
              QStringLiteral("/home/u/Downloads/%1 big.iso: ") +
                  QString::fromStdString(std::system_category().message(ENOSPC)));

    // An exception that is neither a PallistoError nor a SystemError is filed as other, and its
    // own text, boom, is not shown.
    const Failure other = Failure::capture(std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_EQ(other.kind(), Failure::Case::other);
    EXPECT_EQ(errorText(tr(), other), tr().text(key::errGeneric));
    // A thrown int has no what() to read, and it still ends up as other.
    EXPECT_EQ(Failure::capture(std::make_exception_ptr(42)).kind(), Failure::Case::other);

    const Message message = Message::error(std::make_exception_ptr(PallistoError::cancelled()));
    EXPECT_EQ(messageText(tr(), message), QStringLiteral("Durduruldu."));
}

TEST(CompositeTexts, StatusAndApplyBlock) {
    const QString never = en().text(key::footerNever);
    const QString undo = en().text(key::footerUndoAvailable);
    // The parts are joined by single spaces: the status, the footerNever text and the undo text.
    // Moved and stopped runs carry the undo part; the partial restore below does not.
    EXPECT_EQ(statusLineText(en(), StatusLine::moved(5)),
              en().text(key::footerMoved, {std::int64_t{5}}) + " " + never + " " + undo);
    EXPECT_EQ(statusLineText(en(), StatusLine::stopped(2, 9)),
              en().text(key::footerStopped, {std::int64_t{2}, std::int64_t{9}}) + " " + never +
                  " " + undo);
    EXPECT_EQ(
        statusLineText(en(), StatusLine::restoredPartial(4, 1)),
        en().text(key::footerRestoredPartial, {std::int64_t{4}, std::int64_t{1}}) + " " + never);
    for (auto kind :
         {StatusLine::Case::dryRun, StatusLine::Case::moving, StatusLine::Case::movingBack,
          StatusLine::Case::restored, StatusLine::Case::earlierRun}) {
        EXPECT_EQ(statusLineText(en(), StatusLine::of(kind)),
                  textOf(en(), StatusLine::of(kind)) + " " + never);
    }

    // The first number counts problems tied to rows and the second the general ones; here the one
    // that is not zero chooses the sentence.
    EXPECT_EQ(applyBlockText(en(), ApplyBlock::problems(0, 2)),
              en().text(key::blockedGeneral, {std::int64_t{2}}) + " " + en().text(key::blockedFix));
    EXPECT_EQ(applyBlockText(en(), ApplyBlock::problems(3, 0)),
              en().text(key::blockedRows, {std::int64_t{3}}) + " " + en().text(key::blockedFix));
    // Being busy is nothing the user has to fix, so the blockedFix sentence does not follow.
    EXPECT_EQ(applyBlockText(en(), ApplyBlock::of(ApplyBlock::Case::busy)),
              en().text(key::blockedBusy));
}

TEST(CompositeTexts, ReasonsAreJoined) {
    const PlanEntry row{"/s/a 2.txt",
                        "/s/_duplicates/a 3.txt",
                        PlanRule::duplicate,
                        1,
                        "",
                        "duplicate of a.txt; renamed: name clash"};
    // The stored reason is split at the semicolon and each part is worded separately. The new
    // name, a 3.txt, is not in the reason; it is the last component of the destination.
    EXPECT_EQ(reasonsText(en(), row),
              QStringLiteral("Same content as a.txt; Renamed to a 3.txt to avoid a clash"));
    const PlanEntry skipped{"/s/new", "", PlanRule::skipped, 1, "", "skipped: newer than 30 days"};
    // The 30 is read out of the stored English reason and put into the Turkish text as a number.
    EXPECT_EQ(reasonsText(tr(), skipped), tr().text(key::skipNewer, {std::int64_t{30}}));
}

TEST(CompositeTexts, ApplySummaryWithATornTail) {
    // Two files of 600 and 300 bytes by type, one duplicate of 800000 bytes.
    ApplySummary summary{.moves = 3,
                         .bytes = 800'900,
                         .rules = {{PlanRule::duplicate, 1}, {PlanRule::byExtension, 2}},
                         .alreadyDone = 4,
                         .recovered = 0,
                         .skippedRows = 2,
                         .truncatedTail = true};
    const QStringList lines = applySummaryLines(en(), summary);
    // Five lines: the total, one for each of the two rules, the state, and the note on the
    // truncated tail.
    ASSERT_EQ(lines.size(), 5);
    // 600 + 300 + 800'000 bytes make 800'900, which rounds to 801 kB.
    EXPECT_EQ(lines[0], QStringLiteral("Moves: 3, 801 kB"));
    EXPECT_EQ(lines[1], QStringLiteral("Duplicates: 1"));
    EXPECT_EQ(lines[2], QStringLiteral("By file type: 2"));
    // The three numbers go in the order already done, recovered, skipped: 4, 0 and 2.
    EXPECT_EQ(lines[3],
              en().text(key::applyState, {std::int64_t{4}, std::int64_t{0}, std::int64_t{2}}));
    EXPECT_EQ(lines[4], en().text(key::resumeTruncated));

    summary = {.moves = 1, .bytes = 900, .rules = {{PlanRule::byExtension, 1}}};
    EXPECT_EQ(applySummaryLines(en(), summary).front(), QStringLiteral("Moves: 1, 900 B"));
    // A default PreparedApply has no moves, yet the line with the total is still written.
    EXPECT_EQ(applySummaryLines(en(), PreparedApply{}).front(), QStringLiteral("Moves: 0, 0 B"));
}

TEST(CompositeTexts, VerifySummaryReconciles) {
    VerifyResult result;
    result.reportURL = "/w/verify-report.csv";
    result.manifestEntries = 10;
    result.atDestination = 7;
    result.inSource = 3;
    QStringList lines = verifySummaryLines(tr(), result);
    ASSERT_EQ(lines.size(), 8);
    // 7 items at the destination and 3 in the source account for all 10 manifest entries, so the
    // totals agree.
    EXPECT_EQ(lines[6], tr().text(key::verifyLReconcileYes));
    EXPECT_EQ(lines[7], QStringLiteral("Rapor: /w/verify-report.csv"));
    // Now 7 + 2 = 9 leaves one of the 10 entries unaccounted for, which turns the same line to no.
    result.inSource = 2;
    lines = verifySummaryLines(tr(), result);
    EXPECT_EQ(lines[6], tr().text(key::verifyLReconcileNo));
}

}  // namespace
}  // namespace pallisto::app
