/*
 * Checks how the interface language is chosen and how texts are loaded. LanguageFromLocale is fed
 * a table of locale variable sets through a lookup function and must pick Japanese or English by
 * gettext's precedence. The Texts fixture saves the current language and restores it afterwards,
 * because SetLanguage changes what every later LoadString call returns. One test scans both
 * translation sources for message ids, loads each id in both languages and checks presence, script
 * and insertion counts. The other shows that switching language changes loaded texts and Qt's own
 * button labels.
 */
#include "resources/Language.h"
#include "resources/StringTable.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QHash>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using res::Language;

// One row of the table: a label printed on failure, the variables that are set (all others unset)
// and the expected language.
struct LocaleCase {
    const char* what;
    QHash<QString, QString> variables;
    Language expected;
};

TEST(Language, ChosenFromTheLocaleVariablesAsGettextReadsThem)
{
    const QString ja = QStringLiteral("ja_JP.UTF-8");
    const QString en = QStringLiteral("en_US.UTF-8");
    // LC_ALL beats LC_MESSAGES, which beats LANG. LANGUAGE is consulted first, but only when some
    // locale is set and it is not C or POSIX. Its first Japanese or English entry wins, so
    // "fr:en_GB:ja" gives English because en_GB comes before ja. A list with neither falls back to
    // the locale.
    const LocaleCase cases[] = {
        {"nothing set", {}, Language::English},
        {"LANG Japanese", {{"LANG", ja}}, Language::Japanese},
        {"LANG Japanese, other encoding", {{"LANG", QStringLiteral("ja_JP.eucJP")}}, Language::Japanese},
        {"LANG language only", {{"LANG", QStringLiteral("ja")}}, Language::Japanese},
        {"LANG English", {{"LANG", en}}, Language::English},
        {"LANG another language", {{"LANG", QStringLiteral("de_DE.UTF-8")}}, Language::English},
        {"LANG C.UTF-8", {{"LANG", QStringLiteral("C.UTF-8")}}, Language::English},
        {"LC_ALL beats LANG", {{"LC_ALL", en}, {"LANG", ja}}, Language::English},
        {"LC_ALL beats LC_MESSAGES", {{"LC_ALL", ja}, {"LC_MESSAGES", en}}, Language::Japanese},
        {"LC_MESSAGES beats LANG", {{"LC_MESSAGES", ja}, {"LANG", en}}, Language::Japanese},
        {"LANGUAGE first", {{"LANG", en}, {"LANGUAGE", QStringLiteral("ja:en")}}, Language::Japanese},
        {"LANGUAGE's first entry we have", {{"LANG", ja}, {"LANGUAGE", QStringLiteral("fr:en_GB:ja")}},
         Language::English},
        {"LANGUAGE with none we have", {{"LANG", ja}, {"LANGUAGE", QStringLiteral("fr:de")}}, Language::Japanese},
        {"LANGUAGE ignored for the C locale", {{"LC_ALL", QStringLiteral("C")}, {"LANGUAGE", QStringLiteral("ja")}},
         Language::English},
        {"LANGUAGE ignored without a locale", {{"LANGUAGE", QStringLiteral("ja")}}, Language::English},
        {"POSIX", {{"LANG", QStringLiteral("POSIX")}, {"LANGUAGE", QStringLiteral("ja")}}, Language::English},
    };
    for (const LocaleCase& c : cases) {
        // Unset names give an empty QString, which LanguageFromLocale must treat as not set.
        const auto variable = [&c](const char* name) { return c.variables.value(QString::fromLatin1(name)); };
        EXPECT_EQ(res::LanguageFromLocale(variable), c.expected) << c.what;
    }
}

// The message ids of a translation source.
QStringList IdsOf(const QString& file)
{
    // An unreadable file yields an empty list, which then fails the size check instead of passing
    // vacuously.
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList ids;
    const QString text = QString::fromUtf8(source.readAll());
    const QRegularExpression id(QStringLiteral("<message id=\"(\\d+)\">"));
    // Ids are collected in file order, so the comparison below also requires both sources to list
    // them in the same order.
    for (auto it = id.globalMatch(text); it.hasNext();) {
        ids << it.next().captured(1);
    }
    return ids;
}

class Texts : public ::testing::Test {
protected:
    void TearDown() override { res::SetLanguage(m_before); }
    // This initializer runs when the fixture is built, before the test body changes the language.
    Language m_before = res::CurrentLanguage();
};

TEST_F(Texts, EveryIdHasATextInBothLanguagesAndTheEnglishIsEnglish)
{
    const QString dir = QStringLiteral(LUMATRA_SOURCE_DIR "/src/resources/translations/");
    const QStringList ids = IdsOf(dir + QStringLiteral("lumatra_ja.ts"));
    // Requiring more than 150 ids catches a missing or wrongly located source.
    ASSERT_GT(ids.size(), 150);
    EXPECT_EQ(IdsOf(dir + QStringLiteral("lumatra_en.ts")), ids);
    // The wizard's icon placeholder (in the start page's text too) and the
    // blank put in its place are marks, not words.
    const QStringList marks{QStringLiteral("511"), QStringLiteral("512")};
    res::SetLanguage(Language::English);
    // The English placeholder is removed from each English text before searching, since some texts
    // embed it.
    const QString placeholder = res::LoadString(511);
    // Ideographic punctuation, hiragana and katakana, CJK unified ideographs, and full-width
    // forms.
    const QRegularExpression japanese(QStringLiteral("[\\x{3000}-\\x{30FF}\\x{4E00}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));
    for (const QString& id : ids) {
        res::SetLanguage(Language::Japanese);
        const QString ja = res::LoadString(id.toInt());
        res::SetLanguage(Language::English);
        const QString en = res::LoadString(id.toInt());
        EXPECT_FALSE(ja.isEmpty()) << qPrintable(id);
        EXPECT_FALSE(en.isEmpty()) << qPrintable(id);
        if (!marks.contains(id)) {
            EXPECT_FALSE(QString(en).remove(placeholder).contains(japanese)) << qPrintable(id) << " " << qPrintable(en);
        }
        EXPECT_FALSE(ja.contains(QStringLiteral("Feliora")) || en.contains(QStringLiteral("Feliora")))
            << qPrintable(id);
        // Equal counts of '%' mean every insertion exists in both languages.
        EXPECT_EQ(ja.count(QStringLiteral("%")), en.count(QStringLiteral("%"))) << "insertions of " << qPrintable(id);
    }
}

TEST_F(Texts, TheLanguageChosenIsTheOneShownAndQtsButtonsFollowIt)
{
    const struct {
        Language language;
        QString copyDone;
        QString title;
        QString yes;
    } cases[] = {
        {Language::Japanese, QStringLiteral("ファイルのコピーが完了しました。"), QStringLiteral("Lumatra"),
         QStringLiteral("はい")},
        {Language::English, QStringLiteral("The file copy is complete."), QStringLiteral("Lumatra"),
         QStringLiteral("Yes")},
    };
    for (const auto& c : cases) {
        res::SetLanguage(c.language);
        EXPECT_EQ(res::CurrentLanguage(), c.language);
        EXPECT_EQ(res::LoadString(2008), c.copyDone);
        EXPECT_EQ(res::LoadString(57344), c.title);
        // The single argument must appear exactly once, wrapped in brackets.
        EXPECT_EQ(res::FormatString(505, {QStringLiteral("A")}).count(QStringLiteral("[A]")), 1);
        QDialogButtonBox buttons(QDialogButtonBox::Yes);
        // The '&' mnemonic marker is stripped so the label can be compared with the plain word.
        // This shows that Qt's own translations follow SetLanguage.
        EXPECT_TRUE(buttons.button(QDialogButtonBox::Yes)->text().remove(QLatin1Char('&')).contains(c.yes))
            << qPrintable(buttons.button(QDialogButtonBox::Yes)->text());
    }
    // This runs with English still set by the last case.
    EXPECT_TRUE(res::LoadString(1).isEmpty()) << "an unknown number has no text";
}

} // namespace
