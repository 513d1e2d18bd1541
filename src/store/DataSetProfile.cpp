/*
 * Reads, checks, writes and copies the stored values of one profile, and enumerates the profiles
 * kept either as registry subkeys or as settings-file sections. Each stored value is a CDataValue
 * member with its own lock. Read and Write handle the members one by one at a key path.
 * ReadSection and IsStorable walk the same list through ForEachStoredValue, which marks nine
 * values as required and two as optional. CEnumProfile advances one index per call in either mode.
 * Next yields a profile's UUID, and KeyPath turns a UUID back into the key path. Helpers test UUID
 * text and convert between Unix user ids and SID text.
 */
#include "store/DataBase.h"

#include "platform/PrivateProfile.h"

#include <cctype>
#include <type_traits>

namespace {

// Calls fn(value, name, required) for every stored value of a profile, in
// the order in which a profile is read.
template <typename Profile, typename Fn>
void ForEachStoredValue(Profile& p, Fn fn)
{
    // Nine required values come first, then the two optional ones. ReadSection and IsStorable stop
    // at the first failure, so this order also decides which name ends up in *problem.
    fn(p.PC_UserSID, "PC_UserSID", true);
    fn(p.PC_ProfileName, "PC_ProfileName", true);
    fn(p.PC_BluetoothID, "PC_BluetoothID", true);
    fn(p.PC_FolderName, "PC_FolderName", true);
    fn(p.PC_FolderPath, "PC_FolderPath", true);
    fn(p.SP_BluetoothID, "SP_BluetoothID", true);
    fn(p.SP_BluetoothMacAddr, "SP_BluetoothMacAddr", true);
    fn(p.SP_FolderPath, "SP_FolderPath", true);
    fn(p.PC_ProtocolVersion, "PC_ProtocolVersion", true);
    fn(p.PC_BluetoothMacAddr, "PC_BluetoothMacAddr", false);
    fn(p.SP_WLanMacAddr, "SP_WLanMacAddr", false);
}

} // namespace

// True only for exactly 36 characters with '-' at positions 8, 13, 18 and 23 and ASCII hex digits
// of either case everywhere else; surrounding braces are not accepted. Example:
// "0123abcd-0000-0000-0000-00000000ABCD" passes.
bool IsUuidText(const QString& text)
{
    if (text.size() != 36) {
        return false;
    }
    for (int i = 0; i < 36; ++i) {
        const QChar c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != QLatin1Char('-')) {
                return false;
            }
        } else if (!(c.unicode() < 128 && std::isxdigit(static_cast<int>(c.unicode())))) {
            return false;
        }
    }
    return true;
}

QString SidForUid(uint32_t uid)
{
    // Example: uid 1000 gives "S-1-22-1-1000", which ParseSid reads back as a Unix user with uid
    // 1000.
    return QStringLiteral("S-1-22-1-") + QString::number(uid);
}

// *isUnixUser is reset first, so every false return leaves it false. *uid is written only for the
// Unix-user form. At least three parts are needed: "S" in either case, "1", then one or more
// decimal parts.
bool ParseSid(const QString& sid, bool* isUnixUser, uint32_t* uid)
{
    *isUnixUser = false;
    const QStringList parts = sid.split(QLatin1Char('-'));
    if (parts.size() < 3 || parts[0].compare(QLatin1String("S"), Qt::CaseInsensitive) != 0 ||
        parts[1] != QLatin1String("1")) {
        return false;
    }
    for (int i = 2; i < parts.size(); ++i) {
        bool ok = false;
        parts[i].toULongLong(&ok, 10);
        // Besides fitting an unsigned 64-bit decimal, each part must be nonempty and start with a
        // digit, so "S-1-" or "S-1-5--3" is refused.
        if (!ok || parts[i].isEmpty() || !parts[i][0].isDigit()) {
            return false;
        }
    }
    // Only five-part SIDs of the form S-1-22-1-N count as Unix users, and only when N fits 32
    // bits. "S-1-22-1-4294967296" is still accepted as a SID, but it leaves *isUnixUser false and
    // *uid untouched.
    if (parts.size() == 5 && parts[2] == QLatin1String("22") && parts[3] == QLatin1String("1")) {
        bool ok = false;
        const uint value = parts[4].toUInt(&ok, 10);
        if (ok) {
            *isUnixUser = true;
            *uid = value;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// CDataSetProfile

CDataSetProfile::CDataSetProfile() = default;
CDataSetProfile::~CDataSetProfile() = default;

// The required reads are chained with &&. After the first failure the remaining required values
// are not read and keep whatever they held. Both optional values are always read, whatever the
// required ones gave.
bool CDataSetProfile::Read(plat::RegHive hive, const QString& keyPath, uint32_t access, bool useRegistry)
{
    const bool required = PC_UserSID.Read(hive, keyPath, QStringLiteral("PC_UserSID"), access, useRegistry) &&
                          PC_ProfileName.Read(hive, keyPath, QStringLiteral("PC_ProfileName"), access, useRegistry) &&
                          PC_BluetoothID.Read(hive, keyPath, QStringLiteral("PC_BluetoothID"), access, useRegistry) &&
                          PC_FolderName.Read(hive, keyPath, QStringLiteral("PC_FolderName"), access, useRegistry) &&
                          PC_FolderPath.Read(hive, keyPath, QStringLiteral("PC_FolderPath"), access, useRegistry) &&
                          SP_BluetoothID.Read(hive, keyPath, QStringLiteral("SP_BluetoothID"), access, useRegistry) &&
                          SP_BluetoothMacAddr.Read(hive, keyPath, QStringLiteral("SP_BluetoothMacAddr"), access,
                                                   useRegistry) &&
                          SP_FolderPath.Read(hive, keyPath, QStringLiteral("SP_FolderPath"), access, useRegistry) &&
                          PC_ProtocolVersion.Read(hive, keyPath, QStringLiteral("PC_ProtocolVersion"), access,
                                                  useRegistry);
    // Optional values: their outcome does not count.
    PC_BluetoothMacAddr.Read(hive, keyPath, QStringLiteral("PC_BluetoothMacAddr"), access, useRegistry);
    SP_WLanMacAddr.Read(hive, keyPath, QStringLiteral("SP_WLanMacAddr"), access, useRegistry);
    return required;
}

// Walks one already-parsed INI section. A missing required value stops the walk with "<name>
// missing". A missing optional value is invalidated and the walk goes on. A value whose text does
// not parse stops it with "<name> does not parse". Values after the stopping point are left as
// they were, and *problem is written only on failure.
bool CDataSetProfile::ReadSection(const plat::CIniDocument& doc, const QString& section, QString* problem)
{
    bool ok = true;
    ForEachStoredValue(*this, [&](CDataValue& value, const char* name, bool required) {
        // The lambda cannot break out of ForEachStoredValue, so once ok is false each later call
        // returns at once.
        if (!ok) {
            return;
        }
        QString text;
        if (!doc.GetString(section, QLatin1String(name), &text)) {
            value.Invalidate();
            if (required) {
                *problem = QStringLiteral("%1 missing").arg(QLatin1String(name));
                ok = false;
            }
            return;
        }
        // Only numeric values can fail here; a string takes any text.
        if (!value.SetFromFileText(text)) {
            *problem = QStringLiteral("%1 does not parse").arg(QLatin1String(name));
            ok = false;
        }
    });
    return ok;
}

bool CDataSetProfile::IsStorable(QString* problem) const
{
    bool ok = true;
    ForEachStoredValue(*this, [&](const auto& value, const char* name, bool required) {
        if (!ok) {
            return;
        }
        // An invalid optional value counts as storable.
        bool storable = value.IsValid() || !required;
        // The text check is compiled only for CDataString members, the only kind whose Get returns
        // text; numeric members skip it.
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, CDataString>) {
            storable = storable && plat::CIniDocument::IsAcceptableText(value.Get());
        }
        if (!storable) {
            *problem = QLatin1String(name);
            ok = false;
        }
    });
    return ok;
}

// &= does not short-circuit, so every value is attempted even after a failure. The two optional
// writes are left out of the result, and an invalid optional value is simply refused by its Write.
bool CDataSetProfile::Write(plat::RegHive hive, const QString& keyPath, bool useRegistry)
{
    bool ok = true;
    ok &= PC_UserSID.Write(hive, keyPath, QStringLiteral("PC_UserSID"), useRegistry);
    ok &= PC_ProfileName.Write(hive, keyPath, QStringLiteral("PC_ProfileName"), useRegistry);
    ok &= PC_BluetoothID.Write(hive, keyPath, QStringLiteral("PC_BluetoothID"), useRegistry);
    PC_BluetoothMacAddr.Write(hive, keyPath, QStringLiteral("PC_BluetoothMacAddr"), useRegistry);
    ok &= PC_FolderName.Write(hive, keyPath, QStringLiteral("PC_FolderName"), useRegistry);
    ok &= PC_FolderPath.Write(hive, keyPath, QStringLiteral("PC_FolderPath"), useRegistry);
    ok &= SP_BluetoothID.Write(hive, keyPath, QStringLiteral("SP_BluetoothID"), useRegistry);
    ok &= SP_BluetoothMacAddr.Write(hive, keyPath, QStringLiteral("SP_BluetoothMacAddr"), useRegistry);
    ok &= SP_FolderPath.Write(hive, keyPath, QStringLiteral("SP_FolderPath"), useRegistry);
    SP_WLanMacAddr.Write(hive, keyPath, QStringLiteral("SP_WLanMacAddr"), useRegistry);
    ok &= PC_ProtocolVersion.Write(hive, keyPath, QStringLiteral("PC_ProtocolVersion"), useRegistry);
    return ok;
}

void CDataSetProfile::Copy(const CDataSetProfile& other)
{
    if (&other == this) {
        return;
    }
    // The profile's own base string is copied first. UUID is copied too, although it is not one of
    // the stored values walked above.
    CDataString::Assign(static_cast<const CDataString&>(other));
    PC_UserSID.Assign(other.PC_UserSID);
    PC_ProfileName.Assign(other.PC_ProfileName);
    UUID.Assign(other.UUID);
    PC_BluetoothID.Assign(other.PC_BluetoothID);
    PC_BluetoothMacAddr.Assign(other.PC_BluetoothMacAddr);
    PC_FolderName.Assign(other.PC_FolderName);
    PC_FolderPath.Assign(other.PC_FolderPath);
    // CDataDWord has no Assign. Set always makes the value valid, so an invalid source is
    // reproduced by invalidating afterwards. Unlike the string Assign calls, Set is not blocked by
    // the locked flag.
    PC_ProtocolVersion.Set(other.PC_ProtocolVersion.GetUnsigned());
    if (!other.PC_ProtocolVersion.IsValid()) {
        PC_ProtocolVersion.Invalidate();
    }
    SP_BluetoothID.Assign(other.SP_BluetoothID);
    SP_BluetoothMacAddr.Assign(other.SP_BluetoothMacAddr);
    SP_FolderPath.Assign(other.SP_FolderPath);
    SP_WLanMacAddr.Assign(other.SP_WLanMacAddr);
    // Each accessor takes m_orphanLock on its own, so the other profile's lock and this one are
    // never held together.
    SetOrphaned(other.IsOrphaned());
}

bool CDataSetProfile::IsOrphaned() const
{
    std::lock_guard guard(m_orphanLock);
    return m_bOrphaned;
}

void CDataSetProfile::SetOrphaned(bool orphaned)
{
    std::lock_guard guard(m_orphanLock);
    m_bOrphaned = orphaned;
}

QString CDataSetProfile::KeyPath() const
{
    // The result ends in a backslash. In file mode SectionName prefixes it with "LOCAL_MACHINE\",
    // which gives the section form that NextKey matches.
    return kProfileKeyPath + UUID.Get() + QLatin1Char('\\');
}

// ---------------------------------------------------------------------------
// CEnumProfile

CEnumProfile::CEnumProfile(bool useRegistry) : m_bUseRegistry(useRegistry)
{
    // In file mode the section names are read once, here. Sections added to the file later are not
    // seen by this enumerator.
    if (!useRegistry) {
        m_sections = plat::CPrivateProfile::GetSectionNames(CSettingsFile::Path());
    }
}

bool CEnumProfile::NextKey(QString* key)
{
    // Each call asks for the subkey at m_dwIndex. The index advances only on success, and any
    // error, including the end of the list, ends the enumeration.
    if (m_bUseRegistry) {
        QString name;
        if (plat::Registry().EnumKey(plat::HKEY_LOCAL_MACHINE, kProfileKeyPath, m_dwIndex, &name) !=
            plat::REG_ERROR_SUCCESS) {
            return false;
        }
        ++m_dwIndex;
        *key = name;
        return true;
    }
    // Only sections of the profile key count; the application's own section
    // and anything else in the file are never taken for a profile.
    QString prefix;
    // The prefix is "LOCAL_MACHINE\" followed by the profile key path.
    CSettingsFile::SectionName(plat::HKEY_LOCAL_MACHINE, kProfileKeyPath, &prefix);
    while (m_dwIndex < static_cast<uint32_t>(m_sections.size())) {
        // The index advances before the checks, so a rejected section is skipped for good.
        const QString section = m_sections[static_cast<int>(m_dwIndex++)];
        // 37 is the 36-character UUID plus one trailing character, the backslash that KeyPath
        // appends. Example: with a prefix of length P, a section of length P+37 holds its UUID at
        // P through P+35. The last character itself is not checked.
        if (section.size() < prefix.size() + 37 || !section.startsWith(prefix, Qt::CaseInsensitive)) {
            continue;
        }
        if (!IsUuidText(section.mid(section.size() - 37, 36))) {
            continue;
        }
        *key = section;
        return true;
    }
    return false;
}

bool CEnumProfile::Next(QString* uuid)
{
    QString key;
    if (!NextKey(&key)) {
        return false;
    }
    *uuid = m_bUseRegistry ? key : key.mid(key.size() - 37, 36);
    return true;
}

