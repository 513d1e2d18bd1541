/*
 * Fakes the PC's own access point as one process-wide, mutex-guarded state that CSimWifiSetting
 * switches and tests inspect. Each operation fails with the network error while m_failing is set,
 * and switch counters still count failed attempts. CSimWifiSetting maps the engine's IWifiSetting
 * calls onto this state. It traces failures and, on a successful switch-on, publishes the access
 * point's SSID and address.
 */
#include "support/SimWifiSetting.h"

#include "link/LinkSessionData.h"
#include "shell/Trace.h"

namespace {
const QString kSsid = QStringLiteral("DIRECT-QV-P0A1B2C3D4E5F");
const QString kKey = QStringLiteral("sim-ap-key-0001");
const QString kAddress = QStringLiteral("192.168.137.1");
} // namespace

CSimAccessPoint& CSimAccessPoint::Instance()
{
    static CSimAccessPoint ap;
    return ap;
}

void CSimAccessPoint::SetFailing(bool failing)
{
    std::lock_guard guard(m_lock);
    m_failing = failing;
}

void CSimAccessPoint::Reset()
{
    std::lock_guard guard(m_lock);
    m_failing = false;
    m_up = false;
    m_on = 0;
    m_off = 0;
}

bool CSimAccessPoint::IsUp() const
{
    std::lock_guard guard(m_lock);
    return m_up;
}

int CSimAccessPoint::SwitchOnCount() const
{
    std::lock_guard guard(m_lock);
    return m_on;
}

int CSimAccessPoint::SwitchOffCount() const
{
    std::lock_guard guard(m_lock);
    return m_off;
}

ResultCode CSimAccessPoint::SwitchOn(QString* ssid, QString* address)
{
    std::lock_guard guard(m_lock);
    // Counted before the failure check, so a failing switch-on still shows in SwitchOnCount.
    ++m_on;
    if (m_failing) {
        return CTRLWND_RESULT_ERROR_NETWORK;
    }
    m_up = true;
    *ssid = kSsid;
    *address = kAddress;
    return 0;
}

ResultCode CSimAccessPoint::SwitchOff()
{
    std::lock_guard guard(m_lock);
    ++m_off;
    if (m_failing) {
        return CTRLWND_RESULT_ERROR_NETWORK;
    }
    m_up = false;
    return 0;
}

ResultCode CSimAccessPoint::ReadCredentials(QString* ssid, QString* key)
{
    std::lock_guard guard(m_lock);
    if (m_failing) {
        return CTRLWND_RESULT_ERROR_NETWORK;
    }
    *ssid = kSsid;
    *key = kKey;
    return 0;
}

ResultCode CSimWifiSetting::GetSettingInfo(QString* ssid, QString* key)
{
    const ResultCode result = CSimAccessPoint::Instance().ReadCredentials(ssid, key);
    // The access point is switched off after every credentials read, and only the read's result is
    // returned.
    CSimAccessPoint::Instance().SwitchOff();
    return result;
}

ResultCode CSimWifiSetting::SetMyWifiMode(bool on)
{
    if (!on) {
        const ResultCode result = CSimAccessPoint::Instance().SwitchOff();
        if (result != 0) {
            LTRACE("CWifiSetting::SetMyWifiMode theWifi->ActiveProfile(FALSE) Failed<%d>\n", 3);
        }
        return result;
    }
    QString ssid;
    QString address;
    // The SSID and address are published to the link data only when switching on succeeded.
    const ResultCode result = CSimAccessPoint::Instance().SwitchOn(&ssid, &address);
    if (result != 0) {
        LTRACE("CWifiSetting::SetMyWifiMode theWifi->ActiveProfile Failed<%d>\n", 3);
        return result;
    }
    linkdata::SetPcAccessPointSsid(ssid);
    linkdata::SetPcIpAddress(address);
    return 0;
}

ResultCode CSimWifiSetting::StopAndSaveMyWifiMode()
{
    // Only switches the access point off; nothing is saved by the fake.
    const ResultCode result = CSimAccessPoint::Instance().SwitchOff();
    if (result != 0) {
        LTRACE("CWifiSetting::StopAndSaveMyWifiMode theWifi->ActiveProfile(FALSE) Failed<%d>\n", 3);
    }
    return result;
}
