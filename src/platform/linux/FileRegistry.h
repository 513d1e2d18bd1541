#pragma once

#include "platform/PrivateProfile.h"
#include "platform/Registry.h"

namespace plat::linux_backend {

// A hive on Linux: the sections "LOCAL_MACHINE\<key path>\" of one INI file
// shown as keys. A value whose text is a whole signed decimal number reads as
// a 32-bit number, a text "hex:" followed by pairs of hexadecimal digits as
// raw bytes, any other as a string; written, 32-bit numbers become signed
// decimal, 64-bit numbers upper-case hexadecimal, raw bytes "hex:" and
// upper-case digits, strings their text (other types are refused). Other
// hives have no keys.
//
// The file is trusted only when nobody but its owner can change it and the
// owner is root (or, under a relocated development root, the running user):
// a file others could write reads as access denied, never as values. The
// file is created and replaced with the one access mode given.
class CFileRegistry : public IRegistry {
public:
    CFileRegistry(QString file, unsigned mode);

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

    // Creates the folder (0755) and the file when absent, and gives an
    // existing file this process owns its access mode. False when the file
    // could not be created or is not this process's to set up.
    bool Prepare();

private:
    // REG_ERROR_SUCCESS with the document (an absent file is empty),
    // REG_ERROR_ACCESS_DENIED for a file that is not trusted or not readable.
    long Load(CIniDocument* doc) const;
    // Applies a change under the file's lock; false when the file is not
    // trusted, the change is refused or the file cannot be replaced.
    bool Edit(const std::function<bool(CIniDocument&)>& change);
    static QString SectionOf(const QString& path);
    static void Encode(const QString& text, uint32_t* type, QByteArray* data);
    QString m_file;
    unsigned m_mode;
};

} // namespace plat::linux_backend
