#pragma once

#include <QByteArray>
#include <QString>

// Conversions to and from the Japanese ANSI code page (code page 932, the
// Shift-JIS family), which files written by older tools and the viewer's
// configuration use. Qt's own decoders cover only the Unicode encodings, so
// this goes through the C library's converter.

namespace plat {

// False in *ok (when given) for bytes that are not valid in the code page;
// the text is then empty.
QString DecodeAnsiJapanese(const QByteArray& bytes, bool* ok = nullptr);
// False in *ok for text with characters the code page cannot hold.
QByteArray EncodeAnsiJapanese(const QString& text, bool* ok = nullptr);

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(const QByteArray& bytes);

} // namespace plat
