#include "shell/ServiceFactory.h"

#include "shell/CriticalSuspend.h"
#include "shell/SessionControl.h"
#include "shell/SimCriticalSuspend.h"
#include "wireless/SimWifiSetting.h"
#include "wireless/SimWirelessService.h"
#include "wireless/WirelessServiceClient.h"

#include <gtest/gtest.h>

namespace {

using plat::PlatformKind;

TEST(ServiceFactoryTest, SimulatedPlatformGetsTheSimulations)
{
    const CEngineServices services = shell::EngineServicesFor(PlatformKind::Sim);
    EXPECT_EQ(services.wirelessService, &CSimWirelessService::Instance());
    EXPECT_EQ(services.criticalSuspend, &CSimCriticalSuspend::Instance());
    EXPECT_EQ(services.session, &CSimSessionControl::Instance());
    ASSERT_TRUE(services.makeWifiSetting);
    QString ssid, key;
    CSimAccessPoint::Instance().Reset();
    EXPECT_EQ(services.makeWifiSetting(nullptr)->GetSettingInfo(&ssid, &key), 0);
    EXPECT_FALSE(ssid.isEmpty());
}

// Without a real backend, every request that would bring something up or
// report a state fails with the caller's error and hands out no address.
TEST(ServiceFactoryTest, RealPlatformWithoutBackendsFailsHonestly)
{
    const CEngineServices services = shell::EngineServicesFor(PlatformKind::Linux);
    ASSERT_TRUE(services.makeWifiSetting && services.wirelessService && services.criticalSuspend &&
                services.session && services.wirelessUtility);
    EXPECT_NE(services.wirelessService, &CSimWirelessService::Instance());

    auto wifi = services.makeWifiSetting(nullptr);
    QString ssid = QStringLiteral("stale"), key = QStringLiteral("stale");
    EXPECT_EQ(wifi->GetSettingInfo(&ssid, &key), CTRLWND_RESULT_ERROR_NETWORK);
    EXPECT_TRUE(ssid.isEmpty() && key.isEmpty());
    EXPECT_EQ(wifi->SetMyWifiMode(true), CTRLWND_RESULT_ERROR_NETWORK);

    QString address = QStringLiteral("stale");
    EXPECT_EQ(services.wirelessService->RequestTetheringOn(QStringLiteral("AP"), QStringLiteral("k"),
                                                           QStringLiteral("WPA2PSK"), QStringLiteral("AES"),
                                                           &address, nullptr),
              CTRLWND_RESULT_ERROR_WLAN_SETTING);
    EXPECT_TRUE(address.isEmpty());
    EXPECT_EQ(services.wirelessService->RequestTetheringOff(nullptr), CTRLWND_RESULT_ERROR_WLAN_RESTORE);
    bool on = true;
    EXPECT_FALSE(services.wirelessService->GetRadioState(&on));

    EXPECT_FALSE(services.criticalSuspend->ForceSleep());
    EXPECT_FALSE(services.criticalSuspend->IsHighTemperatureStatus());
    EXPECT_EQ(&shell::CriticalSuspendFor(PlatformKind::Linux), services.criticalSuspend)
        << "the control window's forced sleep uses the same power controller";
    EXPECT_FALSE(services.session->DisconnectSession());
}

} // namespace
