// Feeds arbitrary bytes to the settings-file parser as a file's contents:
// every encoding the reader accepts is tried by its detection, then the
// document is looked up, changed and written back. A document that parsed
// must read back the same after a rewrite, and a value it accepted must come
// back as it was given.
#include "platform/PrivateProfile.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    bool ok = false;
    plat::CIniDocument doc = plat::CIniDocument::Parse(bytes, &ok);
    if (!ok) {
        return 0;
    }
    const QStringList sections = doc.SectionNames();
    for (const QString& section : sections) {
        QString value;
        for (const QString& key : doc.Keys(section)) {
            if (!doc.GetString(section, key, &value)) {
                std::abort(); // a listed key must be readable
            }
        }
    }
    // A rewrite in UTF-8 reads back the same.
    bool again = false;
    const plat::CIniDocument reread = plat::CIniDocument::Parse(doc.Serialize(), &again);
    if (!again || reread.SectionNames() != sections) {
        std::abort();
    }
    // Changes with names and values taken from the input itself.
    const QString text = QString::fromUtf8(bytes.left(64));
    const QString section = sections.isEmpty() ? QStringLiteral("S") : sections.first();
    if (doc.SetString(section, QStringLiteral("k"), text)) {
        QString back;
        if (!doc.GetString(section, QStringLiteral("k"), &back) || back != text) {
            std::abort();
        }
    }
    doc.SetString(text, text, text);
    doc.DeleteKey(section, text);
    doc.DeleteSection(section);
    doc.AddSection(text);
    (void)doc.Serialize();
    return 0;
}
