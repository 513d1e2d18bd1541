// The tethering channel's Wi-Fi client helper on the simulated wireless LAN:
// joining the phone's hotspot, the IP switch and its restore, and what is left
// behind after failures and crashes.
#include "WlanFixture.h"

#include "platform/Clock.h"
#include "service/ServiceStore.h"
#include "service/WifiClientHelper.h"

using namespace svc;
using namespace plat;

namespace {

// The SSID of the phone's network in the simulated wireless LAN. Phone() edits only networks with
// this SSID.
const QString kPhoneSsid = QStringLiteral("LumatraPhoneAP");
const QString kPhoneKey = QStringLiteral("phone-hotspot-key");

class HelperTest : public WlanFixture {
protected:
    // Joins with the fixed phone key, using WPA2-PSK and no encryption, a combination
    // CreateProfile accepts.
    int32_t Join(CWifiHelper& helper, QString* address)
    {
        return helper.SetWiFiSetting(kPhoneSsid, kPhoneKey, QStringLiteral("WPA2-PSK"), QString(), address);
    }
    // True while a client profile named kProfileName is installed on the simulated adapter.
    bool HasTetheringProfile()
    {
        for (const sim::SimClientProfile& p : m_wlan->State().adapter.profiles) {
            if (p.name == CWifiHelper::kProfileName) {
                return true;
            }
        }
        return false;
    }
    // Turns off DHCP and gives the adapter one static address and mask. A gateway metric of 1 is
    // set only when there is a gateway, so the two lists stay the same length.
    void MakeStatic(std::optional<QStringList> gateway)
    {
        m_wlan->Modify([&](sim::SimWlanState& s) {
            s.adapter.dhcpEnabled = false;
            s.adapter.staticAddresses = QStringList{QStringLiteral("192.168.1.50")};
            s.adapter.staticMasks = QStringList{QStringLiteral("255.255.255.0")};
            s.adapter.gateways = gateway;
            s.adapter.gatewayMetrics = gateway ? std::optional<QList<int>>(QList<int>{1}) : std::nullopt;
        });
    }
    void Phone(const std::function<void(sim::SimNetwork&)>& change)
    {
        m_wlan->Modify([&](sim::SimWlanState& s) {
            for (sim::SimNetwork& n : s.networks) {
                if (n.ssid == kPhoneSsid) {
                    change(n);
                }
            }
        });
    }
};

} // namespace

TEST_F(HelperTest, JoinsThePhoneOverDhcpAndGoesBackToTheHomeNetwork)
{
    CWifiHelper helper;
    QString address;
    ASSERT_EQ(Join(helper, &address), TETHERING_RESULT_OK);
    EXPECT_EQ(address, QStringLiteral("192.168.43.100"));
    EXPECT_TRUE(helper.IsTethering());
    QString recorded;
    // The store names the helper's profile, which is how a later instance finds it after a crash.
    ASSERT_EQ(ReadServiceString(kValueLastWiFiProfile, &recorded), 0);
    EXPECT_EQ(recorded, CWifiHelper::kProfileName);

    ASSERT_EQ(helper.RestoreWiFiSetting(), TETHERING_RESULT_OK);
    EXPECT_FALSE(helper.IsTethering());
    EXPECT_FALSE(HasTetheringProfile());
    EXPECT_EQ(ReadServiceString(kValueLastWiFiProfile, &recorded), REG_ERROR_FILE_NOT_FOUND);
    // The restore renews the lease. The adapter was already on DHCP, so no switch back to DHCP is
    // sent.
    EXPECT_TRUE(Commands().contains(QStringLiteral("ipconfig /renew \"Wi-Fi\"")));
    EXPECT_FALSE(Commands().join(QLatin1Char('\n')).contains(QStringLiteral("source=dhcp"))) << "DHCP already";
    // Reconnecting to the home network happens later: after five seconds of timer time the adapter
    // is on HomeNetwork again.
    CTimerService::Instance().Advance(5000);
    EXPECT_EQ(m_wlan->State().adapter.connectionProfile, QStringLiteral("HomeNetwork"));
    EXPECT_EQ(helper.RestoreWiFiSetting(), TETHERING_RESULT_OK) << "nothing left to restore";
}

TEST_F(HelperTest, StaticConfigurationIsSwitchedToDhcpAndPutBack)
{
    struct Case {
        const char* name;
        std::optional<QStringList> gateway;
        bool gatewaysSet;
    } cases[] = {{"with gateway", QStringList{QStringLiteral("192.168.1.1")}, true}, {"without gateway", std::nullopt, false}};
    for (const Case& c : cases) {
        // SetUp and TearDown are called for each case, so every case starts from a fresh simulated
        // wireless LAN and store.
        SetUp();
        MakeStatic(c.gateway);
        CWifiHelper helper;
        QString address;
        ASSERT_EQ(Join(helper, &address), TETHERING_RESULT_OK) << c.name;
        EXPECT_EQ(address, QStringLiteral("192.168.43.100")) << c.name;
        // A static adapter is switched to DHCP before the phone's network is joined.
        EXPECT_TRUE(Commands().contains(QStringLiteral("netsh interface ipv4 set address name=\"Wi-Fi\" source=dhcp")));
        ASSERT_EQ(helper.RestoreWiFiSetting(), TETHERING_RESULT_OK) << c.name;
        const sim::SimWifiAdapter adapter = m_wlan->State().adapter;
        // The restore puts the static address back. A gateway= command is sent only when a gateway
        // was saved.
        EXPECT_FALSE(adapter.dhcpEnabled) << c.name;
        EXPECT_EQ(adapter.staticAddresses, QStringList{QStringLiteral("192.168.1.50")}) << c.name;
        EXPECT_EQ(Commands().join(QLatin1Char('\n')).contains(QStringLiteral("gateway=")), c.gatewaysSet) << c.name;
        TearDown();
    }
}

TEST_F(HelperTest, AStaticAdapterWithNothingToSaveIsNotSwitched)
{
    // The address list starts with 0.0.0.0. The join then fails without switching to DHCP, and no
    // profile is left behind.
    m_wlan->Modify([](sim::SimWlanState& s) {
        s.adapter.dhcpEnabled = false;
        s.adapter.staticAddresses = QStringList{QStringLiteral("0.0.0.0"), QStringLiteral("192.168.1.50")};
        s.adapter.staticMasks = QStringList{QStringLiteral("255.255.255.0")};
    });
    CWifiHelper helper;
    QString address;
    EXPECT_EQ(Join(helper, &address), TETHERING_RESULT_FAILED);
    EXPECT_FALSE(Commands().join(QLatin1Char('\n')).contains(QStringLiteral("source=dhcp")));
    EXPECT_EQ(helper.RestoreWiFiSetting(), TETHERING_RESULT_OK) << "nothing saved, nothing restored";
    EXPECT_FALSE(Commands().join(QLatin1Char('\n')).contains(QStringLiteral("static")));
    EXPECT_FALSE(HasTetheringProfile());
}

TEST_F(HelperTest, AddressOnTheLastAttemptAndAForeignAddressTimesOut)
{
    // An address that arrives after 29 seconds still counts, because it falls within the 30
    // seconds of waiting.
    Phone([](sim::SimNetwork& n) { n.addressDelayMs = 29000; });
    CWifiHelper helper;
    QString address;
    EXPECT_EQ(Join(helper, &address), TETHERING_RESULT_OK);
    EXPECT_EQ(address, QStringLiteral("192.168.43.100"));
    ASSERT_EQ(helper.RestoreWiFiSetting(), TETHERING_RESULT_OK);

    Phone([](sim::SimNetwork& n) {
        n.addressDelayMs = 0;
        n.offeredAddress = QStringLiteral("10.0.0.5");
    });
    const int64_t start = NowMs();
    EXPECT_EQ(Join(helper, &address), TETHERING_RESULT_FAILED);
    EXPECT_GE(NowMs() - start, 30000);
    EXPECT_TRUE(address.isEmpty());
    EXPECT_TRUE(helper.IsTethering()) << "the restore still has work to do";
    EXPECT_EQ(helper.RestoreWiFiSetting(), TETHERING_RESULT_OK);
}

TEST_F(HelperTest, RefusedConnectionIsRestoredAfterThePartialStart)
{
    // The connection is refused after the profile was added, so the call returns NOT_CONNECTED
    // with the profile still there until the restore removes it.
    Phone([](sim::SimNetwork& n) { n.refusesConnect = true; });
    CWifiHelper helper;
    QString address;
    EXPECT_EQ(Join(helper, &address), TETHERING_RESULT_NOT_CONNECTED);
    EXPECT_TRUE(HasTetheringProfile());
    ASSERT_EQ(helper.RestoreWiFiSetting(), TETHERING_RESULT_OK);
    EXPECT_FALSE(HasTetheringProfile());
    CTimerService::Instance().Advance(5000);
    EXPECT_EQ(m_wlan->State().adapter.connectionProfile, QStringLiteral("HomeNetwork"));
}

TEST_F(HelperTest, NoInterfaceAndUnknownSecurityAreRefusedBeforeAnyChange)
{
    CWifiHelper helper;
    QString address;
    // WPA2-PSK with an encryption given is refused before any profile is written.
    EXPECT_EQ(helper.SetWiFiSetting(kPhoneSsid, kPhoneKey, QStringLiteral("WPA2-PSK"), QStringLiteral("AES"), &address),
              TETHERING_RESULT_FAILED);
    EXPECT_FALSE(HasTetheringProfile());
    m_wlan->Modify([](sim::SimWlanState& s) { s.adapter.present = false; });
    EXPECT_EQ(Join(helper, &address), TETHERING_RESULT_NO_INTERFACE);
    // With the wireless service stopped, a new instance's join fails with the general failure
    // code.
    m_wlan->Modify([](sim::SimWlanState& s) { s.serviceRunning = false; });
    CWifiHelper closed;
    EXPECT_EQ(Join(closed, &address), TETHERING_RESULT_FAILED);
}

TEST_F(HelperTest, ProfileLeftByACrashIsDeletedByTheNextInstance)
{
    {
        Phone([](sim::SimNetwork& n) { n.refusesConnect = true; });
        CWifiHelper crashed;
        QString address;
        Join(crashed, &address);
    }
    ASSERT_TRUE(HasTetheringProfile());
    CWifiHelper next;
    EXPECT_EQ(next.DeleteProfile(), TETHERING_RESULT_OK);
    EXPECT_FALSE(HasTetheringProfile());
    QString recorded;
    EXPECT_EQ(ReadServiceString(kValueLastWiFiProfile, &recorded), REG_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(next.DeleteProfile(), REG_ERROR_FILE_NOT_FOUND) << "no record left";

    // Leaving the phone's network after a crash: the new instance joined
    // nothing itself, and removes the profile the crashed one recorded.
    Phone([](sim::SimNetwork& n) { n.refusesConnect = false; });
    {
        CWifiHelper crashed;
        QString address;
        ASSERT_EQ(Join(crashed, &address), TETHERING_RESULT_OK);
    }
    ASSERT_TRUE(HasTetheringProfile());
    // This instance never joined anything itself: the restore works only from the recorded
    // profile.
    CWifiHelper restarted;
    EXPECT_EQ(restarted.RestoreWiFiSetting(), TETHERING_RESULT_OK);
    EXPECT_FALSE(HasTetheringProfile());
    EXPECT_EQ(ReadServiceString(kValueLastWiFiProfile, &recorded), REG_ERROR_FILE_NOT_FOUND);

    // The recorded interface is not on the adapter. DeleteProfile still succeeds and clears the
    // record.
    WriteServiceValue(kValueLastWiFiIf, REG_BINARY, QByteArray(16, '\x11'));
    WriteServiceString(kValueLastWiFiProfile, CWifiHelper::kProfileName);
    EXPECT_EQ(next.DeleteProfile(), TETHERING_RESULT_OK) << "an interface that is gone holds no profile";
    EXPECT_EQ(ReadServiceString(kValueLastWiFiProfile, &recorded), REG_ERROR_FILE_NOT_FOUND);
}

TEST_F(HelperTest, ProfileXmlFollowsTheSecurityTableAndEscapesThePhoneText)
{
    const auto wpa2 = CWifiHelper::CreateProfile(QStringLiteral("P"), QStringLiteral("a<b&c"), QStringLiteral("k\"y"),
                                                 QStringLiteral("WPA2-PSK"), QString());
    ASSERT_TRUE(wpa2.has_value());
    // The SSID and the key are XML-escaped (&lt;, &amp;, &quot;), and parsing the XML gives back
    // the original text.
    EXPECT_EQ(*wpa2,
              QStringLiteral("<?xml version=\"1.0\"?><WLANProfile xmlns=\"urn:lumatra:wlan-profile:v1\">\t<name>P</name>"
                             "\t<SSIDConfig>\t\t<SSID>\t\t\t<name>a&lt;b&amp;c</name>\t\t</SSID>\t</SSIDConfig>"
                             "\t<connectionType>ESS</connectionType>\t<connectionMode>auto</connectionMode>"
                             "\t<autoSwitch>true</autoSwitch>\t<MSM>\t\t<security>\t\t\t<authEncryption>"
                             "\t\t\t\t<authentication>WPA2PSK</authentication>\t\t\t\t<encryption>AES</encryption>"
                             "\t\t\t\t<useOneX>false</useOneX>\t\t\t</authEncryption>\t\t\t<sharedKey>"
                             "\t\t\t\t<keyType>passPhrase</keyType>\t\t\t\t<protected>false</protected>"
                             "\t\t\t\t<keyMaterial>k&quot;y</keyMaterial>\t\t\t</sharedKey>\t\t</security>\t</MSM>"
                             "</WLANProfile>"));
    const auto parsed = ParseClientProfileXml(*wpa2);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->ssid, QStringLiteral("a<b&c"));
    EXPECT_EQ(parsed->key, QStringLiteral("k\"y"));

    struct Case {
        const char* security;
        const char* encryption;
        const char* authentication; // empty: no profile
        const char* cipher;
        bool keyIndex;
    } cases[] = {
        {"WEP", "", "open", "WEP", true},       {"", "", "open", "none", false},
        {"WPA-PSK", "", "WPAPSK", "AES", false}, {"MIXED", "TKIP", "WPA2PSK", "AES", false},
        {"WPA2-PSK", "AES", "", "", false},     {"wpa2-psk", "", "", "", false},
    };
    for (const Case& c : cases) {
        const auto xml = CWifiHelper::CreateProfile(QStringLiteral("P"), QStringLiteral("s"), QStringLiteral("12345678"),
                                                    QString::fromLatin1(c.security), QString::fromLatin1(c.encryption));
        ASSERT_EQ(xml.has_value(), *c.authentication != '\0') << c.security << "/" << c.encryption;
        if (!xml) {
            continue;
        }
        const auto profile = ParseClientProfileXml(*xml);
        ASSERT_TRUE(profile.has_value());
        EXPECT_EQ(profile->authentication, QString::fromLatin1(c.authentication)) << c.security;
        EXPECT_EQ(profile->encryption, QString::fromLatin1(c.cipher)) << c.security;
        EXPECT_EQ(xml->contains(QStringLiteral("<keyIndex>0</keyIndex>")), c.keyIndex) << c.security;
        // Key material is written whenever a cipher is used, and never when the cipher is "none".
        EXPECT_EQ(xml->contains(QStringLiteral("keyMaterial")), QString::fromLatin1(c.cipher) != QStringLiteral("none"));
    }
}

TEST_F(HelperTest, UsableAddressArrays)
{
    using L = QStringList;
    EXPECT_EQ(CWifiHelper::UsableAddress(L{QStringLiteral("fe80::1"), QStringLiteral("192.168.43.7")}, true),
              QStringLiteral("192.168.43.7"));
    EXPECT_FALSE(CWifiHelper::UsableAddress(L{QStringLiteral("0.0.0.0"), QStringLiteral("192.168.43.7")}, true));
    EXPECT_FALSE(CWifiHelper::UsableAddress(L{QStringLiteral("192.168.44.7")}, true));
    EXPECT_EQ(CWifiHelper::UsableAddress(L{QStringLiteral("10.1.2.3")}, false), QStringLiteral("10.1.2.3"));
    EXPECT_FALSE(CWifiHelper::UsableAddress(std::nullopt, false));
}
