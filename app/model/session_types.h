// The small value types the session publishes: stages, the busy state, scan progress, why a
// stage or apply is blocked, the status line, folder roles, and messages with their failures.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/sys.h"

namespace pallisto {
namespace app {
Q_NAMESPACE

// The stage whose screen is shown; the text name is the identity ("setup", ...).
enum class Stage { setup, review, apply, verify };
Q_ENUM_NS(Stage)
inline constexpr Stage allStages[] = {Stage::setup, Stage::review, Stage::apply, Stage::verify};

// Which run task is in flight; `preparing` covers preparing an apply and an undo.
enum class Busy { none, preparing, applying, verifying, undoing };
Q_ENUM_NS(Busy)

// Which background task of the session runs: at most one at a time, the scan or a run's step.
enum class Activity { none, scan, run };

// Why a stage cannot be entered.
enum class StageBlock { noPlan, nothingMoved };
Q_ENUM_NS(StageBlock)

// The three chosen folders; the text name is used in settings keys.
enum class FolderRole { source, destination, work };
Q_ENUM_NS(FolderRole)
inline constexpr FolderRole allFolderRoles[] = {FolderRole::source, FolderRole::destination,
                                                FolderRole::work};

// Interface language, appearance preference and the colour scheme in effect.
enum class AppLanguage { system, en, tr };
Q_ENUM_NS(AppLanguage)
enum class AppAppearance { system, light, dark };
Q_ENUM_NS(AppAppearance)
enum class ColorScheme { light, dark };
Q_ENUM_NS(ColorScheme)

std::string_view rawText(Stage stage);
std::string_view rawText(Busy busy);
std::string_view rawText(StageBlock block);
std::string_view rawText(FolderRole role);
std::string_view rawText(AppLanguage language);
std::string_view rawText(AppAppearance appearance);
std::string_view rawText(ColorScheme scheme);

// Progress of a scan: items inventoried so far, or nothing yet.
struct ScanProgress {
    Q_GADGET
  public:
    enum class Case { scanned, none, reading };
    Q_ENUM(Case)

    Case kind = Case::none;
    std::int64_t count = 0;  // scanned only
    // Of the files finished (scanned only), those taken from the digest cache, unread.
    std::int64_t unchanged = 0;
    std::int64_t files = 0;

    static ScanProgress scanned(std::int64_t count, std::int64_t unchanged = 0,
                                std::int64_t files = 0) {
        return {Case::scanned, count, unchanged, files};
    }
    static ScanProgress none() { return {}; }
    static ScanProgress reading() { return {Case::reading, 0, 0, 0}; }
    friend bool operator==(const ScanProgress&, const ScanProgress&) = default;
};
std::string_view rawText(ScanProgress::Case kind);

// The one-line status at the bottom of the main window. `first` and `second` hold the
// payload of the cases that have one: restoredPartial (restored, conflicts), stopped (moved,
// planned), moved (moved).
struct StatusLine {
    Q_GADGET
  public:
    enum class Case {
        restoredPartial,
        stopped,
        moved,
        dryRun,
        moving,
        movingBack,
        restored,
        earlierRun,
        digestsRebuilt
    };
    Q_ENUM(Case)

    Case kind = Case::dryRun;
    std::int64_t first = 0;
    std::int64_t second = 0;

    static StatusLine restoredPartial(std::int64_t restored, std::int64_t conflicts) {
        return {Case::restoredPartial, restored, conflicts};
    }
    static StatusLine stopped(std::int64_t moved, std::int64_t planned) {
        return {Case::stopped, moved, planned};
    }
    static StatusLine moved(std::int64_t moved) { return {Case::moved, moved, 0}; }
    static StatusLine of(Case kind) { return {kind, 0, 0}; }
    friend bool operator==(const StatusLine&, const StatusLine&) = default;
};
std::string_view rawText(StatusLine::Case kind);

// Why apply cannot be prepared; `rows` and `general` count problems for `problems`. `checking`:
// the rows shown are still being validated.
struct ApplyBlock {
    Q_GADGET
  public:
    enum class Case { problems, noPlan, applied, busy, checking };
    Q_ENUM(Case)

    Case kind = Case::noPlan;
    std::int64_t rows = 0;
    std::int64_t general = 0;

    static ApplyBlock problems(std::int64_t rows, std::int64_t general) {
        return {Case::problems, rows, general};
    }
    static ApplyBlock of(Case kind) { return {kind, 0, 0}; }
    friend bool operator==(const ApplyBlock&, const ApplyBlock&) = default;
};
std::string_view rawText(ApplyBlock::Case kind);

// A failure kept for display: the core's error, an operating-system error, or anything else
// (shown as the generic text).
struct OtherFailure {
    std::string what;
    friend bool operator==(const OtherFailure&, const OtherFailure&) = default;
};

class Failure {
  public:
    enum class Case { pallisto, system, other };

    explicit Failure(PallistoError error) : value_(std::move(error)) {}
    explicit Failure(SystemError error) : value_(std::move(error)) {}
    explicit Failure(OtherFailure other) : value_(std::move(other)) {}

    // The failure an exception carries; use inside or after a catch block.
    static Failure capture(std::exception_ptr error);

    Case kind() const { return static_cast<Case>(value_.index()); }
    const PallistoError* pallisto() const { return std::get_if<PallistoError>(&value_); }
    const SystemError* system() const { return std::get_if<SystemError>(&value_); }
    const OtherFailure* other() const { return std::get_if<OtherFailure>(&value_); }
    // The task was stopped on request: nothing to show.
    bool cancelled() const {
        const PallistoError* error = pallisto();
        return error && error->errorCase() == PallistoError::Case::cancelled;
    }

    friend bool operator==(const Failure& a, const Failure& b);

  private:
    std::variant<PallistoError, SystemError, OtherFailure> value_;
};
std::string_view rawText(Failure::Case kind);

// A format argument: a whole number or a text.
using MessageArg = std::variant<std::int64_t, QString>;
using MessageArgs = std::vector<MessageArg>;

// What the interface shows for an event or a failure: a string key with arguments, or a
// failure whose text comes from the error-to-key table.
class Message {
  public:
    enum class Case { key, error };

    static Message ofKey(std::string_view key, MessageArgs args = {});
    static Message error(Failure failure);
    static Message error(std::exception_ptr error) {
        return Message::error(Failure::capture(error));
    }

    Case kind() const { return failure_ ? Case::error : Case::key; }
    const QString& key() const { return key_; }
    const MessageArgs& args() const { return args_; }
    const Failure* failure() const { return failure_ ? &*failure_ : nullptr; }

    friend bool operator==(const Message&, const Message&) = default;

  private:
    QString key_;
    MessageArgs args_;
    std::optional<Failure> failure_;
};
std::string_view rawText(Message::Case kind);

}  // namespace app
}  // namespace pallisto

Q_DECLARE_METATYPE(pallisto::app::ScanProgress)
Q_DECLARE_METATYPE(pallisto::app::StatusLine)
Q_DECLARE_METATYPE(pallisto::app::ApplyBlock)
