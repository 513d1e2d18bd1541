// The vendor access point's profile store and its start and stop: the records
// of both interface versions, the profile "LUMATRA", activation and
// deactivation.
#include "platform/Clock.h"
#include "service/WirelessCtrlMyWifi.h"
#include "service/MyWifiRecord.h"
#include "shell/Trace.h"

#include <QtEndian>

using namespace svc;
using namespace mywifi;

namespace {

constexpr int kMaxSsidBytes = 32;
constexpr int kV14KeyField = 300;
constexpr int kV15KeyBytes = 64;
constexpr int kV15NameChars = 64;

} // namespace

// The major version sits in the high 16 bits: 0x000F0000 gives 15 and the version-15 layout, while
// 0x000E0000 gives 14. A version left at 0 counts as 14 or lower.
bool CWirelessCtrlMyWifi::IsVersion14()
{
    uint32_t version = 0;
    WifiPanGetPanAPIVersion(&version);
    return (version >> 16) <= 14;
}

// Every record buffer below is sized here and passed with a header carrying the same size.
uint32_t CWirelessCtrlMyWifi::RecordSize(bool v14) const
{
    return v14 ? MYWIFI_PROFILE_V14_SIZE : MYWIFI_PROFILE_V15_SIZE;
}

// Each version has its own member header, and its size is rewritten on every call. EnumProfiles
// also rewrites m_headerA's size, so a call sees the size set just before it.
MyWifiRequestHeader* CWirelessCtrlMyWifi::HeaderFor(bool v14, uint32_t size)
{
    MyWifiRequestHeader* header = v14 ? &m_headerA : &m_headerB;
    header->size = size;
    return header;
}

QString CWirelessCtrlMyWifi::NameOfRecord(bool v14, const QByteArray& record)
{
    // Version 14 keeps the name as a 64-byte Latin-1 field; version 15 keeps it as UTF-16, read
    // over 65 characters (64 plus one).
    return v14 ? QString::fromLatin1(AnsiAt(record, MYWIFI_V14_NAME_OFFSET, 64))
               : Utf16At(record, MYWIFI_V15_NAME_OFFSET, kV15NameChars + 1);
}

QByteArray CWirelessCtrlMyWifi::KeyOfRecord(bool v14, const QByteArray& record)
{
    // The key field is 300 bytes in version 14 and 65 bytes (64 key bytes plus one) in version 15.
    // The bytes come back as they are stored.
    return v14 ? AnsiAt(record, MYWIFI_V14_KEY_OFFSET, kV14KeyField) : AnsiAt(record, MYWIFI_V15_KEY_OFFSET, kV15KeyBytes + 1);
}

void CWirelessCtrlMyWifi::SetApFlag(bool v14, QByteArray* record)
{
    const int offset = v14 ? MYWIFI_V14_FLAGS_OFFSET : MYWIFI_V15_FLAGS_OFFSET;
    // Reads the little-endian flags word, ORs in the access-point bit and writes it back. Other
    // bits stay as they were, and a second call changes nothing.
    PutU32(record, offset, qFromLittleEndian<uint32_t>(record->constData() + offset) | MYWIFI_PROFILE_AP_FLAG);
}

QByteArray CWirelessCtrlMyWifi::NewRecord(bool v14, const QString& ssid, const QByteArray& key) const
{
    // The record starts zero-filled at the version's size, so every field not written below stays
    // zero.
    QByteArray record(int(RecordSize(v14)), '\0');
    // The SSID sits at offset 0 in both layouts, cut to 32 bytes.
    PutBytes(&record, 0, ssid.toLatin1().left(kMaxSsidBytes));
    if (v14) {
        PutBytes(&record, MYWIFI_V14_NAME_OFFSET, kProfileName.toLatin1());
        PutU32(&record, 100, 0);
        PutU32(&record, 104, 6);
        PutU32(&record, 108, 7);
        PutU16(&record, 120, 6);
        PutU32(&record, 124, 1);
        // Cut to 299 bytes so that the last of the 300 key bytes stays zero.
        PutBytes(&record, MYWIFI_V14_KEY_OFFSET, key.left(kV14KeyField - 1));
        PutU32(&record, 1176, 1);
    } else {
        PutUtf16(&record, MYWIFI_V15_NAME_OFFSET, kProfileName);
        PutU32(&record, 164, 1);
        PutU32(&record, 168, 6);
        PutU32(&record, 172, 7);
        PutU32(&record, 176, 2);
        PutU32(&record, 180, 1);
        PutU16(&record, 184, 6);
        PutU32(&record, 188, 1);
        PutU32(&record, 1236, 384);
        PutU32(&record, 1240, 1);
        PutU32(&record, 1244, 1);
        PutU32(&record, 1248, 2);
        // Version 15 also carries the adapter's 6-byte MAC, taken from the stored adapter record.
        PutBytes(&record, MYWIFI_V15_MAC_OFFSET, m_adapter.mid(MYWIFI_ADAPTER_MAC_OFFSET, 6));
        // Up to 64 bytes. KeyOfRecord reads 65, so the byte after the key stays zero.
        PutBytes(&record, MYWIFI_V15_KEY_OFFSET, key.left(kV15KeyBytes));
    }
    // Both versions get the access-point flag.
    SetApFlag(v14, &record);
    return record;
}

IWirelessBackend::Result CWirelessCtrlMyWifi::EnumProfiles(QStringList* names)
{
    // The library allocates the list block: a little-endian 32-bit count, then count fixed-size
    // entries, each a UTF-16 name. With count 2, the view spans 4 + 2 × entry size bytes, and
    // entry i starts at 4 + i × entry size.
    names->clear();
    uint8_t* block = nullptr;
    // Here m_headerA carries the list header size, not a record size; HeaderFor rewrites it before
    // the next record call.
    m_headerA.size = MYWIFI_PROFILE_LIST_HEADER_SIZE;
    const uint32_t result = WifiPanGetCpProfileList(Adapter(), &m_headerA, &block, MYWIFI_PROFILE_LIST_ENTRY_SIZE);
    LTRACE("CWirelessCtrlMyWifi::EnumProfiles WifiPanGetCpProfileList <%s>\n", ResultText(result));
    if (result != MYWIFI_PM_SUCCESS || block == nullptr) {
        return LUMATRA_SERVICE_RESULT_API_ERROR;
    }
    const uint32_t count = qFromLittleEndian<uint32_t>(block);
    // fromRawData wraps the block without copying, so the names are turned into QStrings before
    // the block is released below. The 64-bit product keeps count × entry size from wrapping in 32
    // bits.
    const QByteArray view = QByteArray::fromRawData(reinterpret_cast<const char*>(block),
                                                    qsizetype(4 + uint64_t(count) * MYWIFI_PROFILE_LIST_ENTRY_SIZE));
    for (uint32_t i = 0; i < count; ++i) {
        names->append(Utf16At(view, 4 + qsizetype(i) * MYWIFI_PROFILE_LIST_ENTRY_SIZE,
                              MYWIFI_PROFILE_LIST_ENTRY_SIZE / 2));
    }
    WifiPanApiReleaseMemory(block);
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

bool CWirelessCtrlMyWifi::ProfilePresent()
{
    QStringList names;
    // The name match is case-insensitive, and a failed enumeration counts as no profile.
    return EnumProfiles(&names) == LUMATRA_SERVICE_RESULT_SUCCESS &&
           names.contains(kProfileName, Qt::CaseInsensitive);
}

bool CWirelessCtrlMyWifi::ReadProfile(bool v14, QByteArray* record)
{
    // Presence is checked first so the store is asked only for a name it has listed.
    if (!ProfilePresent()) {
        return false;
    }
    *record = QByteArray(int(RecordSize(v14)), '\0');
    const uint32_t result = WifiPanGetCpProfileA(Adapter(), "LUMATRA", HeaderFor(v14, RecordSize(v14)), Data(record));
    if (v14) {
        LTRACE("CWirelessCtrlMyWifi::__GetProfileV14 WifiPanGetCpProfileA <%s>\n", ResultText(result));
    } else {
        LTRACE("CWirelessCtrlMyWifi::__GetProfileV15 WifiPanGetCpProfileA <%s>\n", ResultText(result));
    }
    return result == MYWIFI_PM_SUCCESS;
}

uint32_t CWirelessCtrlMyWifi::ReadCurrent(bool v14, QByteArray* record)
{
    *record = QByteArray(int(RecordSize(v14)), '\0');
    // Returns the library's raw result so each caller can trace it under its own name and map it
    // to its own Result.
    return WifiPanGetCurrentCpProfile(Adapter(), HeaderFor(v14, RecordSize(v14)), Data(record));
}

// Does not check initialization. The name is read out of whatever profile the library reports as
// current.
IWirelessBackend::Result CWirelessCtrlMyWifi::GetActiveProfile(QString* name)
{
    name->clear();
    const bool v14 = IsVersion14();
    QByteArray record;
    const uint32_t result = ReadCurrent(v14, &record);
    LTRACE("CWirelessCtrlMyWifi::GetActiveProfile WifiPanGetCurrentCpProfile <%s>\n", ResultText(result));
    if (result != MYWIFI_PM_SUCCESS) {
        return LUMATRA_SERVICE_RESULT_API_ERROR;
    }
    *name = NameOfRecord(v14, record);
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

IWirelessBackend::Result CWirelessCtrlMyWifi::GetPassword(QString* key)
{
    key->clear();
    if (!m_bInit) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    const bool v14 = IsVersion14();
    QByteArray record;
    // The key comes from the current profile, whichever it is, not from "LUMATRA" in particular.
    const uint32_t result = ReadCurrent(v14, &record);
    LTRACE("CWirelessCtrlMyWifi::GetPassword WifiPanGetCurrentCpProfile <%s>\n", ResultText(result));
    if (result != MYWIFI_PM_SUCCESS) {
        return LUMATRA_SERVICE_RESULT_API_ERROR;
    }
    *key = QString::fromLatin1(KeyOfRecord(v14, record));
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

// An existing profile keeps its key, and only its SSID is brought in line with the adapter. A
// profile that is absent, or present but unreadable, is written new with a fresh key.
IWirelessBackend::Result CWirelessCtrlMyWifi::CreateProfile()
{
    if (!m_bInit) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    const QString ssid = Ssid();
    const bool v14 = IsVersion14();
    QByteArray record;
    if (ReadProfile(v14, &record)) {
        // The stored SSID is read over 33 bytes and compared case-insensitively, so a change of
        // letter case alone does not rewrite the profile.
        if (QString::fromLatin1(AnsiAt(record, 0, kMaxSsidBytes + 1)).compare(ssid, Qt::CaseInsensitive) != 0) {
            // The adapter changed: the SSID follows it, the key stays.
            record.replace(0, kMaxSsidBytes + 1, QByteArray(kMaxSsidBytes + 1, '\0'));
            // The 33 bytes were zeroed just before, so a shorter SSID leaves no tail of the old
            // one.
            PutBytes(&record, 0, ssid.toLatin1().left(kMaxSsidBytes));
            const uint32_t result = WifiPanSaveCpProfile(Adapter(), HeaderFor(v14, RecordSize(v14)), Data(&record), 1);
            LTRACE("CWirelessCtrlMyWifi::CreateProfile WifiPanSaveCpProfile(update) <%s>\n", ResultText(result));
            if (result != MYWIFI_PM_SUCCESS) {
                return LUMATRA_SERVICE_RESULT_FAILED;
            }
        }
        return LUMATRA_SERVICE_RESULT_SUCCESS;
    }
    const QString key = MakeKey();
    // An empty key means the random generator failed, and nothing is written.
    if (key.isEmpty()) {
        return LUMATRA_SERVICE_RESULT_FAILED;
    }
    record = NewRecord(v14, ssid, key.toLatin1());
    const uint32_t result = WifiPanSaveCpProfile(Adapter(), HeaderFor(v14, RecordSize(v14)), Data(&record), v14 ? 1 : 0);
    LTRACE("CWirelessCtrlMyWifi::CreateProfile WifiPanSaveCpProfile <%s>\n", ResultText(result));
    return result == MYWIFI_PM_SUCCESS ? LUMATRA_SERVICE_RESULT_SUCCESS : LUMATRA_SERVICE_RESULT_FAILED;
}

IWirelessBackend::Result CWirelessCtrlMyWifi::DeleteProfile()
{
    if (!m_bInit) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    // NO_PROFILE also covers a failed enumeration, since ProfilePresent cannot tell the two cases
    // apart.
    if (!ProfilePresent()) {
        return LUMATRA_SERVICE_RESULT_NO_PROFILE;
    }
    const uint32_t result = WifiPanDeleteCpProfileA(Adapter(), "LUMATRA", 1);
    LTRACE("CWirelessCtrlMyWifi::CreateProfile WifiPanDeleteCpProfileA <%s>\n", ResultText(result));
    return result == MYWIFI_PM_SUCCESS ? LUMATRA_SERVICE_RESULT_SUCCESS : LUMATRA_SERVICE_RESULT_FAILED;
}

// Checks association and the current profile, then starts "LUMATRA". If it is already running, the
// call returns at once; another profile is taken down first. Version 15 starts a connection by
// name, and version 14 starts the access point with the full record. Each start resets m_linkUp
// before the call so that an earlier event cannot end the wait early.
IWirelessBackend::Result CWirelessCtrlMyWifi::ActivateProfile()
{
    if (!m_bInit) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    uint8_t associatedByte = 0;
    uint32_t result = WifiPanIsPanAssociated(Adapter(), &associatedByte);
    LTRACE("CWirelessCtrlMyWifi::GetAdapterState WifiPanIsPanAssociated <%s>\n", ResultText(result));
    // State and connection calls report MYWIFI_SUCCESS, while profile-store calls report
    // MYWIFI_PM_SUCCESS, so each result is compared against its own code.
    if (result != MYWIFI_SUCCESS) {
        return LUMATRA_SERVICE_RESULT_API_ERROR;
    }
    bool associated = associatedByte != 0;
    QString current;
    const Result active = GetActiveProfile(&current);
    // A current profile that cannot be read ends the call with API_ERROR before anything is
    // started.
    if (active != LUMATRA_SERVICE_RESULT_SUCCESS) {
        return active;
    }
    const bool v14 = IsVersion14();
    const bool ours = current.compare(kProfileName, Qt::CaseInsensitive) == 0;
    if (!ours) {
        if (v14) {
            if (!associated) {
                // The older interface starts the access point once with the
                // current profile before it takes another one.
                QByteArray record;
                result = ReadCurrent(true, &record);
                LTRACE("CWirelessCtrlMyWifi::__GetActiveProfileV14 WifiPanGetCurrentCpProfile <%s>\n", ResultText(result));
                if (result != MYWIFI_PM_SUCCESS) {
                    return LUMATRA_SERVICE_RESULT_API_ERROR;
                }
                SetApFlag(true, &record);
                m_linkUp.Reset();
                result = WifiPanStartupPan(Adapter(), HeaderFor(true, MYWIFI_PROFILE_V14_SIZE), Data(&record));
                LTRACE("CWirelessCtrlMyWifi::ActivateProfile WifiPanStartupPan 1 <%s>\n", ResultText(result));
                if (result != MYWIFI_SUCCESS) {
                    return LUMATRA_SERVICE_RESULT_API_ERROR;
                }
                WaitLink(m_linkUp);
                LTRACE("CWirelessCtrlMyWifi::ActivateProfile WifiPanStartupPan 1 Completed\n");
            }
            // Version 14 takes the other profile down in both cases, whether it was already
            // running or was just started above; the result is not checked.
            DeactivateProfile();
        }
        // From here the access point counts as down, so the start below runs.
        associated = false;
    }
    if (ours && associated) {
        return LUMATRA_SERVICE_RESULT_SUCCESS; // already running
    }
    if (!v14) {
        // The version-15 connection request starts zero-filled, with 1 in its first word and the
        // profile's name in UTF-16.
        QByteArray request(MYWIFI_CONNECTION_V15_SIZE, '\0');
        PutU32(&request, 0, 1);
        PutUtf16(&request, MYWIFI_CONNECTION_NAME_OFFSET, kProfileName);
        m_linkUp.Reset();
        result = WifiPanStartConnection(Adapter(), HeaderFor(false, MYWIFI_CONNECTION_V15_SIZE), Data(&request));
        LTRACE("CWirelessCtrlMyWifi::ActivateProfile WifiPanStartConnection 2 <%s>\n", ResultText(result));
        if (result != MYWIFI_SUCCESS) {
            return LUMATRA_SERVICE_RESULT_API_ERROR;
        }
        // A link that does not come up within 5 s still counts as success.
        WaitLink(m_linkUp);
        LTRACE("CWirelessCtrlMyWifi::ActivateProfile WifiPanStartConnection 2 Completed\n");
        return LUMATRA_SERVICE_RESULT_SUCCESS;
    }
    QByteArray record;
    if (!ReadProfile(true, &record)) {
        return LUMATRA_SERVICE_RESULT_API_ERROR; // never start with an unread record
    }
    // The record is flagged as access point only in memory; the stored profile is not changed.
    SetApFlag(true, &record);
    m_linkUp.Reset();
    result = WifiPanStartupPan(Adapter(), HeaderFor(true, MYWIFI_PROFILE_V14_SIZE), Data(&record));
    LTRACE("CWirelessCtrlMyWifi::ActivateProfile WifiPanStartupPan 2 <%s>\n", ResultText(result));
    if (result != MYWIFI_SUCCESS) {
        return LUMATRA_SERVICE_RESULT_API_ERROR;
    }
    WaitLink(m_linkUp);
    LTRACE("CWirelessCtrlMyWifi::ActivateProfile WifiPanStartupPan 2 Completed\n");
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

// When the adapter is not associated, there is nothing to stop and the call succeeds. Version 15
// stops the connection; version 14 tears down with the current profile's record, which must be
// read first. Each stop resets m_linkDown before the call and waits up to 5 s for it.
IWirelessBackend::Result CWirelessCtrlMyWifi::DeactivateProfile()
{
    if (!m_bInit) {
        return LUMATRA_SERVICE_RESULT_NOT_READY;
    }
    uint8_t associated = 0;
    uint32_t result = WifiPanIsPanAssociated(Adapter(), &associated);
    LTRACE("CWirelessCtrlMyWifi::GetAdapterState WifiPanIsPanAssociated <%s>\n", ResultText(result));
    // The traced state is 0 whenever the query failed.
    LTRACE("CWirelessCtrlMyWifi::DeactivateProfile GetAdapterState %d\n",
           result == MYWIFI_SUCCESS ? int(associated) : 0);
    if (result != MYWIFI_SUCCESS) {
        return LUMATRA_SERVICE_RESULT_API_ERROR;
    }
    if (associated == 0) {
        return LUMATRA_SERVICE_RESULT_SUCCESS;
    }
    if (!IsVersion14()) {
        m_linkDown.Reset();
        result = WifiPanStopConnection(Adapter(), 0, 0);
        LTRACE("CWirelessCtrlMyWifi::DeactivateProfile WifiPanStopConnection <%s>\n", ResultText(result));
        if (result != MYWIFI_SUCCESS) {
            return LUMATRA_SERVICE_RESULT_API_ERROR;
        }
        WaitLink(m_linkDown);
        LTRACE("CWirelessCtrlMyWifi::DeactivateProfile WifiPanStopConnection Completed\n");
        return LUMATRA_SERVICE_RESULT_SUCCESS;
    }
    QByteArray record;
    result = ReadCurrent(true, &record);
    LTRACE("CWirelessCtrlMyWifi::__GetActiveProfileV14 WifiPanGetCurrentCpProfile <%s>\n", ResultText(result));
    if (result != MYWIFI_PM_SUCCESS) {
        return LUMATRA_SERVICE_RESULT_API_ERROR;
    }
    m_linkDown.Reset();
    result = WifiPanTeardownPan(Adapter(), HeaderFor(true, MYWIFI_PROFILE_V14_SIZE), Data(&record));
    LTRACE("CWirelessCtrlMyWifi::DeactivateProfile WifiPanTeardownPan <%s>\n", ResultText(result));
    if (result != MYWIFI_SUCCESS) {
        return LUMATRA_SERVICE_RESULT_API_ERROR;
    }
    WaitLink(m_linkDown);
    LTRACE("CWirelessCtrlMyWifi::DeactivateProfile WifiPanTeardownPan Completed\n");
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}
