#include "link/LinkSessionData.h"

#include <map>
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
    uint8_t direction = 0, policy = 0;
    bool checkTethering = false;
    uint32_t modelClass = 0x80000000;
    QString profileName, computerName, loginName, password;
    bool remember = false;
    uint8_t attempts = 5;
    linkdata::Progress progress;
    QString vncHost;
    uint32_t vncPort = 0;
    std::map<QString, uint64_t> profiles; // name -> phone address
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

uint8_t CopyDirection() { return Get(&Data::direction); }
uint8_t ConflictPolicy() { return Get(&Data::policy); }
bool CheckTethering() { return Get(&Data::checkTethering); }
uint32_t PcModelClass() { return Get(&Data::modelClass); }
QString ProfileName() { return Get(&Data::profileName); }
void SetProfileName(const QString& name) { Put(&Data::profileName, name); }
QString ComputerName() { return Get(&Data::computerName); }
QString LoginName() { return Get(&Data::loginName); }
QString Password() { return Get(&Data::password); }
bool RememberPassword() { return Get(&Data::remember); }
uint8_t PasswordAttemptsLeft() { return Get(&Data::attempts); }
void SetPasswordAttemptsLeft(uint8_t count) { Put(&Data::attempts, count); }
void SetProgress(const Progress& progress) { Put(&Data::progress, progress); }
void SetFinishCounters(uint32_t counter1, uint32_t counter2)
{
    std::lock_guard guard(D().lock);
    D().progress.counter1 = counter1;
    D().progress.counter2 = counter2;
}
void SetVncValues(const QString& host, const QString& text2, const QString& text3, uint32_t port)
{
    Q_UNUSED(text2);
    Q_UNUSED(text3);
    std::lock_guard guard(D().lock);
    D().vncHost = host;
    D().vncPort = port;
}
bool ProfileExists(const QString& name, bool anyUser)
{
    Q_UNUSED(anyUser);
    std::lock_guard guard(D().lock);
    return D().profiles.count(name) != 0;
}
std::optional<uint64_t> ProfilePhoneAddress(const QString& name)
{
    std::lock_guard guard(D().lock);
    auto it = D().profiles.find(name);
    if (it == D().profiles.end()) {
        return std::nullopt;
    }
    return it->second;
}
bool SelectWorkProfile(const QString& name)
{
    std::lock_guard guard(D().lock);
    auto it = D().profiles.find(name);
    if (it == D().profiles.end()) {
        return false;
    }
    D().work = it->second;
    return true;
}

namespace interim {
void AddProfile(const QString& name, uint64_t address)
{
    std::lock_guard guard(D().lock);
    D().profiles[name] = address;
}
void SetCurrentProfilePhoneAddress(std::optional<uint64_t> address) { Put(&Data::current, address); }
void SetWorkProfilePhoneAddress(std::optional<uint64_t> address) { Put(&Data::work, address); }
void SetAllowInvalidProtocol(bool on) { Put(&Data::allowInvalid, on); }
} // namespace interim
} // namespace linkdata
