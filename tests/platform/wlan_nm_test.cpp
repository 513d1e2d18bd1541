// The NetworkManager wireless LAN against a fake NetworkManager on a private
// bus: the exact settings it sends for the access point and the client
// profile, and how it follows the device's states.
#include "support/PrivateBus.h"
#include "platform/linux/NmWlan.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

using namespace plat;
using plat::linuxbackend::CNmWlan;

namespace {

const QString kFake = QStringLiteral(LUMATRA_SOURCE_DIR "/tests/fixtures/fake_networkmanager.py");
const QString kIf = CNmWlan::InterfaceGuid(QStringLiteral("wlan0"));

class NmWlanTest : public ::testing::Test {
protected:
    void StartNm(const QStringList& options = {})
    {
        ASSERT_TRUE(m_bus.Start()) << m_bus.Error().toStdString();
        m_log = m_bus.TempPath(QStringLiteral("calls.jsonl"));
        ASSERT_TRUE(m_bus.StartFake(kFake, QStringList{QStringLiteral("--log"), m_log} + options))
            << m_bus.Error().toStdString();
        m_wlan = std::make_unique<CNmWlan>(m_bus.Connect(QStringLiteral("nm-test")));
    }

    // The calls of one method the fake received, in order.
    QList<QJsonArray> Calls(const QString& method) const
    {
        QList<QJsonArray> calls;
        QFile file(m_log);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                const QJsonObject call = QJsonDocument::fromJson(line).object();
                if (call.value(QStringLiteral("method")).toString() == method) {
                    calls.append(call.value(QStringLiteral("args")).toArray());
                }
            }
        }
        return calls;
    }

    // Waits in real time (the fake activates after a real delay), generously.
    template <typename Pred>
    static bool WaitFor(Pred pred)
    {
        QElapsedTimer timer;
        timer.start();
        while (!pred()) {
            if (timer.elapsed() > 30000) {
                return false;
            }
            QThread::msleep(50);
        }
        return true;
    }

    QString ConnectedProfile()
    {
        WlanConnection connection;
        return m_wlan->CurrentConnection(kIf, &connection) == WLAN_OK ? connection.profileName : QString();
    }

    CPrivateBus m_bus;
    QString m_log;
    std::unique_ptr<CNmWlan> m_wlan;
};

QString ProfileXml(const QString& ssid, const QString& key)
{
    return QStringLiteral("<?xml version=\"1.0\"?><WLANProfile><name>Tether</name><SSIDConfig><SSID><name>%1</name>"
                          "</SSID></SSIDConfig><MSM><security><authEncryption><authentication>WPA2PSK</authentication>"
                          "<encryption>AES</encryption></authEncryption><sharedKey><keyType>passPhrase</keyType>"
                          "<keyMaterial>%2</keyMaterial></sharedKey></security></MSM></WLANProfile>")
        .arg(ssid, key);
}

} // namespace

TEST_F(NmWlanTest, InterfaceAndRadioFollowTheManagerSwitch)
{
    StartNm();
    std::vector<WlanInterfaceInfo> interfaces;
    ASSERT_EQ(m_wlan->EnumInterfaces(&interfaces), WLAN_OK);
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_EQ(interfaces[0].guid, kIf);
    EXPECT_EQ(interfaces[0].state, WlanInterfaceState::Connected);

    std::vector<WlanPhyRadio> phys;
    ASSERT_EQ(m_wlan->QueryRadio(kIf, &phys), WLAN_OK);
    ASSERT_EQ(phys.size(), 1u);
    EXPECT_EQ(phys[0].software, RadioSwitch::On);
    ASSERT_EQ(m_wlan->SetSoftwareRadio(kIf, 0, false), WLAN_OK);
    ASSERT_EQ(m_wlan->QueryRadio(kIf, &phys), WLAN_OK);
    EXPECT_EQ(phys[0].software, RadioSwitch::Off);
    EXPECT_EQ(phys[0].hardware, RadioSwitch::On);
    ASSERT_FALSE(Calls(QStringLiteral("Set")).isEmpty());
    EXPECT_EQ(Calls(QStringLiteral("Set")).last(),
              QJsonArray({QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("WirelessEnabled"), false}));
}

TEST_F(NmWlanTest, HardwareSwitchOffRefusesTheRadio)
{
    StartNm({QStringLiteral("--hardware-off")});
    EXPECT_EQ(m_wlan->SetSoftwareRadio(kIf, 0, true), WLAN_ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Calls(QStringLiteral("Set")).isEmpty()) << "nothing is asked of the switch";
}

TEST_F(NmWlanTest, AccessPointIsAVolatileSharedWpa2ConnectionAndThePreviousOneComesBack)
{
    StartNm();
    ASSERT_TRUE(WaitFor([&] { return ConnectedProfile() == QStringLiteral("HomeNetwork"); }));
    ASSERT_EQ(m_wlan->SetHostedNetwork({true, QStringLiteral("DIRECT_QV_P020000AABB01"), QStringLiteral("Pkey-of-the-apP"), false}), 0);
    ASSERT_EQ(m_wlan->StartHostedNetwork(), 0);

    const QList<QJsonArray> adds = Calls(QStringLiteral("AddAndActivateConnection2"));
    ASSERT_EQ(adds.size(), 1);
    const QJsonObject settings = adds[0].at(0).toObject();
    EXPECT_EQ(settings[QStringLiteral("802-11-wireless")].toObject(),
              (QJsonObject{{QStringLiteral("ssid"), QStringLiteral("DIRECT_QV_P020000AABB01")}, {QStringLiteral("mode"), QStringLiteral("ap")}}));
    const QJsonObject security = settings[QStringLiteral("802-11-wireless-security")].toObject();
    EXPECT_EQ(security[QStringLiteral("key-mgmt")].toString(), QStringLiteral("wpa-psk"));
    EXPECT_EQ(security[QStringLiteral("psk")].toString(), QStringLiteral("Pkey-of-the-apP"));
    EXPECT_EQ(security[QStringLiteral("proto")].toArray(), QJsonArray{QStringLiteral("rsn")});
    EXPECT_EQ(settings[QStringLiteral("ipv4")].toObject()[QStringLiteral("method")].toString(), QStringLiteral("shared"));
    EXPECT_EQ(adds[0].at(3).toObject()[QStringLiteral("persist")].toString(), QStringLiteral("volatile"));

    HostedNetworkStatus status;
    ASSERT_TRUE(WaitFor([&] { return m_wlan->HostedNetworkState(&status) == WLAN_OK && status.active; }));
    EXPECT_EQ(status.bssid, QByteArray::fromHex("020000AABB01"));
    std::vector<NetAdapterInfo> adapters;
    ASSERT_EQ(m_wlan->Adapters(&adapters), WLAN_OK);
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].mac, status.bssid);
    EXPECT_EQ(adapters[0].ipv4, QStringList{QStringLiteral("10.42.0.1")});

    ASSERT_EQ(m_wlan->StopHostedNetwork(), 0);
    EXPECT_EQ(Calls(QStringLiteral("DeactivateConnection")).size(), 1);
    ASSERT_TRUE(WaitFor([&] { return ConnectedProfile() == QStringLiteral("HomeNetwork"); }))
        << "the connection the device had before is active again";
    ASSERT_EQ(m_wlan->HostedNetworkState(&status), WLAN_OK);
    EXPECT_FALSE(status.active);
}

TEST_F(NmWlanTest, ClientProfileIsAnInMemoryConnectionWithTypedValues)
{
    StartNm();
    const QString ssid = QStringLiteral("Phone \"AP\" <1>");
    ASSERT_EQ(m_wlan->SetProfile(kIf, ProfileXml(QStringLiteral("Phone &quot;AP&quot; &lt;1&gt;"), QStringLiteral("k&amp;y"))),
              WLAN_OK);
    const QList<QJsonArray> adds = Calls(QStringLiteral("AddConnection2"));
    ASSERT_EQ(adds.size(), 1);
    const QJsonObject settings = adds[0].at(0).toObject();
    EXPECT_EQ(settings[QStringLiteral("connection")].toObject()[QStringLiteral("id")].toString(), QStringLiteral("Tether"));
    EXPECT_EQ(settings[QStringLiteral("802-11-wireless")].toObject()[QStringLiteral("ssid")].toString(), ssid);
    EXPECT_EQ(settings[QStringLiteral("802-11-wireless-security")].toObject()[QStringLiteral("psk")].toString(),
              QStringLiteral("k&y"));
    EXPECT_EQ(adds[0].at(1).toInt(), 0x22) << "in memory, never started by itself";

    QStringList names;
    ASSERT_EQ(m_wlan->ListProfiles(kIf, &names), WLAN_OK);
    EXPECT_EQ(names, (QStringList{QStringLiteral("HomeNetwork"), QStringLiteral("Tether")}));
    EXPECT_EQ(m_wlan->DeleteProfile(kIf, QStringLiteral("Tether")), WLAN_OK);
    EXPECT_EQ(m_wlan->DeleteProfile(kIf, QStringLiteral("Tether")), WLAN_ERROR_NOT_FOUND);
}

TEST_F(NmWlanTest, ClientJoinsTheHotspotGetsItsAddressAndTakesAStaticSetting)
{
    StartNm();
    // The radio's address is read while it scans (NetworkManager then shows a
    // random one) and must name the same adapter once it is connected.
    m_wlan->Disconnect(kIf);
    std::vector<NetAdapterInfo> scanning;
    ASSERT_EQ(m_wlan->Adapters(&scanning), WLAN_OK);
    ASSERT_EQ(scanning.size(), 1u);
    ASSERT_EQ(m_wlan->SetProfile(kIf, ProfileXml(QStringLiteral("LumatraPhoneAP"), QStringLiteral("phone-hotspot-key"))), WLAN_OK);
    ASSERT_EQ(m_wlan->Connect(kIf, QStringLiteral("Tether")), WLAN_OK);
    ASSERT_TRUE(WaitFor([&] { return ConnectedProfile() == QStringLiteral("Tether"); }));

    std::vector<IpConfiguration> all;
    ASSERT_EQ(m_wlan->QueryIpConfigurations(&all), WLAN_OK);
    ASSERT_EQ(all.size(), 1u);
    const IpConfiguration wifi = all[0];
    EXPECT_EQ(wifi.macAddress, QStringLiteral("02:00:00:AA:BB:01"));
    EXPECT_EQ(wifi.macAddress, MacText(scanning[0].mac));
    EXPECT_TRUE(wifi.dhcpEnabled);
    EXPECT_EQ(wifi.ipAddress, QStringList{QStringLiteral("192.168.43.57")});
    EXPECT_EQ(wifi.ipSubnet, QStringList{QStringLiteral("255.255.255.0")});
    EXPECT_EQ(wifi.defaultIpGateway, QStringList{QStringLiteral("192.168.43.1")});

    EXPECT_EQ(m_wlan->RenewDhcpLease(wifi.index), IPCONFIG_OK);
    ASSERT_EQ(m_wlan->EnableStatic(wifi.index, {QStringLiteral("192.168.43.200")}, {QStringLiteral("255.255.0.0")}), IPCONFIG_OK);
    const QJsonObject ipv4 = Calls(QStringLiteral("Reapply")).last().at(1).toObject()[QStringLiteral("ipv4")].toObject();
    EXPECT_EQ(ipv4[QStringLiteral("method")].toString(), QStringLiteral("manual"));
    EXPECT_EQ(ipv4[QStringLiteral("address-data")].toArray(),
              (QJsonArray{QJsonObject{{QStringLiteral("address"), QStringLiteral("192.168.43.200")}, {QStringLiteral("prefix"), 16}}}));
    IpConfiguration now;
    ASSERT_EQ(m_wlan->QueryIpConfiguration(wifi.index, &now), WLAN_OK);
    EXPECT_FALSE(now.dhcpEnabled);
    EXPECT_EQ(now.ipAddress, QStringList{QStringLiteral("192.168.43.200")});
    EXPECT_EQ(m_wlan->RenewDhcpLease(wifi.index), IPCONFIG_RENEW_FAILED);
    EXPECT_EQ(m_wlan->EnableDhcp(wifi.index), IPCONFIG_OK);

    ASSERT_EQ(m_wlan->Disconnect(kIf), WLAN_OK);
    EXPECT_EQ(ConnectedProfile(), QString());
    EXPECT_EQ(m_wlan->EnableDhcp(wifi.index), IPCONFIG_IP_NOT_ENABLED) << "nothing runs on the adapter";
}

TEST_F(NmWlanTest, WrongKeyEndsDisconnectedAndAMissingServiceIsReported)
{
    StartNm();
    ASSERT_EQ(m_wlan->SetProfile(kIf, ProfileXml(QStringLiteral("LumatraPhoneAP"), QStringLiteral("wrong-key"))), WLAN_OK);
    ASSERT_EQ(m_wlan->Connect(kIf, QStringLiteral("Tether")), WLAN_OK);
    std::vector<WlanInterfaceInfo> interfaces;
    ASSERT_TRUE(WaitFor([&] {
        return m_wlan->EnumInterfaces(&interfaces) == WLAN_OK && interfaces.size() == 1 &&
               interfaces[0].state == WlanInterfaceState::Disconnected;
    }));
    EXPECT_EQ(ConnectedProfile(), QString());

    CPrivateBus empty;
    ASSERT_TRUE(empty.Start()) << empty.Error().toStdString();
    CNmWlan absent(empty.Connect(QStringLiteral("nm-absent")));
    EXPECT_EQ(absent.Open(), WLAN_ERROR_SERVICE_NOT_ACTIVE);
    EXPECT_EQ(absent.EnumInterfaces(&interfaces), WLAN_ERROR_SERVICE_NOT_ACTIVE);
}
