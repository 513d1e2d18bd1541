// The hosted access point back end on the simulated wireless LAN: its own
// setting survives restarts, the setting found before is put back, the radio
// and the address are read as the command channel expects.
#include "WlanFixture.h"

#include "platform/Clock.h"
#include "service/ServiceStore.h"
#include "service/WirelessCtrlNative.h"

using namespace svc;
using namespace plat;

namespace {

// Checks CWirelessCtrlNative against the simulated wireless LAN, whose state a test edits through
// Modify and whose issued shell commands it reads through Commands. PriorSetting plants the hosted
// network setting that exists before the controller runs, and the controller writes that setting
// back on stop. The controller's own setting is a generated key, kept enciphered in the service
// store under kValueSoftAp, read again by a new controller and removed by DeleteProfile. Further
// tests cover the address arriving a second after start, spacing between start and stop, a failed
// start, a retried put-back, per-phy radio switches and a missing adapter.
class NativeTest : public WlanFixture {
protected:
    void PriorSetting(const HostedNetworkSettings& settings)
    {
        m_wlan->Modify([&](sim::SimWlanState& s) { s.hosted.settings = settings; });
    }
};

} // namespace

TEST_F(NativeTest, OwnSettingIsMadeOnceSealedAndKeptAcrossRestarts)
{
    CWirelessCtrlNative native;
    ASSERT_EQ(native.Initialize(), 0u);
    QString ssid;
    ASSERT_EQ(native.GetSSID(&ssid), 0u);
    EXPECT_EQ(ssid, QStringLiteral("DIRECT_QV_P001B77A1B2C3"));
    QString key;
    EXPECT_EQ(native.GetPassword(&key), LUMATRA_SERVICE_RESULT_FAILED) << "no profile yet";
    ASSERT_EQ(native.CreateProfile(), 0u);
    ASSERT_EQ(native.GetPassword(&key), 0u);
    // The key is 60 characters: P, then 58 from the set below, then P. The set has no 0, 1, I, O
    // or l.
    EXPECT_EQ(key.size(), 60);
    EXPECT_TRUE(key.startsWith(QLatin1Char('P')) && key.endsWith(QLatin1Char('P')));
    for (QChar c : key.mid(1, 58)) {
        EXPECT_TRUE(QStringLiteral("QWERTYUPASDFGHJKLZXCVBNMqwertyuiopasdfghjkzxcvbnm23456789!#~@*+-.").contains(c));
    }

    uint32_t type = 0;
    QByteArray sealed;
    ASSERT_EQ(ReadServiceValue(kValueSoftAp, &type, &sealed), 0);
    EXPECT_EQ(type, REG_BINARY);
    // The sealed value is 128 bytes of REG_BINARY for a 60-character key.
    EXPECT_EQ(sealed.size(), 128);
    EXPECT_FALSE(sealed.contains(key.toLatin1())) << "the key is stored enciphered";

    ASSERT_EQ(native.CreateProfile(), 0u);
    QString same;
    native.GetPassword(&same);
    EXPECT_EQ(same, key) << "a second CreateProfile keeps the key";

    CWirelessCtrlNative restarted;
    // A new controller's Initialize reads the same key back from the store.
    ASSERT_EQ(restarted.Initialize(), 0u);
    ASSERT_EQ(restarted.GetPassword(&same), 0u);
    EXPECT_EQ(same, key);

    ASSERT_EQ(restarted.DeleteProfile(), 0u);
    // Deleting removes the stored value, so the read returns REG_ERROR_FILE_NOT_FOUND and the next
    // CreateProfile makes a different key.
    EXPECT_EQ(ReadServiceValue(kValueSoftAp, &type, &sealed), REG_ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(restarted.CreateProfile(), 0u);
    restarted.GetPassword(&same);
    EXPECT_NE(same, key) << "after deletion a new key is made";
}

TEST_F(NativeTest, UnreadableStoredSettingIsRemade)
{
    // 128 bytes of 'x' have the stored size but do not unseal. Initialize still succeeds, the key
    // stays unread, and CreateProfile makes a new one.
    WriteServiceValue(kValueSoftAp, REG_BINARY, QByteArray(128, 'x'));
    CWirelessCtrlNative native;
    ASSERT_EQ(native.Initialize(), 0u);
    QString key;
    EXPECT_EQ(native.GetPassword(&key), LUMATRA_SERVICE_RESULT_FAILED);
    EXPECT_EQ(native.CreateProfile(), 0u);
    EXPECT_EQ(native.GetPassword(&key), 0u);
}

TEST_F(NativeTest, StartAddressStopAndThePreviousSettingPutBack)
{
    // The planted key must read back unchanged after stop, and the last command must write the
    // planted SSID back with persistent key usage.
    PriorSetting({true, QStringLiteral("OfficeAP"), QStringLiteral("office-key-1"), true});
    CWirelessCtrlNative native;
    ASSERT_EQ(native.Initialize(), 0u);
    ASSERT_EQ(native.CreateProfile(), 0u);
    ASSERT_EQ(native.ActivateProfile(), 0u);
    std::array<uint8_t, 4> octets{};
    // No address exists right after start. One virtual second later the hosted adapter reports
    // 192.168.137.1.
    EXPECT_EQ(native.GetIpV4(&octets), LUMATRA_SERVICE_RESULT_FAILED) << "no address yet";
    CTimerService::Instance().Advance(1000);
    ASSERT_EQ(native.GetIpV4(&octets), 0u);
    EXPECT_EQ(octets, (std::array<uint8_t, 4>{192, 168, 137, 1}));

    ASSERT_EQ(native.DeactivateProfile(), 0u);
    const QStringList commands = Commands();
    ASSERT_GE(commands.size(), 5);
    // The last five commands are: the own setting with a temporary key, start, release of the
    // hosted adapter's address, stop, and the earlier setting put back. Keys appear as **** in the
    // log.
    EXPECT_EQ(commands.mid(commands.size() - 5),
              (QStringList{QStringLiteral("netsh wlan set hostednetwork mode=allow ssid=\"DIRECT_QV_P001B77A1B2C3\" "
                                          "key=\"****\" keyUsage=temporary"),
                           QStringLiteral("netsh wlan start hostednetwork"),
                           QStringLiteral("ipconfig /release \"Local Area Connection* 12\""),
                           QStringLiteral("netsh wlan stop hostednetwork"),
                           QStringLiteral("netsh wlan set hostednetwork mode=disallow ssid=\"OfficeAP\" key=\"****\" "
                                          "keyUsage=persistent")}));
    EXPECT_EQ(m_wlan->State().hosted.settings.key, QStringLiteral("office-key-1"));
    EXPECT_FALSE(m_wlan->State().hosted.active);

    const qsizetype before = Commands().size();
    EXPECT_EQ(native.DeactivateProfile(), 0u);
    EXPECT_EQ(Commands().size(), before) << "nothing to undo a second time";
}

TEST_F(NativeTest, WithoutOwnSettingNothingStartsButThePlatformSettingIsSavedAndPutBack)
{
    // With no own profile ActivateProfile issues no command, yet DeactivateProfile still writes
    // the planted setting back, with an empty key and no keyUsage part.
    PriorSetting({false, QStringLiteral("Keyless"), QString(), false});
    CWirelessCtrlNative native;
    ASSERT_EQ(native.Initialize(), 0u);
    ASSERT_EQ(native.ActivateProfile(), 0u);
    EXPECT_TRUE(Commands().isEmpty());
    ASSERT_EQ(native.DeactivateProfile(), 0u);
    EXPECT_EQ(Commands().last(), QStringLiteral("netsh wlan set hostednetwork mode=disallow ssid=\"Keyless\" key="));
}

TEST_F(NativeTest, APlatformWithoutAnySettingIsLeftEmptyAgain)
{
    CWirelessCtrlNative native;
    ASSERT_EQ(native.Initialize(), 0u);
    ASSERT_EQ(native.CreateProfile(), 0u);
    ASSERT_EQ(native.ActivateProfile(), 0u);
    ASSERT_EQ(native.DeactivateProfile(), 0u) << "the empty setting found before can be put back";
    // The empty setting is put back as well, so the SSID ends up empty.
    EXPECT_TRUE(m_wlan->State().hosted.settings.ssid.isEmpty());
}

TEST_F(NativeTest, StartAndStopInTheSameSecondAreSpreadBySecond)
{
    CWirelessCtrlNative native;
    ASSERT_EQ(native.Initialize(), 0u);
    ASSERT_EQ(native.CreateProfile(), 0u);
    // Advancing by 1000 minus the remainder lands on a whole second: at 12345 ms it advances 655
    // to reach 13000.
    CTimerService::Instance().Advance(1000 - NowMs() % 1000); // the start of a second
    ASSERT_EQ(native.ActivateProfile(), 0u);
    const int64_t started = NowMs();
    ASSERT_EQ(native.DeactivateProfile(), 0u);
    // Stop follows start by at least one virtual second, so the two never fall in the same second.
    EXPECT_GE(NowMs() - started, 1000);
}

TEST_F(NativeTest, FailedStartIsReportedAndAFailedPutBackIsRetried)
{
    CWirelessCtrlNative native;
    ASSERT_EQ(native.Initialize(), 0u);
    ASSERT_EQ(native.CreateProfile(), 0u);
    m_wlan->Modify([](sim::SimWlanState& s) {
        for (WlanPhyRadio& phy : s.adapter.phys) {
            // With every phy's software switch off, the start fails.
            phy.software = RadioSwitch::Off;
        }
    });
    EXPECT_EQ(native.ActivateProfile(), LUMATRA_SERVICE_RESULT_FAILED);
    m_wlan->Modify([](sim::SimWlanState& s) { s.serviceRunning = false; });
    // While the platform service is down the put-back fails, and the saved setting stays pending
    // for the next DeactivateProfile.
    EXPECT_EQ(native.DeactivateProfile(), LUMATRA_SERVICE_RESULT_FAILED);
    m_wlan->Modify([](sim::SimWlanState& s) { s.serviceRunning = true; });
    const qsizetype before = Commands().size();
    EXPECT_EQ(native.DeactivateProfile(), 0u);
    EXPECT_GT(Commands().size(), before) << "the saved setting was still to be put back";
}

TEST_F(NativeTest, RadioStatesPerPhy)
{
    CWirelessCtrlNative native;
    ASSERT_EQ(native.Initialize(), 0u);
    ASSERT_EQ(native.SetRadioState(true), 0u);
    const auto phys = m_wlan->State().adapter.phys;
    EXPECT_EQ(phys[0].software, RadioSwitch::Off) << "802.11a stays off";
    // Switching on changes only the second phy, and GetRadioState then reads true.
    EXPECT_EQ(phys[1].software, RadioSwitch::On);
    bool on = false;
    ASSERT_EQ(native.GetRadioState(&on), 0u);
    EXPECT_TRUE(on);
    ASSERT_EQ(native.SetRadioState(false), 0u);
    ASSERT_EQ(native.GetRadioState(&on), 0u);
    EXPECT_FALSE(on);

    bool hardware = false;
    // GetAdapterState follows the hardware switches: true while they are on, false once every
    // phy's switch is off. After that, SetRadioState(true) fails.
    ASSERT_EQ(native.GetAdapterState(&hardware), 0u);
    EXPECT_TRUE(hardware);
    m_wlan->Modify([](sim::SimWlanState& s) {
        for (WlanPhyRadio& phy : s.adapter.phys) {
            phy.hardware = RadioSwitch::Off;
        }
    });
    ASSERT_EQ(native.GetAdapterState(&hardware), 0u);
    EXPECT_FALSE(hardware);
    EXPECT_EQ(native.SetRadioState(true), LUMATRA_SERVICE_RESULT_FAILED) << "the hardware switch is off";
}

TEST_F(NativeTest, NoAdapterMeansNotReady)
{
    m_wlan->Modify([](sim::SimWlanState& s) { s.adapter.present = false; });
    CWirelessCtrlNative native;
    // Without an adapter Initialize fails, and the radio read, CreateProfile and ActivateProfile
    // return NOT_READY until a later Initialize succeeds.
    EXPECT_EQ(native.Initialize(), LUMATRA_SERVICE_RESULT_FAILED);
    bool on = true;
    EXPECT_EQ(native.GetRadioState(&on), LUMATRA_SERVICE_RESULT_NOT_READY);
    EXPECT_EQ(native.CreateProfile(), LUMATRA_SERVICE_RESULT_NOT_READY);
    EXPECT_EQ(native.ActivateProfile(), LUMATRA_SERVICE_RESULT_NOT_READY);
    m_wlan->Modify([](sim::SimWlanState& s) { s.adapter.present = true; });
    EXPECT_EQ(native.Initialize(), 0u) << "a later attempt finds the adapter";
}
