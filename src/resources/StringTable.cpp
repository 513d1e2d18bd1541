#include "resources/StringTable.h"

#include <QFile>
#include <QHash>
#include <QStringList>

// The resources live in a static library: they must be registered by hand,
// outside any namespace.
static void InitResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace res {

namespace {

QHash<int, QString> ReadTable()
{
    InitResources();
    QHash<int, QString> table;
    QFile file(QStringLiteral(":/lumatra/strings.txt"));
    if (!file.open(QIODevice::ReadOnly)) {
        return table;
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (line.startsWith(QLatin1Char('#')) || tab <= 0) {
            continue;
        }
        bool ok = false;
        const int id = line.left(tab).toInt(&ok);
        if (ok) {
            QString text = line.mid(tab + 1);
            text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
            table.insert(id, text);
        }
    }
    return table;
}

const QHash<int, QString>& Table()
{
    static const QHash<int, QString> table = ReadTable();
    return table;
}

} // namespace

QString LoadString(int id)
{
    return Table().value(id);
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
