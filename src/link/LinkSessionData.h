#pragma once

#include <QDateTime>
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

// Application state.
uint8_t ResumeState();
void SetResumeState(uint8_t state);
QDateTime LastResumeTime(); // invalid when the PC has not resumed
void SetLastResumeTime(const QDateTime& time);

// The phone address (SP_BluetoothMacAddr) of the current profile and of the
// work profile; nothing when there is none.
std::optional<uint64_t> CurrentProfilePhoneAddress();
std::optional<uint64_t> WorkProfilePhoneAddress();

// Debug_AllowInvalidProtocol.
bool AllowInvalidProtocol();

} // namespace linkdata

// Resume states.
constexpr uint8_t CONF_RESUME_NONE = 0;
constexpr uint8_t CONF_RESUME_WAITING = 1;
constexpr uint8_t CONF_RESUME_SP_WORKING = 2;
constexpr uint8_t CONF_RESUME_RDP_MESSAGE = 3;
constexpr uint8_t CONF_RESUME_RDP_PRELOGON = 4;
constexpr uint8_t CONF_RESUME_RDP_CONNECTING = 5;
constexpr uint8_t CONF_RESUME_RDP_STOPPED = 6;
