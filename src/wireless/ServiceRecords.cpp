/*
 * Converts between Qt values and the byte forms of the service's wire records. Texts become
 * UTF-16LE code units followed by a NUL code unit, and integers become four little-endian bytes.
 * FindNul and DecodeRange scan and decode texts in two-byte steps, and EncodeTetheringOn
 * concatenates these pieces into one ON record.
 */
#include "wireless/ServiceRecords.h"

#include "wireless/ServiceProtocol.h"

#include <QtEndian>

namespace svc {
namespace {
// The index of the first NUL code unit from offset on, or -1.
qsizetype FindNul(const QByteArray& bytes, qsizetype offset)
{
    // Only pairs at even distances from offset are tested, so the zero high byte of one character
    // followed by the zero low byte of the next is not taken for a NUL; the bound i + 1 < size
    // keeps a trailing odd byte out of reach.
    for (qsizetype i = offset; i + 1 < bytes.size(); i += 2) {
        if (bytes.at(i) == '\0' && bytes.at(i + 1) == '\0') {
            return i;
        }
    }
    return -1;
}

QString DecodeRange(const QByteArray& bytes, qsizetype from, qsizetype to)
{
    QString text;
    text.reserve((to - from) / 2);
    for (qsizetype i = from; i < to; i += 2) {
        text.append(QChar(qFromLittleEndian<quint16>(bytes.constData() + i)));
    }
    return text;
}
} // namespace

QByteArray EncodeText(const QString& text)
{
    // The buffer starts zero-filled, so its last two bytes already form the terminating NUL; for
    // example "ab" gives the six bytes 61 00 62 00 00 00.
    QByteArray bytes(static_cast<qsizetype>(text.size() + 1) * 2, '\0');
    for (qsizetype i = 0; i < text.size(); ++i) {
        qToLittleEndian<quint16>(text.at(i).unicode(), bytes.data() + i * 2);
    }
    return bytes;
}

bool TakeText(QByteArray* buffer, QString* text)
{
    const qsizetype nul = FindNul(*buffer, 0);
    if (nul < 0) {
        return false;
    }
    *text = DecodeRange(*buffer, 0, nul);
    // Removes the text together with its two NUL bytes, so the next call starts at the following
    // text.
    buffer->remove(0, nul + 2);
    return true;
}

QStringList DecodeTexts(const QByteArray& bytes, qsizetype offset)
{
    QStringList texts;
    for (qsizetype nul = FindNul(bytes, offset); nul >= 0; nul = FindNul(bytes, offset)) {
        texts << DecodeRange(bytes, offset, nul);
        offset = nul + 2;
    }
    return texts;
}

QByteArray EncodeInt32(int32_t value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<qint32>(value, bytes.data());
    return bytes;
}

int32_t DecodeInt32(const QByteArray& bytes, qsizetype offset)
{
    return qFromLittleEndian<qint32>(bytes.constData() + offset);
}

QByteArray EncodeTetheringOn(uint32_t processId, const QString& ssid, const QString& key,
                             const QString& authentication, const QString& encryption)
{
    return EncodeInt32(static_cast<int32_t>(TETHERING_COMMAND_ON)) + EncodeInt32(static_cast<int32_t>(processId)) +
           EncodeText(ssid) + EncodeText(key) + EncodeText(authentication) + EncodeText(encryption);
}

} // namespace svc
