/*
 * Reads one optional byte-sized command-line value with a range check, for the simulator's
 * scenarios.
 */
#include "PhoneOptions.h"

#include <QCommandLineParser>

bool ReadByteOption(const QCommandLineParser& parser, const QString& name, uint8_t max, uint8_t* value,
                    QString* error)
{
    if (!parser.isSet(name)) {
        return true;
    }
    bool ok = false;
    // Base 0 takes decimal, "0x" hexadecimal, and also octal with a leading zero: "010" reads as
    // 8.
    const uint read = parser.value(name).toUInt(&ok, 0);
    if (!ok || read > max) {
        *error = QStringLiteral("--%1 must be 0..%2").arg(name).arg(max);
        return false;
    }
    *value = static_cast<uint8_t>(read);
    return true;
}
