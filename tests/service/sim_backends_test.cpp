// The simulated back ends behave like the real ones where the service and
// its clients can tell: results, states, waits and the store record.
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/sim/SimRegistry.h"
#include "service/ServiceStore.h"
#include "service/SimWifiHelper.h"
#include "service/SimWirelessBackend.h"

#include <gtest/gtest.h>

using namespace svc;
using Kind = CSimWirelessBackend::Kind;

namespace {

// Parameterised on the backend kind, so each TEST_P below runs once for every kind listed in the
// instantiation.
class SimBackendTest : public ::testing::TestWithParam<Kind> {};

TEST_P(SimBackendTest, NothingWorksBeforeInitialisationAndAbsentAdapterFails)
{
    CSimWirelessBackend backend(GetParam());
    bool on = true;
    // The out value starts true, so this also checks that a call refused for NOT_READY still sets
    // it to false.
    EXPECT_EQ(backend.GetRadioState(&on), LUMATRA_SERVICE_RESULT_NOT_READY);
    EXPECT_FALSE(on);
    EXPECT_EQ(backend.ActivateProfile(), LUMATRA_SERVICE_RESULT_NOT_READY);
    // With no adapter Initialize fails. The same object then initialises once the adapter is back,
    // so a failed Initialize does not block a retry.
    backend.SetAdapterPresent(false);
    EXPECT_EQ(backend.Initialize(), LUMATRA_SERVICE_RESULT_FAILED);
    backend.SetAdapterPresent(true);
    EXPECT_EQ(backend.Initialize(), LUMATRA_SERVICE_RESULT_SUCCESS);
    EXPECT_EQ(backend.GetRadioState(&on), LUMATRA_SERVICE_RESULT_SUCCESS);
    EXPECT_TRUE(on);
}

TEST_P(SimBackendTest, AddressComesSomeSecondsAfterTheStartAndGoesWithTheStop)
{
    CSimWirelessBackend backend(GetParam());
    // The set-up steps are asserted, so later checks never run on a backend that is only half
    // built.
    ASSERT_EQ(backend.Initialize(), 0u);
    ASSERT_EQ(backend.CreateProfile(), 0u);
    const int64_t start = plat::NowMs();
    ASSERT_EQ(backend.ActivateProfile(), 0u);
    // ActivateProfile itself takes at least kLinkMs of clock time before it returns.
    EXPECT_GE(plat::NowMs() - start, CSimWirelessBackend::kLinkMs);
    std::array<uint8_t, 4> octets{};
    // Straight after activation there is no address yet.
    EXPECT_EQ(backend.GetIpV4(&octets), LUMATRA_SERVICE_RESULT_FAILED);
    // Moving the timer service on by kAddressMs is enough for the address to appear, with 192 as
    // its first octet.
    plat::CTimerService::Instance().Advance(CSimWirelessBackend::kAddressMs);
    ASSERT_EQ(backend.GetIpV4(&octets), 0u);
    EXPECT_EQ(octets[0], 192);
    // Stopping the profile takes the access point down, and the address goes with it.
    EXPECT_EQ(backend.DeactivateProfile(), 0u);
    EXPECT_FALSE(backend.IsAccessPointUp());
    EXPECT_EQ(backend.GetIpV4(&octets), LUMATRA_SERVICE_RESULT_FAILED);
}

TEST_P(SimBackendTest, ProfileKeepsItsKeyAndSsidFollowsTheKind)
{
    CSimWirelessBackend backend(GetParam());
    ASSERT_EQ(backend.Initialize(), 0u);
    ASSERT_EQ(backend.CreateProfile(), 0u);
    ASSERT_EQ(backend.ActivateProfile(), 0u);
    QString key;
    QString again;
    ASSERT_EQ(backend.GetPassword(&key), 0u);
    // Creating the profile a second time keeps the earlier key, so the key read before and after
    // must be the same.
    ASSERT_EQ(backend.CreateProfile(), 0u);
    ASSERT_EQ(backend.GetPassword(&again), 0u);
    EXPECT_EQ(key, again);
    QString ssid;
    ASSERT_EQ(backend.GetSSID(&ssid), 0u);
    // Both kinds give 23-character SSIDs. The hosted SSID uses underscores and a 60-character key
    // that starts and ends with 'P'. The vendor SSID uses hyphens and a 63-character key with no
    // comma or backslash.
    EXPECT_EQ(ssid.size(), 23);
    if (GetParam() == Kind::HostedNetwork) {
        EXPECT_TRUE(ssid.startsWith(QLatin1String("DIRECT_QV_P")));
        EXPECT_EQ(key.size(), 60);
        EXPECT_TRUE(key.startsWith(QLatin1Char('P')) && key.endsWith(QLatin1Char('P')));
    } else {
        EXPECT_TRUE(ssid.startsWith(QLatin1String("DIRECT-QV-P")));
        EXPECT_EQ(key.size(), 63);
        EXPECT_FALSE(key.contains(QLatin1Char(',')) || key.contains(QLatin1Char('\\')));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SimBackendTest, ::testing::Values(Kind::VendorAccessPoint, Kind::HostedNetwork));

TEST(SimBackendKinds, DifferWhereTheRealOnesDo)
{
    CSimWirelessBackend vendor(Kind::VendorAccessPoint);
    CSimWirelessBackend hosted(Kind::HostedNetwork);
    ASSERT_EQ(vendor.Initialize(), 0u);
    ASSERT_EQ(hosted.Initialize(), 0u);
    // No profile: the vendor library has nothing to delete or start; the
    // hosted network starts nothing and says so with success.
    EXPECT_EQ(vendor.DeleteProfile(), LUMATRA_SERVICE_RESULT_NO_PROFILE);
    EXPECT_EQ(hosted.DeleteProfile(), 0u);
    EXPECT_EQ(vendor.ActivateProfile(), LUMATRA_SERVICE_RESULT_API_ERROR);
    EXPECT_EQ(hosted.ActivateProfile(), 0u);
    EXPECT_FALSE(hosted.IsAccessPointUp());
    // A failing call answers each kind's failure code.
    vendor.SetFailing(CSimWirelessBackend::Op::GetRadioState, true);
    hosted.SetFailing(CSimWirelessBackend::Op::GetRadioState, true);
    bool on = true;
    EXPECT_EQ(vendor.GetRadioState(&on), LUMATRA_SERVICE_RESULT_API_ERROR);
    EXPECT_EQ(hosted.GetRadioState(&on), LUMATRA_SERVICE_RESULT_FAILED);
    // Two toggles of the hosted network within a second are a second apart.
    ASSERT_EQ(hosted.CreateProfile(), 0u);
    ASSERT_EQ(hosted.ActivateProfile(), 0u);
    // The time is taken after activation has returned, so the one-second gap is counted inside
    // DeactivateProfile.
    const int64_t up = plat::NowMs();
    ASSERT_EQ(hosted.DeactivateProfile(), 0u);
    EXPECT_GE(plat::NowMs() - up, 1000);
}

// Each test gets a new simulated registry, so a profile recorded in the service store cannot carry
// over to the next test. TearDown clears it again.
class SimWifiHelperTest : public ::testing::Test {
protected:
    void SetUp() override { plat::SetRegistry(std::make_shared<plat::sim::CSimRegistry>()); }
    void TearDown() override { plat::SetRegistry(nullptr); }
    // True while the store holds a last Wi-Fi profile, which is how a pending restore is recorded.
    static bool Recorded()
    {
        QString profile;
        return ReadServiceString(kValueLastWiFiProfile, &profile) == plat::REG_ERROR_SUCCESS;
    }
};

TEST_F(SimWifiHelperTest, JoinsRecordsAndRestoresThePreviousNetwork)
{
    CSimWifiHelper helper;
    // The previous network is the one RestoreWiFiSetting connects back to.
    helper.SetPreviousNetwork(QStringLiteral("home"));
    QString address;
    EXPECT_EQ(helper.SetWiFiSetting(QStringLiteral("phone"), QStringLiteral("k"), QStringLiteral("WPA2-PSK"),
                                    QString(), &address),
              TETHERING_RESULT_OK);
    EXPECT_TRUE(address.startsWith(QLatin1String("192.168.43.")));
    EXPECT_EQ(helper.ConnectedSsid(), QStringLiteral("phone"));
    EXPECT_TRUE(Recorded());
    EXPECT_EQ(helper.RestoreWiFiSetting(), TETHERING_RESULT_OK);
    EXPECT_EQ(helper.ConnectedSsid(), QStringLiteral("home"));
    EXPECT_FALSE(Recorded());
    EXPECT_EQ(helper.RestoreWiFiSetting(), TETHERING_RESULT_OK); // nothing pending
    // Two restore calls were made but only one is counted, so a call with nothing pending does no
    // restore work.
    EXPECT_EQ(helper.Restores(), 1);
}

TEST_F(SimWifiHelperTest, FailuresByTable)
{
    struct Case {
        const char* name;
        bool interface;
        CSimWifiHelper::Network network;
        const char* security;
        const char* encryption;
        int32_t result;
        // Lower bound on how long SetWiFiSetting takes. Cases that reach the network wait for the
        // full kWaitTimeoutMs.
        int64_t minWaitMs;
        // Whether the failed call still leaves the helper tethering, with a restore to do.
        bool tethering;
    };
    // Cases refused before any change return at once and leave nothing to restore. Cases that get
    // as far as joining wait and stay tethering. An encryption given with WPA2-PSK is refused,
    // while MIXED with AES and an empty security are both accepted.
    const Case cases[] = {
        {"no interface", false, CSimWifiHelper::Network::Joins, "WPA2-PSK", "", TETHERING_RESULT_NO_INTERFACE, 0, false},
        {"encryption given", true, CSimWifiHelper::Network::Joins, "WPA2-PSK", "AES", TETHERING_RESULT_FAILED, 0, false},
        {"unknown security", true, CSimWifiHelper::Network::Joins, "WPA3", "", TETHERING_RESULT_FAILED, 0, false},
        {"never connects", true, CSimWifiHelper::Network::NeverConnects, "MIXED", "AES",
         TETHERING_RESULT_NOT_CONNECTED, CSimWifiHelper::kWaitTimeoutMs, true},
        {"wrong subnet", true, CSimWifiHelper::Network::WrongSubnet, "", "", TETHERING_RESULT_FAILED,
         CSimWifiHelper::kWaitTimeoutMs, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSimWifiHelper helper;
        helper.SetInterfacePresent(c.interface);
        helper.SetNetwork(c.network);
        // Filling the address with "stale" first shows that every failure clears it.
        QString address = QStringLiteral("stale");
        const int64_t start = plat::NowMs();
        EXPECT_EQ(helper.SetWiFiSetting(QStringLiteral("phone"), QStringLiteral("k"), QLatin1String(c.security),
                                        QLatin1String(c.encryption), &address),
                  c.result);
        EXPECT_GE(plat::NowMs() - start, c.minWaitMs);
        EXPECT_TRUE(address.isEmpty());
        EXPECT_EQ(helper.IsTethering(), c.tethering);
        // A restore succeeds in every case and always ends tethering.
        EXPECT_EQ(helper.RestoreWiFiSetting(), TETHERING_RESULT_OK);
        EXPECT_FALSE(helper.IsTethering());
    }
}

TEST_F(SimWifiHelperTest, FailedRestoreKeepsStateAndRecordForTheNextInstance)
{
    QString address;
    {
        CSimWifiHelper crashed;
        // A restore that fails, then the instance going out of scope, acts as a service that ended
        // while tethering.
        crashed.SetRestoreFailing(true);
        // Empty key, security and encryption are accepted together.
        ASSERT_EQ(crashed.SetWiFiSetting(QStringLiteral("phone"), QString(), QString(), QString(), &address), 0);
        EXPECT_EQ(crashed.RestoreWiFiSetting(), TETHERING_RESULT_FAILED);
        EXPECT_TRUE(crashed.IsTethering());
    }
    // The record lives in the registry, so it outlasts the instance that wrote it.
    ASSERT_TRUE(Recorded());
    CSimWifiHelper next;
    EXPECT_EQ(next.DeleteProfile(), 0);
    EXPECT_FALSE(Recorded());
    // The first delete used up the record, so a second delete finds no value and returns the
    // registry's not-found code.
    EXPECT_EQ(next.DeleteProfile(), plat::REG_ERROR_FILE_NOT_FOUND);
}

} // namespace
