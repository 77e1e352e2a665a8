/*
 * Turns the session's enum values into their fixed text names, and builds and compares the
 * failures and messages shown to the user. Each rawText overload keeps a table in the order of its
 * enum and looks the name up by the enum's number. An exception becomes a Failure through capture,
 * and a Message carries either such a failure or a string key with arguments.
 */
#include "app/model/session_types.h"

#include <array>

namespace pallisto::app {

namespace {

// The enum's number is the index, with no range check: Stage::apply is 2 and gives "apply". A new
// enumerator therefore needs its name at the same position in the table and a larger array size.
template <typename Enum, std::size_t N>
std::string_view nameOf(const std::array<std::string_view, N>& names, Enum value) {
    return names[static_cast<std::size_t>(value)];
}

}  // namespace

std::string_view rawText(Stage stage) {
    static constexpr std::array<std::string_view, 4> names{"setup", "review", "apply", "verify"};
    return nameOf(names, stage);
}

std::string_view rawText(Busy busy) {
    static constexpr std::array<std::string_view, 5> names{"none", "preparing", "applying",
                                                           "verifying", "undoing"};
    return nameOf(names, busy);
}

std::string_view rawText(StageBlock block) {
    static constexpr std::array<std::string_view, 2> names{"noPlan", "nothingMoved"};
    return nameOf(names, block);
}

std::string_view rawText(FolderRole role) {
    // These names are part of settings keys, so changing one would orphan the values already
    // stored under it.
    static constexpr std::array<std::string_view, 3> names{"source", "destination", "work"};
    return nameOf(names, role);
}

std::string_view rawText(AppLanguage language) {
    static constexpr std::array<std::string_view, 3> names{"system", "en", "tr"};
    return nameOf(names, language);
}

std::string_view rawText(AppAppearance appearance) {
    static constexpr std::array<std::string_view, 3> names{"system", "light", "dark"};
    return nameOf(names, appearance);
}

std::string_view rawText(ColorScheme scheme) {
    static constexpr std::array<std::string_view, 2> names{"light", "dark"};
    return nameOf(names, scheme);
}

std::string_view rawText(ScanProgress::Case kind) {
    static constexpr std::array<std::string_view, 3> names{"scanned", "none", "reading"};
    return nameOf(names, kind);
}

std::string_view rawText(StatusLine::Case kind) {
    // Read across the rows: restoredPartial is 0, moving is 4 and digestsRebuilt is 8.
    static constexpr std::array<std::string_view, 9> names{
        "restoredPartial", "stopped",  "moved",      "dryRun",        "moving",
        "movingBack",      "restored", "earlierRun", "digestsRebuilt"};
    return nameOf(names, kind);
}

std::string_view rawText(ApplyBlock::Case kind) {
    static constexpr std::array<std::string_view, 5> names{"problems", "noPlan", "applied", "busy",
                                                           "checking"};
    return nameOf(names, kind);
}

std::string_view rawText(Failure::Case kind) {
    // This order is bound twice, to the enum and to the variant's alternatives, because kind()
    // casts the variant index to Case.
    static constexpr std::array<std::string_view, 3> names{"pallisto", "system", "other"};
    return nameOf(names, kind);
}

std::string_view rawText(Message::Case kind) {
    static constexpr std::array<std::string_view, 2> names{"key", "error"};
    return nameOf(names, kind);
}

// Rethrows the exception to sort it by type. Handlers are tried from the top, so the specific ones
// stand before std::exception.
Failure Failure::capture(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const PallistoError& e) {
        return Failure(e);
    } catch (const SystemError& e) {
        return Failure(e);
    } catch (const std::exception& e) {
        return Failure(OtherFailure{e.what()});
    } catch (...) {
    }
    // Reached for a null pointer and for thrown values that are not std::exception; the text is
    // then empty.
    return Failure(OtherFailure{});
}

bool operator==(const Failure& a, const Failure& b) {
    if (a.kind() != b.kind()) return false;
    // The kinds are equal here, so b holds the same alternative and its pointer is not null.
    if (const auto* e = a.pallisto()) return *e == *b.pallisto();
    if (const auto* e = a.system()) {
        const auto* f = b.system();
        return e->code() == f->code() && e->call() == f->call() && e->path() == f->path();
    }
    return *a.other() == *b.other();
}

Message Message::ofKey(std::string_view key, MessageArgs args) {
    Message message;
    // The length is passed along because a string_view need not end in a zero byte.
    message.key_ = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    message.args_ = std::move(args);
    return message;
}

Message Message::error(Failure failure) {
    Message message;
    // A set failure_ is what makes kind() report error; the key and arguments stay empty.
    message.failure_ = std::move(failure);
    return message;
}

}  // namespace pallisto::app
