/*
 * Maps each named item of the session engine to one field of the store's link data or application
 * data, or to a search over its profiles. Every accessor looks the store up again through Store(),
 * so a store registered later is used from then on. Until one is registered, all reads and writes
 * go to a private store that lives for the whole process. The profile searches hold the store's
 * lock for the whole loop, so the profile list cannot change between counting and fetching. The
 * override of the debug switch for invalid protocols is kept in one atomic, not in the store.
 */
#include "link/LinkSessionData.h"

#include "store/DataBase.h"
#include "store/DataValue.h"

#include <atomic>
#include <mutex>

namespace {

// The process's store; a private empty one when start-up has not set any, so
// that the engine's reads and writes always have a place.
CDataBase& Store()
{
    // A store registered with CDataBase::Instance() always wins over the fallback, and this is
    // checked at every call rather than once.
    if (CDataBase* store = CDataBase::Instance()) {
        return *store;
    }
    // Made on first use only when no store is registered; nothing here copies its items into a
    // store registered later.
    static CDataBase fallback;
    return fallback;
}

CDataSetLink& Link()
{
    return Store().GetLinkData();
}

CDataSetApp& App()
{
    return Store().GetAppData();
}

// -1 asks the machine store at each use, 0 forces the switch off and 1 forces it on;
// SetAllowInvalidProtocol is the only writer.
std::atomic<int> g_allowInvalid{-1}; // -1: the machine store decides at each use

} // namespace

namespace linkdata {

uint8_t PhoneResultCode() { return Link().m_byResult.Get(); }
void SetPhoneResultCode(uint8_t code) { Link().m_byResult.Set(code); }

uint16_t NegotiatedVersion() { return Link().m_dwProtocolVersion.GetLow(); }
void SetNegotiatedVersion(uint16_t version) { Link().m_dwProtocolVersion.Set(version); }
uint32_t OfferedVersion() { return Link().m_dwOfferedProtocolVersion.GetUnsigned(); }
void SetOfferedVersion(uint32_t version) { Link().m_dwOfferedProtocolVersion.Set(version); }

QString OwnNonce() { return Link().m_strOwnNonce.Get(); }
void SetOwnNonce(const QString& value) { Link().m_strOwnNonce.Set(value); }
QString PeerNonce() { return Link().m_strPeerNonce.Get(); }
void SetPeerNonce(const QString& value) { Link().m_strPeerNonce.Set(value); }
QString OwnChallenge() { return Link().m_strOwnChallenge.Get(); }
void SetOwnChallenge(const QString& value) { Link().m_strOwnChallenge.Set(value); }
QString PeerChallenge() { return Link().m_strPeerChallenge.Get(); }
void SetPeerChallenge(const QString& value) { Link().m_strPeerChallenge.Set(value); }

uint8_t NetworkMode() { return Link().m_byNetworkMode.Get(); }
void SetNetworkMode(uint8_t mode) { Link().m_byNetworkMode.Set(mode); }
NetworkStrings PhoneNetwork()
{
    // The fields come back in the order of NetworkStrings: ssid, key, authentication, cipher.
    return {Link().m_strSpSsid.Get(), Link().m_strSpKey.Get(), Link().m_strSpAuth.Get(), Link().m_strSpCipher.Get()};
}
void SetPhoneNetwork(const NetworkStrings& network)
{
    Link().m_strSpSsid.Set(network.ssid);
    Link().m_strSpKey.Set(network.key);
    Link().m_strSpAuth.Set(network.authentication);
    Link().m_strSpCipher.Set(network.cipher);
}

QString PcIpAddress() { return Link().m_strPcIpAddress.Get(); }
void SetPcIpAddress(const QString& address) { Link().m_strPcIpAddress.Set(address); }
void SetPcAccessPointSsid(const QString& ssid) { Link().m_strPcSsid.Set(ssid); }

uint8_t PhoneBatteryLevel() { return Link().m_byBatteryLevel.Get(); }
void SetPhoneBatteryLevel(uint8_t level) { Link().m_byBatteryLevel.Set(level); }
void SetTetheringState(uint8_t state) { Link().m_byTetheringState.Set(state); }
void SetTetheringText(const QString& text) { Link().m_strTetheringText.Set(text); }

uint8_t CopyDirection() { return Link().m_byCopyDirection.Get(); }
uint8_t ConflictPolicy() { return Link().m_byConflictPolicy.Get(); }
bool CheckTethering() { return App().CheckTethering.Get() != 0; }
uint32_t PcModelClass() { return App().m_dwPcModel.GetUnsigned(); }
QString ProfileName() { return Link().m_strProfileName.Get(); }
void SetProfileName(const QString& name) { Link().m_strProfileName.Set(name); }
QString ComputerName() { return App().m_strHostName.Get(); }
QString LoginName() { return App().m_strUserName.Get(); }
QString Password() { return Link().m_strPassword.Get(); }
bool RememberPassword() { return Link().m_byRememberPassword.Get() != 0; }
uint8_t PasswordAttemptsLeft() { return App().m_byPasswordAttempts.Get(); }
void SetPasswordAttemptsLeft(uint8_t count) { App().m_byPasswordAttempts.Set(count); }
void SetProgress(const Progress& progress)
{
    // The seven progress items are written one by one, the two counters first and the file name
    // last.
    CDataSetLink& link = Link();
    link.m_dwProgressCounter1.Set(progress.counter1);
    link.m_dwProgressCounter2.Set(progress.counter2);
    link.m_qwTotalBytes.Set(progress.total);
    link.m_qwTotalBytesDone.Set(progress.totalDone);
    link.m_qwFileSize.Set(progress.fileSize);
    link.m_qwFileBytesDone.Set(progress.fileDone);
    link.m_strFileName.Set(progress.fileName);
}
void SetFinishCounters(uint32_t counter1, uint32_t counter2)
{
    Link().m_dwProgressCounter1.Set(counter1);
    Link().m_dwProgressCounter2.Set(counter2);
}
void SetVncValues(const QString& host, const QString& text2, const QString& text3, uint32_t port)
{
    Link().m_strVncHost.Set(host);
    Link().m_strVncText2.Set(text2);
    Link().m_strVncText3.Set(text3);
    Link().m_dwVncPort.Set(port);
}

QString FolderName() { return Link().m_strFolderName.Get(); }
QString FolderPath() { return Link().m_strFolderPath.Get(); }
void SetPcAccessPoint(const QString& ssid, const QString& key)
{
    Link().m_strPcSsid.Set(ssid);
    Link().m_strPcKey.Set(key);
}
void SetSetupAnswer(const SetupAnswer& answer)
{
    Link().m_qwSpWLanMacAddr.Set(answer.phoneWlanAddress);
    // Without extras, the three extra items keep whatever an earlier answer stored; only the
    // phone's WLAN address is written every time.
    if (answer.hasExtras) {
        Link().m_byExtraValue1.Set(answer.extra1);
        Link().m_qwExtraAddress.Set(answer.extraAddress);
        Link().m_byExtraValue2.Set(answer.extra2);
    }
}
void SetPhoneFolderPath(const QString& path) { Link().m_strSpFolderPath.Set(path); }
// Committing the share sets the recorded created share to an empty text.
void CommitCreatedShare() { App().m_strCreatedShare.Set(QString()); }

bool ProfileExists(const QString& name, bool anyUser)
{
    CDataBase& store = Store();
    // For the logged-on user alone, the search is left to FindProfileByName; for any user, every
    // profile is compared by PC_ProfileName and the first match ends the loop.
    if (!anyUser) {
        return store.FindProfileByName(name) != nullptr;
    }
    std::lock_guard guard(store.GetLock());
    for (int i = 0; i < store.GetProfileCount(); ++i) {
        CDataSetProfile* profile = store.GetProfile(i);
        if (profile && profile->PC_ProfileName.Get() == name) {
            return true;
        }
    }
    return false;
}

std::optional<uint64_t> ProfilePhoneAddress(const QString& name, bool anyUser)
{
    CDataBase& store = Store();
    std::lock_guard guard(store.GetLock());
    // The user's own profile is preferred; other users' profiles are searched only with anyUser,
    // and the first one with that name gives the address.
    if (CDataSetProfile* own = store.FindProfileByName(name)) {
        return own->SP_BluetoothMacAddr.Get();
    }
    if (anyUser) {
        for (int i = 0; i < store.GetProfileCount(); ++i) {
            CDataSetProfile* profile = store.GetProfile(i);
            if (profile && profile->PC_ProfileName.Get() == name) {
                return profile->SP_BluetoothMacAddr.Get();
            }
        }
    }
    return std::nullopt;
}

bool SelectWorkProfile(const QString& name)
{
    return Store().LoadWorkProfile(name) != nullptr;
}

uint8_t ResumeState() { return App().m_byResumeState.Get(); }
void SetResumeState(uint8_t state) { App().m_byResumeState.Set(state); }
int64_t LastResumeTime() { return Store().GetResumeTime(); }

QString CurrentShareName()
{
    CDataBase& store = Store();
    std::lock_guard guard(store.GetLock());
    CDataSetProfile* profile = store.GetCurrentProfile();
    // With no current profile, the share name falls back to m_strFolderName of the link data, the
    // same value that FolderName() returns.
    return profile ? profile->PC_FolderName.Get() : Link().m_strFolderName.Get();
}

std::optional<uint64_t> CurrentProfilePhoneAddress()
{
    CDataBase& store = Store();
    std::lock_guard guard(store.GetLock());
    CDataSetProfile* profile = store.GetCurrentProfile();
    if (!profile) {
        return std::nullopt;
    }
    return profile->SP_BluetoothMacAddr.Get();
}

std::optional<uint16_t> AgreedVersionOf(uint64_t phoneAddress)
{
    CDataBase& store = Store();
    std::lock_guard guard(store.GetLock());
    for (int i = 0; i < store.GetProfileCount(); ++i) {
        const CDataSetProfile* profile = store.GetProfile(i);
        // Profiles whose version number is 0 are passed over, so the first profile of that phone
        // with a recorded version answers. When two profiles of one phone hold different versions,
        // the one earlier in the store's order wins.
        if (profile && profile->SP_BluetoothMacAddr.Get() == phoneAddress && profile->PC_ProtocolVersion.GetLow() != 0) {
            return profile->PC_ProtocolVersion.GetLow();
        }
    }
    return std::nullopt;
}

std::optional<uint64_t> WorkProfilePhoneAddress()
{
    CDataBase& store = Store();
    std::lock_guard guard(store.GetLock());
    CDataSetProfile* profile = store.GetWorkProfile();
    // A work profile without a UUID counts as no profile, so nothing is returned instead of its
    // stored address.
    if (!profile || profile->UUID.Get().isEmpty()) {
        return std::nullopt;
    }
    return profile->SP_BluetoothMacAddr.Get();
}

bool AllowInvalidProtocol()
{
    const int forced = g_allowInvalid.load();
    // An override set through SetAllowInvalidProtocol wins; only -1 leads to reading the switch,
    // so a change in the machine store takes effect at the next call.
    if (forced >= 0) {
        return forced != 0;
    }
    return IsRegistrySwitchSet(QStringLiteral("Debug_AllowInvalidProtocol"));
}

void SetAllowInvalidProtocol(std::optional<bool> on)
{
    // nullopt stores -1, true stores 1 and false stores 0.
    g_allowInvalid = on ? (*on ? 1 : 0) : -1;
}

} // namespace linkdata
