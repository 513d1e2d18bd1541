// The wireless service as a process on the simulated platform, driven through
// the main program's clients of its two channels: the PC's own access point
// comes up with its address and goes down again, and the PC joins the phone's
// hotspot and leaves it. The test watches the simulated Wi-Fi system that it
// shares with the service through its file.
#include "E2EProgram.h"

#include "platform/Clock.h"
#include "platform/sim/SimWlan.h"
#include "wireless/CtrlWirelessWAN.h"
#include "wireless/TetheringClient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace e2e;

namespace {

const QString kLumatrad = QStringLiteral(LUMATRA_BINARY_DIR "/apps/lumatrad");

class WifiE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(plat::CTimerService::Instance().IsVirtual()) << "the e2e tests run on the real clock";
        ASSERT_TRUE(m_root.isValid());
        m_wifiFile = m_root.filePath(QStringLiteral("wifi.json"));
        // The clients of this process find the service under the same root.
        qputenv("LUMATRA_ROOT", m_root.path().toUtf8());
        qputenv("LUMATRA_PLATFORM", "sim");
        m_wlan.SetBackingFile(m_wifiFile);

        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("LUMATRA_ROOT"), m_root.path());
        m_env.insert(QStringLiteral("LUMATRA_PLATFORM"), QStringLiteral("sim"));
        m_env.insert(QStringLiteral("LUMATRA_SIM_WIFI"), m_wifiFile);
        m_env.insert(QStringLiteral("LUMATRA_SIM_REGISTRY"), m_root.filePath(QStringLiteral("hive")));
        m_service.Start(kLumatrad, {QStringLiteral("--foreground")}, m_env);
        ASSERT_TRUE(m_service.WaitFor(QStringLiteral("lumatrad: ready"))) << qPrintable(m_service.Output());
    }
    void TearDown() override
    {
        qunsetenv("LUMATRA_ROOT");
        qunsetenv("LUMATRA_PLATFORM");
    }

    // Waits in real time for a state of the simulated system, generously.
    template <typename Pred>
    bool WaitForState(Pred pred)
    {
        QElapsedTimer timer;
        timer.start();
        while (!pred(m_wlan.State())) {
            if (timer.elapsed() > kDeadlineMs) {
                return false;
            }
            QThread::msleep(50);
        }
        return true;
    }

    // The simulated machine hive's text, which holds the service's values.
    QString Hive() const
    {
        QFile file(m_root.filePath(QStringLiteral("hive")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir m_root;
    QProcessEnvironment m_env;
    QString m_wifiFile;
    plat::sim::CSimWlan m_wlan;
    Program m_service;
};

} // namespace

TEST_F(WifiE2E, AccessPointComesUpWithItsAddressAndGoesDown)
{
    CCtrlWirelessWAN wifi;
    ASSERT_EQ(wifi.SetRadioState(true), 0u) << qPrintable(m_service.Output());
    bool on = false;
    ASSERT_EQ(wifi.GetRadioState(&on), 0u);
    EXPECT_TRUE(on);
    ASSERT_EQ(wifi.CreateProfile(0), 0u);
    QString ssid;
    QString key;
    ASSERT_EQ(wifi.GetSSID(&ssid), 0u);
    ASSERT_EQ(wifi.GetPassword(&key), 0u);
    EXPECT_EQ(ssid, QStringLiteral("DIRECT_QV_P001B77A1B2C3"));
    EXPECT_EQ(key.size(), 60);

    ASSERT_EQ(wifi.ActiveProfile(true), 0u);
    std::array<uint8_t, 4> octets{};
    QElapsedTimer timer;
    timer.start();
    while (wifi.GetIpV4(&octets) != 0u && timer.elapsed() < kDeadlineMs) {
        QThread::msleep(100);
    }
    EXPECT_EQ(octets, (std::array<uint8_t, 4>{192, 168, 137, 1}));
    plat::sim::SimWlanState state = m_wlan.State();
    EXPECT_TRUE(state.hosted.active);
    EXPECT_EQ(state.hosted.settings.ssid, ssid);
    EXPECT_EQ(state.hosted.settings.key, key) << "the phone gets the key the access point runs with";

    ASSERT_EQ(wifi.ActiveProfile(false), 0u);
    state = m_wlan.State();
    EXPECT_FALSE(state.hosted.active);
    EXPECT_FALSE(state.hosted.settings.allowed) << "the setting found before is back";
    EXPECT_FALSE(state.commands.join(QLatin1Char('\n')).contains(key)) << "no key in the recorded commands";
}

TEST_F(WifiE2E, PcJoinsThePhoneHotspotAndLeavesIt)
{
    CTetheringClient& tethering = CTetheringClient::Instance();
    QString address;
    ASSERT_EQ(tethering.RequestTetheringOn(QStringLiteral("LumatraPhoneAP"), QStringLiteral("phone-hotspot-key"),
                                           QStringLiteral("WPA2-PSK"), QString(), &address, nullptr),
              0u)
        << qPrintable(m_service.Output());
    EXPECT_EQ(address, QStringLiteral("192.168.43.100"));
    plat::sim::SimWlanState state = m_wlan.State();
    EXPECT_TRUE(state.adapter.connected);
    EXPECT_TRUE(state.adapter.connectionProfile.startsWith(QStringLiteral("AndroidAP_")));

    ASSERT_EQ(tethering.RequestTetheringOff(nullptr), 0u);
    state = m_wlan.State();
    EXPECT_FALSE(std::any_of(state.adapter.profiles.begin(), state.adapter.profiles.end(),
                             [](const plat::sim::SimClientProfile& p) { return p.name.startsWith(QStringLiteral("AndroidAP_")); }))
        << "the tethering profile is gone";
    EXPECT_TRUE(WaitForState([](const plat::sim::SimWlanState& s) {
        return s.adapter.connected && s.adapter.connectionProfile == QStringLiteral("HomeNetwork");
    })) << "the PC is back on its home network";
}

// "lumatrad /unshare" returns only once the running service has finished its
// clean-up, so that the package's removal that follows finds it done: the
// access point's own setting is gone and the programs are told to stop.
TEST_F(WifiE2E, UnshareReturnsWhenTheCleanUpIsDone)
{
    CCtrlWirelessWAN wifi;
    ASSERT_EQ(wifi.CreateProfile(0), 0u) << qPrintable(m_service.Output());
    ASSERT_TRUE(Hive().contains(QStringLiteral(" SoftAP ")));

    QProcess unshare;
    unshare.setProcessEnvironment(m_env);
    unshare.start(kLumatrad, {QStringLiteral("/unshare")});
    ASSERT_TRUE(unshare.waitForFinished(kDeadlineMs));
    EXPECT_EQ(unshare.exitCode(), 0);
    EXPECT_FALSE(Hive().contains(QStringLiteral(" SoftAP "))) << qPrintable(m_service.Output());
    EXPECT_TRUE(Hive().contains(QStringLiteral(" Stop 4 01000000")));
    EXPECT_TRUE(m_service.Running()) << "the clean-up leaves the service running until it is removed";

    // A second clean-up is waited for as well.
    ASSERT_EQ(wifi.CreateProfile(0), 0u);
    unshare.start(kLumatrad, {QStringLiteral("/unshare")});
    ASSERT_TRUE(unshare.waitForFinished(kDeadlineMs));
    EXPECT_FALSE(Hive().contains(QStringLiteral(" SoftAP ")));
}
