#pragma once

#include "wireless/WifiSetting.h"

#include <mutex>

// Test fakes of the engine's Wi-Fi switching, for tests that run the engine
// without a wireless service. The PC's own access point: one process-wide
// state (access point up or down) that the fake Wi-Fi setting objects switch
// and tests inspect or make fail.
class CSimAccessPoint {
public:
    static CSimAccessPoint& Instance();

    // Makes the next operations fail (0x83000001) until cleared.
    void SetFailing(bool failing);
    void Reset();

    bool IsUp() const;
    int SwitchOnCount() const;
    int SwitchOffCount() const;

    ResultCode SwitchOn(QString* ssid, QString* address);
    ResultCode SwitchOff();
    ResultCode ReadCredentials(QString* ssid, QString* key);

private:
    mutable std::mutex m_lock;
    bool m_failing = false;
    bool m_up = false;
    int m_on = 0;
    int m_off = 0;
};

class CSimWifiSetting : public IWifiSetting {
public:
    ResultCode GetSettingInfo(QString* ssid, QString* key) override;
    ResultCode SetMyWifiMode(bool on) override;
    ResultCode StopAndSaveMyWifiMode() override;
};
