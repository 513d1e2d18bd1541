#include "shell/ServiceFactory.h"

#include "platform/WirelessUtility.h"
#include "share/LumatraCtrlMisc.h"
#include "shell/SessionControl.h"
#include "shell/SimCriticalSuspend.h"
#include "shell/Trace.h"
#include "wireless/SimWifiSetting.h"
#include "wireless/SimWirelessService.h"

namespace shell {

namespace {

// Stand-ins for the real platform's services whose backend is not built yet.
// Each refuses what it is asked with the caller's failure code and traces it.

// The PC's own access point cannot be brought up; taking it down succeeds
// because this stand-in never brought one up.
class CUnavailableWifiSetting : public IWifiSetting {
public:
    ResultCode GetSettingInfo(QString* ssid, QString* key) override
    {
        ssid->clear();
        key->clear();
        LTRACE("CWifiSetting::GetSettingInfo no access-point backend on this platform\n");
        return CTRLWND_RESULT_ERROR_NETWORK;
    }
    ResultCode SetMyWifiMode(bool on) override
    {
        if (!on) {
            return 0;
        }
        LTRACE("CWifiSetting::SetMyWifiMode no access-point backend on this platform\n");
        return CTRLWND_RESULT_ERROR_NETWORK;
    }
    ResultCode StopAndSaveMyWifiMode() override { return 0; }
};

// The wireless service cannot be reached: every request fails as a transport
// failure of the channel does.
class CUnavailableWirelessService : public IWirelessServiceClient {
public:
    ResultCode RequestTetheringOn(const QString&, const QString&, const QString&, const QString&, QString* address,
                                  plat::CEvent*) override
    {
        if (address) {
            address->clear();
        }
        LTRACE("CCtrlWirelessWAN::RequestTetheringOn no wireless service on this platform\n");
        return CTRLWND_RESULT_ERROR_WLAN_SETTING;
    }
    ResultCode RequestTetheringOff(plat::CEvent*) override
    {
        LTRACE("CCtrlWirelessWAN::RequestTetheringOff no wireless service on this platform\n");
        return CTRLWND_RESULT_ERROR_WLAN_RESTORE;
    }
    void RequestDeleteTetheringProfile(plat::CEvent*) override {}
    bool GetRadioState(bool*) override { return false; }
};

// Sleep is refused; no temperature sensor is known, so the PC is not hot.
class CUnavailableCriticalSuspend : public ICriticalSuspend {
public:
    bool ForceSleep() override
    {
        LTRACE("CCtrlCriticalSuspend::ForceSleep no power backend on this platform\n");
        return false;
    }
    bool IsHighTemperatureStatus() override { return false; }
};

// Which session is on the console cannot be told: the session counts as the
// console's, so nobody is cut off on a guess; disconnecting fails.
class CUnavailableSessionControl : public ISessionControl {
public:
    bool IsActiveConsoleSession() override { return true; }
    bool DisconnectSession() override
    {
        LTRACE("CBluetoothCommunication::DisconnectSession no session backend on this platform\n");
        return false;
    }
};

} // namespace

WifiSettingFactory WifiSettingFor(plat::PlatformKind platform)
{
    if (platform == plat::PlatformKind::Sim) {
        return [](plat::CEvent*) { return std::make_unique<CSimWifiSetting>(); };
    }
    return [](plat::CEvent*) { return std::make_unique<CUnavailableWifiSetting>(); };
}

IWirelessServiceClient& WirelessServiceFor(plat::PlatformKind platform)
{
    if (platform == plat::PlatformKind::Sim) {
        return CSimWirelessService::Instance();
    }
    static CUnavailableWirelessService unavailable;
    return unavailable;
}

ICriticalSuspend& CriticalSuspendFor(plat::PlatformKind platform)
{
    if (platform == plat::PlatformKind::Sim) {
        return CSimCriticalSuspend::Instance();
    }
    static CUnavailableCriticalSuspend unavailable;
    return unavailable;
}

ISessionControl& SessionControlFor(plat::PlatformKind platform)
{
    if (platform == plat::PlatformKind::Sim) {
        return CSimSessionControl::Instance();
    }
    static CUnavailableSessionControl unavailable;
    return unavailable;
}

CEngineServices EngineServicesFor(plat::PlatformKind platform)
{
    CEngineServices services;
    services.makeWifiSetting = WifiSettingFor(platform);
    services.wirelessService = &WirelessServiceFor(platform);
    services.criticalSuspend = &CriticalSuspendFor(platform);
    services.wirelessUtility = &plat::WirelessUtility();
    // The share manager is the program's own object; it picks its share
    // backend by platform itself.
    services.shareManager = CLumatraCtrlMisc::Instance();
    services.session = &SessionControlFor(platform);
    return services;
}

} // namespace shell
