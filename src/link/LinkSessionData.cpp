#include "link/LinkSessionData.h"

#include <mutex>

// Interim storage until the process-wide store takes these items over.
namespace {
struct Data {
    std::mutex lock;
    uint8_t phoneResult = 0;
    uint16_t negotiated = 0;
    uint32_t offered = 0;
    QString ownNonce, peerNonce, ownChallenge, peerChallenge;
    uint8_t networkMode = 0;
    linkdata::NetworkStrings network;
    QString pcIp, pcApSsid;
    uint8_t battery = 0, tetheringState = 0;
    QString tetheringText;
    uint8_t resume = 0;
    QDateTime lastResume;
    std::optional<uint64_t> current, work;
    bool allowInvalid = false;
};
Data& D()
{
    static Data data;
    return data;
}
template <class T>
T Get(T Data::*member)
{
    std::lock_guard guard(D().lock);
    return D().*member;
}
template <class T, class V>
void Put(T Data::*member, const V& value)
{
    std::lock_guard guard(D().lock);
    D().*member = value;
}
} // namespace

namespace linkdata {
uint8_t PhoneResultCode() { return Get(&Data::phoneResult); }
void SetPhoneResultCode(uint8_t code) { Put(&Data::phoneResult, code); }
uint16_t NegotiatedVersion() { return Get(&Data::negotiated); }
void SetNegotiatedVersion(uint16_t version) { Put(&Data::negotiated, version); }
uint32_t OfferedVersion() { return Get(&Data::offered); }
void SetOfferedVersion(uint32_t version) { Put(&Data::offered, version); }
QString OwnNonce() { return Get(&Data::ownNonce); }
void SetOwnNonce(const QString& value) { Put(&Data::ownNonce, value); }
QString PeerNonce() { return Get(&Data::peerNonce); }
void SetPeerNonce(const QString& value) { Put(&Data::peerNonce, value); }
QString OwnChallenge() { return Get(&Data::ownChallenge); }
void SetOwnChallenge(const QString& value) { Put(&Data::ownChallenge, value); }
QString PeerChallenge() { return Get(&Data::peerChallenge); }
void SetPeerChallenge(const QString& value) { Put(&Data::peerChallenge, value); }
uint8_t NetworkMode() { return Get(&Data::networkMode); }
void SetNetworkMode(uint8_t mode) { Put(&Data::networkMode, mode); }
NetworkStrings PhoneNetwork() { return Get(&Data::network); }
void SetPhoneNetwork(const NetworkStrings& network) { Put(&Data::network, network); }
QString PcIpAddress() { return Get(&Data::pcIp); }
void SetPcIpAddress(const QString& address) { Put(&Data::pcIp, address); }
void SetPcAccessPointSsid(const QString& ssid) { Put(&Data::pcApSsid, ssid); }
uint8_t PhoneBatteryLevel() { return Get(&Data::battery); }
void SetPhoneBatteryLevel(uint8_t level) { Put(&Data::battery, level); }
void SetTetheringState(uint8_t state) { Put(&Data::tetheringState, state); }
void SetTetheringText(const QString& text) { Put(&Data::tetheringText, text); }
uint8_t ResumeState() { return Get(&Data::resume); }
void SetResumeState(uint8_t state) { Put(&Data::resume, state); }
QDateTime LastResumeTime() { return Get(&Data::lastResume); }
void SetLastResumeTime(const QDateTime& time) { Put(&Data::lastResume, time); }
std::optional<uint64_t> CurrentProfilePhoneAddress() { return Get(&Data::current); }
std::optional<uint64_t> WorkProfilePhoneAddress() { return Get(&Data::work); }
bool AllowInvalidProtocol() { return Get(&Data::allowInvalid); }

namespace interim {
void SetCurrentProfilePhoneAddress(std::optional<uint64_t> address) { Put(&Data::current, address); }
void SetWorkProfilePhoneAddress(std::optional<uint64_t> address) { Put(&Data::work, address); }
void SetAllowInvalidProtocol(bool on) { Put(&Data::allowInvalid, on); }
} // namespace interim
} // namespace linkdata
