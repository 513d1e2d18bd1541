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

namespace {

uint64_t LittleEndian(const QByteArray& data)
{
    uint64_t v = 0;
    for (int i = 0; i < data.size() && i < 8; ++i) {
        v |= static_cast<uint64_t>(static_cast<uint8_t>(data[i])) << (8 * i);
    }
    return v;
}

} // namespace

long CFileRegistry::SetValue(RegHive hive, const QString& path, const QString& name, uint32_t type,
                             const QByteArray& data)
{
    if (hive != HKEY_LOCAL_MACHINE || name.isEmpty()) {
        return REG_ERROR_INVALID_PARAMETER;
    }
    QString text;
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        text = RegStringFromData(data);
        break;
    case REG_DWORD:
        if (data.size() != 4) {
            return REG_ERROR_INVALID_PARAMETER;
        }
        text = QString::number(static_cast<int32_t>(static_cast<uint32_t>(LittleEndian(data))));
        break;
    case REG_QWORD:
        if (data.size() != 8) {
            return REG_ERROR_INVALID_PARAMETER;
        }
        text = QString::number(LittleEndian(data), 16).toUpper();
        break;
    default:
        return REG_ERROR_INVALID_PARAMETER;
    }
    return CPrivateProfile::WriteString(m_file, SectionOf(path), name, text) ? REG_ERROR_SUCCESS
                                                                              : REG_ERROR_ACCESS_DENIED;
}

long CFileRegistry::DeleteValue(RegHive hive, const QString& path, const QString& name)
{
    if (hive != HKEY_LOCAL_MACHINE) {
        return REG_ERROR_FILE_NOT_FOUND;
    }
    long rc = REG_ERROR_FILE_NOT_FOUND;
    const bool ok = CPrivateProfile::Edit(m_file, [&](CIniDocument& doc) {
        QString old;
        if (!doc.GetString(SectionOf(path), name, &old)) {
            return false;
        }
        doc.DeleteKey(SectionOf(path), name);
        rc = REG_ERROR_SUCCESS;
        return true;
    });
    return ok ? REG_ERROR_SUCCESS : (rc == REG_ERROR_SUCCESS ? REG_ERROR_ACCESS_DENIED : rc);
}

long CFileRegistry::CreateKey(RegHive hive, const QString& path)
{
    if (hive != HKEY_LOCAL_MACHINE) {
        return REG_ERROR_INVALID_PARAMETER;
    }
    const bool ok = CPrivateProfile::Edit(m_file, [&](CIniDocument& doc) { return doc.AddSection(SectionOf(path)); });
    return ok ? REG_ERROR_SUCCESS : REG_ERROR_ACCESS_DENIED;
}

long CFileRegistry::DeleteKey(RegHive hive, const QString& path)
{
    if (hive != HKEY_LOCAL_MACHINE || path.split(QLatin1Char('\\'), Qt::SkipEmptyParts).isEmpty()) {
        return REG_ERROR_ACCESS_DENIED;
    }
    if (KeyExists(hive, path) != REG_ERROR_SUCCESS) {
        return REG_ERROR_FILE_NOT_FOUND;
    }
    const QString section = SectionOf(path);
    const bool ok = CPrivateProfile::Edit(m_file, [&](CIniDocument& doc) {
        for (const QString& name : doc.SectionNames()) {
            if (name.startsWith(section, Qt::CaseInsensitive) ||
                QString(name + QLatin1Char('\\')).compare(section, Qt::CaseInsensitive) == 0) {
                doc.DeleteSection(name);
            }
        }
        return true;
    });
    return ok ? REG_ERROR_SUCCESS : REG_ERROR_ACCESS_DENIED;
}

} // namespace plat::linux_backend
