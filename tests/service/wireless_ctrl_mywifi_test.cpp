// The vendor access point back end with the simulated vendor library loaded
// the way the service loads it, over both interface versions.
#include "WlanFixture.h"

#include "platform/Clock.h"
#include "platform/PluginLibrary.h"
#include "service/WirelessCtrlMyWifi.h"

#include <QtEndian>

using namespace svc;

namespace {

// Loads the simulated vendor library from the directory the registry names and runs every
// CWirelessCtrlMyWifi test once for interface version 14 and once for 15. The fixture writes
// WlanBinDir and loads the plugin, then resets the library through SimPanApiConfigure with the
// version and any options. SimPanApiCallCount reports how often a library function was called.
// Record reads the stored profile as raw bytes whose size, header and field offsets depend on the
// version. The tests cover creating and starting a profile, SSID updates to a kept profile,
// deletion, radio and address reads, vendor failures, a missing link event and an absent library.
const QString kVendorDir = QStringLiteral(LUMATRA_BINARY_DIR "/vendor");

class MyWifiTest : public WlanFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        WlanFixture::SetUp();
        // WlanBinDir must be set before the controller's Initialize, which finds the library
        // through it. The last test points it at a missing directory.
        m_registry->SetString(QStringLiteral("Software\\WlanVendor\\Wireless"), QStringLiteral("WlanBinDir"), kVendorDir);
        // The fixture loads the library itself only to reach the simulation's configure and count
        // symbols.
        ASSERT_TRUE(m_plugin.Load(kVendorDir + QStringLiteral("/libPanApi.so"))) << m_plugin.Error().toStdString();
        Configure(QString());
    }

    // Resets the simulated library to the test's version plus the options.
    void Configure(const QString& options)
    {
        using Fn = void (*)(const char*);
        // For version 15 with options "events=off", the string is "version=15;events=off". With no
        // options it ends at the semicolon.
        const QByteArray config = "version=" + QByteArray::number(GetParam()) + ";" + options.toLatin1();
        reinterpret_cast<Fn>(m_plugin.Symbol("SimPanApiConfigure"))(config.constData());
    }
    int Calls(const char* function)
    {
        using Fn = int (*)(const char*);
        return reinterpret_cast<Fn>(m_plugin.Symbol("SimPanApiCallCount"))(function);
    }
    bool V14() const { return GetParam() == 14; }
    QByteArray Record(CWirelessCtrlMyWifi& ctrl)
    {
        // The buffer is zero-filled to the version's profile size, and the header pairs the
        // version's header constant with that size.
        QByteArray record(V14() ? MYWIFI_PROFILE_V14_SIZE : MYWIFI_PROFILE_V15_SIZE, '\0');
        MyWifiRequestHeader header{V14() ? MYWIFI_HEADER_A : MYWIFI_HEADER_B, uint32_t(record.size())};
        // EXPECT rather than ASSERT, so a failed read is recorded and the still-zeroed buffer is
        // returned.
        EXPECT_EQ(ctrl.WifiPanGetCpProfileA(1, "LUMATRA", &header, reinterpret_cast<uint8_t*>(record.data())),
                  MYWIFI_PM_SUCCESS);
        return record;
    }
    bool Associated(CWirelessCtrlMyWifi& ctrl)
    {
        bool state = false;
        // A failed read is recorded, and the result is then false.
        EXPECT_EQ(ctrl.GetAdapterState(&state), 0u);
        return state;
    }

    CPluginLibrary m_plugin;
};

} // namespace

TEST_P(MyWifiTest, ProfileIsCreatedStartedAndStoppedWithTheLinkEvents)
{
    CWirelessCtrlMyWifi ctrl;
    ASSERT_EQ(ctrl.Initialize(), 0u);
    QString ssid;
    ASSERT_EQ(ctrl.GetSSID(&ssid), 0u);
    // The SSID ends in the same twelve hex digits that the version 15 record holds as its MAC.
    EXPECT_EQ(ssid, QStringLiteral("DIRECT-QV-P001B77A1B2C4"));
    ASSERT_EQ(ctrl.CreateProfile(), 0u);

    const QByteArray record = Record(ctrl);
    // The record begins with the 23-byte SSID.
    EXPECT_EQ(record.left(23), ssid.toLatin1());
    const int keyOffset = V14() ? MYWIFI_V14_KEY_OFFSET : MYWIFI_V15_KEY_OFFSET;
    // Only the first 63 of the 64 key bytes are taken. Zero bytes fail the character check below,
    // so the key must fill all 63.
    const QByteArray key = record.mid(keyOffset, 64).left(63);
    EXPECT_EQ(key.size(), 63);
    for (char c : key) {
        // Each key character is printable ASCII other than a backslash, either quote mark or a
        // comma.
        EXPECT_TRUE(c >= 0x20 && c <= 0x7E && c != '\\' && c != '"' && c != '\'' && c != ',') << c;
    }
    if (!V14()) {
        EXPECT_EQ(record.mid(MYWIFI_V15_MAC_OFFSET, 6), QByteArray::fromHex("001B77A1B2C4"));
        // Only version 15 records carry the MAC and, at byte 1236, the little-endian value 384, so
        // version 14 skips both checks.
        EXPECT_EQ(qFromLittleEndian<uint32_t>(record.constData() + 1236), 384u);
    }
    const int flags = V14() ? MYWIFI_V14_FLAGS_OFFSET : MYWIFI_V15_FLAGS_OFFSET;
    EXPECT_TRUE(qFromLittleEndian<uint32_t>(record.constData() + flags) & MYWIFI_PROFILE_AP_FLAG);

    int64_t start = plat::NowMs();
    ASSERT_EQ(ctrl.ActivateProfile(), 0u);
    // The 5000 ms bound is the limit of the link wait, as the events=off case shows. Finishing
    // sooner means the event arrived.
    EXPECT_LT(plat::NowMs() - start, 5000) << "the link-up event ended the wait";
    EXPECT_TRUE(Associated(ctrl));
    QString password;
    ASSERT_EQ(ctrl.GetPassword(&password), 0u);
    // The password read back is exactly the 63 bytes stored in the record.
    EXPECT_EQ(password.toLatin1(), key);

    const char* startCall = V14() ? "WifiPanStartupPan" : "WifiPanStartConnection";
    // Version 14 starts through StartupPan and version 15 through StartConnection. A second
    // ActivateProfile must call neither again.
    const int starts = Calls(startCall);
    EXPECT_EQ(ctrl.ActivateProfile(), 0u);
    EXPECT_EQ(Calls(startCall), starts) << "a running access point is not started again";

    start = plat::NowMs();
    ASSERT_EQ(ctrl.DeactivateProfile(), 0u);
    EXPECT_LT(plat::NowMs() - start, 5000);
    EXPECT_FALSE(Associated(ctrl));
    EXPECT_EQ(ctrl.DeactivateProfile(), 0u) << "nothing runs";
}

TEST_P(MyWifiTest, ExistingProfileKeepsItsKeyAndOnlyItsSsidFollowsTheAdapter)
{
    CWirelessCtrlMyWifi ctrl;
    ASSERT_EQ(ctrl.Initialize(), 0u);
    ASSERT_EQ(ctrl.CreateProfile(), 0u);
    QByteArray record = Record(ctrl);
    const int saves = Calls("WifiPanSaveCpProfile");
    ASSERT_EQ(ctrl.CreateProfile(), 0u);
    EXPECT_EQ(Calls("WifiPanSaveCpProfile"), saves) << "same SSID: nothing written";

    // Writing a record with a stale SSID straight through WifiPanSaveCpProfile sets up the profile
    // that CreateProfile must update.
    record.replace(0, 23, "DIRECT-QV-POLDOLDOLDOLD");
    MyWifiRequestHeader header{V14() ? MYWIFI_HEADER_A : MYWIFI_HEADER_B, uint32_t(record.size())};
    ASSERT_EQ(ctrl.WifiPanSaveCpProfile(1, &header, reinterpret_cast<uint8_t*>(record.data()), 1), MYWIFI_PM_SUCCESS);
    ASSERT_EQ(ctrl.CreateProfile(), 0u);
    const QByteArray updated = Record(ctrl);
    EXPECT_EQ(updated.left(23), QByteArray("DIRECT-QV-P001B77A1B2C4"));
    // Patching the saved copy to the adapter SSID lets one whole-record compare check that every
    // other byte stayed the same.
    record.replace(0, 23, "DIRECT-QV-P001B77A1B2C4");
    EXPECT_EQ(updated, record) << "everything else, the key too, is kept";
}

TEST_P(MyWifiTest, DeleteRadioAndAddress)
{
    CWirelessCtrlMyWifi ctrl;
    ASSERT_EQ(ctrl.Initialize(), 0u);
    // Deleting with no profile reports NO_PROFILE, not success.
    EXPECT_EQ(ctrl.DeleteProfile(), LUMATRA_SERVICE_RESULT_NO_PROFILE);
    ASSERT_EQ(ctrl.CreateProfile(), 0u);
    EXPECT_EQ(ctrl.DeleteProfile(), 0u);
    QStringList names;
    ASSERT_EQ(ctrl.EnumProfiles(&names), 0u);
    EXPECT_FALSE(names.contains(QStringLiteral("LUMATRA")));

    EXPECT_EQ(ctrl.SetRadioState(true), 0u);
    // The simulated radio starts on, so switching it on makes no library call.
    EXPECT_EQ(Calls("WifiPanSetRadioState"), 0) << "already on";
    EXPECT_EQ(ctrl.SetRadioState(false), 0u);
    bool on = true;
    ASSERT_EQ(ctrl.GetRadioState(&on), 0u);
    EXPECT_FALSE(on);

    std::array<uint8_t, 4> octets{};
    EXPECT_EQ(ctrl.GetIpV4(&octets), LUMATRA_SERVICE_RESULT_FAILED);
    m_wlan->Modify([](plat::sim::SimWlanState& s) {
        const QString description = QStringLiteral("Simulated My WiFi Virtual Adapter");
        // Both adapters carry the virtual adapter description. The expected octets show that the
        // 169.254 address is passed over for 10.254.1.1.
        s.extraAdapters = {plat::NetAdapterInfo{QString(), QStringLiteral("a"), description, {}, true, {QStringLiteral("169.254.1.1")}},
                           plat::NetAdapterInfo{QString(), QStringLiteral("b"), description, {}, true, {QStringLiteral("10.254.1.1")}}};
    });
    ASSERT_EQ(ctrl.GetIpV4(&octets), 0u);
    EXPECT_EQ(octets, (std::array<uint8_t, 4>{10, 254, 1, 1}));
}

TEST_P(MyWifiTest, VendorFailuresAndAMissingLinkEvent)
{
    CWirelessCtrlMyWifi ctrl;
    ASSERT_EQ(ctrl.Initialize(), 0u);
    ASSERT_EQ(ctrl.CreateProfile(), 0u);
    // Version 14 fails the profile read and version 15 the start call. Either way ActivateProfile
    // returns API_ERROR and the adapter is not associated.
    Configure(V14() ? QStringLiteral("fail=WifiPanGetCpProfileA") : QStringLiteral("fail=WifiPanStartConnection"));
    // The reconfigured library has lost its store: make the profile again.
    ASSERT_EQ(ctrl.WifiPanInitializePanApi(), MYWIFI_SUCCESS);
    ASSERT_EQ(ctrl.CreateProfile(), 0u);
    const int startupCalls = Calls("WifiPanStartupPan");
    EXPECT_EQ(ctrl.ActivateProfile(), LUMATRA_SERVICE_RESULT_API_ERROR);
    if (V14()) {
        EXPECT_EQ(Calls("WifiPanStartupPan") - startupCalls, 1) << "only the current profile's start, never an unread record";
    }
    EXPECT_FALSE(Associated(ctrl));

    // With events off no link-up arrives, so ActivateProfile waits out at least 5000 ms of virtual
    // time, returns 0, and the adapter then reads as associated.
    Configure(QStringLiteral("events=off"));
    ASSERT_EQ(ctrl.WifiPanInitializePanApi(), MYWIFI_SUCCESS);
    ASSERT_EQ(ctrl.CreateProfile(), 0u);
    const int64_t start = plat::NowMs();
    EXPECT_EQ(ctrl.ActivateProfile(), 0u) << "a link that never reports is no error";
    EXPECT_GE(plat::NowMs() - start, 5000);
    EXPECT_TRUE(Associated(ctrl));
}

TEST_P(MyWifiTest, WithoutTheLibraryEveryCallFails)
{
    m_registry->SetString(QStringLiteral("Software\\WlanVendor\\Wireless"), QStringLiteral("WlanBinDir"),
                          QStringLiteral("/nonexistent-vendor-dir"));
    CWirelessCtrlMyWifi ctrl;
    // Initialize fails with no library in the directory. Later calls fail too: the raw API call
    // with MYWIFI_FAILURE and the service call with NOT_READY.
    EXPECT_EQ(ctrl.Initialize(), LUMATRA_SERVICE_RESULT_FAILED);
    uint32_t version = 0;
    EXPECT_EQ(ctrl.WifiPanGetPanAPIVersion(&version), MYWIFI_FAILURE);
    bool on = true;
    EXPECT_EQ(ctrl.GetRadioState(&on), LUMATRA_SERVICE_RESULT_NOT_READY);
    // ResultName pairs a name with a bracketed eight-digit hex code, and a code it cannot name
    // gets *UnknownErr*.
    EXPECT_EQ(CMyWifiApiWrapper::ResultName(MYWIFI_FAILURE), QByteArray("IWLAN_E_FAILURE[80045202]"));
    EXPECT_EQ(CMyWifiApiWrapper::ResultName(0x12345297u), QByteArray("IWLAN_E_PM_SUCCESS[00043297]"));
    EXPECT_EQ(CMyWifiApiWrapper::ResultName(0x00000001u), QByteArray("*UnknownErr*[00000001]"));
}

// Each TEST_P above runs twice, with GetParam() 14 and 15.
INSTANTIATE_TEST_SUITE_P(Versions, MyWifiTest, ::testing::Values(14, 15));
