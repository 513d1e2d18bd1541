// The text decoders on arbitrary bytes: the Japanese ANSI code page both
// ways (through the C library's converter, with its buffers and error
// paths) and the UTF-8 check. A refused input must give no text.
#include "platform/TextCodec.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    bool decoded = false;
    const QString text = plat::DecodeAnsiJapanese(bytes, &decoded);
    if (!decoded && !text.isEmpty()) {
        std::abort();
    }
    bool encoded = false;
    (void)plat::EncodeAnsiJapanese(text, &encoded);
    (void)plat::IsValidUtf8(bytes);
    // Arbitrary text (lone surrogates included) towards the code page.
    QString units;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        units.append(QChar(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                                 (static_cast<uint8_t>(bytes[i + 1]) << 8))));
    }
    const QByteArray out = plat::EncodeAnsiJapanese(units, &encoded);
    if (!encoded && !out.isEmpty()) {
        std::abort();
    }
    return 0;
}
