#pragma once

#include "shell/ResultCodes.h"
#include "wireless/CtrlWirelessWAN.h"

#include <QString>

#include <functional>
#include <memory>

// Wi-Fi mode switching for the session engine: brings the PC's own access
// point up for the phone and takes it down again. Every operation returns 0
// or CTRLWND_RESULT_ERROR_NETWORK (0x83000001) and may block the calling
// (worker) thread for many seconds.
class IWifiSetting {
public:
    virtual ~IWifiSetting() = default;
    // The access point's credentials for the phone (the access point is
    // switched off again at the end, also after a failure).
    virtual ResultCode GetSettingInfo(QString* ssid, QString* key) = 0;
    // on: radio on, access point up, the PC access-point SSID and the PC IP
    // address stored in the link data. off: access point down.
    virtual ResultCode SetMyWifiMode(bool on) = 0;
    // Makes sure the PC's own access point is off.
    virtual ResultCode StopAndSaveMyWifiMode() = 0;
};

namespace plat {
class CEvent;
}
// Makes the worker thread's instance; stop is the engine's stop event, which
// cuts every wait of the instance short.
using WifiSettingFactory = std::function<std::unique_ptr<IWifiSetting>(plat::CEvent* stop)>;

// Wi-Fi mode switching through the wireless service's command channel: the
// radio, the PC's access point and its credentials, and the check that the
// PC's share answers through the new address. Runs on the engine's worker
// thread; every wait (the radio, up to 60 address queries a second apart,
// up to 10 share probes) ends within 100 ms once the stop event is set, and
// a stopped operation fails.
class CWifiSetting : public IWifiSetting {
public:
    static constexpr int kAddressAttempts = 60;
    static constexpr int kShareProbes = 10;

    // Whether the share at a path ("\\address\share") answers.
    using ShareProbe = std::function<bool(const QString& address, const QString& share)>;

    // stop may be null; probe empty: the platform's probe.
    explicit CWifiSetting(plat::CEvent* stop, ShareProbe probe = {});

    ResultCode GetSettingInfo(QString* ssid, QString* key) override;
    ResultCode SetMyWifiMode(bool on) override;
    ResultCode StopAndSaveMyWifiMode() override;

    // The platform's probe: the share server's port at the address (Linux),
    // the simulated share table (simulated platform).
    static ShareProbe PlatformProbe();

private:
    bool PrepareRadio();
    bool WaitForAddress(QString* address);
    void ProbeShare(const QString& address);
    // Sleeps ms on the process clock in steps; false when stopped.
    bool Pause(int64_t ms);
    bool Stopped() const;

    plat::CEvent* m_stop;
    ShareProbe m_probe;
    CCtrlWirelessWAN m_wifi;
};
