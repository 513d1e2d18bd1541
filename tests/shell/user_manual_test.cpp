// The user manual as the build lays it out (and the package installs it):
// the language chosen from the user's languages, the pages Help and the
// wizard open in each language, and links that all lead somewhere inside
// the manual.
#include "shell/UserManual.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// The manual is read as laid out in the build tree, so these tests need a finished build.
const QString kBuiltPrograms = QStringLiteral(LUMATRA_BINARY_DIR "/apps");
const QStringList kLanguages{QStringLiteral("ja"), QStringLiteral("en")};

// Returns an empty string when the file cannot be opened. A missing page then fails the contains
// checks rather than stopping the test.
QString ReadText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The pages of one language, relative to its folder.
QSet<QString> PagesOf(const QString& language)
{
    const QString folder = shell::ManualFolder(kBuiltPrograms) + QLatin1Char('/') + language;
    QSet<QString> pages;
    // Recursive, files only, .html only. Paths relative to the language folder let the two
    // languages be compared as sets.
    QDirIterator it(folder, {QStringLiteral("*.html")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        pages.insert(QDir(folder).relativeFilePath(it.next()));
    }
    return pages;
}

// Both dash and underscore separators are accepted. The first listed language that the manual has
// wins. "jam" shows the match is on the whole language subtag. Unknown or empty lists fall back to
// English.
TEST(UserManual, LanguageFollowsTheUsersFirstLanguageThatTheManualHas)
{
    const struct {
        QStringList uiLanguages;
        const char* expected;
    } table[] = {
        {{QStringLiteral("ja-JP"), QStringLiteral("ja")}, "ja"},
        {{QStringLiteral("ja_JP")}, "ja"},
        {{QStringLiteral("en-US")}, "en"},
        {{QStringLiteral("fr-FR"), QStringLiteral("ja-JP"), QStringLiteral("en")}, "ja"},
        {{QStringLiteral("de-DE"), QStringLiteral("en-GB"), QStringLiteral("ja")}, "en"},
        {{QStringLiteral("de-DE")}, "en"},
        {{QStringLiteral("jam")}, "en"}, // not Japanese
        {{}, "en"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(shell::ManualLanguage(row.uiLanguages), QLatin1String(row.expected))
            << qPrintable(row.uiLanguages.join(QLatin1Char(',')));
    }
}

TEST(UserManual, EveryLanguageHasTheSamePagesWithThoseHelpAndTheWizardOpen)
{
    // Without this, two empty sets would pass the equality check.
    ASSERT_FALSE(PagesOf(QStringLiteral("en")).isEmpty()) << "the build lays out no manual";
    EXPECT_EQ(PagesOf(QStringLiteral("ja")), PagesOf(QStringLiteral("en")));
    for (const QString& language : kLanguages) {
        for (const shell::ManualPage page : {shell::ManualPage::Contents, shell::ManualPage::BeforeYouStart}) {
            const QString file = shell::ManualPageFile(kBuiltPrograms, page, language);
            EXPECT_TRUE(QFileInfo(file).isFile()) << qPrintable(file);
        }
        const QString index = ReadText(shell::ManualPageFile(kBuiltPrograms, shell::ManualPage::Contents, language));
        // The contents page must declare its own language in a lang attribute.
        EXPECT_TRUE(index.contains(QStringLiteral("lang=\"%1\"").arg(language))) << qPrintable(language);
    }
}

// Every link and picture of every page leads to a file of the manual (and to
// an id that exists there), and every page but the contents is linked from
// another one.
TEST(UserManual, LinksLeadToFilesAndAnchorsInsideTheManual)
{
    const QString manual = shell::ManualFolder(kBuiltPrograms);
    // Captures only double-quoted href and src values.
    static const QRegularExpression link(QStringLiteral("(?:href|src)=\"([^\"]*)\""));
    for (const QString& language : kLanguages) {
        const QString folder = manual + QLatin1Char('/') + language;
        // The contents page is the root, so no other page needs to link to it.
        QSet<QString> reached{QStringLiteral("index.html")};
        for (const QString& page : PagesOf(language)) {
            const QString pagePath = folder + QLatin1Char('/') + page;
            const QString text = ReadText(pagePath);
            for (auto match = link.globalMatch(text); match.hasNext();) {
                const QString target = match.next().captured(1);
                // Only https and mailto targets may point outside. Everything else has to resolve
                // to a file in the manual.
                if (target.startsWith(QLatin1String("https://")) || target.startsWith(QLatin1String("mailto:"))) {
                    continue;
                }
                const QString file = target.section(QLatin1Char('#'), 0, 0);
                const QString anchor = target.section(QLatin1Char('#'), 1);
                // An empty file part, as in "#id", means an anchor on the same page.
                const QString resolved =
                    file.isEmpty() ? pagePath : QDir::cleanPath(QFileInfo(pagePath).path() + QLatin1Char('/') + file);
                SCOPED_TRACE(qPrintable(pagePath + QStringLiteral(" -> ") + target));
                EXPECT_TRUE(resolved.startsWith(manual + QLatin1Char('/'))) << "leaves the manual";
                // A missing target stops the test, since the anchor check would read nothing.
                ASSERT_TRUE(QFileInfo(resolved).isFile());
                if (!anchor.isEmpty()) {
                    EXPECT_TRUE(ReadText(resolved).contains(QStringLiteral("id=\"%1\"").arg(anchor)));
                }
                // Only HTML pages of this language count as reached. Pictures and links into the
                // other language do not.
                if (resolved.endsWith(QLatin1String(".html")) && resolved.startsWith(folder + QLatin1Char('/'))) {
                    reached.insert(QDir(folder).relativeFilePath(resolved));
                }
            }
        }
        // Every page must be reached, so an unlinked page fails here.
        EXPECT_EQ(reached, PagesOf(language)) << qPrintable(language);
    }
}

} // namespace
