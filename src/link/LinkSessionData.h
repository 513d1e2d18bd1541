#pragma once

#include "store/DataBase.h" // CONF_PCMODEL_*, CONF_RESUME_*

#include <QString>

#include <cstdint>
#include <optional>

// The session engine's view of the shared session data: the items it reads
// and writes, one at a time, each under the store's own lock.
namespace linkdata {

uint8_t PhoneResultCode();
void SetPhoneResultCode(uint8_t code);

uint16_t NegotiatedVersion();
void SetNegotiatedVersion(uint16_t version);
uint32_t OfferedVersion();
void SetOfferedVersion(uint32_t version);

QString OwnNonce();
void SetOwnNonce(const QString& value);
QString PeerNonce();
void SetPeerNonce(const QString& value);
QString OwnChallenge();
void SetOwnChallenge(const QString& value);
QString PeerChallenge();
void SetPeerChallenge(const QString& value);

uint8_t NetworkMode();
void SetNetworkMode(uint8_t mode);
struct NetworkStrings {
    QString ssid, key, authentication, cipher;
};
NetworkStrings PhoneNetwork();
void SetPhoneNetwork(const NetworkStrings& network);

QString PcIpAddress();
void SetPcIpAddress(const QString& address);
void SetPcAccessPointSsid(const QString& ssid);

uint8_t PhoneBatteryLevel();
void SetPhoneBatteryLevel(uint8_t level);
void SetTetheringState(uint8_t state);
void SetTetheringText(const QString& text);

// File copy.
uint8_t CopyDirection();
uint8_t ConflictPolicy();
bool CheckTethering();
uint32_t PcModelClass();
QString ProfileName();
void SetProfileName(const QString& name);
QString ComputerName();
QString LoginName();
QString Password();
bool RememberPassword();
uint8_t PasswordAttemptsLeft();
void SetPasswordAttemptsLeft(uint8_t count);
struct Progress {
    uint32_t counter1 = 0, counter2 = 0;
    uint64_t total = 0, totalDone = 0, fileSize = 0, fileDone = 0;
    QString fileName;
};
void SetProgress(const Progress& progress);
void SetFinishCounters(uint32_t counter1, uint32_t counter2);

// Initial setting.
QString FolderName();
QString FolderPath();
void SetPcAccessPoint(const QString& ssid, const QString& key);
struct SetupAnswer {
    uint64_t phoneWlanAddress = 0;
    bool hasExtras = false;
    uint8_t extra1 = 0;
    uint64_t extraAddress = 0;
    uint8_t extra2 = 0;
};
void SetSetupAnswer(const SetupAnswer& answer);
void SetPhoneFolderPath(const QString& path);
// The share made for this setup is kept (the setup completed).
void CommitCreatedShare();

// VNC values of VNC_START_ACK.
void SetVncValues(const QString& host, const QString& text2, const QString& text3, uint32_t port);

// Profiles: whether the logged-on user has a profile of that name (any user
// when anyUser), its phone address, and selecting it as the work profile.
bool ProfileExists(const QString& name, bool anyUser);
std::optional<uint64_t> ProfilePhoneAddress(const QString& name, bool anyUser = false);
bool SelectWorkProfile(const QString& name);

// Application state.
uint8_t ResumeState();
void SetResumeState(uint8_t state);
// When the PC last resumed from sleep, on the process clock (ms); 0 when it has not.
int64_t LastResumeTime();

// The share the phone will use: PC_FolderName of the current profile, or
// the share name of the link data when no profile is current.
QString CurrentShareName();

// The phone address (SP_BluetoothMacAddr) of the current profile and of the
// work profile; nothing when there is none.
std::optional<uint64_t> CurrentProfilePhoneAddress();
std::optional<uint64_t> WorkProfilePhoneAddress();
// The protocol version agreed at setup with the phone of that address (the
// version number of its profile's PC_ProtocolVersion); nothing when no
// profile of the phone records one.
std::optional<uint16_t> AgreedVersionOf(uint64_t phoneAddress);

// Debug_AllowInvalidProtocol.
bool AllowInvalidProtocol();

// The debug switch as the main program read it at start (and tests set it);
// nothing: the machine store is asked at each use.
void SetAllowInvalidProtocol(std::optional<bool> on);

} // namespace linkdata
