/*
 * Holds the chosen language of the user texts in one process-wide atomic, filled from the
 * environment on the first CurrentLanguage call unless SetLanguage stored one first. SetLanguage
 * also swaps the toolkit's translator, which it keeps in a static between calls.
 */
#include "resources/Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>

#include <atomic>
#include <memory>
#include <optional>

namespace res {

namespace {

// -1 while no language was chosen: the user's is taken on first use.
std::atomic<int> g_language{-1};

// The language of one locale or LANGUAGE entry ("ja_JP.UTF-8", "ja", "en_GB"),
// none when we have no texts for it.
std::optional<Language> LanguageOfEntry(const QString& entry)
{
    // Only the part before '_', '.' or '@' counts: "ja_JP.UTF-8" gives "ja", "en@euro" gives "en",
    // and "C" or "fr_FR" give none.
    const QString language = entry.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('.'), 0, 0)
                                 .section(QLatin1Char('@'), 0, 0);
    if (language == QLatin1String("ja")) {
        return Language::Japanese;
    }
    if (language == QLatin1String("en")) {
        return Language::English;
    }
    return std::nullopt;
}

bool IsPlainLocale(const QString& locale)
{
    return locale.isEmpty() || locale == QLatin1String("C") || locale == QLatin1String("POSIX") ||
           locale.startsWith(QLatin1String("C."));
}

} // namespace

Language LanguageFromLocale(const std::function<QString(const char* name)>& variable)
{
    QString locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = variable(name);
        if (!locale.isEmpty()) {
            break;
        }
    }
    // A plain or unset locale ignores LANGUAGE entirely: LANG=C with LANGUAGE=ja still gives
    // English.
    if (IsPlainLocale(locale)) {
        return Language::English;
    }
    const QStringList preferred = variable("LANGUAGE").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& entry : preferred) {
        if (const std::optional<Language> language = LanguageOfEntry(entry)) {
            return *language;
        }
    }
    // Unknown LANGUAGE entries such as "fr" are skipped; with none matching, the locale decides,
    // and any language without texts gives English.
    return LanguageOfEntry(locale).value_or(Language::English);
}

Language UserLanguage()
{
    return LanguageFromLocale([](const char* name) { return qEnvironmentVariable(name); });
}

Language CurrentLanguage()
{
    int language = g_language.load();
    if (language < 0) {
        const int user = static_cast<int>(UserLanguage());
        // Should another thread store first, the exchange fails and the reload returns that value,
        // so every caller agrees.
        g_language.compare_exchange_strong(language, user);
        return static_cast<Language>(g_language.load());
    }
    return static_cast<Language>(language);
}

void SetLanguage(Language language)
{
    g_language = static_cast<int>(language);
    // Without an application object only the stored language changes.
    if (QCoreApplication::instance() == nullptr) {
        return;
    }
    // Qt's own texts (standard buttons, the wizard's and file dialog's
    // texts): English is built in, other languages come from the system.
    static std::unique_ptr<QTranslator> toolkit;
    // The previous translator is removed first, so at most one is installed and English ends with
    // none.
    if (toolkit) {
        QCoreApplication::removeTranslator(toolkit.get());
        toolkit.reset();
    }
    if (language == Language::English) {
        return;
    }
    auto translator = std::make_unique<QTranslator>();
    // If the system has no such file, nothing is installed and Qt's built-in English stays.
    if (translator->load(QStringLiteral("qtbase_") + LanguageCode(language),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator.get());
        toolkit = std::move(translator);
    }
}

QString LanguageCode(Language language)
{
    return language == Language::Japanese ? QStringLiteral("ja") : QStringLiteral("en");
}

} // namespace res
