// Wi-Fi mode switching of lumatra through a real command channel, on the
// virtual clock: the radio, the address that comes late or never, the
// share probes, and a stop in the middle of a wait.
#include "ServiceFixture.h"

#include "platform/Event.h"
#include "platform/WinVersion.h"
#include "wireless/CtrlWirelessWAN.h"
#include "wireless/WifiSetting.h"

using namespace svc;

namespace {

// Drives CWifiSetting through a started command channel against the hosted back end, counting sent
// commands in the trace and share probes through an injected callback. Before each test the
// fixture starts the channel and creates the profile. Time runs on the virtual clock, so waits of
// seconds are measured with NowMs rather than slept. The tests cover radio switching, the exact
// number of address queries, share probing, a stop event ending an address wait, reading the
// credentials, and the results when the service socket is gone.
constexpr ResultCode kNetworkError = 0x83000001;

class WifiSettingTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        StartCommandChannel(plat::CWinVersion::OS_LATER);
        ASSERT_EQ(m_hosted->CreateProfile(), 0u);
    }

    CWifiSetting MakeSetting(bool shareAnswers = true)
    {
        // The stop event is passed by address, so a test can set it while SetMyWifiMode waits. The
        // probe lambda ignores both strings, counts each call in m_probes and always returns
        // shareAnswers.
        return CWifiSetting(&m_stop, [this, shareAnswers](const QString&, const QString&) {
            ++m_probes;
            return shareAnswers;
        });
    }

    int Requests(const char* command)
    {
        // Counts every trace line naming the command since the test began, so a test that sends it
        // in several steps compares against a count taken before.
        return Trace().filter(QStringLiteral("GetCommand %1").arg(QLatin1String(command))).size();
    }

    plat::CEvent m_stop;
    int m_probes = 0;
};

TEST_F(WifiSettingTest, AccessPointComesUpWithItsAddressAndGoesDown)
{
    ASSERT_EQ(m_hosted->SetRadioState(false), 0u);
    CWifiSetting setting = MakeSetting();
    // The radio starts off, so the first switch into access point mode sends one SETRADIOSTATE
    // request and probes the share once.
    EXPECT_EQ(setting.SetMyWifiMode(true), 0u);
    EXPECT_TRUE(m_hosted->IsAccessPointUp());
    EXPECT_EQ(Requests("LUMATRA_SERVICE_COMMAND_SETRADIOSTATE"), 1);
    EXPECT_EQ(m_probes, 1);
    EXPECT_EQ(setting.SetMyWifiMode(false), 0u);
    EXPECT_FALSE(m_hosted->IsAccessPointUp());
    // With the radio already on, nobody switches it.
    EXPECT_EQ(setting.SetMyWifiMode(true), 0u);
    EXPECT_EQ(Requests("LUMATRA_SERVICE_COMMAND_SETRADIOSTATE"), 1);
    EXPECT_EQ(setting.StopAndSaveMyWifiMode(), 0u);
    EXPECT_FALSE(m_hosted->IsAccessPointUp());
}

TEST_F(WifiSettingTest, AddressOnTheLastOfSixtyAttemptsStillCounts)
{
    // The first two queries come before the simulated address is due.
    const struct {
        int misses;
        ResultCode result;
    } table[] = {{57, 0}, {58, kNetworkError}};
    for (const auto& row : table) {
        // Deactivating between rows makes each row start the mode from an inactive profile.
        m_hosted->DeactivateProfile();
        const int before = Requests("LUMATRA_SERVICE_COMMAND_GETIPV4");
        m_hosted->SetAddressMisses(row.misses);
        CWifiSetting setting = MakeSetting();
        EXPECT_EQ(setting.SetMyWifiMode(true), row.result) << row.misses;
        EXPECT_EQ(Requests("LUMATRA_SERVICE_COMMAND_GETIPV4") - before, CWifiSetting::kAddressAttempts);
    }
    EXPECT_TRUE(Trace().join(QString()).contains(QStringLiteral("CWifiSetting::SetMyWifiMode theWifi->GetIpV4 Failed<9>")));
}

TEST_F(WifiSettingTest, UnreachableShareIsNoErrorAfterTenProbes)
{
    CWifiSetting setting = MakeSetting(false);
    const int64_t start = plat::NowMs();
    EXPECT_EQ(setting.SetMyWifiMode(true), 0u);
    // A share that never answers true is probed kShareProbes times and the switch still returns 0.
    // Those probes must take at least 10000 ms of virtual time.
    EXPECT_EQ(m_probes, CWifiSetting::kShareProbes);
    EXPECT_GE(plat::NowMs() - start, 10000);
}

TEST_F(WifiSettingTest, StopEndsTheAddressWaitWithinAStep)
{
    // With 1000 misses the address never arrives in time, so only m_stop can end the wait. The
    // event fires at 5000 ms, and the call must return kNetworkError within 100 ms of it.
    m_hosted->SetAddressMisses(1000);
    auto& clock = plat::CTimerService::Instance();
    const int64_t stopAt = clock.NowMs() + 5000;
    clock.Schedule(5000, [this] { m_stop.Set(); });
    CWifiSetting setting = MakeSetting();
    EXPECT_EQ(setting.SetMyWifiMode(true), kNetworkError);
    EXPECT_LE(clock.NowMs() - stopAt, 100);
}

TEST_F(WifiSettingTest, SettingInfoGivesTheCredentialsAndAlwaysEndsWithTheAccessPointDown)
{
    CWifiSetting setting = MakeSetting();
    QString ssid;
    QString key;
    // The SSID is fixed by the simulation, and the key must equal the password read straight from
    // the back end.
    EXPECT_EQ(setting.GetSettingInfo(&ssid, &key), 0u);
    EXPECT_EQ(ssid, QStringLiteral("DIRECT_QV_P024C554D4101"));
    QString stored;
    ASSERT_EQ(m_hosted->GetPassword(&stored), 0u);
    EXPECT_EQ(key, stored);
    // The access point is down after GetSettingInfo, both here and when GetPassword fails below.
    EXPECT_FALSE(m_hosted->IsAccessPointUp());

    m_hosted->SetFailing(CSimWirelessBackend::Op::GetPassword, true);
    EXPECT_EQ(setting.GetSettingInfo(&ssid, &key), kNetworkError);
    EXPECT_FALSE(m_hosted->IsAccessPointUp());
    EXPECT_TRUE(Trace().join(QString()).contains(QStringLiteral("CWifiSetting::GetSettingInfo theWifi->GetPassword Failed<6>")));
}

TEST_F(WifiSettingTest, ServiceNotRunningFailsAfterSixAttempts)
{
    // Stopping the channel and removing its socket file leaves nothing to connect to, so every
    // open attempt fails.
    m_command->Stop();
    m_command.reset();
    QFile::remove(ServiceSocketPath(kCommandSocketName));
    CCtrlWirelessWAN wifi;
    uint32_t result = 0;
    QString value;
    const int64_t start = plat::NowMs();
    EXPECT_EQ(wifi.SendCommandToService(QStringLiteral("5"), &result, &value), CCtrlWirelessWAN::kServiceUnreachable);
    // Six attempts have five waits of kOpenRetryMs between them, so exactly five retry intervals
    // pass on the virtual clock.
    EXPECT_EQ(plat::NowMs() - start, 5 * CCtrlWirelessWAN::kOpenRetryMs);
    bool on = true;
    // The transport failure comes back as TRANSPORT, and the out flag is cleared to false.
    EXPECT_EQ(wifi.GetRadioState(&on), LUMATRA_SERVICE_RESULT_TRANSPORT);
    EXPECT_FALSE(on);
    // With no service, the mode switch ends in kNetworkError.
    EXPECT_EQ(MakeSetting().SetMyWifiMode(true), kNetworkError);
}

} // namespace
