// The simulated wireless LAN: its access point, client connections, radio
// and IP configuration behave as the service relies on, on the process clock,
// and the processes of one simulated system share one state.
#include "platform/Clock.h"
#include "platform/sim/SimWlan.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace plat;
using namespace plat::sim;

namespace {

// The interface id for client calls is the GUID of the default simulated adapter. It is read from
// Default(), so a test that changes the adapter's guid through Modify would no longer address it.
const QString kIf = SimWlanState::Default().adapter.guid;

// Builds a WPA2-PSK/AES client profile named "Tether" with only the passphrase varying.
// "phone-hotspot-key" lets the connection complete, and "wrong-key" leaves the interface
// disconnected.
QString PhoneProfileXml(const QString& key)
{
    return QStringLiteral("<?xml version=\"1.0\"?><WLANProfile><name>Tether</name><SSIDConfig><SSID><name>"
                          "LumatraPhoneAP</name></SSID></SSIDConfig><MSM><security><authEncryption>"
                          "<authentication>WPA2PSK</authentication><encryption>AES</encryption></authEncryption>"
                          "<sharedKey><keyType>passPhrase</keyType><keyMaterial>%1</keyMaterial></sharedKey>"
                          "</security></MSM></WLANProfile>")
        .arg(key);
}

// value(0) yields an empty QString instead of asserting when the list is empty. So this returns
// empty both when there is no "Wi-Fi" adapter and while DHCP has not yet given it an address.
QString WifiAddress(CSimWlan& wlan)
{
    std::vector<NetAdapterInfo> adapters;
    wlan.Adapters(&adapters);
    for (const NetAdapterInfo& a : adapters) {
        if (a.friendlyName == QStringLiteral("Wi-Fi")) {
            return a.ipv4.value(0);
        }
    }
    return {};
}

} // namespace

TEST(SimWlan, AccessPointStartsGetsItsAddressLaterAndNeverRecordsTheKey)
{
    CSimWlan wlan;
    // Starting before any setting is stored fails with exit code 1, and that failed attempt is
    // still recorded as the first command.
    EXPECT_EQ(wlan.StartHostedNetwork(), 1) << "no setting allowed yet";
    ASSERT_EQ(wlan.SetHostedNetwork({true, QStringLiteral("DIRECT_QV_P001B77A1B2C3"), QStringLiteral("Psecretkey12P"), false}), 0);
    ASSERT_EQ(wlan.StartHostedNetwork(), 0);

    HostedNetworkStatus status;
    ASSERT_EQ(wlan.HostedNetworkState(&status), WLAN_OK);
    ASSERT_TRUE(status.active);
    // The hosted network's adapter is found by matching its MAC to the reported BSSID. When none
    // matches, a default NetAdapterInfo with an empty ipv4 list is returned.
    auto hostedAdapter = [&] {
        std::vector<NetAdapterInfo> adapters;
        wlan.Adapters(&adapters);
        for (const NetAdapterInfo& a : adapters) {
            if (a.mac == status.bssid) {
                return a;
            }
        }
        return NetAdapterInfo();
    };
    EXPECT_TRUE(hostedAdapter().ipv4.isEmpty()) << "the address comes after the start";
    // Moving the shared process timer service forward by 600 lets the simulated address assignment
    // fire. The test only works because CSimWlan schedules on that same instance.
    CTimerService::Instance().Advance(600);
    EXPECT_EQ(hostedAdapter().ipv4, QStringList{QStringLiteral("192.168.137.1")});

    // Releasing by friendly name clears the address at once while the hosted network stays active
    // until StopHostedNetwork.
    EXPECT_EQ(wlan.ReleaseAddress(hostedAdapter().friendlyName), 0);
    EXPECT_TRUE(hostedAdapter().ipv4.isEmpty());
    EXPECT_EQ(wlan.StopHostedNetwork(), 0);
    ASSERT_EQ(wlan.HostedNetworkState(&status), WLAN_OK);
    EXPECT_FALSE(status.active);

    // Commands appear in the order they were run: the failed start, then the setting with its key
    // shown as "****".
    const QStringList commands = wlan.State().commands;
    EXPECT_EQ(commands.first(), QStringLiteral("netsh wlan start hostednetwork"));
    EXPECT_EQ(commands.at(1), QStringLiteral("netsh wlan set hostednetwork mode=allow ssid=\"DIRECT_QV_P001B77A1B2C3\" "
                                             "key=\"****\" keyUsage=temporary"));
    // The whole log is searched, not just the set line, so no recorded command may carry the key.
    EXPECT_FALSE(commands.join(QLatin1Char('\n')).contains(QStringLiteral("secretkey")));
}

TEST(SimWlan, HostedSettingIsValidated)
{
    CSimWlan wlan;
    // When allowing, the SSID needs 1 to 32 characters and the key at least 8. Disallowing needs
    // no key. An empty SSID clears the setting only if the key is empty too, as the last two rows
    // show.
    struct Case {
        HostedNetworkSettings settings;
        int exit;
    } cases[] = {
        {{true, QString(), QStringLiteral("12345678"), false}, 1},                                // no SSID
        {{true, QStringLiteral("A").repeated(33), QStringLiteral("12345678"), false}, 1},       // SSID too long
        {{true, QStringLiteral("net"), QStringLiteral("1234567"), false}, 1},                   // key too short
        {{true, QStringLiteral("net"), QString(), false}, 1},                                   // allowed without key
        {{false, QStringLiteral("net"), QString(), false}, 0},                                  // put back without key
        {{false, QStringLiteral("net"), QStringLiteral("12345678"), true}, 0},
        {{false, QString(), QString(), false}, 0},                                              // clears the setting
        {{false, QString(), QStringLiteral("12345678"), false}, 1},
    };
    // One CSimWlan serves every case, so they run in order against a single state. Streaming the
    // SSID identifies which row failed.
    for (const Case& c : cases) {
        EXPECT_EQ(wlan.SetHostedNetwork(c.settings), c.exit) << c.settings.ssid.toStdString();
    }
}

TEST(SimWlan, ClientJoinsThePhoneAndGetsItsAddressAfterTheDelays)
{
    CSimWlan wlan;
    ASSERT_EQ(wlan.SetProfile(kIf, PhoneProfileXml(QStringLiteral("phone-hotspot-key"))), WLAN_OK);
    // Connect succeeds at once, but association completes only after the timer moves on.
    ASSERT_EQ(wlan.Connect(kIf, QStringLiteral("Tether")), WLAN_OK);
    WlanConnection connection;
    EXPECT_EQ(wlan.CurrentConnection(kIf, &connection), WLAN_ERROR_INVALID_STATE) << "still associating";
    // Association completes by 1000, while the DHCP answer takes a further 2000, reached at 3000
    // in total.
    CTimerService::Instance().Advance(1000);
    ASSERT_EQ(wlan.CurrentConnection(kIf, &connection), WLAN_OK);
    EXPECT_EQ(connection.profileName, QStringLiteral("Tether"));
    EXPECT_TRUE(WifiAddress(wlan).isEmpty()) << "DHCP has not answered yet";
    CTimerService::Instance().Advance(2000);
    EXPECT_EQ(WifiAddress(wlan), QStringLiteral("192.168.43.100"));

    std::vector<IpConfiguration> configurations;
    ASSERT_EQ(wlan.QueryIpConfigurations(&configurations), WLAN_OK);
    // The Wi-Fi configuration is picked out by the default adapter's MAC, since the list also
    // holds other adapters.
    const auto wifi = std::find_if(configurations.begin(), configurations.end(),
                                   [](const IpConfiguration& c) { return c.macAddress == QStringLiteral("00:1B:77:A1:B2:C3"); });
    ASSERT_NE(wifi, configurations.end());
    EXPECT_TRUE(wifi->dhcpEnabled);
    EXPECT_EQ(wifi->defaultIpGateway, QStringList{QStringLiteral("192.168.43.1")});
}

TEST(SimWlan, WrongKeyRefusalAndRadioOffLeaveTheInterfaceDisconnected)
{
    CSimWlan wlan;
    wlan.SetProfile(kIf, PhoneProfileXml(QStringLiteral("wrong-key")));
    ASSERT_EQ(wlan.Connect(kIf, QStringLiteral("Tether")), WLAN_OK);
    // 5000 is well past the 1000 after which a correct key associated, so a wrong key is refused,
    // not just slow.
    CTimerService::Instance().Advance(5000);
    WlanConnection connection;
    EXPECT_EQ(wlan.CurrentConnection(kIf, &connection), WLAN_ERROR_INVALID_STATE);

    // Modify edits the simulated state directly, here switching every PHY's hardware radio off.
    wlan.Modify([](SimWlanState& s) {
        for (WlanPhyRadio& phy : s.adapter.phys) {
            phy.hardware = RadioSwitch::Off;
        }
    });
    // With the hardware switch off, turning on PHY 1's software radio is denied and Connect
    // reports an invalid state. An unknown profile name still reports NOT_FOUND.
    EXPECT_EQ(wlan.SetSoftwareRadio(kIf, 1, true), WLAN_ERROR_ACCESS_DENIED);
    EXPECT_EQ(wlan.Connect(kIf, QStringLiteral("Tether")), WLAN_ERROR_INVALID_STATE);
    EXPECT_EQ(wlan.Connect(kIf, QStringLiteral("NoSuchProfile")), WLAN_ERROR_NOT_FOUND);
}

TEST(SimWlan, StaticConfigurationAndDhcpSwitch)
{
    CSimWlan wlan;
    const int index = SimWlanState::Default().adapter.index;
    EXPECT_EQ(wlan.EnableStatic(index, {QStringLiteral("192.168.1.50")}, {QStringLiteral("255.255.255.0")}), IPCONFIG_OK);
    // The octet 300 is rejected. The earlier valid address stays in place, as the query below
    // shows.
    EXPECT_EQ(wlan.EnableStatic(index, {QStringLiteral("300.1.1.1")}, {QStringLiteral("255.255.255.0")}),
              IPCONFIG_INVALID_ADDRESS);
    // Renewing fails while the adapter is static because only DHCP adapters hold a lease.
    EXPECT_EQ(wlan.RenewDhcpLease(index), IPCONFIG_RENEW_FAILED) << "static adapters have no lease";
    IpConfiguration c;
    ASSERT_EQ(wlan.QueryIpConfiguration(index, &c), WLAN_OK);
    EXPECT_FALSE(c.dhcpEnabled);
    EXPECT_EQ(c.ipAddress, QStringList{QStringLiteral("192.168.1.50")});
    // A static setting given no gateway leaves defaultIpGateway unset, not an empty list.
    EXPECT_FALSE(c.defaultIpGateway.has_value());
    EXPECT_EQ(wlan.EnableDhcp(index), IPCONFIG_OK);
    // No adapter in the default state has index 99.
    EXPECT_EQ(wlan.EnableDhcp(99), IPCONFIG_INDEX_NOT_FOUND);
}

TEST(SimWlan, ProcessesShareTheStateThroughAPrivateFile)
{
    // The two instances stand for the service process and the test process. Each call re-reads the
    // one JSON file, so a change through one is seen by the other.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("wifi.json"));
    CSimWlan service;
    service.SetBackingFile(file);
    CSimWlan test;
    test.SetBackingFile(file);

    test.Modify([](SimWlanState& s) { s.adapter.present = false; });
    std::vector<WlanInterfaceInfo> interfaces;
    ASSERT_EQ(service.EnumInterfaces(&interfaces), WLAN_OK);
    EXPECT_TRUE(interfaces.empty()) << "the test's script reaches the service";

    test.Modify([](SimWlanState& s) { s.adapter.present = true; });
    service.SetHostedNetwork({true, QStringLiteral("net"), QStringLiteral("topsecretkey"), false});
    EXPECT_EQ(test.State().hosted.settings.ssid, QStringLiteral("net"));
    // All group and other permission bits. The file must grant none of them because it stores the
    // hosted key.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFile::permissions(file) & others, QFileDevice::Permissions()) << "the state holds keys";
}

// A script describes only what differs from the default system.
TEST(SimWlan, AFileWithSomeMembersKeepsTheDefaultForTheRest)
{
    // Members absent from the JSON keep their default values. A member that is present replaces
    // its default entirely, even when it is an empty array.
    const SimWlanState state = SimWlanState::FromJson(
        QJsonDocument::fromJson(R"({"extraAdapters": [{"description": "Vendor", "up": true, "ipv4": ["10.0.0.1"]}],
                                    "networks": []})")
            .object());
    const SimWlanState standard = SimWlanState::Default();
    EXPECT_EQ(state.adapter.guid, standard.adapter.guid);
    EXPECT_EQ(state.adapter.phys.size(), standard.adapter.phys.size());
    // "HomeNetwork" comes from the default adapter and survives because the script has no adapter
    // member.
    EXPECT_EQ(state.adapter.connectionProfile, QStringLiteral("HomeNetwork"));
    EXPECT_EQ(state.hosted.address, standard.hosted.address);
    EXPECT_TRUE(state.networks.empty()) << "a member that is there replaces the default";
    ASSERT_EQ(state.extraAdapters.size(), 1u);
    EXPECT_EQ(state.extraAdapters[0].ipv4, QStringList{QStringLiteral("10.0.0.1")});
}

TEST(SimWlan, ProfileXmlIsReadWithItsEscapes)
{
    // The document declares a namespace and its SSID uses entity escapes. Both must be handled for
    // the name to decode to a<b&"c.
    const auto profile = ParseClientProfileXml(QStringLiteral(
        "<?xml version=\"1.0\"?><WLANProfile xmlns=\"urn:lumatra:wlan-profile:v1\">"
        "<name>P</name><SSIDConfig><SSID><name>a&lt;b&amp;&quot;c</name></SSID></SSIDConfig></WLANProfile>"));
    ASSERT_TRUE(profile.has_value());
    EXPECT_EQ(profile->ssid, QStringLiteral("a<b&\"c"));
    // A profile without a security section is read as open authentication.
    EXPECT_EQ(profile->authentication, QStringLiteral("open"));
    // An unterminated document yields no profile rather than a partial one.
    EXPECT_FALSE(ParseClientProfileXml(QStringLiteral("<WLANProfile><name>P</name>")).has_value());
}
