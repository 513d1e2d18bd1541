#include "platform/linux/FileRegistry.h"

#include "platform/PrivateProfile.h"

#include <QStringList>

namespace plat::linux_backend {

CFileRegistry::CFileRegistry(QString file) : m_file(std::move(file)) {}

QString CFileRegistry::SectionOf(const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    QString section = QStringLiteral("LOCAL_MACHINE\\");
    for (const QString& part : parts) {
        section += part + QLatin1Char('\\');
    }
    return section;
}

void CFileRegistry::Encode(const QString& text, uint32_t* type, QByteArray* data)
{
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok, 10);
    if (ok && number >= INT32_MIN && number <= UINT32_MAX) {
        const auto value = static_cast<uint32_t>(number);
        if (type) {
            *type = REG_DWORD;
        }
        if (data) {
            data->resize(4);
            for (int i = 0; i < 4; ++i) {
                (*data)[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
            }
        }
        return;
    }
    if (type) {
        *type = REG_SZ;
    }
    if (data) {
        *data = RegStringData(text, true);
    }
}

long CFileRegistry::KeyExists(RegHive hive, const QString& path)
{
    if (hive != HKEY_LOCAL_MACHINE) {
        return REG_ERROR_FILE_NOT_FOUND;
    }
    const QString section = SectionOf(path);
    for (const QString& name : CPrivateProfile::GetSectionNames(m_file)) {
        if (name.startsWith(section, Qt::CaseInsensitive) ||
            QString(name + QLatin1Char(0x5C)).compare(section, Qt::CaseInsensitive) == 0) {
            return REG_ERROR_SUCCESS;
        }
    }
    return REG_ERROR_FILE_NOT_FOUND;
}

long CFileRegistry::QueryValue(RegHive hive, const QString& path, const QString& name, uint32_t* type,
                               QByteArray* data)
{
    if (hive != HKEY_LOCAL_MACHINE) {
        return REG_ERROR_FILE_NOT_FOUND;
    }
    CIniDocument doc;
    QString text;
    if (!CPrivateProfile::Load(m_file, &doc) || !doc.GetString(SectionOf(path), name, &text)) {
        return REG_ERROR_FILE_NOT_FOUND;
    }
    Encode(text, type, data);
    return REG_ERROR_SUCCESS;
}

long CFileRegistry::EnumKey(RegHive hive, const QString& path, uint32_t index, QString* name)
{
    if (KeyExists(hive, path) != REG_ERROR_SUCCESS) {
        return REG_ERROR_FILE_NOT_FOUND;
    }
    const QString section = SectionOf(path);
    QStringList children;
    for (const QString& s : CPrivateProfile::GetSectionNames(m_file)) {
        if (s.size() > section.size() && s.startsWith(section, Qt::CaseInsensitive)) {
            const QString child = s.mid(section.size()).section(QLatin1Char('\\'), 0, 0);
            if (!child.isEmpty() && !children.contains(child, Qt::CaseInsensitive)) {
                children << child;
            }
        }
    }
    if (index >= static_cast<uint32_t>(children.size())) {
        return REG_ERROR_NO_MORE_ITEMS;
    }
    if (name) {
        *name = children[static_cast<int>(index)];
    }
    return REG_ERROR_SUCCESS;
}

long CFileRegistry::EnumValue(RegHive hive, const QString& path, uint32_t index, QString* name, uint32_t* type,
                              QByteArray* data)
{
    if (hive != HKEY_LOCAL_MACHINE) {
        return REG_ERROR_FILE_NOT_FOUND;
    }
    CIniDocument doc;
    if (!CPrivateProfile::Load(m_file, &doc)) {
        return REG_ERROR_FILE_NOT_FOUND;
    }
    const QString section = SectionOf(path);
    if (!doc.HasSection(section)) {
        return REG_ERROR_FILE_NOT_FOUND;
    }
    const QStringList keys = doc.Keys(section);
    if (index >= static_cast<uint32_t>(keys.size())) {
        return REG_ERROR_NO_MORE_ITEMS;
    }
    const QString key = keys[static_cast<int>(index)];
    QString text;
    doc.GetString(section, key, &text);
    if (name) {
        *name = key;
    }
    Encode(text, type, data);
    return REG_ERROR_SUCCESS;
}

} // namespace plat::linux_backend
