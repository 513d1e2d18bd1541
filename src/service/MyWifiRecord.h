#pragma once

#include "service/MyWifiApiWrapper.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>

// Reading and writing the fields of the vendor library's flat records:
// little-endian integers, ANSI texts and UTF-16 texts at fixed offsets.

namespace mywifi {

inline void PutU32(QByteArray* record, int offset, uint32_t value)
{
    qToLittleEndian<uint32_t>(value, record->data() + offset);
}

inline void PutU16(QByteArray* record, int offset, uint16_t value)
{
    qToLittleEndian<uint16_t>(value, record->data() + offset);
}

inline void PutBytes(QByteArray* record, int offset, const QByteArray& bytes)
{
    record->replace(offset, bytes.size(), bytes);
}

inline void PutUtf16(QByteArray* record, int offset, const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        PutU16(record, int(offset + 2 * i), text[i].unicode());
    }
}

// A UTF-16 text up to its NUL, at most maxChars, never past the block.
inline QString Utf16At(const QByteArray& block, qsizetype offset, int maxChars)
{
    QString text;
    for (int i = 0; i < maxChars && offset + 2 * i + 1 < block.size(); ++i) {
        const char16_t unit = qFromLittleEndian<uint16_t>(block.constData() + offset + 2 * i);
        if (unit == 0) {
            break;
        }
        text.append(QChar(unit));
    }
    return text;
}

// An ANSI text up to its NUL within a field.
inline QByteArray AnsiAt(const QByteArray& block, int offset, int field)
{
    const QByteArray bytes = block.mid(offset, field);
    const qsizetype end = bytes.indexOf('\0');
    return end < 0 ? bytes : bytes.left(end);
}

// The trace form of a vendor result, valid until the next call on the thread.
inline const char* ResultText(uint32_t result)
{
    thread_local QByteArray text;
    text = CMyWifiApiWrapper::ResultName(result);
    return text.constData();
}

inline uint8_t* Data(QByteArray* record)
{
    return reinterpret_cast<uint8_t*>(record->data());
}

} // namespace mywifi
