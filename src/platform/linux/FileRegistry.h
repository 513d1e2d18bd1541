#pragma once

#include "platform/Registry.h"

namespace plat::linux_backend {

// The machine hive on Linux: the sections "LOCAL_MACHINE\<key path>\" of one
// settings file shown as keys. A value whose text is a whole signed decimal
// number reads as a 32-bit number, any other as a string; written, 32-bit
// numbers become signed decimal, 64-bit numbers upper-case hexadecimal and
// strings their text (other types are refused). Other hives have no keys.
class CFileRegistry : public IRegistry {
public:
    explicit CFileRegistry(QString file);

    long KeyExists(RegHive hive, const QString& path) override;
    long QueryValue(RegHive hive, const QString& path, const QString& name, uint32_t* type,
                    QByteArray* data) override;
    long EnumKey(RegHive hive, const QString& path, uint32_t index, QString* name) override;
    long EnumValue(RegHive hive, const QString& path, uint32_t index, QString* name, uint32_t* type,
                   QByteArray* data) override;
    long SetValue(RegHive hive, const QString& path, const QString& name, uint32_t type,
                  const QByteArray& data) override;
    long DeleteValue(RegHive hive, const QString& path, const QString& name) override;
    long CreateKey(RegHive hive, const QString& path) override;
    long DeleteKey(RegHive hive, const QString& path) override;

private:
    static QString SectionOf(const QString& path);
    static void Encode(const QString& text, uint32_t* type, QByteArray* data);
    QString m_file;
};

} // namespace plat::linux_backend
