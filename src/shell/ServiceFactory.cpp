#include "shell/ServiceFactory.h"

#include "platform/WirelessUtility.h"
#include "share/LumatraCtrlMisc.h"
#include "shell/RemoteSessionControl.h"
#include "shell/SimCriticalSuspend.h"
#include "shell/Trace.h"
#include "wireless/CtrlWirelessWAN.h"
#include "wireless/TetheringClient.h"
#include "wireless/WifiSetting.h"

#include <atomic>

namespace shell {

namespace {

// Stand-ins for the real platform's services whose backend is not built yet.
// Each refuses what it is asked with the caller's failure code and traces it.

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

} // namespace

WifiSettingFactory WifiSettingFor(plat::PlatformKind)
{
    return [](plat::CEvent* stop) { return std::make_unique<CWifiSetting>(stop); };
}

IWirelessServiceClient& WirelessServiceFor(plat::PlatformKind)
{
    return CTetheringClient::Instance();
}

void DeactivateWifiProfile()
{
    theWifi().ActiveProfile(false);
}

namespace {
// The program's power controller, once start-up has made it.
std::atomic<ICriticalSuspend*> s_installedCriticalSuspend{nullptr};
} // namespace

void InstallCriticalSuspend(ICriticalSuspend* controller)
{
    s_installedCriticalSuspend = controller;
}

ICriticalSuspend& CriticalSuspendFor(plat::PlatformKind platform)
{
    if (ICriticalSuspend* installed = s_installedCriticalSuspend.load()) {
        return *installed;
    }
    if (platform == plat::PlatformKind::Sim) {
        return CSimCriticalSuspend::Instance();
    }
    static CUnavailableCriticalSuspend unavailable;
    return unavailable;
}

ISessionControl& SessionControlFor(plat::PlatformKind platform)
{
    // Made once and kept to the end of the process: the session layer may
    // still report while the program winds down.
    if (platform == plat::PlatformKind::Sim) {
        static auto* simulated =
            new CRemoteSessionControl(plat::CreatePowerSession(platform), plat::CreateRemoteDesktopServer(platform));
        return *simulated;
    }
    static auto* logind =
        new CRemoteSessionControl(plat::CreatePowerSession(platform), plat::CreateRemoteDesktopServer(platform));
    return *logind;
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
