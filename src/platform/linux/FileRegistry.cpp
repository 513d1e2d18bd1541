/*
 * Serves registry-style keys and values of HKEY_LOCAL_MACHINE from one INI file, where each key is
 * a section named "LOCAL_MACHINE\" plus the key path's parts, each followed by a backslash. Reads
 * load the whole file through Load, which accepts only a regular file owned by root, or by the
 * effective user under a relocated root, that group and others cannot write. Writes go through
 * Edit, which repeats that check before CPrivateProfile::Edit applies the change. Encode gives
 * stored text a type on the way out, and SetValue writes each type as the text Encode reads.
 */
#include "platform/linux/FileRegistry.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat::linux_backend {

namespace {

// The marker for binary values; it is matched case-insensitively on read and written with
// uppercase hex digits.
const QLatin1String kBinaryPrefix("hex:");

// Root's file, or under a development root the running user's, that nobody
// else can write.
bool IsTrustedOwner(const struct stat& st)
{
    const bool ownerOk = st.st_uid == 0 || (IsRootRelocated() && st.st_uid == ::geteuid());
    // Load fills st with lstat, so a symbolic link is not a regular file and is refused whatever
    // it points to.
    return S_ISREG(st.st_mode) && ownerOk && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

CFileRegistry::CFileRegistry(QString file, unsigned mode) : m_file(std::move(file)), m_mode(mode)
{
    CPrivateProfile::SetFileMode(m_file, m_mode);
}

long CFileRegistry::Load(CIniDocument* doc) const
{
    struct stat st {};
    const QByteArray path = QFile::encodeName(m_file);
    if (::lstat(path.constData(), &st) != 0) {
        // A missing file is an empty registry: reads then find nothing instead of being denied.
        if (errno == ENOENT) {
            *doc = CIniDocument();
            return REG_ERROR_SUCCESS;
        }
        return REG_ERROR_ACCESS_DENIED;
    }
    if (!IsTrustedOwner(st)) {
        return REG_ERROR_ACCESS_DENIED;
    }
    // Any other stat failure, an untrusted file or a failed parse is reported as access denied.
    return CPrivateProfile::Load(m_file, doc) ? REG_ERROR_SUCCESS : REG_ERROR_ACCESS_DENIED;
}

bool CFileRegistry::Edit(const std::function<bool(CIniDocument&)>& change)
{
    // A file someone else could have written is never taken over by a change.
    CIniDocument current;
    // The && short-circuits, so the change runs only after the file passed Load's checks; a
    // missing file passes as empty.
    return Load(&current) == REG_ERROR_SUCCESS && CPrivateProfile::Edit(m_file, change);
}

bool CFileRegistry::Prepare()
{
    const QFileInfo info(m_file);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    if (!QDir().mkpath(info.absolutePath())) {
        return false;
    }
    struct stat st {};
    // The folder's mode is changed only when the effective user owns it, and a failing chmod is
    // not reported.
    if (::stat(folder.constData(), &st) == 0 && st.st_uid == ::geteuid()) {
        // Only the owner may add or replace files in the folder.
        ::chmod(folder.constData(), 0755);
    }
    const QByteArray path = QFile::encodeName(info.absoluteFilePath());
    // O_EXCL with O_NOFOLLOW creates only a new file and never follows a link already placed at
    // the path.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, m_mode);
    if (fd >= 0) {
        // fchmod applies m_mode in full, since the mode given to open is reduced by the umask.
        const bool ok = ::fchmod(fd, m_mode) == 0;
        ::close(fd);
        return ok;
    }
    // An existing file is taken only when it is a regular file owned by the effective user;
    // anything else at the path fails Prepare.
    if (errno != EEXIST || ::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid()) {
        return false;
    }
    return ::chmod(path.constData(), m_mode) == 0;
}

QString CFileRegistry::SectionOf(const QString& path)
{
    // "Software\\Vendor\\\\App" becomes "LOCAL_MACHINE\Software\Vendor\App\", because empty parts
    // are skipped; an empty path gives "LOCAL_MACHINE\".
    const QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    QString section = QStringLiteral("LOCAL_MACHINE\\");
    for (const QString& part : parts) {
        section += part + QLatin1Char('\\');
    }
    return section;
}

void CFileRegistry::Encode(const QString& text, uint32_t* type, QByteArray* data)
{
    if (text.startsWith(kBinaryPrefix, Qt::CaseInsensitive)) {
        const QString digits = text.mid(kBinaryPrefix.size());
        const QByteArray bytes = QByteArray::fromHex(digits.toLatin1());
        // fromHex skips characters that are not hex digits, so converting back and comparing
        // proves every digit was valid: "hex:0aFF" gives bytes 0A FF, while text that fails the
        // check is read as a number or a string.
        if (digits.size() % 2 == 0 && bytes.size() * 2 == digits.size() &&
            bytes.toHex().compare(digits.toLatin1(), Qt::CaseInsensitive) == 0) {
            if (type) {
                *type = REG_BINARY;
            }
            if (data) {
                *data = bytes;
            }
            return;
        }
    }
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok, 10);
    // Negative values wrap into 32 bits: "-1" and "4294967295" both give bytes FF FF FF FF, least
    // significant first, while "4294967296" is out of range and stays a string.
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
    CIniDocument doc;
    if (const long rc = Load(&doc); rc != REG_ERROR_SUCCESS) {
        return rc;
    }
    const QString section = SectionOf(path);
    for (const QString& name : doc.SectionNames()) {
        // A section matches when it is the key or lies below it, and also when it is the key's
        // name stored without the trailing separator; case is ignored.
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
    if (const long rc = Load(&doc); rc != REG_ERROR_SUCCESS) {
        return rc;
    }
    QString text;
    if (!doc.GetString(SectionOf(path), name, &text)) {
        return REG_ERROR_FILE_NOT_FOUND;
    }
    Encode(text, type, data);
    return REG_ERROR_SUCCESS;
}

long CFileRegistry::EnumKey(RegHive hive, const QString& path, uint32_t index, QString* name)
{
    // KeyExists runs first, so a missing key gives not found rather than no more items.
    if (const long rc = KeyExists(hive, path); rc != REG_ERROR_SUCCESS) {
        return rc;
    }
    CIniDocument doc;
    if (const long rc = Load(&doc); rc != REG_ERROR_SUCCESS) {
        return rc;
    }
    const QString section = SectionOf(path);
    QStringList children;
    for (const QString& s : doc.SectionNames()) {
        // The child is the first path part below the key: under "LOCAL_MACHINE\A\", sections
        // "...A\B\" and "...A\B\C\" both yield "B" once, kept in the order SectionNames lists
        // them.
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
    if (const long rc = Load(&doc); rc != REG_ERROR_SUCCESS) {
        return rc;
    }
    const QString section = SectionOf(path);
    // Values are listed only for a section stored under exactly this name; subkeys are not
    // searched.
    if (!doc.HasSection(section)) {
        return REG_ERROR_FILE_NOT_FOUND;
    }
    const QStringList keys = doc.Keys(section);
    if (index >= static_cast<uint32_t>(keys.size())) {
        return REG_ERROR_NO_MORE_ITEMS;
    }
    // index counts entries in the order Keys returns them; an index past the end gives no more
    // items.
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

// At most the first 8 bytes count, least significant first: bytes 01 02 give 0x0201.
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
    // Other hives and an empty value name are refused as invalid, not as not found.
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
        // Stored as a signed decimal: bytes FF FF FF FF become "-1", which Encode reads back as
        // the same four bytes.
        text = QString::number(static_cast<int32_t>(static_cast<uint32_t>(LittleEndian(data))));
        break;
    case REG_QWORD:
        if (data.size() != 8) {
            return REG_ERROR_INVALID_PARAMETER;
        }
        // Stored as uppercase hex without prefix or padding: 255 becomes "FF".
        text = QString::number(LittleEndian(data), 16).toUpper();
        break;
    case REG_BINARY:
        // Bytes 0A FF are stored as "hex:0AFF".
        text = kBinaryPrefix + QString::fromLatin1(data.toHex().toUpper());
        break;
    default:
        return REG_ERROR_INVALID_PARAMETER;
    }
    // Edit works on the file's current content, and a refused or failed edit is reported as access
    // denied.
    const bool ok = Edit([&](CIniDocument& doc) { return doc.SetString(SectionOf(path), name, text); });
    return ok ? REG_ERROR_SUCCESS : REG_ERROR_ACCESS_DENIED;
}

long CFileRegistry::DeleteValue(RegHive hive, const QString& path, const QString& name)
{
    if (hive != HKEY_LOCAL_MACHINE) {
        return REG_ERROR_FILE_NOT_FOUND;
    }
    CIniDocument doc;
    if (const long rc = Load(&doc); rc != REG_ERROR_SUCCESS) {
        return rc;
    }
    QString old;
    // The value is looked up first, so a missing one gives not found instead of a successful edit
    // that changes nothing.
    if (!doc.GetString(SectionOf(path), name, &old)) {
        return REG_ERROR_FILE_NOT_FOUND;
    }
    const bool ok = Edit([&](CIniDocument& current) {
        current.DeleteKey(SectionOf(path), name);
        return true;
    });
    return ok ? REG_ERROR_SUCCESS : REG_ERROR_ACCESS_DENIED;
}

long CFileRegistry::CreateKey(RegHive hive, const QString& path)
{
    if (hive != HKEY_LOCAL_MACHINE) {
        return REG_ERROR_INVALID_PARAMETER;
    }
    const bool ok = Edit([&](CIniDocument& doc) { return doc.AddSection(SectionOf(path)); });
    return ok ? REG_ERROR_SUCCESS : REG_ERROR_ACCESS_DENIED;
}

long CFileRegistry::DeleteKey(RegHive hive, const QString& path)
{
    // An empty path, the hive itself, can never be deleted.
    if (hive != HKEY_LOCAL_MACHINE || path.split(QLatin1Char('\\'), Qt::SkipEmptyParts).isEmpty()) {
        return REG_ERROR_ACCESS_DENIED;
    }
    if (KeyExists(hive, path) != REG_ERROR_SUCCESS) {
        return REG_ERROR_FILE_NOT_FOUND;
    }
    const QString section = SectionOf(path);
    const bool ok = Edit([&](CIniDocument& doc) {
        // The key's own section and every section below it are removed, matched as in KeyExists.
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
