#include "resources/StringTable.h"

#include "resources/Language.h"

#include <QStringList>
#include <QTranslator>

namespace res {

namespace {

// The texts of one language, embedded at build time (":/lumatra/translations").
// A missing file leaves the table empty.
const QTranslator& Texts(Language language)
{
    static const auto load = [](Language which) {
        auto* translator = new QTranslator;
        (void)translator->load(QStringLiteral(":/lumatra/translations/lumatra_") + LanguageCode(which) +
                               QStringLiteral(".qm"));
        return translator;
    };
    static const QTranslator* const english = load(Language::English);
    static const QTranslator* const japanese = load(Language::Japanese);
    return language == Language::Japanese ? *japanese : *english;
}

} // namespace

QString LoadString(int id)
{
    const QByteArray key = QByteArray::number(id);
    return Texts(CurrentLanguage()).translate("", key.constData());
}

QString FormatString(int id, const QStringList& args)
{
    QString text = LoadString(id);
    // Replace from the highest number down so that %1 does not eat %10.
    for (qsizetype i = args.size(); i >= 1; --i) {
        text.replace(QStringLiteral("%") + QString::number(i), args.at(i - 1));
    }
    return text;
}

} // namespace res
