#pragma once

// The language of the user's texts: Japanese where the user's locale asks for
// it, English everywhere else. The string table, the standard buttons of the
// toolkit's dialogs and everything shown from them follow the one language
// chosen here; the diagnostic trace does not.

#include <QString>

#include <functional>

namespace res {

enum class Language { English, Japanese };

// The language the locale variables ask for, read as gettext reads them:
// the first of LC_ALL, LC_MESSAGES and LANG that is set names the locale;
// unless that locale is C or POSIX (or none is set), the colon-separated
// list in LANGUAGE comes first, and its first entry we have texts for wins;
// with none, the locale's own language. variable gives a variable's value
// (empty when unset).
Language LanguageFromLocale(const std::function<QString(const char* name)>& variable);
// The same from this process's environment.
Language UserLanguage();

// The language the texts are in now: UserLanguage() until SetLanguage.
Language CurrentLanguage();
// Uses this language from now on for the string table and, once the
// application object exists, for the toolkit's own texts (its translations
// installed from the system's Qt translations, when present).
void SetLanguage(Language language);

// The language's code as locale and translation file names use it ("en", "ja").
QString LanguageCode(Language language);

} // namespace res
