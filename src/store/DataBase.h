#pragma once

#include "store/DataValue.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class IWakeOnBluetooth;

namespace plat {
class CIniDocument;
}

// PC-model classification (start-up stores it; bit 0 selects the registry
// and the vendor Bluetooth stack).
constexpr uint32_t CONF_PCMODEL_CORVANA = 1;
constexpr uint32_t CONF_PCMODEL_UNSUPPOERT_CORVANA = 2;
constexpr uint32_t CONF_PCMODEL_OTHER = 0x80000000u;

// Resume state (power control and the session engine).
constexpr uint8_t CONF_RESUME_NONE = 0;
constexpr uint8_t CONF_RESUME_WAITING = 1;
constexpr uint8_t CONF_RESUME_SP_WORKING = 2;
constexpr uint8_t CONF_RESUME_RDP_MESSAGE = 3;
constexpr uint8_t CONF_RESUME_RDP_PRELOGON = 4;
constexpr uint8_t CONF_RESUME_RDP_CONNECTING = 5;
constexpr uint8_t CONF_RESUME_RDP_STOPPED = 6;

// Profiles the store holds at most (all users together).
constexpr int kMaxProfiles = 10;
// Stored profile sections loading looks at, at most: far above the limit, so
// that a settings file swollen by junk cannot stall every user's start-up.
constexpr int kMaxStoredProfiles = 64;

// Account security identifiers of Linux users: "S-1-22-1-" + uid.
QString SidForUid(uint32_t uid);
// True for a well-formed SID text ("S-1-" and numbers); *uid is set and
// *isUnixUser true when it names a Linux user.
bool ParseSid(const QString& sid, bool* isUnixUser, uint32_t* uid);
// True for a UUID text of 8-4-4-4-12 hexadecimal digits.
bool IsUuidText(const QString& text);

// One pairing profile. The inherited string value holds the owner's account
// name, resolved from PC_UserSID when loading and never stored.
class CDataSetProfile : public CDataString {
public:
    CDataSetProfile();
    ~CDataSetProfile() override;

    // Reads the nine required values in order, stopping at the first failure,
    // then the two optional MAC values; true when all required were read.
    bool Read(plat::RegHive hive, const QString& keyPath, uint32_t access, bool useRegistry);
    // File mode: reads the profile from its section of a loaded settings
    // file, in the order of Read. Every required value must be present and
    // every number present must parse; an absent optional value stays empty.
    // False, with the first problem named in *problem, otherwise: the
    // profile is then unreadable and must not be used.
    bool ReadSection(const plat::CIniDocument& doc, const QString& section, QString* problem);
    // Writes all eleven values; true when the nine required were written.
    bool Write(plat::RegHive hive, const QString& keyPath, bool useRegistry);
    // True when the settings file could take every value as it stands: the
    // nine required values hold data and no text holds CR, LF or NUL.
    // Otherwise false, with the first value that cannot be stored in *problem.
    bool IsStorable(QString* problem) const;
    // Takes every member from the other profile (strings through their
    // assignment, which a locked member ignores; numbers always).
    void Copy(const CDataSetProfile& other);

    // The owner's account name (the base value).
    QString GetAccountName() const { return Get(); }
    // True when the owner's account no longer exists (its name is empty and
    // the next setup removes the profile). A profile whose owner could not be
    // looked up for another reason is not orphaned.
    bool IsOrphaned() const;
    void SetOrphaned(bool orphaned);
    // The key path of this profile: Profile\<UUID>\.
    QString KeyPath() const;

    CDataString PC_UserSID;
    CDataString PC_ProfileName;
    CDataString UUID;
    CDataString PC_BluetoothID;
    CDataQWord PC_BluetoothMacAddr;
    CDataString PC_FolderName;
    CDataString PC_FolderPath;
    CDataDWord PC_ProtocolVersion;
    CDataString SP_BluetoothID;
    CDataQWord SP_BluetoothMacAddr;
    CDataString SP_FolderPath;
    CDataQWord SP_WLanMacAddr;

private:
    mutable std::mutex m_orphanLock;
    bool m_bOrphaned = false;
};

// Walks the stored profiles: registry subkeys of Profile\, or the settings
// file's sections.
class CEnumProfile {
public:
    explicit CEnumProfile(bool useRegistry);
    // The next profile UUID (file mode: the 36 characters before the final
    // backslash of a section name that parse as a UUID).
    bool Next(QString* uuid);
    // The next whole key name (registry) or section name (file).
    bool NextKey(QString* key);

private:
    bool m_bUseRegistry;
    uint32_t m_dwIndex = 0;
    QStringList m_sections;
};

// Values exchanged with the phone by the sequences.
class CDataSetLink {
public:
    CDataSetLink();

    CDataByte m_byResult;                // the phone's result or reason code of its last reply
    CDataDWord m_dwProtocolVersion;      // negotiated version (low 16 bits 1 or 2); saved as PC_ProtocolVersion
    CDataDWord m_dwOfferedProtocolVersion; // the version the PC offers in CONNECT_CERTIFY
    CDataString m_strOwnNonce;
    CDataString m_strPeerNonce;
    CDataString m_strOwnChallenge;
    CDataString m_strPeerChallenge;
    CDataString m_strPeerAnswer;

    CDataByte m_byNetworkMode;           // 0 the PC is the access point, 1 the PC joins the phone's
    CDataString m_strSpSsid;             // the phone's access point
    CDataString m_strSpKey;
    CDataString m_strSpAuth;
    CDataString m_strSpCipher;
    CDataString m_strPcSsid;             // the PC's access point offered to the phone
    CDataString m_strPcKey;
    CDataString m_strPcAuth;             // "WPA2-PSK", locked by Initialize
    CDataString m_strPcCipher;           // "AES-CCMP", locked by Initialize
    CDataString m_strPcIpAddress;        // dotted IPv4 address of the PC on the shared network

    // Setup values (the new profile takes them).
    CDataString m_strProfileName;        // PC_ProfileName
    CDataString m_strFolderName;         // share name, PC_FolderName
    CDataString m_strFolderPath;         // PC_FolderPath
    CDataString m_strSpFolderPath;       // SP_FolderPath
    CDataQWord m_qwSpWLanMacAddr;        // SP_WLanMacAddr
    CDataByte m_byExtraValue1;           // version-2 extras of the setup answer, kept only
    CDataQWord m_qwExtraAddress;
    CDataByte m_byExtraValue2;

    CDataString m_strPassword;           // the PC user's password (never traced)
    CDataByte m_byRememberPassword;

    CDataByte m_byCopyDirection;         // 1 phone to PC, 0 PC to phone
    CDataByte m_byConflictPolicy;        // 0 replace, 1 do not copy, 2 copy under a new name

    // Progress of a copy.
    CDataDWord m_dwProgressCounter1;
    CDataDWord m_dwProgressCounter2;
    CDataQWord m_qwTotalBytes;
    CDataQWord m_qwTotalBytesDone;
    CDataQWord m_qwFileSize;
    CDataQWord m_qwFileBytesDone;
    CDataString m_strFileName;

    // Tethering and phone state.
    CDataString m_strTetheringText;      // kept, not used
    CDataByte m_byTetheringState;
    CDataByte m_byBatteryLevel;          // percent

    // The phone's VNC server.
    CDataString m_strVncHost;
    CDataString m_strVncText2;
    CDataString m_strVncText3;
    CDataDWord m_dwVncPort;
};

// State of the running program. The inherited value holds the Version text.
class CDataSetApp : public CDataString {
public:
    CDataSetApp();

    CDataDWord CurrentProgress;
    CDataString CurrentProfileUUID;
    CDataString m_strNewProfileUUID;     // generated when setup starts
    CDataString m_strUserName;           // locked
    CDataString m_strUserSID;
    CDataString m_strHostName;           // the computer name; locked
    CDataString m_strPcRadioName;
    CDataQWord m_qwPcRadioAddress;
    CDataString m_strPhoneName;          // the phone being set up or connected
    CDataQWord m_qwPhoneAddress;
    CDataString m_strCreatedShare;       // share created by the current setup, not yet confirmed
    CDataByte m_byPasswordAttempts;      // password attempts left (5 at the start)
    CDataByte m_byResumeState;           // CONF_RESUME_*
    CDataByte m_byCtrlFlag;              // flag of the control window and the tray
    CDataDWord m_dwDialogId;             // wizard or copy page on screen (the last one once it closed), 0 before
    CDataDWord m_dwPcModel;              // CONF_PCMODEL_*
    CDataByte CheckTethering;
};

// The process-wide store: profiles of every user of the PC, the current and
// the work profile, the link data and the application data.
class CDataBase {
public:
    CDataBase();
    ~CDataBase();
    CDataBase(const CDataBase&) = delete;
    CDataBase& operator=(const CDataBase&) = delete;

    // The process's store (start-up sets it; null when there is none).
    // Setting it makes the link cipher read LinkCipherSecret and LinkCipherIV
    // again: machine values, from the machine settings (file mode) or the
    // registry (registry mode), never from the shared settings file.
    static CDataBase* Instance();
    static void SetInstance(CDataBase* store);

    // Registry mode when bit 0 of the stored classification is set.
    bool UseRegistry() const;
    // Stores the PC-model classification (start-up). When this is the
    // process's store, the link cipher's settings are read again through the
    // mode it selects.
    void SetPcModel(uint32_t model);

    // Where registrations for wake on Bluetooth go (none: nothing is registered).
    void SetWakeOnBluetooth(IWakeOnBluetooth* wake);

    bool Initialize();
    // Replaces the list with the stored profiles (at most kMaxStoredProfiles
    // sections are looked at; unreadable profiles are left out with a trace
    // line). False, with an empty list, when the settings file cannot be
    // read or decoded: it is then never written.
    bool LoadProfiles();
    // Stores the list. File mode, under the file's lock: the file is read
    // afresh, the sections of profiles removed since the last load or save
    // are deleted, this user's profiles are written, and every other section
    // stays as the file now has it (another process may have saved its own).
    // A profile that cannot be stored fails the whole save before anything is
    // written and goes back to its stored values. Registry mode rewrites the
    // whole set. True when everything was stored, or when Stop is set
    // (nothing is written then).
    bool SaveProfiles();
    // Stores the current profile only (true when there is none); a value
    // that cannot be stored fails it as in SaveProfiles.
    bool SaveCurrentProfile();
    bool DeleteStoredProfiles();
    void RemoveProfile(int64_t index);
    void RemoveProfileByUUID(const QString& uuid);
    void AddProfile(const CDataSetProfile& profile);
    int GetProfileCount() const;
    int GetUserProfileCount() const;
    CDataSetProfile* GetProfile(int64_t index);
    CDataSetProfile* GetCurrentProfile();
    int64_t GetCurrentIndex() const;
    CDataSetProfile* SelectProfile(int64_t index);
    CDataSetProfile* SelectProfileByName(const QString& name);
    CDataSetProfile* FindProfileByName(const QString& name);
    CDataSetProfile* LoadWorkProfile(const QString& name);
    CDataSetProfile* GetWorkProfile();
    bool IsProfileNameUsed(const QString& name, const QString& sid = QString(), uint64_t phoneAddress = 0);
    bool CreateProfileUUID();
    void UpdateWakeOnBluetooth();
    bool IsStopRequested() const;

    // True when no more profiles may be added.
    bool IsProfileLimitReached() const { return GetProfileCount() >= kMaxProfiles; }

    // The store lock, for callers that must use a profile pointer across
    // several calls (pointers stay valid only until the list changes).
    std::recursive_mutex& GetLock() { return m_lock; }

    CDataSetLink& GetLinkData() { return m_link; }
    CDataSetApp& GetAppData() { return m_app; }

    // When the PC last resumed from sleep (process clock, ms); 0 until then.
    int64_t GetResumeTime() const;
    void SetResumeTime(int64_t time);

    // Reads a setting of the application key through the store's mode; empty when absent.
    QString ReadSettingText(const QString& name) const;

private:
    CDataSetProfile* FindLocked(const QString& name) const;
    bool IsOwnProfile(const CDataSetProfile& profile) const;
    // Makes a profile from the stored values of one UUID, with its owner
    // looked up; null (with a trace line) when it is unreadable.
    std::unique_ptr<CDataSetProfile> LoadStoredProfile(const QString& uuid, const plat::CIniDocument* file,
                                                       bool useRegistry);
    // File mode of the two saves: see DataBase.cpp.
    bool SaveProfilesToFile();
    bool SaveCurrentProfileToFile(CDataSetProfile& profile);
    // False when one of the profiles cannot be stored; each such profile
    // goes back to its stored values (or, never stored, leaves the list).
    bool RefuseUnstorable(const std::vector<CDataSetProfile*>& profiles);

    std::vector<std::unique_ptr<CDataSetProfile>> m_profiles;
    // UUIDs of profiles removed from the list, or found unreadable, since the
    // last load or save: their sections go at the next file-mode save.
    QStringList m_removedUuids;
    int64_t m_nCurrent = -1;
    CDataSetProfile m_work;
    mutable std::recursive_mutex m_lock;
    CDataSetLink m_link;
    CDataSetApp m_app;
    mutable std::mutex m_resumeLock;
    int64_t m_nResumeTime = 0;
    IWakeOnBluetooth* m_pWake = nullptr;
};
