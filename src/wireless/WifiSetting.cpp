/*
 * Drives the PC's own access point through the command channel so that a phone can join it.
 * GetSettingInfo reads the SSID and key by creating the profile and briefly activating it, then
 * switches it off again. SetMyWifiMode(true) readies the radio, activates the profile and waits
 * for its IPv4 address. It then stores the SSID and address in the link session data and probes
 * the PC's share through that address. Every pause runs in 100 ms steps on the timer service and
 * ends early once the stop event is set, which fails the step in progress.
 */
#include "wireless/WifiSetting.h"

#include "link/LinkSessionData.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Paths.h"
#include "platform/NetShare.h"
#include "shell/Trace.h"

#include <QTcpSocket>

#include <algorithm>

using namespace svc;

namespace {
constexpr ResultCode kFailed = CTRLWND_RESULT_ERROR_NETWORK;
constexpr int64_t kStepMs = 100;
constexpr int64_t kRadioSettleMs = 1000;
constexpr int64_t kActivationSettleMs = 1000;
constexpr int64_t kAddressRetryMs = 1000;
constexpr int64_t kProbeRetryMs = 1000;
constexpr int64_t kProbeSettleMs = 2000;
constexpr int kShareServerPort = 445;
constexpr int kProbeConnectMs = 1000;
} // namespace

// The command client is given the same stop event, so its socket waits also end when the event is
// set.
CWifiSetting::CWifiSetting(plat::CEvent* stop, ShareProbe probe)
    : m_stop(stop),
      m_probe(probe ? std::move(probe) : PlatformProbe()),
      m_wifi([stop] { return stop && stop->IsSet(); })
{
}

CWifiSetting::ShareProbe CWifiSetting::PlatformProbe()
{
    // On the simulated platform, the probe consults the simulated share table instead of the
    // network.
    if (plat::CurrentPlatform() == plat::PlatformKind::Sim) {
        // The simulated share answers wherever the simulated table has it.
        return [](const QString& address, const QString& share) {
            plat::CNetShareInfo info;
            return !address.isEmpty() && plat::CreateNetShare()->GetInfo(share, &info) == 0;
        };
    }
    // A share is reachable when the share server answers at the address.
    return [](const QString& address, const QString& share) {
        if (share.isEmpty()) {
            return false;
        }
        QTcpSocket socket;
        // A share counts as reachable when a TCP connection to port 445 completes within 1000 ms;
        // the share name itself only has to be non-empty.
        socket.connectToHost(address, kShareServerPort);
        return socket.waitForConnected(kProbeConnectMs);
    };
}

bool CWifiSetting::Stopped() const
{
    return m_stop && m_stop->IsSet();
}

bool CWifiSetting::Pause(int64_t ms)
{
    auto& clock = plat::CTimerService::Instance();
    // Example: Pause(1000) sleeps through ten 100 ms steps. It returns false if the stop event is
    // set at any step or at the end.
    const int64_t end = clock.NowMs() + ms;
    while (clock.NowMs() < end) {
        if (Stopped()) {
            return false;
        }
        clock.Sleep(std::min(kStepMs, end - clock.NowMs()));
    }
    return !Stopped();
}

// The radio on, and the adapter answering.
bool CWifiSetting::PrepareRadio()
{
    bool on = false;
    if (m_wifi.GetRadioState(&on) != LUMATRA_SERVICE_RESULT_SUCCESS) {
        return false;
    }
    // A radio that was off gets one second to settle after being switched on.
    if (!on && (m_wifi.SetRadioState(true) != LUMATRA_SERVICE_RESULT_SUCCESS || !Pause(kRadioSettleMs))) {
        return false;
    }
    bool state = false;
    return m_wifi.GetAdapterState(&state) == LUMATRA_SERVICE_RESULT_SUCCESS;
}

ResultCode CWifiSetting::GetSettingInfo(QString* ssid, QString* key)
{
    // A failed read hands out no credentials.
    ssid->clear();
    key->clear();
    // The steps run inside a lambda so that every outcome, success or failure at any step, is
    // followed by SetMyWifiMode(false), which leaves the profile inactive; the result of that call
    // is not returned.
    const ResultCode result = [&]() -> ResultCode {
        if (!PrepareRadio()) {
            return kFailed;
        }
        uint32_t rc = m_wifi.GetSSID(ssid);
        if (rc != LUMATRA_SERVICE_RESULT_SUCCESS) {
            LTRACE("CWifiSetting::GetSettingInfo theWifi->GetSSID Failed<%d>\n", static_cast<int>(rc));
            return kFailed;
        }
        rc = m_wifi.CreateProfile(0);
        if (rc != LUMATRA_SERVICE_RESULT_SUCCESS) {
            LTRACE("CWifiSetting::GetSettingInfo theWifi->CreateProfile Failed<%d>\n", static_cast<int>(rc));
            return kFailed;
        }
        // The vendor access point tells its key only while it runs.
        rc = m_wifi.ActiveProfile(true);
        if (rc != LUMATRA_SERVICE_RESULT_SUCCESS) {
            LTRACE("CWifiSetting::GetSettingInfo theWifi->ActiveProfile Failed<%d>\n", static_cast<int>(rc));
            return kFailed;
        }
        if (!Pause(kActivationSettleMs)) {
            return kFailed;
        }
        rc = m_wifi.GetPassword(key);
        if (rc != LUMATRA_SERVICE_RESULT_SUCCESS) {
            LTRACE("CWifiSetting::GetSettingInfo theWifi->GetPassword Failed<%d>\n", static_cast<int>(rc));
            return kFailed;
        }
        return 0;
    }();
    SetMyWifiMode(false);
    return result;
}

ResultCode CWifiSetting::SetMyWifiMode(bool on)
{
    // Turning off only deactivates the profile; the radio is left as it is.
    if (!on) {
        const uint32_t rc = m_wifi.ActiveProfile(false);
        if (rc != LUMATRA_SERVICE_RESULT_SUCCESS) {
            LTRACE("CWifiSetting::SetMyWifiMode theWifi->ActiveProfile(FALSE) Failed<%d>\n", static_cast<int>(rc));
            return kFailed;
        }
        return 0;
    }
    if (!PrepareRadio()) {
        return kFailed;
    }
    QString ssid;
    uint32_t rc = m_wifi.GetSSID(&ssid);
    if (rc != LUMATRA_SERVICE_RESULT_SUCCESS) {
        LTRACE("CWifiSetting::SetMyWifiMode theWifi->GetSSID Failed<%d>\n", static_cast<int>(rc));
        return kFailed;
    }
    linkdata::SetPcAccessPointSsid(ssid);
    rc = m_wifi.ActiveProfile(true);
    if (rc != LUMATRA_SERVICE_RESULT_SUCCESS) {
        LTRACE("CWifiSetting::SetMyWifiMode theWifi->ActiveProfile Failed<%d>\n", static_cast<int>(rc));
        return kFailed;
    }
    QString address;
    // The address query starts only after a one-second settle following activation.
    if (!Pause(kActivationSettleMs) || !WaitForAddress(&address)) {
        return kFailed;
    }
    linkdata::SetPcIpAddress(address);
    ProbeShare(address);
    // A stop during probing fails the call, even though the address has already been stored.
    return Stopped() ? kFailed : 0;
}

// Asks for the access point's address up to 60 times, a second apart.
bool CWifiSetting::WaitForAddress(QString* address)
{
    uint32_t rc = LUMATRA_SERVICE_RESULT_TRANSPORT;
    for (int attempt = 0; attempt < kAddressAttempts; ++attempt) {
        if (attempt > 0 && !Pause(kAddressRetryMs)) {
            return false;
        }
        std::array<uint8_t, 4> octets{};
        rc = m_wifi.GetIpV4(&octets);
        if (rc == LUMATRA_SERVICE_RESULT_SUCCESS) {
            *address = QStringLiteral("%1.%2.%3.%4").arg(octets[0]).arg(octets[1]).arg(octets[2]).arg(octets[3]);
            return true;
        }
    }
    // rc holds the code returned by the last attempt.
    LTRACE("CWifiSetting::SetMyWifiMode theWifi->GetIpV4 Failed<%d>\n", static_cast<int>(rc));
    return false;
}

// Waits until the PC's share answers through the new address; ten misses
// are no error (the phone may still reach it later).
void CWifiSetting::ProbeShare(const QString& address)
{
    const QString share = linkdata::CurrentShareName();
    const QString path = QStringLiteral("\\\\") + address + QLatin1Char('\\') + share;
    // A reachable share ends probing after a 2 s settle, and each miss waits 1 s. Pause's result
    // is ignored here because the loop condition itself checks Stopped.
    for (int probe = 0; probe < kShareProbes && !Stopped(); ++probe) {
        if (m_probe(address, share)) {
            LTRACE("CWifiSetting::SetMyWifiMode %s reachable\n", qUtf8Printable(path));
            Pause(kProbeSettleMs);
            return;
        }
        LTRACE("CWifiSetting::SetMyWifiMode %s not reachable\n", qUtf8Printable(path));
        Pause(kProbeRetryMs);
    }
}

ResultCode CWifiSetting::StopAndSaveMyWifiMode()
{
    // Deactivates the profile exactly as SetMyWifiMode(false) does.
    const uint32_t rc = m_wifi.ActiveProfile(false);
    if (rc != LUMATRA_SERVICE_RESULT_SUCCESS) {
        LTRACE("CWifiSetting::StopAndSaveMyWifiMode theWifi->ActiveProfile(FALSE) Failed<%d>\n", static_cast<int>(rc));
        return kFailed;
    }
    return 0;
}
