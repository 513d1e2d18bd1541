/*
 * Checks what shell::EngineServicesFor hands the engine on each platform. The fixture points
 * LUMATRA_ROOT at a fresh temporary directory before each test and restores it afterwards, so no
 * wireless service answers. The Wi-Fi test, run for both platforms, expects the shared tethering
 * client to fail every request with an error code and to clear its outputs. The other tests check
 * that each platform gets its own power and session controllers, and that these are the same
 * objects the shell's own lookup functions return.
 */
#include "shell/ServiceFactory.h"

#include "shell/CriticalSuspend.h"
#include "shell/SessionControl.h"
#include "shell/SimCriticalSuspend.h"
#include "wireless/TetheringClient.h"
#include "wireless/WifiSetting.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using plat::PlatformKind;

// A root without a running wireless service.
class ServiceFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An invalid temporary directory would leave the tests running against whatever root was
        // set before, so stop here.
        ASSERT_TRUE(m_root.isValid());
        // Kept so TearDown can put back the root the tests found, and later tests in the same
        // process are not left pointing at a deleted directory.
        m_oldRoot = qgetenv("LUMATRA_ROOT");
        qputenv("LUMATRA_ROOT", m_root.path().toUtf8());
    }
    void TearDown() override { qputenv("LUMATRA_ROOT", m_oldRoot); }

    QTemporaryDir m_root;
    QByteArray m_oldRoot;
};

// Both platforms switch the Wi-Fi through the wireless service's channels;
// with no service to answer, every request fails with the caller's error and
// hands out no address or credentials.
TEST_F(ServiceFactoryTest, WifiGoesThroughTheServiceOnEveryPlatform)
{
    for (const PlatformKind platform : {PlatformKind::Sim, PlatformKind::Linux}) {
        SCOPED_TRACE(platform == PlatformKind::Sim ? "sim" : "linux");
        const CEngineServices services = shell::EngineServicesFor(platform);
        EXPECT_EQ(services.wirelessService, &CTetheringClient::Instance());
        ASSERT_TRUE(services.makeWifiSetting);
        const std::unique_ptr<IWifiSetting> wifi = services.makeWifiSetting(nullptr);
        EXPECT_NE(dynamic_cast<CWifiSetting*>(wifi.get()), nullptr);

        // Prefilled with non-empty text so the test proves the failing call clears its outputs,
        // not just that they were never filled.
        QString ssid = QStringLiteral("stale"), key = QStringLiteral("stale");
        EXPECT_EQ(wifi->GetSettingInfo(&ssid, &key), CTRLWND_RESULT_ERROR_NETWORK);
        EXPECT_TRUE(ssid.isEmpty() && key.isEmpty());
        EXPECT_EQ(wifi->SetMyWifiMode(true), CTRLWND_RESULT_ERROR_NETWORK);

        // Same idea: a failed tethering request must blank the address rather than leave the
        // earlier value.
        QString address = QStringLiteral("stale");
        EXPECT_EQ(services.wirelessService->RequestTetheringOn(QStringLiteral("AP"), QStringLiteral("k"),
                                                               QStringLiteral("WPA2-PSK"), QString(), &address,
                                                               nullptr),
                  CTRLWND_RESULT_ERROR_WLAN_SETTING);
        EXPECT_TRUE(address.isEmpty());
        EXPECT_EQ(services.wirelessService->RequestTetheringOff(nullptr), CTRLWND_RESULT_ERROR_WLAN_RESTORE);
        bool on = true;
        EXPECT_FALSE(services.wirelessService->GetRadioState(&on, nullptr));
    }
}

TEST_F(ServiceFactoryTest, SimulatedPlatformGetsTheSimulatedPowerAndSession)
{
    const CEngineServices services = shell::EngineServicesFor(PlatformKind::Sim);
    EXPECT_EQ(services.criticalSuspend, &CSimCriticalSuspend::Instance());
    EXPECT_EQ(services.session, &shell::SessionControlFor(PlatformKind::Sim));
}

// Without a real backend sleep fails honestly; the session is logind's.
TEST_F(ServiceFactoryTest, RealPlatformWithoutBackendsFailsHonestly)
{
    const CEngineServices services = shell::EngineServicesFor(PlatformKind::Linux);
    // All three must exist even with no real backend, since the checks below call through them.
    ASSERT_TRUE(services.criticalSuspend && services.session && services.wirelessUtility);
    EXPECT_FALSE(services.criticalSuspend->ForceSleep());
    EXPECT_FALSE(services.criticalSuspend->IsHighTemperatureStatus());
    EXPECT_EQ(&shell::CriticalSuspendFor(PlatformKind::Linux), services.criticalSuspend)
        << "the control window's forced sleep uses the same power controller";
    EXPECT_EQ(&shell::SessionControlFor(PlatformKind::Linux), services.session);
    // The simulated and the Linux platforms must not share one session controller.
    EXPECT_NE(&shell::SessionControlFor(PlatformKind::Sim), services.session);
}

} // namespace
