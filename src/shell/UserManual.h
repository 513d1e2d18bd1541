#pragma once

// The user manual: HTML pages in Japanese and in English, installed beside
// the programs (share/lumatra/manual/<language>/ next to the programs'
// folder; a build tree lays them out the same way beside apps/). Help and
// the wizard's "before you start" link open a page of it through the
// desktop's opener, in the language the user's locale asks for.

#include <QString>
#include <QStringList>

#include <functional>

namespace shell {

enum class ManualPage {
    Contents,       // what the program does, and every topic
    BeforeYouStart, // what pairing needs, for the wizard's first page
};

// "ja" when Japanese comes before English in the user's languages (as
// QLocale::uiLanguages lists them), else "en".
QString ManualLanguage(const QStringList& uiLanguages);

// The manual's folder for the program in programDir.
QString ManualFolder(const QString& programDir);

// The page's file in that language (whether or not it exists).
QString ManualPageFile(const QString& programDir, ManualPage page, const QString& language);

// Opens the page in the user's language (QLocale().uiLanguages()) with open
// (the desktop's opener). When the file is missing or cannot be opened, says
// so in a message box (5046, with the file and the reason); false then.
bool OpenManualPage(const QString& programDir, ManualPage page, const std::function<bool(const QString&)>& open);

} // namespace shell
