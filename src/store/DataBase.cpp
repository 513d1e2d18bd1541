/*
 * Keeps every user's pairing profiles in memory and loads and saves them either in the registry or
 * in a shared settings file, as bit 0 of the stored PC-model classification selects. Initialize
 * fills the identity values (user, SID, host, version) and the fixed link values. LoadProfiles
 * then rebuilds the list from storage, and unreadable entries go into m_removedUuids so that the
 * next file-mode save deletes their sections. File-mode saves run inside a CFileBatch, which holds
 * the file, collects the writes and replaces the file once on Commit, or drops the writes when
 * destroyed. One recursive mutex guards the list and the current index, so public methods may call
 * one another, while the resume time has its own mutex.
 */
#include "store/DataBase.h"

#include "link/LinkConfig.h"
#include "platform/Accounts.h"
#include "platform/PrivateProfile.h"
#include "resources/Version.h"
#include "shell/Trace.h"
#include "store/MachineStore.h"
#include "store/WakeOnBluetooth.h"

#include <QUuid>

#include <atomic>
#include <utility>

namespace {

// The process's store, published atomically so that Instance, SetInstance and the link-config
// reader need no lock to reach it.
std::atomic<CDataBase*> g_store{nullptr};

const QString kProfileParentPath = QStringLiteral("software\\Quillmark\\Lumatra\\Profile");

// A file-mode batch for the settings file: one atomic replacement for a
// group of writes. Registry mode needs none.
class CFileBatch {
public:
    // In registry mode m_active starts false, so Commit and the destructor do nothing; in file
    // mode it stays true only when BeginBatch succeeded.
    explicit CFileBatch(bool useRegistry) : m_active(!useRegistry)
    {
        if (m_active) {
            m_active = plat::CPrivateProfile::BeginBatch(CSettingsFile::Path());
        }
    }
    // Leaving a scope without Commit, as every early return in the saves does, aborts the batch so
    // none of its collected writes reach the file.
    ~CFileBatch()
    {
        if (m_active) {
            plat::CPrivateProfile::AbortBatch(CSettingsFile::Path());
        }
    }
    // True while the batch holds the file's lock and its contents.
    bool IsActive() const { return m_active; }
    // True when the file was replaced (or there was nothing to replace).
    bool Commit()
    {
        if (!m_active) {
            return true;
        }
        // Cleared before committing, so that after a failed commit the destructor does not abort a
        // batch that is already finished.
        m_active = false;
        return plat::CPrivateProfile::CommitBatch(CSettingsFile::Path());
    }
    CFileBatch(const CFileBatch&) = delete;
    CFileBatch& operator=(const CFileBatch&) = delete;

private:
    bool m_active;
};

} // namespace

// ---------------------------------------------------------------------------
// CDataSetLink, CDataSetApp

CDataSetLink::CDataSetLink() = default;
CDataSetApp::CDataSetApp() = default;

// ---------------------------------------------------------------------------
// CDataBase

CDataBase::CDataBase() = default;

// Removing every profile also unregisters each phone's address from wake on Bluetooth; the global
// is cleared only when it points here, so destroying another store leaves the process's one in
// place.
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

// A null store also clears the link-config reader, so nothing reaches a store that is gone.
void CDataBase::SetInstance(CDataBase* store)
{
    g_store.store(store);
    if (store == nullptr) {
        CLinkConfig::SetReader(nullptr);
        return;
    }
    // The link cipher's key secret and initialisation vector apply to the
    // whole machine: in file mode they come from the machine settings that
    // only root may change, never from the shared settings file (any member
    // of its group could change every user's link there). In registry mode
    // the application key is the machine's already.
    CLinkConfig::SetReader([](const QString& name) {
        // The store is looked up at each call rather than captured, so the reader follows later
        // SetInstance calls and yields empty text once the instance is cleared.
        CDataBase* db = CDataBase::Instance();
        if (db == nullptr) {
            return QString();
        }
        if (db->UseRegistry()) {
            return db->ReadSettingText(name);
        }
        QString value;
        return CMachineStore::ReadString(CMachineStore::File::Machine, name, &value) ? value : QString();
    });
}

// SetInstance is repeated to make the link cipher read its settings again, now through the mode
// the new classification selects.
void CDataBase::SetPcModel(uint32_t model)
{
    m_app.m_dwPcModel.Set(model);
    if (Instance() == this) {
        SetInstance(this);
    }
}

bool CDataBase::UseRegistry() const
{
    // Example: CONF_PCMODEL_CORVANA (1) has bit 0 set and selects the registry; 2 and 0x80000000
    // leave it clear and select the settings file.
    return (m_app.m_dwPcModel.GetUnsigned() & 1u) != 0;
}

void CDataBase::SetWakeOnBluetooth(IWakeOnBluetooth* wake)
{
    // Taken under m_lock because RemoveProfile and UpdateWakeOnBluetooth use m_pWake under the
    // same lock.
    std::lock_guard guard(m_lock);
    m_pWake = wake;
}

QString CDataBase::ReadSettingText(const QString& name) const
{
    CDataString value;
    value.Read(plat::HKEY_LOCAL_MACHINE, kLumatraKeyPath, name, plat::KEY_READ, UseRegistry());
    return value.Get();
}

// Each step must succeed in order; a failure returns false and keeps whatever was assigned before
// it. Locked members ignore later assignments, so user name, host name, version and the PC auth
// and cipher stay as set here.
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
    // The running user must have an active session; names are compared case-insensitively.
    if (!accounts.ActiveSessionUsers(&sessions) || !sessions.contains(m_app.m_strUserName.Get(), Qt::CaseInsensitive)) {
        LTRACE("CDataBase::Initialize no active session of %s\n", qUtf8Printable(m_app.m_strUserName.Get()));
        return false;
    }

    uint32_t accountUid = 0;
    if (accounts.LookupName(m_app.m_strUserName.Get(), &accountUid) != plat::AccountLookup::Found) {
        LTRACE("CDataBase::Initialize LookupAccountName failed\n");
        return false;
    }
    // The SID comes from the uid found by name, not from the uid CurrentUser returned; for example
    // uid 1000 gives "S-1-22-1-1000".
    m_app.m_strUserSID.Assign(SidForUid(accountUid));

    QString host;
    if (!accounts.HostName(&host)) {
        LTRACE("CDataBase::Initialize GetComputerNameEx failed\n");
        return false;
    }
    m_app.m_strHostName.Assign(host);
    m_app.m_strHostName.Lock();

    // The version the version dialog shows: the machine's Version value when
    // it has one, else the program's own.
    const QString version = ReadRegistryVersion();
    // The version goes into m_app's own inherited string value.
    m_app.Assign(version.isEmpty() ? res::ProgramVersion() : version);
    m_app.Lock();

    m_link.m_strPcAuth.Assign(QStringLiteral("WPA2-PSK"));
    m_link.m_strPcAuth.Lock();
    m_link.m_strPcCipher.Assign(QStringLiteral("AES-CCMP"));
    m_link.m_strPcCipher.Lock();
    return true;
}

// The UUID is locked first so the reads below cannot change it. In file mode the section is read
// from the document LoadProfiles loaded once, so all profiles come from one snapshot of the file.
std::unique_ptr<CDataSetProfile> CDataBase::LoadStoredProfile(const QString& uuid, const plat::CIniDocument* file,
                                                                bool useRegistry)
{
    auto profile = std::make_unique<CDataSetProfile>();
    profile->UUID.Assign(uuid);
    profile->UUID.Lock();
    const QString keyPath = kProfileKeyPath + uuid + QLatin1Char('\\');
    if (file != nullptr) {
        QString section;
        QString problem;
        CSettingsFile::SectionName(plat::HKEY_LOCAL_MACHINE, keyPath, &section);
        if (!profile->ReadSection(*file, section, &problem)) {
            LTRACE("CDataBase::LoadProfiles unreadable profile %s: %s\n", qUtf8Printable(uuid),
                   qUtf8Printable(problem));
            return nullptr;
        }
    } else if (!profile->Read(plat::HKEY_LOCAL_MACHINE, keyPath, plat::KEY_READ, useRegistry)) {
        LTRACE("CDataBase::LoadProfiles Read failed %s\n", qUtf8Printable(uuid));
        return nullptr;
    }
    bool isUnixUser = false;
    uint32_t uid = 0;
    // The owner SID must parse; a profile without a usable owner is not loaded.
    if (!ParseSid(profile->PC_UserSID.Get(), &isUnixUser, &uid)) {
        LTRACE("CDataBase::LoadProfiles ConvertStringSidToSid failed %s\n", qUtf8Printable(uuid));
        return nullptr;
    }
    // Group SIDs are well-formed and would pass ParseSid, so they are turned away here.
    if (profile->PC_UserSID.Get().startsWith(QLatin1String("S-1-22-2-"))) {
        // A group, not a user account.
        LTRACE("CDataBase::LoadProfiles SID is not a user %s\n", qUtf8Printable(uuid));
        return nullptr;
    }
    QString name;
    // A SID that does not name a Linux user is never looked up and is treated as a missing
    // account, so such a profile becomes orphaned.
    const plat::AccountLookup found =
        isUnixUser ? plat::Accounts().LookupUid(uid, &name) : plat::AccountLookup::NoSuchAccount;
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
        if (IsOwnProfile(*profile)) {
            profile->CDataString::Assign(m_app.m_strUserName.Get());
        }
        break;
    }
    // Locking the owner name keeps later Copy calls into this profile from changing it.
    profile->CDataString::Lock();
    return profile;
}

bool CDataBase::LoadProfiles()
{
    std::lock_guard guard(m_lock);
    const bool useRegistry = UseRegistry();
    // Clearing the list records every dropped UUID in m_removedUuids; that record is wiped at
    // once, because these profiles are being reloaded, not deleted from storage.
    RemoveProfile(-1);
    m_removedUuids.clear();

    // File mode reads the file once; a file that cannot be read or decoded
    // is reported and left alone (a save would replace what it holds).
    plat::CIniDocument file;
    // On failure the list stays empty and the file is not touched.
    if (!useRegistry && !plat::CPrivateProfile::Load(CSettingsFile::Path(), &file)) {
        LTRACE("CDataBase::LoadProfiles %s cannot be read\n", qUtf8Printable(CSettingsFile::Path()));
        UpdateWakeOnBluetooth();
        return false;
    }

    m_app.CurrentProfileUUID.Read(plat::HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("CurrentProfileUUID"),
                                  plat::KEY_READ, useRegistry);
    m_app.CurrentProgress.Read(plat::HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("CurrentProgress"),
                               plat::KEY_READ, useRegistry);
    m_app.CheckTethering.Read(plat::HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("CheckTethering"),
                              plat::KEY_READ, useRegistry);

    CEnumProfile walker(useRegistry);
    QString uuid;
    int seen = 0;
    // Non-UUID entries are skipped and do not count. With kMaxStoredProfiles at 64, the 65th UUID
    // ends the loop: it and any later ones are neither loaded nor marked for removal.
    while (walker.Next(&uuid)) {
        if (!IsUuidText(uuid)) {
            continue;
        }
        if (++seen > kMaxStoredProfiles) {
            LTRACE("CDataBase::LoadProfiles more than %d stored profiles: the rest is not loaded\n",
                   kMaxStoredProfiles);
            break;
        }
        auto profile = LoadStoredProfile(uuid, useRegistry ? nullptr : &file, useRegistry);
        if (!profile) {
            // Unreadable: it goes at the next save, unchanged until then.
            m_removedUuids << uuid;
            continue;
        }
        m_profiles.push_back(std::move(profile));
    }
    // Registers the phones of this user's profiles and unregisters those of every other user's.
    UpdateWakeOnBluetooth();
    return true;
}

bool CDataBase::DeleteStoredProfiles()
{
    std::lock_guard guard(m_lock);
    if (UseRegistry()) {
        bool ok = true;
        QString name;
        // Index 0 is read each time because deleting a subkey moves the next one into its place.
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
        // Writing an empty key and value clears the section, the same form the saves use to clear
        // one before writing.
        ok &= plat::CPrivateProfile::WriteString(CSettingsFile::Path(), section, QString(), QString());
    }
    // Commit runs even when a write failed, so the writes that succeeded are still stored, and the
    // result is false then.
    return batch.Commit() && ok;
}

// An empty SID never matches, so before Initialize sets it no profile counts as the user's own and
// a file-mode save writes no profile.
bool CDataBase::IsOwnProfile(const CDataSetProfile& profile) const
{
    const QString sid = m_app.m_strUserSID.Get();
    return !sid.isEmpty() && profile.PC_UserSID.Get() == sid;
}

// Returns true when at least one profile was refused. Each refused profile is read back from the
// file; when the file, its section or the read fails, the profile is removed, which records its
// UUID for deletion and resets the current index to -1. Only the first profile with a given UUID
// is handled.
bool CDataBase::RefuseUnstorable(const std::vector<CDataSetProfile*>& profiles)
{
    std::vector<QString> refused;
    for (CDataSetProfile* profile : profiles) {
        QString problem;
        if (!profile->IsStorable(&problem)) {
            LTRACE("CDataBase::Save %s cannot be stored: %s\n", qUtf8Printable(profile->UUID.Get()),
                   qUtf8Printable(problem));
            refused.push_back(profile->UUID.Get());
        }
    }
    if (refused.empty()) {
        return false;
    }
    // Memory goes back to what is stored, so that the next save can succeed.
    plat::CIniDocument file;
    const bool haveFile = plat::CPrivateProfile::Load(CSettingsFile::Path(), &file);
    for (const QString& uuid : refused) {
        for (size_t i = 0; i < m_profiles.size(); ++i) {
            CDataSetProfile& profile = *m_profiles[i];
            if (profile.UUID.Get() != uuid) {
                continue;
            }
            QString section;
            QString problem;
            CSettingsFile::SectionName(plat::HKEY_LOCAL_MACHINE, profile.KeyPath(), &section);
            if (!haveFile || !file.HasSection(section) || !profile.ReadSection(file, section, &problem)) {
                LTRACE("CDataBase::Save %s was never stored: removed\n", qUtf8Printable(uuid));
                RemoveProfile(static_cast<int64_t>(i));
            }
            break;
        }
    }
    return true;
}

bool CDataBase::SaveProfilesToFile()
{
    // Only the running user's profiles are written; other users' sections keep what the file now
    // holds.
    std::vector<CDataSetProfile*> own;
    for (const auto& profile : m_profiles) {
        if (IsOwnProfile(*profile)) {
            own.push_back(profile.get());
        }
    }
    // The check runs before the batch starts, so a refusal writes nothing.
    if (RefuseUnstorable(own)) {
        return false;
    }
    // The batch reads the file afresh under its lock and replaces it once.
    CFileBatch batch(false);
    if (!batch.IsActive()) {
        LTRACE("CDataBase::SaveProfiles %s cannot be read\n", qUtf8Printable(CSettingsFile::Path()));
        return false;
    }
    const QString path = CSettingsFile::Path();
    QString section;
    // Results are ignored here: a section that cannot be cleared does not fail the save.
    for (const QString& uuid : std::as_const(m_removedUuids)) {
        CSettingsFile::SectionName(plat::HKEY_LOCAL_MACHINE, kProfileKeyPath + uuid + QLatin1Char('\\'), &section);
        plat::CPrivateProfile::WriteString(path, section, QString(), QString());
    }
    bool ok = true;
    for (CDataSetProfile* profile : own) {
        // The section holds exactly the profile's values afterwards.
        CSettingsFile::SectionName(plat::HKEY_LOCAL_MACHINE, profile->KeyPath(), &section);
        // Clearing first drops any key the profile no longer has.
        plat::CPrivateProfile::WriteString(path, section, QString(), QString());
        ok &= profile->Write(plat::HKEY_LOCAL_MACHINE, profile->KeyPath(), false);
    }
    if (!ok) {
        return false; // the batch is dropped: nothing was written
    }
    if (!batch.Commit()) {
        LTRACE("CDataBase::SaveProfiles file not replaced\n");
        return false;
    }
    // The removal list is emptied only after a successful commit, so a failed save tries those
    // deletions again.
    m_removedUuids.clear();
    return true;
}

bool CDataBase::SaveProfiles()
{
    std::lock_guard guard(m_lock);
    // With Stop set the save reports success and writes nothing.
    if (IsStopRequested()) {
        LTRACE("CDataBase::SaveProfiles Stop requested\n");
        return true;
    }
    if (!UseRegistry()) {
        return SaveProfilesToFile();
    }
    // Registry mode deletes every stored profile, its result ignored, then writes every profile in
    // the list, every user's alike. The parent key is recreated only when there is at least one
    // profile.
    DeleteStoredProfiles();
    bool ok = true;
    bool first = true;
    for (const auto& profile : m_profiles) {
        if (first) {
            CDriverRegistry::CreateKey(plat::HKEY_LOCAL_MACHINE, kProfileParentPath);
        }
        first = false;
        if (!profile->Write(plat::HKEY_LOCAL_MACHINE, profile->KeyPath(), true)) {
            LTRACE("CDataBase::SaveProfiles Write failed %s\n", qUtf8Printable(profile->UUID.Get()));
            ok = false;
        }
    }
    // Cleared even when a write failed: the registry holds no removed profiles after the full
    // rewrite.
    m_removedUuids.clear();
    return ok;
}

bool CDataBase::SaveCurrentProfileToFile(CDataSetProfile& profile)
{
    // If the profile is refused it may have been reloaded or removed, and nothing is written.
    if (RefuseUnstorable({&profile})) {
        return false;
    }
    CFileBatch batch(false);
    if (!batch.IsActive()) {
        return false;
    }
    // Commit runs only when Write succeeded; otherwise the batch's destructor aborts it. Other
    // sections keep what the file holds.
    return profile.Write(plat::HKEY_LOCAL_MACHINE, profile.KeyPath(), false) && batch.Commit();
}

bool CDataBase::SaveCurrentProfile()
{
    std::lock_guard guard(m_lock);
    CDataSetProfile* profile = GetCurrentProfile();
    if (profile == nullptr) {
        return true;
    }
    if (!UseRegistry()) {
        return SaveCurrentProfileToFile(*profile);
    }
    return profile->Write(plat::HKEY_LOCAL_MACHINE, profile->KeyPath(), true);
}

// -1 removes every profile; any other out-of-range index removes nothing. Every call, valid or
// not, clears the selection: with three profiles, index 5 leaves the list as it is and sets the
// current index to -1.
void CDataBase::RemoveProfile(int64_t index)
{
    std::lock_guard guard(m_lock);
    auto drop = [this](size_t at) {
        m_removedUuids << m_profiles[at]->UUID.Get();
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

// Only the first profile with the UUID is removed.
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
    // Selection matches name and the running user's SID, so it may pick an earlier own profile of
    // the same name, or, for another user's profile, leave the selection unchanged.
    SelectProfileByName(name);
}

int CDataBase::GetProfileCount() const
{
    std::lock_guard guard(m_lock);
    return static_cast<int>(m_profiles.size());
}

// Counts profiles whose owner name equals the running user's exactly; orphaned profiles have an
// empty name.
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

// The index is stored unchecked; an out-of-range value returns null and GetCurrentProfile stays
// null until another selection.
CDataSetProfile* CDataBase::SelectProfile(int64_t index)
{
    std::lock_guard guard(m_lock);
    m_nCurrent = index;
    return GetCurrentProfile();
}

// Callers hold m_lock. Only the running user's profiles match, so another user's profile of the
// same name is not found.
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
    // The work profile is a copy: editing it leaves the listed profile unchanged.
    m_work.Copy(*found);
    return &m_work;
}

CDataSetProfile* CDataBase::GetWorkProfile()
{
    std::lock_guard guard(m_lock);
    return &m_work;
}

// With the default null SID every user's profiles count; a nonzero phone address skips profiles of
// that same phone. Example: name "Home", null SID and address 0 is true when any user has a
// profile named "Home".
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
    // Lower case without braces; on a failed check the previous new-profile UUID stays.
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

// Uses its own mutex, so reading the resume time never waits for m_lock, which the saves hold
// while they read and write storage.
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
