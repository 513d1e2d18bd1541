#include "store/DataBase.h"

#include "link/LinkConfig.h"
#include "platform/Accounts.h"
#include "platform/PrivateProfile.h"
#include "shell/Trace.h"
#include "store/WakeOnBluetooth.h"

#include <QUuid>

#include <atomic>
#include <cctype>

namespace {

std::atomic<CDataBase*> g_store{nullptr};

const QString kProfileParentPath = QStringLiteral("software\\Quillmark\\Lumatra\\Profile");

// 8-4-4-4-12 hexadecimal digits.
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

// A file-mode batch for the settings file: one atomic replacement for a
// group of writes. Registry mode needs none.
class CFileBatch {
public:
    explicit CFileBatch(bool useRegistry) : m_active(!useRegistry)
    {
        if (m_active) {
            m_active = plat::CPrivateProfile::BeginBatch(CSettingsFile::Path());
        }
    }
    ~CFileBatch()
    {
        if (m_active) {
            plat::CPrivateProfile::AbortBatch(CSettingsFile::Path());
        }
    }
    // True when the file was replaced (or there was nothing to replace).
    bool Commit()
    {
        if (!m_active) {
            return true;
        }
        m_active = false;
        return plat::CPrivateProfile::CommitBatch(CSettingsFile::Path());
    }
    CFileBatch(const CFileBatch&) = delete;
    CFileBatch& operator=(const CFileBatch&) = delete;

private:
    bool m_active;
};

} // namespace

QString SidForUid(uint32_t uid)
{
    return QStringLiteral("S-1-22-1-") + QString::number(uid);
}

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
        if (!ok || parts[i].isEmpty() || !parts[i][0].isDigit()) {
            return false;
        }
    }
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
    CDataString::Assign(static_cast<const CDataString&>(other));
    PC_UserSID.Assign(other.PC_UserSID);
    PC_ProfileName.Assign(other.PC_ProfileName);
    UUID.Assign(other.UUID);
    PC_BluetoothID.Assign(other.PC_BluetoothID);
    PC_BluetoothMacAddr.Assign(other.PC_BluetoothMacAddr);
    PC_FolderName.Assign(other.PC_FolderName);
    PC_FolderPath.Assign(other.PC_FolderPath);
    PC_ProtocolVersion.Set(other.PC_ProtocolVersion.GetUnsigned());
    if (!other.PC_ProtocolVersion.IsValid()) {
        PC_ProtocolVersion.Invalidate();
    }
    SP_BluetoothID.Assign(other.SP_BluetoothID);
    SP_BluetoothMacAddr.Assign(other.SP_BluetoothMacAddr);
    SP_FolderPath.Assign(other.SP_FolderPath);
    SP_WLanMacAddr.Assign(other.SP_WLanMacAddr);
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
    return kProfileKeyPath + UUID.Get() + QLatin1Char('\\');
}

// ---------------------------------------------------------------------------
// CEnumProfile

CEnumProfile::CEnumProfile(bool useRegistry) : m_bUseRegistry(useRegistry)
{
    if (!useRegistry) {
        m_sections = plat::CPrivateProfile::GetSectionNames(CSettingsFile::Path());
    }
}

bool CEnumProfile::NextKey(QString* key)
{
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
    CSettingsFile::SectionName(plat::HKEY_LOCAL_MACHINE, kProfileKeyPath, &prefix);
    while (m_dwIndex < static_cast<uint32_t>(m_sections.size())) {
        const QString section = m_sections[static_cast<int>(m_dwIndex++)];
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

// ---------------------------------------------------------------------------
// CDataSetLink, CDataSetApp

CDataSetLink::CDataSetLink() = default;
CDataSetApp::CDataSetApp() = default;

// ---------------------------------------------------------------------------
// CDataBase

CDataBase::CDataBase() = default;

CDataBase::~CDataBase()
{
    RemoveProfile(-1);
    if (g_store.load() == this) {
        SetInstance(nullptr);
    }
}

CDataBase* CDataBase::Instance()
{
    return g_store.load();
}

void CDataBase::SetInstance(CDataBase* store)
{
    g_store.store(store);
    if (store == nullptr) {
        CLinkConfig::SetReader(nullptr);
        return;
    }
    // The link cipher's key secret and initialisation vector are settings of
    // the application key.
    CLinkConfig::SetReader([](const QString& name) {
        CDataBase* db = CDataBase::Instance();
        return db ? db->ReadSettingText(name) : QString();
    });
}

void CDataBase::SetPcModel(uint32_t model)
{
    m_app.m_dwPcModel.Set(model);
    if (Instance() == this) {
        SetInstance(this);
    }
}

bool CDataBase::UseRegistry() const
{
    return (m_app.m_dwPcModel.GetUnsigned() & 1u) != 0;
}

void CDataBase::SetWakeOnBluetooth(IWakeOnBluetooth* wake)
{
    std::lock_guard guard(m_lock);
    m_pWake = wake;
}

QString CDataBase::ReadSettingText(const QString& name) const
{
    CDataString value;
    value.Read(plat::HKEY_LOCAL_MACHINE, kLumatraKeyPath, name, plat::KEY_READ, UseRegistry());
    return value.Get();
}

bool CDataBase::Initialize()
{
    std::lock_guard guard(m_lock);
    plat::IAccounts& accounts = plat::Accounts();
    QString user;
    uint32_t uid = 0;
    if (!accounts.CurrentUser(&user, &uid)) {
        LTRACE("CDataBase::Initialize GetUserName failed\n");
        return false;
    }
    m_app.m_strUserName.Assign(user);
    m_app.m_strUserName.Lock();

    QStringList sessions;
    if (!accounts.ActiveSessionUsers(&sessions) || !sessions.contains(m_app.m_strUserName.Get(), Qt::CaseInsensitive)) {
        LTRACE("CDataBase::Initialize no active session of %s\n", qUtf8Printable(m_app.m_strUserName.Get()));
        return false;
    }

    uint32_t accountUid = 0;
    if (accounts.LookupName(m_app.m_strUserName.Get(), &accountUid) != plat::AccountLookup::Found) {
        LTRACE("CDataBase::Initialize LookupAccountName failed\n");
        return false;
    }
    m_app.m_strUserSID.Assign(SidForUid(accountUid));

    QString host;
    if (!accounts.HostName(&host)) {
        LTRACE("CDataBase::Initialize GetComputerNameEx failed\n");
        return false;
    }
    m_app.m_strHostName.Assign(host);
    m_app.m_strHostName.Lock();

    m_app.Assign(ReadRegistryVersion());
    m_app.Lock();

    m_link.m_strPcAuth.Assign(QStringLiteral("WPA2-PSK"));
    m_link.m_strPcAuth.Lock();
    m_link.m_strPcCipher.Assign(QStringLiteral("AES-CCMP"));
    m_link.m_strPcCipher.Lock();
    return true;
}

bool CDataBase::LoadProfiles()
{
    std::lock_guard guard(m_lock);
    const bool useRegistry = UseRegistry();
    RemoveProfile(-1);

    m_app.CurrentProfileUUID.Read(plat::HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("CurrentProfileUUID"),
                                  plat::KEY_READ, useRegistry);
    m_app.CurrentProgress.Read(plat::HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("CurrentProgress"),
                               plat::KEY_READ, useRegistry);
    m_app.CheckTethering.Read(plat::HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("CheckTethering"),
                              plat::KEY_READ, useRegistry);

    plat::IAccounts& accounts = plat::Accounts();
    const QString ownSid = m_app.m_strUserSID.Get();
    const QString ownName = m_app.m_strUserName.Get();
    CEnumProfile walker(useRegistry);
    QString uuid;
    while (walker.Next(&uuid)) {
        if (!IsUuidText(uuid)) {
            continue;
        }
        auto profile = std::make_unique<CDataSetProfile>();
        profile->UUID.Assign(uuid);
        profile->UUID.Lock();
        if (!profile->Read(plat::HKEY_LOCAL_MACHINE, kProfileKeyPath + uuid + QLatin1Char('\\'), plat::KEY_READ,
                           useRegistry)) {
            LTRACE("CDataBase::LoadProfiles Read failed %s\n", qUtf8Printable(uuid));
            continue;
        }
        bool isUnixUser = false;
        uint32_t uid = 0;
        if (!ParseSid(profile->PC_UserSID.Get(), &isUnixUser, &uid)) {
            LTRACE("CDataBase::LoadProfiles ConvertStringSidToSid failed %s\n", qUtf8Printable(uuid));
            continue;
        }
        if (profile->PC_UserSID.Get().startsWith(QLatin1String("S-1-22-2-"))) {
            // A group, not a user account.
            LTRACE("CDataBase::LoadProfiles SID is not a user %s\n", qUtf8Printable(uuid));
            continue;
        }
        QString name;
        const plat::AccountLookup found =
            isUnixUser ? accounts.LookupUid(uid, &name) : plat::AccountLookup::NoSuchAccount;
        switch (found) {
        case plat::AccountLookup::Found:
            profile->CDataString::Assign(name);
            break;
        case plat::AccountLookup::NoSuchAccount:
            // The owner's account is gone: kept, not shown, removed by the next setup.
            profile->SetOrphaned(true);
            break;
        case plat::AccountLookup::Failed:
            // The look-up itself failed: the profile is left alone. The
            // running user's own profiles still know their owner.
            if (profile->PC_UserSID.Get() == ownSid) {
                profile->CDataString::Assign(ownName);
            }
            break;
        }
        profile->CDataString::Lock();
        m_profiles.push_back(std::move(profile));
    }
    UpdateWakeOnBluetooth();
    return true;
}

bool CDataBase::DeleteStoredProfiles()
{
    std::lock_guard guard(m_lock);
    if (UseRegistry()) {
        bool ok = true;
        QString name;
        while (plat::Registry().EnumKey(plat::HKEY_LOCAL_MACHINE, kProfileParentPath, 0, &name) ==
               plat::REG_ERROR_SUCCESS) {
            if (!CDriverRegistry::DeleteKey(plat::HKEY_LOCAL_MACHINE, kProfileKeyPath + name)) {
                // The same subkey would come back at index 0: stop here.
                ok = false;
                break;
            }
        }
        if (plat::Registry().KeyExists(plat::HKEY_LOCAL_MACHINE, kProfileParentPath) == plat::REG_ERROR_SUCCESS &&
            !CDriverRegistry::DeleteKey(plat::HKEY_LOCAL_MACHINE, kProfileParentPath)) {
            ok = false;
        }
        return ok;
    }
    CFileBatch batch(false);
    CEnumProfile walker(false);
    QString section;
    bool ok = true;
    while (walker.NextKey(&section)) {
        ok &= plat::CPrivateProfile::WriteString(CSettingsFile::Path(), section, QString(), QString());
    }
    return batch.Commit() && ok;
}

bool CDataBase::SaveProfiles()
{
    std::lock_guard guard(m_lock);
    if (IsStopRequested()) {
        LTRACE("CDataBase::SaveProfiles Stop requested\n");
        return true;
    }
    const bool useRegistry = UseRegistry();
    // File mode: the deletion and every profile go into one replacement of
    // the file, so the stored set is never seen half-written or empty.
    CFileBatch batch(useRegistry);
    DeleteStoredProfiles();
    bool ok = true;
    bool first = true;
    for (const auto& profile : m_profiles) {
        if (first && useRegistry) {
            CDriverRegistry::CreateKey(plat::HKEY_LOCAL_MACHINE, kProfileParentPath);
        }
        first = false;
        if (!profile->Write(plat::HKEY_LOCAL_MACHINE, profile->KeyPath(), useRegistry)) {
            LTRACE("CDataBase::SaveProfiles Write failed %s\n", qUtf8Printable(profile->UUID.Get()));
            ok = false;
        }
    }
    if (!batch.Commit()) {
        LTRACE("CDataBase::SaveProfiles file not replaced\n");
        ok = false;
    }
    return ok;
}

bool CDataBase::SaveCurrentProfile()
{
    std::lock_guard guard(m_lock);
    CDataSetProfile* profile = GetCurrentProfile();
    if (profile == nullptr) {
        return true;
    }
    const bool useRegistry = UseRegistry();
    CFileBatch batch(useRegistry);
    const bool written = profile->Write(plat::HKEY_LOCAL_MACHINE, profile->KeyPath(), useRegistry);
    return batch.Commit() && written;
}

void CDataBase::RemoveProfile(int64_t index)
{
    std::lock_guard guard(m_lock);
    auto drop = [this](size_t at) {
        if (m_pWake != nullptr) {
            m_pWake->UnregisterDevice(m_profiles[at]->SP_BluetoothMacAddr.Get());
        }
        m_profiles.erase(m_profiles.begin() + static_cast<std::ptrdiff_t>(at));
    };
    if (index == -1) {
        while (!m_profiles.empty()) {
            drop(0);
        }
    } else if (index >= 0 && index < static_cast<int64_t>(m_profiles.size())) {
        drop(static_cast<size_t>(index));
    }
    m_nCurrent = -1;
}

void CDataBase::RemoveProfileByUUID(const QString& uuid)
{
    std::lock_guard guard(m_lock);
    for (size_t i = 0; i < m_profiles.size(); ++i) {
        if (m_profiles[i]->UUID.Get() == uuid) {
            RemoveProfile(static_cast<int64_t>(i));
            return;
        }
    }
}

void CDataBase::AddProfile(const CDataSetProfile& profile)
{
    std::lock_guard guard(m_lock);
    auto copy = std::make_unique<CDataSetProfile>();
    copy->Copy(profile);
    const QString name = copy->PC_ProfileName.Get();
    m_profiles.push_back(std::move(copy));
    SelectProfileByName(name);
}

int CDataBase::GetProfileCount() const
{
    std::lock_guard guard(m_lock);
    return static_cast<int>(m_profiles.size());
}

int CDataBase::GetUserProfileCount() const
{
    std::lock_guard guard(m_lock);
    const QString user = m_app.m_strUserName.Get();
    int count = 0;
    for (const auto& profile : m_profiles) {
        if (profile->GetAccountName() == user) {
            ++count;
        }
    }
    return count;
}

CDataSetProfile* CDataBase::GetProfile(int64_t index)
{
    std::lock_guard guard(m_lock);
    if (index < 0 || index >= static_cast<int64_t>(m_profiles.size())) {
        return nullptr;
    }
    return m_profiles[static_cast<size_t>(index)].get();
}

CDataSetProfile* CDataBase::GetCurrentProfile()
{
    std::lock_guard guard(m_lock);
    return GetProfile(m_nCurrent);
}

int64_t CDataBase::GetCurrentIndex() const
{
    std::lock_guard guard(m_lock);
    return m_nCurrent;
}

CDataSetProfile* CDataBase::SelectProfile(int64_t index)
{
    std::lock_guard guard(m_lock);
    m_nCurrent = index;
    return GetCurrentProfile();
}

CDataSetProfile* CDataBase::FindLocked(const QString& name) const
{
    const QString sid = m_app.m_strUserSID.Get();
    for (const auto& profile : m_profiles) {
        if (profile->PC_ProfileName.Get() == name && profile->PC_UserSID.Get() == sid) {
            return profile.get();
        }
    }
    return nullptr;
}

CDataSetProfile* CDataBase::SelectProfileByName(const QString& name)
{
    std::lock_guard guard(m_lock);
    const QString sid = m_app.m_strUserSID.Get();
    for (size_t i = 0; i < m_profiles.size(); ++i) {
        if (m_profiles[i]->PC_ProfileName.Get() == name && m_profiles[i]->PC_UserSID.Get() == sid) {
            m_nCurrent = static_cast<int64_t>(i);
            return m_profiles[i].get();
        }
    }
    return nullptr;
}

CDataSetProfile* CDataBase::FindProfileByName(const QString& name)
{
    std::lock_guard guard(m_lock);
    return FindLocked(name);
}

CDataSetProfile* CDataBase::LoadWorkProfile(const QString& name)
{
    std::lock_guard guard(m_lock);
    CDataSetProfile* found = FindLocked(name);
    if (found == nullptr) {
        return nullptr;
    }
    m_work.Copy(*found);
    return &m_work;
}

CDataSetProfile* CDataBase::GetWorkProfile()
{
    std::lock_guard guard(m_lock);
    return &m_work;
}

bool CDataBase::IsProfileNameUsed(const QString& name, const QString& sid, uint64_t phoneAddress)
{
    std::lock_guard guard(m_lock);
    for (const auto& profile : m_profiles) {
        if (profile->PC_ProfileName.Get() != name) {
            continue;
        }
        if (phoneAddress != 0 && profile->SP_BluetoothMacAddr.Get() == phoneAddress) {
            continue;
        }
        if (!sid.isNull() && profile->PC_UserSID.Get() != sid) {
            continue;
        }
        return true;
    }
    return false;
}

bool CDataBase::CreateProfileUUID()
{
    std::lock_guard guard(m_lock);
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    if (!IsUuidText(uuid)) {
        return false;
    }
    m_app.m_strNewProfileUUID.Assign(uuid);
    return true;
}

void CDataBase::UpdateWakeOnBluetooth()
{
    std::lock_guard guard(m_lock);
    if (m_pWake == nullptr) {
        return;
    }
    const QString user = m_app.m_strUserName.Get();
    for (const auto& profile : m_profiles) {
        const uint64_t address = profile->SP_BluetoothMacAddr.Get();
        if (profile->GetAccountName() == user) {
            m_pWake->RegisterDevice(address);
        } else {
            m_pWake->UnregisterDevice(address);
        }
    }
}

bool CDataBase::IsStopRequested() const
{
    return IsRegistrySwitchSet(QStringLiteral("Stop"));
}

int64_t CDataBase::GetResumeTime() const
{
    std::lock_guard guard(m_resumeLock);
    return m_nResumeTime;
}

void CDataBase::SetResumeTime(int64_t time)
{
    std::lock_guard guard(m_resumeLock);
    m_nResumeTime = time;
}
