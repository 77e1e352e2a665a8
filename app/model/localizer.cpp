/*
 * Supplies the interface texts in the chosen language and decides between light and dark. Texts
 * come from JSON tables built into the program, are looked up by key and have their arguments
 * filled in by a small pattern formatter. The localizer reads both preferences from the settings,
 * writes changes back, and signals only when the effective result differs. For the `system`
 * appearance it follows the desktop portal, subscribing to changes before reading the current
 * value so that no change slips between.
 */
#include "app/model/localizer.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QTranslator>

#include <functional>
#include <unordered_map>

namespace pallisto::app {

namespace {

constexpr char portalService[] = "org.freedesktop.portal.Desktop";
constexpr char portalPath[] = "/org/freedesktop/portal/desktop";
constexpr char portalInterface[] = "org.freedesktop.portal.Settings";
constexpr char appearanceNamespace[] = "org.freedesktop.appearance";
constexpr char colorSchemeKey[] = "color-scheme";
// How long construction waits for the portal before going on without it; a late answer still
// arrives and is applied.
constexpr int portalFirstWaitMs = 250;

// A resource that cannot be opened or parsed gives an empty table, and each lookup in it then
// shows the bracketed key.
QHash<QString, QString> loadTable(const QString& language) {
    QHash<QString, QString> table;
    QFile file(QStringLiteral(":/translations/%1.json").arg(language));
    if (!file.open(QIODevice::ReadOnly)) return table;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        table.insert(it.key(), it.value().toString());
    }
    return table;
}

// Takes the first supported language in the user's order of preference: "de-DE", "tr-TR" gives
// "tr". With neither language listed it is English.
QString systemTableLanguage() {
    for (const QString& name : QLocale::system().uiLanguages()) {
        const QString lang = name.section(QLatin1Char('-'), 0, 0).toLower();
        if (lang == QLatin1String("tr") || lang == QLatin1String("en")) return lang;
    }
    return QStringLiteral("en");
}

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The portal's value, wrapped in one variant (ReadOne-style answers) or two (Read on portals
// that wrap the value again).
std::optional<bool> darkFromPortalValue(QVariant value) {
    // A value wrapped twice takes two passes; the bound of three keeps deeper nesting from being
    // followed without end.
    for (int layer = 0; layer < 3 && value.canConvert<QDBusVariant>() &&
                        value.metaType() == QMetaType::fromType<QDBusVariant>();
         ++layer) {
        value = value.value<QDBusVariant>().variant();
    }
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok) return std::nullopt;
    // Only 1 asks for dark; 0 (no preference) and 2 (prefer light) both give false. A value that
    // is no number gives nothing, which callers also take as not dark.
    return scheme == 1;
}

// A preference stored as its text name; anything else (absent, unknown, not text) is the
// enumeration's first case, `system`.
template <typename Enum, std::size_t N>
Enum preferenceFromText(const QVariant& value, const Enum (&cases)[N]) {
    if (value.metaType() != QMetaType::fromType<QString>()) return cases[0];
    const QString text = value.toString();
    for (Enum candidate : cases) {
        if (text == toQString(rawText(candidate))) return candidate;
    }
    return cases[0];
}

// `system` must stay first in both arrays, because preferenceFromText() falls back to the first
// element.
constexpr AppLanguage allLanguages[] = {AppLanguage::system, AppLanguage::en, AppLanguage::tr};
constexpr AppAppearance allAppearances[] = {AppAppearance::system, AppAppearance::light,
                                            AppAppearance::dark};

}  // namespace

// One pass from left to right, in which inserted arguments are not scanned again, so a "%2" inside
// a folder name stays as it is. "Sorted %1{ item| items} from %2" with 1 and "Downloads" gives
// "Sorted 1 item from Downloads"; with 4 it gives "Sorted 4 items from Downloads". Without
// arguments the pattern is returned untouched, braces included.
QString formatText(const QString& pattern, const MessageArgs& args) {
    if (args.empty()) return pattern;
    QString out;
    out.reserve(pattern.size() + 16 * static_cast<qsizetype>(args.size()));
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = pattern[i];
        if (c != QLatin1Char('%') || i + 1 >= n || !pattern[i + 1].isDigit()) {
            out += c;
            continue;
        }
        qsizetype j = i + 1;
        std::size_t index = 0;
        // Reads all the digits together, so "%12" is argument 12 and not argument 1 followed by a
        // 2. The limit stops after a number reaches 1000, which keeps a long run of digits from
        // overflowing.
        while (j < n && pattern[j].isDigit() && index < 1000) {
            index = index * 10 + static_cast<std::size_t>(pattern[j].digitValue());
            ++j;
        }
        // A number without an argument is copied as written: "%3" with two arguments stays "%3".
        // `i` is set to the last consumed position because the loop adds one.
        if (index < 1 || index > args.size()) {
            out += pattern.mid(i, j - i);
            i = j - 1;
            continue;
        }
        const auto* number = std::get_if<std::int64_t>(&args[index - 1]);
        out += number ? QString::number(*number) : std::get<QString>(args[index - 1]);
        // "%1{ item| items}": the word form after a count, the first for exactly one.
        if (j < n && pattern[j] == QLatin1Char('{')) {
            const qsizetype bar = pattern.indexOf(QLatin1Char('|'), j + 1);
            // Without both the bar and the closing brace, the text from the opening brace on is
            // ordinary text.
            const qsizetype close = bar < 0 ? -1 : pattern.indexOf(QLatin1Char('}'), bar + 1);
            if (close >= 0) {
                // A text argument is never "one" and takes the second form. In "%1{ item| items}",
                // j is 2, bar 8 and close 15, so the forms are the 5 characters from 3 and the 6
                // from 9.
                const bool one = number && *number == 1;
                out +=
                    one ? pattern.mid(j + 1, bar - j - 1) : pattern.mid(bar + 1, close - bar - 1);
                j = close + 1;
            }
        }
        i = j - 1;
    }
    return out;
}

// A table as loaded, and the same texts keyed by the UTF-8 key, so that a lookup by a key
// constant allocates nothing (the review table looks up several keys per row).
struct Strings::Table {
    // Both this hash and std::equal_to<> must be transparent for find() to accept a string_view
    // without building a std::string.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept {
            return std::hash<std::string_view>{}(key);
        }
    };

    explicit Table(const QString& language) : byName(loadTable(language)) {
        for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
            byKey.emplace(it.key().toStdString(), it.value());
        }
    }

    QHash<QString, QString> byName;
    std::unordered_map<std::string, QString, KeyHash, std::equal_to<>> byKey;

    // Both tables are loaded on the first call and live until the program ends, so pointers and
    // references to them stay valid. Any language but "tr" gets the English table.
    static const Table& of(const QString& language) {
        static const Table en(QStringLiteral("en"));
        static const Table tr(QStringLiteral("tr"));
        return language == QLatin1String("tr") ? tr : en;
    }
};

const QHash<QString, QString>& stringTable(const QString& language) {
    return Strings::Table::of(language).byName;
}

Strings::Strings() : Strings(QStringLiteral("en"), QLocale(QStringLiteral("en"))) {}

// The table is looked up from the member, as the parameter has been moved from; tableLanguage_
// must therefore be declared before table_.
Strings::Strings(QString tableLanguage, QLocale locale)
    : tableLanguage_(std::move(tableLanguage)),
      table_(&Table::of(tableLanguage_)),
      locale_(std::move(locale)) {}

Strings Strings::forLanguage(AppLanguage language) {
    switch (language) {
        case AppLanguage::en:
            return Strings(QStringLiteral("en"), QLocale(QStringLiteral("en")));
        case AppLanguage::tr:
            return Strings(QStringLiteral("tr"), QLocale(QStringLiteral("tr")));
        case AppLanguage::system:
            break;
    }
    // Texts and locale are chosen separately here: a German desktop without Turkish or English
    // gets English texts with the German locale.
    return Strings(systemTableLanguage(), QLocale::system());
}

QString Strings::text(std::string_view key, const MessageArgs& args) const {
    const auto it = table_->byKey.find(key);
    // An unknown key is shown in ⟦ ⟧ brackets, so that a missing text is visible instead of blank.
    if (it == table_->byKey.end()) return QStringLiteral("\u27E6%1\u27E7").arg(toQString(key));
    return formatText(it->second, args);
}

bool Strings::has(std::string_view key) const {
    return table_->byKey.contains(key);
}

// The strings are built from language_, so that member has to be initialised before them.
Localizer::Localizer(QSettings& settings, const QDBusConnection& bus, QObject* parent)
    : QObject(parent),
      settings_(settings),
      bus_(bus),
      language_(
          preferenceFromText(settings.value(QLatin1String(languageSettingKey)), allLanguages)),
      appearance_(
          preferenceFromText(settings.value(QLatin1String(appearanceSettingKey)), allAppearances)),
      strings_(Strings::forLanguage(language_)) {
    installQtTranslations();
    if (bus_.isConnected()) {
        // The slot's argument type must be known by name before the signal can be matched.
        qRegisterMetaType<QDBusVariant>();
        bus_.connect(QLatin1String(portalService), QLatin1String(portalPath),
                     QLatin1String(portalInterface), QStringLiteral("SettingChanged"), this,
                     SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
        readPortal();
    }
}

Localizer::~Localizer() {
    if (translator_) QCoreApplication::removeTranslator(translator_.get());
}

// The choice is written to the settings even when it equals the current one. languageChanged is
// emitted before the strings are rebuilt, so its receivers still see the old texts; those that
// need the new ones wait for stringsChanged.
void Localizer::setLanguage(AppLanguage language) {
    settings_.setValue(QLatin1String(languageSettingKey), toQString(rawText(language)));
    settings_.sync();
    if (language == language_) return;
    language_ = language;
    emit languageChanged();
    rebuildStrings();
}

void Localizer::setAppearance(AppAppearance appearance) {
    settings_.setValue(QLatin1String(appearanceSettingKey), toQString(rawText(appearance)));
    settings_.sync();
    if (appearance == appearance_) return;
    // Compares the effective scheme, not the preference: going from `system` on a dark desktop to
    // `dark` emits appearanceChanged but no colorSchemeChanged.
    const ColorScheme before = colorScheme();
    appearance_ = appearance;
    emit appearanceChanged();
    if (colorScheme() != before) emit colorSchemeChanged(colorScheme());
}

ColorScheme Localizer::colorScheme() const {
    switch (appearance_) {
        case AppAppearance::light:
            return ColorScheme::light;
        case AppAppearance::dark:
            return ColorScheme::dark;
        case AppAppearance::system:
            break;
    }
    // The portal's value counts only for `system`; until one has arrived, portalDark_ keeps its
    // initial value.
    return portalDark_ ? ColorScheme::dark : ColorScheme::light;
}

void Localizer::rebuildStrings() {
    Strings next = Strings::forLanguage(language_);
    // A new preference can lead to the same strings, and then nothing is reinstalled or announced.
    if (next == strings_) return;
    strings_ = std::move(next);
    installQtTranslations();
    emit stringsChanged();
}

void Localizer::installQtTranslations() {
    // Set before the check for an application object, so the default locale applies even without
    // one. Translators need the application.
    QLocale::setDefault(strings_.locale());
    if (!QCoreApplication::instance()) return;
    // The old translator goes first; otherwise it would still serve Qt's own texts if the new one
    // fails to load.
    if (translator_) {
        QCoreApplication::removeTranslator(translator_.get());
        translator_.reset();
    }
    auto translator = std::make_unique<QTranslator>();
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Loads "qtbase_tr" for Turkish, for example. If that fails, the translator is dropped and
    // Qt's own texts stay untranslated.
    if (translator->load(QStringLiteral("qtbase_") + strings_.tableLanguage(), directory)) {
        QCoreApplication::installTranslator(translator.get());
        translator_ = std::move(translator);
    }
}

// The value is stored even under a fixed light or dark preference. No signal follows then, but a
// later return to `system` uses it at once.
void Localizer::setPortalDark(bool dark) {
    if (dark == portalDark_) return;
    const ColorScheme before = colorScheme();
    portalDark_ = dark;
    if (colorScheme() != before) emit colorSchemeChanged(colorScheme());
}

void Localizer::readPortal() {
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(portalService), QLatin1String(portalPath),
                                       QLatin1String(portalInterface), QStringLiteral("Read"));
    call << QLatin1String(appearanceNamespace) << QLatin1String(colorSchemeKey);
    // Blocks the caller for at most the time limit, so a quick portal's answer is known before
    // construction ends.
    const QDBusMessage reply = bus_.call(call, QDBus::Block, portalFirstWaitMs);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        if (!reply.arguments().isEmpty()) {
            setPortalDark(darkFromPortalValue(reply.arguments().constFirst()).value_or(false));
        }
        return;
    }
    // A portal that is only slow answers later; one that is missing answers with an error.
    if (reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.NoReply") &&
        reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.Timeout")) {
        return;
    }
    // The timed-out call is given up, so the question is sent again, this time without blocking.
    // As a child of this object the watcher is destroyed with it, and the handler cannot run
    // afterwards.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this,
        [this](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const QDBusMessage answer = finished->reply();
            if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()) {
                // An answer that cannot be read as a number counts as not dark, here as in the
                // blocking read.
                setPortalDark(darkFromPortalValue(answer.arguments().constFirst()).value_or(false));
            }
        });
}

void Localizer::portalSettingChanged(const QString& nameSpace, const QString& key,
                                     const QDBusVariant& value) {
    // The signal reports changes to any of the portal's settings, so others are ignored.
    if (nameSpace != QLatin1String(appearanceNamespace) || key != QLatin1String(colorSchemeKey)) {
        return;
    }
    // Wrapped in a QVariant again, so that the same unwrapping serves the signal and the replies.
    setPortalDark(darkFromPortalValue(QVariant::fromValue(value)).value_or(false));
}

}  // namespace pallisto::app
