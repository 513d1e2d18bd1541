/*
 * Builds manual page paths from the programs' folder and the user's language, and opens the page
 * through the opener it is given. Failures are traced and shown in a message box.
 */
#include "shell/UserManual.h"

#include "resources/StringTable.h"
#include "shell/AppMessageBox.h"
#include "shell/Trace.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace shell {
namespace {

// Where the package puts the manual, from the programs' folder (bin/).
const char kManualFromProgramDir[] = "/../share/lumatra/manual";

QString PageFileName(ManualPage page)
{
    switch (page) {
    case ManualPage::BeforeYouStart:
        return QStringLiteral("before-you-start.html");
    case ManualPage::Contents:
        break;
    }
    return QStringLiteral("index.html");
}

} // namespace

QString ManualLanguage(const QStringList& uiLanguages)
{
    for (const QString& language : uiLanguages) {
        // Keeps the part before '-' or '_', lowercased: "ja-JP" gives "ja" and "en_US" gives "en";
        // the first ja or en in the list wins.
        const QString code = language.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
        if (code == QLatin1String("ja") || code == QLatin1String("en")) {
            return code;
        }
    }
    return QStringLiteral("en");
}

QString ManualFolder(const QString& programDir)
{
    // cleanPath folds the "..": "/opt/x/bin" becomes "/opt/x/share/lumatra/manual".
    return QDir::cleanPath(programDir + QLatin1String(kManualFromProgramDir));
}

QString ManualPageFile(const QString& programDir, ManualPage page, const QString& language)
{
    return ManualFolder(programDir) + QLatin1Char('/') + language + QLatin1Char('/') + PageFileName(page);
}

bool OpenManualPage(const QString& programDir, ManualPage page, const std::function<bool(const QString&)>& open)
{
    const QString file = ManualPageFile(programDir, page, ManualLanguage(QLocale().uiLanguages()));
    int reason = 0;
    // An empty programDir counts as missing even when a file exists at the resulting path.
    if (programDir.isEmpty() || !QFileInfo(file).isFile()) {
        reason = 5105;
    } else if (!open || !open(file)) {
        reason = 5106;
    }
    if (reason != 0) {
        LTRACE("OpenManualPage %s: %s\n", qUtf8Printable(file), reason == 5105 ? "missing" : "not opened");
        ShowAppMessageBox(res::LoadString(5046) + QLatin1Char('\n') + res::FormatString(reason, {file}));
        return false;
    }
    return true;
}

} // namespace shell
