// Interface language and appearance: the preferences kept in the settings, the string table
// of the chosen language with its locale, and the colour scheme the screens should use
// (fixed, or the desktop's own through the XDG settings portal).
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QLocale>
#include <QObject>
#include <QSettings>
#include <QString>

#include <memory>
#include <string>
#include <string_view>

#include "app/model/session_types.h"

class QDBusVariant;
class QTranslator;

namespace pallisto {
namespace app {
// Settings keys of the two preferences.
inline constexpr char languageSettingKey[] = "language";
inline constexpr char appearanceSettingKey[] = "appearance";

// Replaces %1 ... %n in one pass (an argument that itself holds "%2" stays as it is); with no
// arguments the pattern is returned unchanged. Numbers are plain digits without separators.
// A count may be followed by its word forms, "%1{ item| items}": the first for exactly one,
// the second otherwise (English needs them; Turkish puts no plural after a number).
QString formatText(const QString& pattern, const MessageArgs& args);

// One language's string table and the locale that formats its arguments.
class Strings {
  public:
    // The English table with the "en" locale.
    Strings();

    // `system`: the first Turkish or English entry of the system's interface languages (else
    // English) with the system locale; `en` and `tr`: that table with its own locale.
    static Strings forLanguage(AppLanguage language);

    // The key's text, or "⟦key⟧" when the table lacks it; then formatText with the arguments.
    QString text(std::string_view key, const MessageArgs& args = {}) const;
    bool has(std::string_view key) const;

    const QLocale& locale() const { return locale_; }
    // "en" or "tr": whose table this is.
    const QString& tableLanguage() const { return tableLanguage_; }

    // The loaded tables (defined with the lookup).
    struct Table;

    friend bool operator==(const Strings& a, const Strings& b) {
        return a.tableLanguage_ == b.tableLanguage_ && a.locale_ == b.locale_;
    }

  private:
    Strings(QString tableLanguage, QLocale locale);

    QString tableLanguage_;
    const Table* table_;
    QLocale locale_;
};

// The raw table of a language ("en" or "tr") as the resources hold it; empty when missing.
const QHash<QString, QString>& stringTable(const QString& language);

// The application's language and appearance. Reads both preferences at construction; setting
// one stores its text name at once (synced), then rebuilds `strings` or recomputes the colour
// scheme. It also installs Qt's own translations for standard dialogs and sets the default
// QLocale to `strings().locale()`. The portal is asked on `bus` (usually the session bus).
class Localizer : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        pallisto::app::AppLanguage language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(pallisto::app::AppAppearance appearance READ appearance WRITE setAppearance NOTIFY
                   appearanceChanged)
    Q_PROPERTY(pallisto::app::ColorScheme colorScheme READ colorScheme NOTIFY colorSchemeChanged)

  public:
    Localizer(QSettings& settings, const QDBusConnection& bus, QObject* parent = nullptr);
    ~Localizer() override;

    AppLanguage language() const { return language_; }
    void setLanguage(AppLanguage language);
    AppAppearance appearance() const { return appearance_; }
    void setAppearance(AppAppearance appearance);
    const Strings& strings() const { return strings_; }

    // `light` and `dark` are fixed; `system` follows the portal's "color-scheme" (1 is dark,
    // anything else, or no portal, light).
    ColorScheme colorScheme() const;

  signals:
    void languageChanged();
    void appearanceChanged();
    void stringsChanged();
    void colorSchemeChanged(pallisto::app::ColorScheme scheme);

  private slots:
    void portalSettingChanged(const QString& nameSpace, const QString& key,
                              const QDBusVariant& value);

  private:
    void rebuildStrings();
    void installQtTranslations();
    void setPortalDark(bool dark);
    void readPortal();

    QSettings& settings_;
    QDBusConnection bus_;
    AppLanguage language_ = AppLanguage::system;
    AppAppearance appearance_ = AppAppearance::system;
    Strings strings_;
    bool portalDark_ = false;
    std::unique_ptr<QTranslator> translator_;
};

}  // namespace app
}  // namespace pallisto
