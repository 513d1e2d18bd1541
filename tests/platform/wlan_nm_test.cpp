// The NetworkManager wireless LAN against a fake NetworkManager on a private
// bus: the exact settings it sends for the access point and the client
// profile, and how it follows the device's states.
#include "support/PrivateBus.h"
#include "platform/linux/NmDBus.h"
#include "platform/linux/NmWlan.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUuid>

#include <functional>

#include <gtest/gtest.h>

using namespace plat;
using plat::linuxbackend::CNmWlan;
using plat::linuxbackend::NmSettings;

namespace {

// The fake NetworkManager script in the source tree; the tests read back the calls it logs to a
// JSON-lines file.
const QString kFake = QStringLiteral(LUMATRA_SOURCE_DIR "/tests/fixtures/fake_networkmanager.py");
// The interface key the backend derives for wlan0; every call below names the device by it.
const QString kIf = CNmWlan::InterfaceGuid(QStringLiteral("wlan0"));
const QString kNm = QStringLiteral("org.freedesktop.NetworkManager");
const QString kNmPath = QStringLiteral("/org/freedesktop/NetworkManager");
// The fake's wireless device object, used for raw property reads and calls.
const QString kWifiPath = QStringLiteral("/org/freedesktop/NetworkManager/Devices/3");
const QString kDeviceIface = QStringLiteral("org.freedesktop.NetworkManager.Device");

class NmWlanTest : public ::testing::Test {
protected:
    // The order matters: the private bus first, then the fake on it with its call log in the bus's
    // temporary directory, and only then the backend on its own connection name. Extra options
    // such as --hardware-off or --hotspot-group change the fake's starting state.
    void StartNm(const QStringList& options = {})
    {
        ASSERT_TRUE(m_bus.Start()) << m_bus.Error().toStdString();
        m_log = m_bus.TempPath(QStringLiteral("calls.jsonl"));
        ASSERT_TRUE(m_bus.StartFake(kFake, QStringList{QStringLiteral("--log"), m_log} + options))
            << m_bus.Error().toStdString();
        m_wlan = std::make_unique<CNmWlan>(m_bus.Connect(QStringLiteral("nm-test")));
    }

    // The calls of one method the fake received, in order: their arguments,
    // or with part "types" the D-Bus signatures of those arguments.
    QList<QJsonArray> Calls(const QString& method, const QString& part = QStringLiteral("args")) const
    {
        // The whole log is read on each call, so every call logged so far is seen. A missing log
        // gives an empty list, and lines that aren't JSON objects, such as the empty one after the
        // final newline, match no method.
        QList<QJsonArray> calls;
        QFile file(m_log);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                const QJsonObject call = QJsonDocument::fromJson(line).object();
                if (call.value(QStringLiteral("method")).toString() == method) {
                    // part selects a field of the logged call: args holds the values and types
                    // holds their D-Bus signatures in the same shape.
                    calls.append(call.value(part).toArray());
                }
            }
        }
        return calls;
    }

    // A call straight to the fake, as another program would make it.
    QDBusMessage Raw(const QString& path, const QString& interface, const QString& method, const QVariantList& args = {})
    {
        // A blocking call on the test's own bus connection, bypassing the backend, to inspect or
        // change the fake behind the backend's back.
        QDBusMessage message = QDBusMessage::createMethodCall(kNm, path, interface, method);
        message.setArguments(args);
        return m_bus.Connection().call(message);
    }

    QVariant RawProperty(const QString& path, const QString& interface, const QString& name)
    {
        // Properties.Get returns the value wrapped in a D-Bus variant; a reply without arguments
        // gives an invalid QVariant.
        const QDBusMessage reply = Raw(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                       {interface, name});
        return reply.arguments().isEmpty() ? QVariant() : reply.arguments().first().value<QDBusVariant>().variant();
    }

    // The ids of the connections NetworkManager holds, and of the active ones.
    QStringList ConnectionIds()
    {
        // The backend's own listing of connection ids serves as the list NetworkManager holds.
        QStringList names;
        m_wlan->ListProfiles(kIf, &names);
        return names;
    }
    QStringList ActiveIds()
    {
        QStringList ids;
        // ActiveConnections arrives as a still-marshalled array of object paths. qdbus_cast turns
        // it into paths, and each active connection's Id is then read with a call of its own.
        const QVariant all = RawProperty(kNmPath, kNm, QStringLiteral("ActiveConnections"));
        for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(all.value<QDBusArgument>())) {
            ids.append(RawProperty(path.path(), kNm + QStringLiteral(".Connection.Active"), QStringLiteral("Id")).toString());
        }
        return ids;
    }

    // Waits in real time (the fake activates after a real delay), generously.
    template <typename Pred>
    static bool WaitFor(Pred pred)
    {
        // Polls every 50 ms and gives up after 30 seconds. The sleep runs no event loop, so the
        // predicate must make its own blocking calls.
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
        // An empty string stands for any failure of CurrentConnection, not only for no connection.
        WlanConnection connection;
        return m_wlan->CurrentConnection(kIf, &connection) == WLAN_OK ? connection.profileName : QString();
    }

    CPrivateBus m_bus;
    QString m_log;
    std::unique_ptr<CNmWlan> m_wlan;
};

QString ProfileXml(const QString& ssid, const QString& key, const QString& authentication = QStringLiteral("WPA2PSK"))
{
    // %1 is the SSID, %2 the key material and %3 the authentication. Values go in as given, so
    // callers must pass XML-escaped text.
    return QStringLiteral("<?xml version=\"1.0\"?><WLANProfile><name>Tether</name><SSIDConfig><SSID><name>%1</name>"
                          "</SSID></SSIDConfig><MSM><security><authEncryption><authentication>%3</authentication>"
                          "<encryption>AES</encryption></authEncryption><sharedKey><keyType>passPhrase</keyType>"
                          "<keyMaterial>%2</keyMaterial></sharedKey></security></MSM></WLANProfile>")
        .arg(ssid, key, authentication);
}

// A JSON object of strings, as the fake records settings' types.
QJsonObject Strings(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    // Builds the expected type records, for example ssid: ay for an SSID sent as bytes.
    QJsonObject object;
    for (const auto& [key, value] : pairs) {
        object.insert(QString::fromLatin1(key), QString::fromLatin1(value));
    }
    return object;
}

} // namespace

TEST_F(NmWlanTest, InterfaceAndRadioFollowTheManagerSwitch)
{
    // The fake starts with a single wlan0 device that is already connected.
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
    // Switching the software radio off leaves the hardware switch on; the logged Set writes
    // NetworkManager's WirelessEnabled property.
    ASSERT_EQ(m_wlan->SetSoftwareRadio(kIf, 0, false), WLAN_OK);
    ASSERT_EQ(m_wlan->QueryRadio(kIf, &phys), WLAN_OK);
    EXPECT_EQ(phys[0].software, RadioSwitch::Off);
    EXPECT_EQ(phys[0].hardware, RadioSwitch::On);
    ASSERT_FALSE(Calls(QStringLiteral("Set")).isEmpty());
    EXPECT_EQ(Calls(QStringLiteral("Set")).last(),
              QJsonArray({QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("WirelessEnabled"), false}));
    // The signatures s, s, b: interface and property name as strings, and the value as a true
    // D-Bus boolean.
    EXPECT_EQ(Calls(QStringLiteral("Set"), QStringLiteral("types")).last(),
              QJsonArray({QStringLiteral("s"), QStringLiteral("s"), QStringLiteral("b")}));
}

TEST_F(NmWlanTest, HardwareSwitchOffRefusesTheRadio)
{
    StartNm({QStringLiteral("--hardware-off")});
    // With the hardware switch off, the backend refuses before calling the fake, so no Set is
    // logged.
    EXPECT_EQ(m_wlan->SetSoftwareRadio(kIf, 0, true), WLAN_ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Calls(QStringLiteral("Set")).isEmpty()) << "nothing is asked of the switch";
}

TEST_F(NmWlanTest, AccessPointIsAVolatileSharedWpa2ConnectionAndThePreviousOneComesBack)
{
    StartNm();
    // The fake's HomeNetwork must be active first, because the test later checks that it comes
    // back.
    ASSERT_TRUE(WaitFor([&] { return ConnectedProfile() == QStringLiteral("HomeNetwork"); }));
    // These two calls report success as 0, not as WLAN_OK.
    ASSERT_EQ(m_wlan->SetHostedNetwork({true, QStringLiteral("DIRECT_QV_P020000AABB01"), QStringLiteral("Pkey-of-the-apP"), false}), 0);
    ASSERT_EQ(m_wlan->StartHostedNetwork(), 0);

    // Exactly one AddAndActivateConnection2 call: argument 0 holds the settings and argument 3 the
    // options.
    const QList<QJsonArray> adds = Calls(QStringLiteral("AddAndActivateConnection2"));
    ASSERT_EQ(adds.size(), 1);
    const QJsonObject settings = adds[0].at(0).toObject();
    // Mode ap with the given SSID. The security is WPA2 only: proto rsn, with ccmp for both the
    // pairwise and the group cipher.
    EXPECT_EQ(settings[QStringLiteral("802-11-wireless")].toObject(),
              (QJsonObject{{QStringLiteral("ssid"), QStringLiteral("DIRECT_QV_P020000AABB01")}, {QStringLiteral("mode"), QStringLiteral("ap")}}));
    const QJsonObject security = settings[QStringLiteral("802-11-wireless-security")].toObject();
    EXPECT_EQ(security[QStringLiteral("key-mgmt")].toString(), QStringLiteral("wpa-psk"));
    EXPECT_EQ(security[QStringLiteral("psk")].toString(), QStringLiteral("Pkey-of-the-apP"));
    EXPECT_EQ(security[QStringLiteral("proto")].toArray(), QJsonArray{QStringLiteral("rsn")});
    EXPECT_EQ(security[QStringLiteral("pairwise")].toArray(), QJsonArray{QStringLiteral("ccmp")});
    EXPECT_EQ(security[QStringLiteral("group")].toArray(), QJsonArray{QStringLiteral("ccmp")});
    // The shared method makes NetworkManager hand out addresses to the access point's clients.
    EXPECT_EQ(settings[QStringLiteral("ipv4")].toObject()[QStringLiteral("method")].toString(), QStringLiteral("shared"));
    // The type record shows the ssid sent as bytes (ay), the cipher lists as string arrays (as)
    // and autoconnect as a boolean.
    const QJsonObject types = Calls(QStringLiteral("AddAndActivateConnection2"), QStringLiteral("types"))[0].at(0).toObject();
    EXPECT_EQ(types[QStringLiteral("802-11-wireless")].toObject(), Strings({{"ssid", "ay"}, {"mode", "s"}}));
    EXPECT_EQ(types[QStringLiteral("802-11-wireless-security")].toObject(),
              Strings({{"key-mgmt", "s"}, {"proto", "as"}, {"pairwise", "as"}, {"group", "as"}, {"psk", "s"}}));
    EXPECT_EQ(types[QStringLiteral("connection")].toObject()[QStringLiteral("autoconnect")].toString(), QStringLiteral("b"));
    // persist volatile keeps the connection in memory only, and NetworkManager drops it once it is
    // deactivated.
    EXPECT_EQ(adds[0].at(3).toObject()[QStringLiteral("persist")].toString(), QStringLiteral("volatile"));

    HostedNetworkStatus status;
    // The fake activates after a real delay, so the state is polled until it shows active.
    ASSERT_TRUE(WaitFor([&] { return m_wlan->HostedNetworkState(&status) == WLAN_OK && status.active; }));
    EXPECT_EQ(status.bssid, QByteArray::fromHex("020000AABB01"));
    std::vector<NetAdapterInfo> adapters;
    ASSERT_EQ(m_wlan->Adapters(&adapters), WLAN_OK);
    ASSERT_EQ(adapters.size(), 1u);
    // The single adapter carries the access point's BSSID as its MAC, with the address 10.42.0.1.
    EXPECT_EQ(adapters[0].mac, status.bssid);
    EXPECT_EQ(adapters[0].ipv4, QStringList{QStringLiteral("10.42.0.1")});

    // Stopping deactivates the access point with exactly one call, and the earlier HomeNetwork
    // connection comes back.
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
    // The SSID as it must arrive. The XML below carries it escaped, so the profile's entities have
    // to be decoded exactly once; the key is handled the same way.
    const QString ssid = QStringLiteral("Phone \"AP\" <1>");
    ASSERT_EQ(m_wlan->SetProfile(kIf, ProfileXml(QStringLiteral("Phone &quot;AP&quot; &lt;1&gt;"), QStringLiteral("k&amp;y-of-the-phone"))),
              WLAN_OK);
    const QList<QJsonArray> adds = Calls(QStringLiteral("AddConnection2"));
    ASSERT_EQ(adds.size(), 1);
    const QJsonObject settings = adds[0].at(0).toObject();
    // The connection id comes from the profile's name element, Tether.
    EXPECT_EQ(settings[QStringLiteral("connection")].toObject()[QStringLiteral("id")].toString(), QStringLiteral("Tether"));
    EXPECT_EQ(settings[QStringLiteral("802-11-wireless")].toObject()[QStringLiteral("ssid")].toString(), ssid);
    EXPECT_EQ(settings[QStringLiteral("802-11-wireless-security")].toObject()[QStringLiteral("psk")].toString(),
              QStringLiteral("k&y-of-the-phone"));
    // The flags are checked as one number, 0x22, so any added or missing bit fails the test; they
    // are sent as u, an unsigned 32-bit value.
    EXPECT_EQ(adds[0].at(1).toInt(), 0x22) << "in memory, never started by itself";
    const QJsonArray types = Calls(QStringLiteral("AddConnection2"), QStringLiteral("types"))[0];
    EXPECT_EQ(types.at(0).toObject()[QStringLiteral("802-11-wireless")].toObject(), Strings({{"ssid", "ay"}, {"mode", "s"}}));
    // Unlike the access point, the client settings name no pairwise or group ciphers.
    EXPECT_EQ(types.at(0).toObject()[QStringLiteral("802-11-wireless-security")].toObject(),
              Strings({{"key-mgmt", "s"}, {"proto", "as"}, {"psk", "s"}}))
        << "the ciphers are left to NetworkManager";
    EXPECT_EQ(types.at(1).toString(), QStringLiteral("u"));

    QStringList names;
    ASSERT_EQ(m_wlan->ListProfiles(kIf, &names), WLAN_OK);
    // HomeNetwork comes from the fake. Deleting Tether a second time finds nothing.
    EXPECT_EQ(names, (QStringList{QStringLiteral("HomeNetwork"), QStringLiteral("Tether")}));
    EXPECT_EQ(m_wlan->DeleteProfile(kIf, QStringLiteral("Tether")), WLAN_OK);
    EXPECT_EQ(m_wlan->DeleteProfile(kIf, QStringLiteral("Tether")), WLAN_ERROR_NOT_FOUND);
}

TEST_F(NmWlanTest, ClientJoinsTheHotspotGetsItsAddressAndTakesAStaticSetting)
{
    StartNm();
    // The radio's address is read while it is off (NetworkManager then shows
    // a random one) and must name the same adapter once it is connected.
    ASSERT_EQ(m_wlan->SetSoftwareRadio(kIf, 0, false), WLAN_OK);
    // scanning holds the address shown while the radio was off; it must match the connected
    // adapter's MAC below.
    std::vector<NetAdapterInfo> scanning;
    ASSERT_EQ(m_wlan->Adapters(&scanning), WLAN_OK);
    ASSERT_EQ(scanning.size(), 1u);
    ASSERT_EQ(m_wlan->SetSoftwareRadio(kIf, 0, true), WLAN_OK);
    ASSERT_EQ(m_wlan->SetProfile(kIf, ProfileXml(QStringLiteral("LumatraPhoneAP"), QStringLiteral("phone-hotspot-key"))), WLAN_OK);
    // Connect starts the profile that SetProfile added, by its id Tether.
    ASSERT_EQ(m_wlan->Connect(kIf, QStringLiteral("Tether")), WLAN_OK);
    ASSERT_TRUE(WaitFor([&] { return ConnectedProfile() == QStringLiteral("Tether"); }));

    std::vector<IpConfiguration> all;
    // One configuration, for the wireless adapter, with addresses from the fake hotspot's DHCP.
    ASSERT_EQ(m_wlan->QueryIpConfigurations(&all), WLAN_OK);
    ASSERT_EQ(all.size(), 1u);
    const IpConfiguration wifi = all[0];
    EXPECT_EQ(wifi.macAddress, QStringLiteral("02:00:00:AA:BB:01"));
    // Compared through MacText with the raw MAC read while the radio was off.
    EXPECT_EQ(wifi.macAddress, MacText(scanning[0].mac));
    EXPECT_TRUE(wifi.dhcpEnabled);
    EXPECT_EQ(wifi.ipAddress, QStringList{QStringLiteral("192.168.43.57")});
    EXPECT_EQ(wifi.ipSubnet, QStringList{QStringLiteral("255.255.255.0")});
    EXPECT_EQ(wifi.defaultIpGateway, QStringList{QStringLiteral("192.168.43.1")});

    // Renewing succeeds while DHCP is on; under the static setting below it fails.
    EXPECT_EQ(m_wlan->RenewDhcpLease(wifi.index), IPCONFIG_OK);
    ASSERT_EQ(m_wlan->EnableStatic(wifi.index, {QStringLiteral("192.168.43.200")}, {QStringLiteral("255.255.0.0")}), IPCONFIG_OK);
    const QJsonObject ipv4 = Calls(QStringLiteral("Reapply")).last().at(1).toObject()[QStringLiteral("ipv4")].toObject();
    EXPECT_EQ(ipv4[QStringLiteral("method")].toString(), QStringLiteral("manual"));
    EXPECT_EQ(ipv4[QStringLiteral("address-data")].toArray(),
              (QJsonArray{QJsonObject{{QStringLiteral("address"), QStringLiteral("192.168.43.200")}, {QStringLiteral("prefix"), 16}}}));
    // In Reapply's arguments, 1 is the full settings, including the running 802-11-wireless part
    // with its ssid still typed as bytes, and 2 is the applied version id as an unsigned 64-bit
    // value (t).
    const QJsonArray reapplied = Calls(QStringLiteral("Reapply"), QStringLiteral("types")).last();
    EXPECT_EQ(reapplied.at(1).toObject()[QStringLiteral("ipv4")].toObject()[QStringLiteral("address-data")].toArray(),
              QJsonArray{Strings({{"address", "s"}, {"prefix", "u"}})});
    EXPECT_EQ(reapplied.at(1).toObject()[QStringLiteral("802-11-wireless")].toObject()[QStringLiteral("ssid")].toString(),
              QStringLiteral("ay"))
        << "the running settings go back with their types";
    EXPECT_EQ(reapplied.at(2).toString(), QStringLiteral("t"));
    // Gateway metric 5 becomes ipv4 route-metric, sent as a signed 64-bit value (x).
    ASSERT_EQ(m_wlan->SetGateways(wifi.index, {QStringLiteral("192.168.43.1")}, {5}), IPCONFIG_OK);
    EXPECT_EQ(Calls(QStringLiteral("Reapply"), QStringLiteral("types")).last().at(1).toObject()[QStringLiteral("ipv4")]
                  .toObject()[QStringLiteral("route-metric")].toString(),
              QStringLiteral("x"));
    IpConfiguration now;
    ASSERT_EQ(m_wlan->QueryIpConfiguration(wifi.index, &now), WLAN_OK);
    EXPECT_FALSE(now.dhcpEnabled);
    EXPECT_EQ(now.ipAddress, QStringList{QStringLiteral("192.168.43.200")});
    EXPECT_EQ(m_wlan->RenewDhcpLease(wifi.index), IPCONFIG_RENEW_FAILED);
    EXPECT_EQ(m_wlan->EnableDhcp(wifi.index), IPCONFIG_OK);

    // With the radio off no connection is active, so EnableDhcp has nothing to act on.
    ASSERT_EQ(m_wlan->SetSoftwareRadio(kIf, 0, false), WLAN_OK);
    EXPECT_EQ(ConnectedProfile(), QString());
    EXPECT_EQ(m_wlan->EnableDhcp(wifi.index), IPCONFIG_IP_NOT_ENABLED) << "nothing runs on the adapter";
}

TEST_F(NmWlanTest, AMixedModeHotspotWithATkipGroupCipherIsJoined)
{
    // The fake's hotspot uses TKIP as its group cipher. Joining still works because the client
    // settings name no ciphers.
    StartNm({QStringLiteral("--hotspot-group"), QStringLiteral("tkip")});
    ASSERT_EQ(m_wlan->SetProfile(kIf, ProfileXml(QStringLiteral("LumatraPhoneAP"), QStringLiteral("phone-hotspot-key"))), WLAN_OK);
    ASSERT_EQ(m_wlan->Connect(kIf, QStringLiteral("Tether")), WLAN_OK);
    EXPECT_TRUE(WaitFor([&] { return ConnectedProfile() == QStringLiteral("Tether"); }));

    // The protocols a client connection admits, by the profile's authentication.
    const struct {
        const char* authentication;
        QStringList protos;
    } cases[] = {
        {"WPA2PSK", {QStringLiteral("rsn")}},
        {"WPAPSK", {QStringLiteral("wpa"), QStringLiteral("rsn")}},
    };
    for (const auto& c : cases) {
        const WlanClientProfile profile{QStringLiteral("Tether"), QStringLiteral("LumatraPhoneAP"),
                                        QString::fromLatin1(c.authentication), QStringLiteral("AES"),
                                        QStringLiteral("passPhrase"), QStringLiteral("phone-hotspot-key")};
        // ClientSettings is called directly, without the fake, to read the security section it
        // would send.
        const QVariantMap security =
            CNmWlan::ClientSettings(profile, QStringLiteral("wlan0")).value(QStringLiteral("802-11-wireless-security"));
        EXPECT_EQ(security.value(QStringLiteral("proto")).toStringList(), c.protos) << c.authentication;
        // Neither authentication fixes the ciphers, which leaves them to NetworkManager to match
        // against the access point.
        EXPECT_FALSE(security.contains(QStringLiteral("pairwise")) || security.contains(QStringLiteral("group")))
            << c.authentication;
    }
}

TEST_F(NmWlanTest, LeavingTheHotspotEndsOnlyOurConnectionAndTheOwnNetworkComesBack)
{
    StartNm();
    // HomeNetwork is the user's own network, which must survive the test.
    ASSERT_TRUE(WaitFor([&] { return ConnectedProfile() == QStringLiteral("HomeNetwork"); }));
    ASSERT_EQ(m_wlan->SetProfile(kIf, ProfileXml(QStringLiteral("LumatraPhoneAP"), QStringLiteral("phone-hotspot-key"))), WLAN_OK);
    ASSERT_EQ(m_wlan->Connect(kIf, QStringLiteral("Tether")), WLAN_OK);
    ASSERT_TRUE(WaitFor([&] { return ConnectedProfile() == QStringLiteral("Tether"); }));

    // Disconnect deactivates only Tether through DeactivateConnection. The device's Autoconnect
    // stays true, so HomeNetwork returns by itself.
    ASSERT_EQ(m_wlan->Disconnect(kIf), WLAN_OK);
    EXPECT_EQ(Calls(QStringLiteral("DeactivateConnection")).size(), 1);
    EXPECT_TRUE(WaitFor([&] { return ConnectedProfile() == QStringLiteral("HomeNetwork"); }))
        << "the device's own network connects by itself again";
    EXPECT_TRUE(RawProperty(kWifiPath, kDeviceIface, QStringLiteral("Autoconnect")).toBool());

    // Only the user's network is active, so no second DeactivateConnection is logged.
    ASSERT_EQ(m_wlan->Disconnect(kIf), WLAN_OK) << "nothing of ours to end";
    EXPECT_EQ(Calls(QStringLiteral("DeactivateConnection")).size(), 1);
    EXPECT_EQ(ConnectedProfile(), QStringLiteral("HomeNetwork")) << "the user's network is left alone";

    // The hotspot goes away while the device stays disconnected.
    ASSERT_EQ(m_wlan->Connect(kIf, QStringLiteral("Tether")), WLAN_OK);
    ASSERT_TRUE(WaitFor([&] { return ConnectedProfile() == QStringLiteral("Tether"); }));
    // Autoconnect is switched off first so that HomeNetwork doesn't return, and the direct
    // deactivation then leaves the device disconnected.
    Raw(kWifiPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
        {kDeviceIface, QStringLiteral("Autoconnect"), QVariant::fromValue(QDBusVariant(false))});
    // The path of Tether's active connection; deactivating it from outside stands for the hotspot
    // going away.
    const QVariant gone = RawProperty(kWifiPath, kDeviceIface, QStringLiteral("ActiveConnection"));
    ASSERT_EQ(Raw(kNmPath, kNm, QStringLiteral("DeactivateConnection"), {gone}).type(), QDBusMessage::ReplyMessage);
    // Disconnect must succeed even though its connection is already gone, and it must not fall
    // back to Device.Disconnect.
    EXPECT_EQ(m_wlan->Disconnect(kIf), WLAN_OK) << "a connection that is gone already is ended";
    EXPECT_TRUE(Calls(QStringLiteral("Disconnect")).isEmpty()) << "Device.Disconnect would block autoconnect";
    // Deleting Tether leaves only the fake's HomeNetwork.
    EXPECT_EQ(m_wlan->DeleteProfile(kIf, QStringLiteral("Tether")), WLAN_OK);
    EXPECT_EQ(ConnectionIds(), QStringList{QStringLiteral("HomeNetwork")});
}

TEST_F(NmWlanTest, AnAccessPointIsFoundAgainByABackendThatDidNotStartIt)
{
    StartNm();
    ASSERT_TRUE(WaitFor([&] { return ConnectedProfile() == QStringLiteral("HomeNetwork"); }));
    // The same settings are used for every start below.
    const HostedNetworkSettings hosted{true, QStringLiteral("DIRECT_QV_P020000AABB01"), QStringLiteral("Pkey-of-the-apP"), false};
    ASSERT_EQ(m_wlan->SetHostedNetwork(hosted), 0);
    ASSERT_EQ(m_wlan->StartHostedNetwork(), 0);
    HostedNetworkStatus status;
    ASSERT_TRUE(WaitFor([&] { return m_wlan->HostedNetworkState(&status) == WLAN_OK && status.active; }));

    // The service restarts: a new backend on the same bus.
    m_wlan = std::make_unique<CNmWlan>(m_bus.Connect(QStringLiteral("nm-restarted")));
    ASSERT_EQ(m_wlan->HostedNetworkState(&status), WLAN_OK);
    EXPECT_TRUE(status.active);
    EXPECT_EQ(status.bssid, QByteArray::fromHex("020000AABB01"));
    // Stopping from the new backend removes the access point's connection, and HomeNetwork becomes
    // active again.
    ASSERT_EQ(m_wlan->StopHostedNetwork(), 0);
    EXPECT_FALSE(ActiveIds().contains(QStringLiteral("Lumatra access point")));
    EXPECT_EQ(ConnectionIds(), QStringList{QStringLiteral("HomeNetwork")}) << "no connection of ours is left";
    EXPECT_TRUE(WaitFor([&] { return ActiveIds() == QStringList{QStringLiteral("HomeNetwork")}; }));

    // One left by an earlier run is replaced when the access point starts.
    ASSERT_EQ(m_wlan->SetHostedNetwork(hosted), 0);
    ASSERT_EQ(m_wlan->StartHostedNetwork(), 0);
    m_wlan = std::make_unique<CNmWlan>(m_bus.Connect(QStringLiteral("nm-restarted-again")));
    ASSERT_EQ(m_wlan->SetHostedNetwork(hosted), 0);
    ASSERT_EQ(m_wlan->StartHostedNetwork(), 0);
    ASSERT_TRUE(WaitFor([&] { return m_wlan->HostedNetworkState(&status) == WLAN_OK && status.active; }));
    EXPECT_EQ(ActiveIds(), QStringList{QStringLiteral("Lumatra access point")});
    ASSERT_EQ(m_wlan->StopHostedNetwork(), 0);
    // Once stopped, no access-point connection remains, the replaced one included.
    EXPECT_EQ(ConnectionIds(), QStringList{QStringLiteral("HomeNetwork")});
}

TEST_F(NmWlanTest, WrongKeyEndsDisconnectedAndAMissingServiceIsReported)
{
    StartNm();
    // The fake's hotspot rejects this key, so the attempt ends with the device Disconnected and no
    // current connection.
    ASSERT_EQ(m_wlan->SetProfile(kIf, ProfileXml(QStringLiteral("LumatraPhoneAP"), QStringLiteral("wrong-key"))), WLAN_OK);
    ASSERT_EQ(m_wlan->Connect(kIf, QStringLiteral("Tether")), WLAN_OK);
    std::vector<WlanInterfaceInfo> interfaces;
    ASSERT_TRUE(WaitFor([&] {
        return m_wlan->EnumInterfaces(&interfaces) == WLAN_OK && interfaces.size() == 1 &&
               interfaces[0].state == WlanInterfaceState::Disconnected;
    }));
    EXPECT_EQ(ConnectedProfile(), QString());

    // A second private bus with no fake on it, so no NetworkManager service is present.
    CPrivateBus empty;
    ASSERT_TRUE(empty.Start()) << empty.Error().toStdString();
    CNmWlan absent(empty.Connect(QStringLiteral("nm-absent")));
    // Both Open and EnumInterfaces report the missing service, not a general error.
    EXPECT_EQ(absent.Open(), WLAN_ERROR_SERVICE_NOT_ACTIVE);
    EXPECT_EQ(absent.EnumInterfaces(&interfaces), WLAN_ERROR_SERVICE_NOT_ACTIVE);
}

// Raw calls check that the fake itself turns down the settings listed here.
TEST_F(NmWlanTest, TheFakeRefusesWhatNetworkManagerRefuses)
{
    StartNm();
    ASSERT_TRUE(WaitFor([&] { return ConnectedProfile() == QStringLiteral("HomeNetwork"); }));
    // The key is left empty because every case sets its own psk below.
    const WlanClientProfile profile{QStringLiteral("Checked"), QStringLiteral("SomeNet"), QStringLiteral("WPA2PSK"),
                                    QStringLiteral("AES"), QStringLiteral("passPhrase"), QString()};
    // 64 characters, all hexadecimal: a raw key, not a passphrase.
    const QString hex64 = QStringLiteral("0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789");
    // error is the expected D-Bus error name, and an empty one means the call must succeed.
    // Passphrases of 8 to 63 characters are accepted, as is a key of exactly 64 hex digits.
    const struct {
        const char* what;
        std::function<void(NmSettings&)> change;
        const char* error; // empty: accepted
    } cases[] = {
        {"8 characters", [](NmSettings& s) { s[QStringLiteral("802-11-wireless-security")][QStringLiteral("psk")] = QStringLiteral("12345678"); }, ""},
        {"63 characters", [](NmSettings& s) { s[QStringLiteral("802-11-wireless-security")][QStringLiteral("psk")] = QString(63, QLatin1Char('k')); }, ""},
        {"64 hex digits", [&](NmSettings& s) { s[QStringLiteral("802-11-wireless-security")][QStringLiteral("psk")] = hex64; }, ""},
        {"7 characters", [](NmSettings& s) { s[QStringLiteral("802-11-wireless-security")][QStringLiteral("psk")] = QStringLiteral("1234567"); },
         "org.freedesktop.NetworkManager.Settings.Connection.InvalidProperty"},
        {"64 characters, not hex", [](NmSettings& s) { s[QStringLiteral("802-11-wireless-security")][QStringLiteral("psk")] = QString(64, QLatin1Char('k')); },
         "org.freedesktop.NetworkManager.Settings.Connection.InvalidProperty"},
        {"no key-mgmt", [](NmSettings& s) { s[QStringLiteral("802-11-wireless-security")].remove(QStringLiteral("key-mgmt")); },
         "org.freedesktop.NetworkManager.Settings.Connection.MissingProperty"},
        {"unknown key-mgmt", [](NmSettings& s) { s[QStringLiteral("802-11-wireless-security")][QStringLiteral("key-mgmt")] = QStringLiteral("wpa2-psk"); },
         "org.freedesktop.NetworkManager.Settings.Connection.InvalidProperty"},
        {"ssid as a string", [](NmSettings& s) { s[QStringLiteral("802-11-wireless")][QStringLiteral("ssid")] = QStringLiteral("SomeNet"); },
         "org.freedesktop.NetworkManager.Settings.Connection.InvalidProperty"},
        {"a signed wep-key-type", [](NmSettings& s) { s[QStringLiteral("802-11-wireless-security")][QStringLiteral("wep-key-type")] = 1; },
         "org.freedesktop.NetworkManager.Settings.Connection.InvalidProperty"},
    };
    for (const auto& c : cases) {
        // Each case starts from fresh client settings with a new uuid, so accepted cases don't
        // collide, and gets a valid psk before its one change.
        NmSettings settings = CNmWlan::ClientSettings(profile, QStringLiteral("wlan0"));
        settings[QStringLiteral("connection")][QStringLiteral("uuid")] = QUuid::createUuid().toString(QUuid::WithoutBraces);
        settings[QStringLiteral("802-11-wireless-security")][QStringLiteral("psk")] = QStringLiteral("a-valid-key");
        c.change(settings);
        // AddConnection2 with flags 0x2 and empty options; the u suffix sends the flags as an
        // unsigned 32-bit value.
        const QDBusMessage reply = Raw(QStringLiteral("/org/freedesktop/NetworkManager/Settings"),
                                       QStringLiteral("org.freedesktop.NetworkManager.Settings"), QStringLiteral("AddConnection2"),
                                       {QVariant::fromValue(settings), 0x2u, QVariantMap()});
        EXPECT_EQ(reply.errorName(), QString::fromLatin1(c.error)) << c.what;
    }

    // Reapply takes a changed IPv4 setting, not a changed SSID.
    const QDBusMessage applied = Raw(kWifiPath, kDeviceIface, QStringLiteral("GetAppliedConnection"), {0u});
    ASSERT_EQ(applied.arguments().size(), 2);
    NmSettings running = qdbus_cast<NmSettings>(applied.arguments().at(0).value<QDBusArgument>());
    // The ssid is now changed as proper bytes, a change Reapply must refuse.
    running[QStringLiteral("802-11-wireless")][QStringLiteral("ssid")] = QByteArray("OtherNet");
    EXPECT_EQ(Raw(kWifiPath, kDeviceIface, QStringLiteral("Reapply"), {QVariant::fromValue(running), applied.arguments().at(1), 0u})
                  .errorName(),
              QStringLiteral("org.freedesktop.NetworkManager.Device.IncompatibleConnection"));

    // Device.Disconnect blocks the automatic connections; a second one finds nothing active.
    EXPECT_EQ(Raw(kWifiPath, kDeviceIface, QStringLiteral("Disconnect")).type(), QDBusMessage::ReplyMessage);
    // The first Device.Disconnect switched the device's Autoconnect off.
    EXPECT_FALSE(RawProperty(kWifiPath, kDeviceIface, QStringLiteral("Autoconnect")).toBool());
    // A second Disconnect finds no active connection on the device.
    EXPECT_EQ(Raw(kWifiPath, kDeviceIface, QStringLiteral("Disconnect")).errorName(),
              QStringLiteral("org.freedesktop.NetworkManager.Device.NotActive"));
    // A path that names no active connection gives ConnectionNotActive.
    EXPECT_EQ(Raw(kNmPath, kNm, QStringLiteral("DeactivateConnection"),
                  {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/NetworkManager/ActiveConnection/99")))})
                  .errorName(),
              QStringLiteral("org.freedesktop.NetworkManager.ConnectionNotActive"));
}
