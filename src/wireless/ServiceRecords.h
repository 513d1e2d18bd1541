#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

// The byte forms of what crosses the service's sockets: UTF-16LE texts with
// their NUL, and 32-bit little-endian integers. Every reader stays within
// the bytes it is given.

namespace svc {

// text as UTF-16LE followed by a NUL code unit.
QByteArray EncodeText(const QString& text);
// Removes the first NUL-terminated text from the front of buffer; false
// (buffer unchanged) while no NUL code unit is in it.
bool TakeText(QByteArray* buffer, QString* text);
// The NUL-terminated texts from offset on; a last text without its NUL is
// not counted.
QStringList DecodeTexts(const QByteArray& bytes, qsizetype offset);

QByteArray EncodeInt32(int32_t value);
// The integer at offset; bytes must hold offset + 4 bytes.
int32_t DecodeInt32(const QByteArray& bytes, qsizetype offset);

// A tethering ON request: command, process id, then the four texts.
QByteArray EncodeTetheringOn(uint32_t processId, const QString& ssid, const QString& key,
                             const QString& authentication, const QString& encryption);

} // namespace svc
