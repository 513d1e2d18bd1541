// The simulated registry's backing file as arbitrary bytes: the hive is read
// from it, walked, changed and written back, then read again.
#include "platform/sim/SimRegistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

// Walks a few levels of keys and values under a path.
void Walk(plat::sim::CSimRegistry& hive, plat::RegHive root, const QString& path, int depth)
{
    // Out-parameters shared by every enumeration and query call in this walk.
    QString name;
    uint32_t type = 0;
    QByteArray value;
    // At most 16 values per key; the loop stops at the first index that does not succeed, and each
    // listed name is queried again by name.
    for (uint32_t i = 0; i < 16 && hive.EnumValue(root, path, i, &name, &type, &value) == plat::REG_ERROR_SUCCESS; ++i) {
        (void)hive.QueryValue(root, path, name, &type, &value);
    }
    // Subkeys are also capped at 16 and depth bounds recursion: depth 3 from the root reaches four
    // levels.
    for (uint32_t i = 0; depth > 0 && i < 16 && hive.EnumKey(root, path, i, &name) == plat::REG_ERROR_SUCCESS; ++i) {
        // At the root the path is the bare name; below it names join with a backslash, so "a" then
        // "b" gives "a\b".
        Walk(hive, root, path.isEmpty() ? name : path + QLatin1Char('\\') + name, depth - 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so one directory lives across all inputs and the same file is rewritten each run.
    static QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("registry.txt"));
    {
        QFile out(file);
        // Truncate keeps a shorter input from leaving the tail of the previous one.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 0;
        }
        out.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    plat::sim::CSimRegistry hive;
    // The hive is read from the file just written.
    hive.SetBackingFile(file);
    for (const plat::RegHive root : {plat::HKEY_LOCAL_MACHINE, plat::HKEY_CURRENT_USER}) {
        Walk(hive, root, QString(), 3);
    }
    const QString key = QStringLiteral("software\\Quillmark\\Lumatra");
    // At most the first 64 input bytes, stored as a binary value.
    hive.SetValue(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("Fuzz"), plat::REG_BINARY,
                  QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size > 64 ? 64 : size)));
    // Deletes a parent of the key just written, then walks the hive again.
    hive.DeleteKey(plat::HKEY_LOCAL_MACHINE, QStringLiteral("software\\Quillmark"));
    Walk(hive, plat::HKEY_LOCAL_MACHINE, QString(), 3);
    return 0;
}
