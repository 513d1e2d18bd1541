/*
 * Converts between code page 932 and UTF-8 with iconv, and checks UTF-8 with Qt's decoder. Convert
 * does the work for both directions: it grows its output on demand and treats any other conversion
 * error as failure. It then flushes the converter's final state. The decode and encode wrappers
 * report success through the optional ok pointer.
 */
#include "platform/TextCodec.h"

#include <QStringDecoder>

#include <cerrno>
#include <iconv.h>

namespace plat {

namespace {

// Runs the whole input through one conversion; false on any invalid or
// incomplete sequence.
bool Convert(const char* to, const char* from, const QByteArray& input, QByteArray* output)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    QByteArray out;
    // Starts at four output bytes per input byte plus 16, so 10 input bytes get 56. E2BIG below
    // doubles the buffer.
    out.resize(input.size() * 4 + 16);
    char* in = const_cast<char*>(input.constData());
    size_t inLeft = static_cast<size_t>(input.size());
    char* outPtr = out.data();
    size_t outLeft = static_cast<size_t>(out.size());
    bool ok = true;
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
            if (errno == E2BIG) {
                // The resize may move the buffer, so the write position is kept as an offset and
                // rebuilt from it.
                const qsizetype used = outPtr - out.data();
                out.resize(out.size() * 2);
                outPtr = out.data() + used;
                outLeft = static_cast<size_t>(out.size() - used);
                continue;
            }
            // Any error other than lack of room, such as an invalid or incomplete sequence, ends
            // the conversion.
            ok = false;
            break;
        }
    }
    // A call with no input emits any closing shift state; a failure here also fails the
    // conversion.
    if (ok && iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
        ok = false;
    }
    iconv_close(cd);
    if (!ok) {
        return false;
    }
    // Trims the buffer to the bytes actually written.
    out.resize(outPtr - out.data());
    *output = out;
    return true;
}

} // namespace

QString DecodeAnsiJapanese(const QByteArray& bytes, bool* ok)
{
    QByteArray utf8;
    const bool done = Convert("UTF-8", "CP932", bytes, &utf8);
    if (ok) {
        *ok = done;
    }
    // On failure the text is empty, so only *ok tells failure apart from empty input.
    return done ? QString::fromUtf8(utf8) : QString();
}

QByteArray EncodeAnsiJapanese(const QString& text, bool* ok)
{
    QByteArray out;
    const bool done = Convert("CP932", "UTF-8", text.toUtf8(), &out);
    if (ok) {
        *ok = done;
    }
    return done ? out : QByteArray();
}

bool IsValidUtf8(const QByteArray& bytes)
{
    // A stateless decoder judges this input alone; the decoded text is thrown away and only the
    // error flag counts.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

} // namespace plat
