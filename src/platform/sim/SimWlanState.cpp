// The simulated wireless system's default state and its JSON form, which the
// processes of one simulated system share through a file and which scripts
// and tests write to set the scene (networks in range, failures).
#include "platform/sim/SimWlan.h"

#include <QJsonArray>

namespace plat::sim {

namespace {

// Writes an absent list as JSON null and a present one as an array, so that TextsFrom can tell
// "not set" from "set to nothing": nullopt becomes null and back, while an empty list becomes []
// and comes back as an empty list.
QJsonValue Texts(const std::optional<QStringList>& list)
{
    return list ? QJsonValue(QJsonArray::fromStringList(*list)) : QJsonValue(QJsonValue::Null);
}

// Anything but an array (null, a missing key, a string) reads as nullopt; an item that is not a
// string is kept as an empty string, so the list keeps its length.
std::optional<QStringList> TextsFrom(const QJsonValue& value)
{
    if (!value.isArray()) {
        return std::nullopt;
    }
    QStringList out;
    for (const QJsonValue& item : value.toArray()) {
        out.append(item.toString());
    }
    return out;
}

// The numeric twin of Texts: nullopt is written as null, a present list as an array of numbers,
// even when that list is empty.
QJsonValue Numbers(const std::optional<QList<int>>& list)
{
    if (!list) {
        return QJsonValue(QJsonValue::Null);
    }
    QJsonArray array;
    for (int n : *list) {
        array.append(n);
    }
    return array;
}

// An item that toInt cannot take as an int becomes 0, so the metrics stay aligned one for one with
// the gateways.
std::optional<QList<int>> NumbersFrom(const QJsonValue& value)
{
    if (!value.isArray()) {
        return std::nullopt;
    }
    QList<int> out;
    for (const QJsonValue& item : value.toArray()) {
        out.append(item.toInt());
    }
    return out;
}

// The delays are written as doubles because JSON numbers are doubles; any millisecond count below
// 2^53 survives the round trip exactly.
QJsonObject NetworkJson(const SimNetwork& n)
{
    return QJsonObject{{QStringLiteral("ssid"), n.ssid},
                       {QStringLiteral("authentication"), n.authentication},
                       {QStringLiteral("encryption"), n.encryption},
                       {QStringLiteral("key"), n.key},
                       {QStringLiteral("associateDelayMs"), double(n.associateDelayMs)},
                       {QStringLiteral("addressDelayMs"), double(n.addressDelayMs)},
                       {QStringLiteral("offeredAddress"), n.offeredAddress},
                       {QStringLiteral("subnetMask"), n.subnetMask},
                       {QStringLiteral("refusesConnect"), n.refusesConnect}};
}

// Each missing member keeps the SimNetwork default, except ssid, key and offeredAddress, which
// read as empty. An empty offeredAddress means DHCP never answers, so a script that leaves it out
// scripts a network without a lease.
SimNetwork NetworkFrom(const QJsonObject& o)
{
    SimNetwork n;
    n.ssid = o.value(QStringLiteral("ssid")).toString();
    n.authentication = o.value(QStringLiteral("authentication")).toString(n.authentication);
    n.encryption = o.value(QStringLiteral("encryption")).toString(n.encryption);
    n.key = o.value(QStringLiteral("key")).toString();
    n.associateDelayMs = int64_t(o.value(QStringLiteral("associateDelayMs")).toDouble(double(n.associateDelayMs)));
    n.addressDelayMs = int64_t(o.value(QStringLiteral("addressDelayMs")).toDouble(double(n.addressDelayMs)));
    n.offeredAddress = o.value(QStringLiteral("offeredAddress")).toString();
    n.subnetMask = o.value(QStringLiteral("subnetMask")).toString(n.subnetMask);
    n.refusesConnect = o.value(QStringLiteral("refusesConnect")).toBool();
    return n;
}

// The MAC is stored as hex text, written in lower case by toHex (001b77a1b2c3). Each radio switch
// is stored as the int value of its RadioSwitch.
QJsonObject AdapterJson(const SimWifiAdapter& a)
{
    QJsonArray phys;
    for (const WlanPhyRadio& p : a.phys) {
        // The PHY type goes out as a double so that every uint32_t value fits.
        phys.append(QJsonObject{{QStringLiteral("type"), double(p.phyType)},
                                {QStringLiteral("software"), int(p.software)},
                                {QStringLiteral("hardware"), int(p.hardware)}});
    }
    QJsonArray profiles;
    for (const SimClientProfile& p : a.profiles) {
        profiles.append(QJsonObject{{QStringLiteral("name"), p.name}, {QStringLiteral("xml"), p.xml}});
    }
    return QJsonObject{{QStringLiteral("present"), a.present},
                       {QStringLiteral("guid"), a.guid},
                       {QStringLiteral("description"), a.description},
                       {QStringLiteral("friendlyName"), a.friendlyName},
                       {QStringLiteral("mac"), QString::fromLatin1(a.mac.toHex())},
                       {QStringLiteral("index"), a.index},
                       {QStringLiteral("phys"), phys},
                       {QStringLiteral("profiles"), profiles},
                       {QStringLiteral("connectionProfile"), a.connectionProfile},
                       {QStringLiteral("connectStartMs"), double(a.connectStartMs)},
                       {QStringLiteral("dhcpStartMs"), double(a.dhcpStartMs)},
                       {QStringLiteral("connecting"), a.connecting},
                       {QStringLiteral("connected"), a.connected},
                       {QStringLiteral("dhcpEnabled"), a.dhcpEnabled},
                       {QStringLiteral("staticAddresses"), Texts(a.staticAddresses)},
                       {QStringLiteral("staticMasks"), Texts(a.staticMasks)},
                       {QStringLiteral("gateways"), Texts(a.gateways)},
                       {QStringLiteral("gatewayMetrics"), Numbers(a.gatewayMetrics)}};
}

// Starts from a fresh SimWifiAdapter, not from Default's, so an adapter object without "phys" or
// "profiles" has no radios or stored profiles. Only the scalar members fall back to the struct
// defaults.
SimWifiAdapter AdapterFrom(const QJsonObject& o)
{
    SimWifiAdapter a;
    a.present = o.value(QStringLiteral("present")).toBool(true);
    a.guid = o.value(QStringLiteral("guid")).toString(a.guid);
    a.description = o.value(QStringLiteral("description")).toString(a.description);
    a.friendlyName = o.value(QStringLiteral("friendlyName")).toString(a.friendlyName);
    // A missing MAC falls back to the default by turning the default bytes into text and back.
    a.mac = QByteArray::fromHex(o.value(QStringLiteral("mac")).toString(QString::fromLatin1(a.mac.toHex())).toLatin1());
    a.index = o.value(QStringLiteral("index")).toInt(a.index);
    for (const QJsonValue& v : o.value(QStringLiteral("phys")).toArray()) {
        const QJsonObject p = v.toObject();
        // A radio given as {} reads as type WLAN_PHY_HT with both switches at 1.
        a.phys.push_back(WlanPhyRadio{uint32_t(p.value(QStringLiteral("type")).toDouble(WLAN_PHY_HT)),
                                      RadioSwitch(p.value(QStringLiteral("software")).toInt(1)),
                                      RadioSwitch(p.value(QStringLiteral("hardware")).toInt(1))});
    }
    for (const QJsonValue& v : o.value(QStringLiteral("profiles")).toArray()) {
        const QJsonObject p = v.toObject();
        a.profiles.push_back(
            SimClientProfile{p.value(QStringLiteral("name")).toString(), p.value(QStringLiteral("xml")).toString()});
    }
    a.connectionProfile = o.value(QStringLiteral("connectionProfile")).toString();
    // A missing start time becomes -1e9 ms, a million seconds before time zero.
    a.connectStartMs = int64_t(o.value(QStringLiteral("connectStartMs")).toDouble(-1e9));
    a.dhcpStartMs = int64_t(o.value(QStringLiteral("dhcpStartMs")).toDouble(-1e9));
    a.connecting = o.value(QStringLiteral("connecting")).toBool();
    a.connected = o.value(QStringLiteral("connected")).toBool();
    a.dhcpEnabled = o.value(QStringLiteral("dhcpEnabled")).toBool(true);
    a.staticAddresses = TextsFrom(o.value(QStringLiteral("staticAddresses")));
    a.staticMasks = TextsFrom(o.value(QStringLiteral("staticMasks")));
    a.gateways = TextsFrom(o.value(QStringLiteral("gateways")));
    a.gatewayMetrics = NumbersFrom(o.value(QStringLiteral("gatewayMetrics")));
    return a;
}

QJsonObject HostedJson(const SimHostedNetwork& h)
{
    return QJsonObject{{QStringLiteral("allowed"), h.settings.allowed},
                       {QStringLiteral("ssid"), h.settings.ssid},
                       {QStringLiteral("key"), h.settings.key},
                       {QStringLiteral("persistent"), h.settings.persistent},
                       {QStringLiteral("active"), h.active},
                       {QStringLiteral("startedMs"), double(h.startedMs)},
                       {QStringLiteral("addressDelayMs"), double(h.addressDelayMs)},
                       {QStringLiteral("addressReleased"), h.addressReleased},
                       {QStringLiteral("address"), h.address},
                       {QStringLiteral("friendlyName"), h.friendlyName},
                       {QStringLiteral("stations"), QJsonArray::fromStringList(h.stations)}};
}

// Only addressDelayMs, address and friendlyName fall back to the struct defaults. A hosted object
// without "allowed" or "active" describes a network that is neither allowed nor running. A missing
// startedMs reads as 0.
SimHostedNetwork HostedFrom(const QJsonObject& o)
{
    SimHostedNetwork h;
    h.settings.allowed = o.value(QStringLiteral("allowed")).toBool();
    h.settings.ssid = o.value(QStringLiteral("ssid")).toString();
    h.settings.key = o.value(QStringLiteral("key")).toString();
    h.settings.persistent = o.value(QStringLiteral("persistent")).toBool();
    h.active = o.value(QStringLiteral("active")).toBool();
    h.startedMs = int64_t(o.value(QStringLiteral("startedMs")).toDouble());
    h.addressDelayMs = int64_t(o.value(QStringLiteral("addressDelayMs")).toDouble(double(h.addressDelayMs)));
    h.addressReleased = o.value(QStringLiteral("addressReleased")).toBool();
    h.address = o.value(QStringLiteral("address")).toString(h.address);
    h.friendlyName = o.value(QStringLiteral("friendlyName")).toString(h.friendlyName);
    // A missing or null station list becomes empty rather than staying unset, since stations is a
    // plain list.
    h.stations = TextsFrom(o.value(QStringLiteral("stations"))).value_or(QStringList());
    return h;
}

// Uses the same hex text for the MAC as AdapterJson, so ExtraAdapterFrom can read it back with
// fromHex.
QJsonObject ExtraAdapterJson(const NetAdapterInfo& a)
{
    return QJsonObject{{QStringLiteral("name"), a.name},
                       {QStringLiteral("friendlyName"), a.friendlyName},
                       {QStringLiteral("description"), a.description},
                       {QStringLiteral("mac"), QString::fromLatin1(a.mac.toHex())},
                       {QStringLiteral("up"), a.up},
                       {QStringLiteral("ipv4"), QJsonArray::fromStringList(a.ipv4)}};
}

// Brace initialization fills NetAdapterInfo's members in declaration order, so this list must keep
// the order name, friendlyName, description, mac, up, ipv4. A missing MAC gives an empty byte
// array.
NetAdapterInfo ExtraAdapterFrom(const QJsonObject& o)
{
    return NetAdapterInfo{o.value(QStringLiteral("name")).toString(),
                          o.value(QStringLiteral("friendlyName")).toString(),
                          o.value(QStringLiteral("description")).toString(),
                          QByteArray::fromHex(o.value(QStringLiteral("mac")).toString().toLatin1()),
                          o.value(QStringLiteral("up")).toBool(),
                          TextsFrom(o.value(QStringLiteral("ipv4"))).value_or(QStringList())};
}

} // namespace

// Builds the scene most scripts start from: both radios switched on, two networks in range, and
// the adapter connected to the first. Only the home network has a stored profile; joining the
// phone's hotspot needs SetProfile first.
SimWlanState SimWlanState::Default()
{
    SimWlanState state;
    // Two PHYs, OFDM and HT, each with its software and hardware switch on, so AnyRadioOn holds
    // from the start.
    state.adapter.phys = {WlanPhyRadio{WLAN_PHY_OFDM, RadioSwitch::On, RadioSwitch::On},
                          WlanPhyRadio{WLAN_PHY_HT, RadioSwitch::On, RadioSwitch::On}};
    // The PC sits on its home network with a stored profile and DHCP.
    SimNetwork home;
    home.ssid = QStringLiteral("HomeNetwork");
    home.key = QStringLiteral("home-network-key");
    home.offeredAddress = QStringLiteral("192.168.1.23");
    state.networks.push_back(home);
    SimNetwork phone;
    phone.ssid = QStringLiteral("LumatraPhoneAP");
    phone.key = QStringLiteral("phone-hotspot-key");
    phone.offeredAddress = QStringLiteral("192.168.43.100");
    state.networks.push_back(phone);
    state.adapter.profiles.push_back(SimClientProfile{
        home.ssid, QStringLiteral("<?xml version=\"1.0\"?><WLANProfile><name>HomeNetwork</name><SSIDConfig><SSID>"
                                  "<name>HomeNetwork</name></SSID></SSIDConfig><MSM><security><authEncryption>"
                                  "<authentication>WPA2PSK</authentication><encryption>AES</encryption>"
                                  "</authEncryption><sharedKey><keyType>passPhrase</keyType><keyMaterial>"
                                  "home-network-key</keyMaterial></sharedKey></security></MSM></WLANProfile>")});
    // Connected long before the process started: the lease is there.
    state.adapter.connectionProfile = home.ssid;
    state.adapter.connected = true;
    state.adapter.connectStartMs = -1000000;
    state.adapter.dhcpStartMs = -1000000;
    return state;
}

// The command log goes out with the rest of the state, so a process reading the shared file sees
// commands that other processes recorded.
QJsonObject SimWlanState::ToJson() const
{
    QJsonArray nets;
    for (const SimNetwork& n : networks) {
        nets.append(NetworkJson(n));
    }
    QJsonArray extras;
    for (const NetAdapterInfo& a : extraAdapters) {
        extras.append(ExtraAdapterJson(a));
    }
    return QJsonObject{{QStringLiteral("serviceRunning"), serviceRunning},
                       {QStringLiteral("extraAdapters"), extras},
                       {QStringLiteral("adapter"), AdapterJson(adapter)},
                       {QStringLiteral("hosted"), HostedJson(hosted)},
                       {QStringLiteral("networks"), nets},
                       {QStringLiteral("commands"), QJsonArray::fromStringList(commands)}};
}

// Members the object leaves out keep the default system's, so that a script
// can describe only what differs (a further adapter, a failure).
SimWlanState SimWlanState::FromJson(const QJsonObject& o)
{
    // Starting from Default() is what lets a sparse object mean "the default system plus these
    // changes"; "{}" yields the default scene with an empty command log.
    SimWlanState state = Default();
    state.serviceRunning = o.value(QStringLiteral("serviceRunning")).toBool(true);
    // A present "adapter" replaces the whole default adapter, read by AdapterFrom with its own
    // fallbacks. Its radios, profiles and connection are not merged with the default ones.
    if (o.contains(QStringLiteral("adapter"))) {
        state.adapter = AdapterFrom(o.value(QStringLiteral("adapter")).toObject());
    }
    if (o.contains(QStringLiteral("hosted"))) {
        state.hosted = HostedFrom(o.value(QStringLiteral("hosted")).toObject());
    }
    // A present "networks" array replaces the default networks as a whole, so "networks": []
    // leaves nothing in range.
    if (o.contains(QStringLiteral("networks"))) {
        state.networks.clear();
        for (const QJsonValue& v : o.value(QStringLiteral("networks")).toArray()) {
            state.networks.push_back(NetworkFrom(v.toObject()));
        }
    }
    // Extra adapters are appended to Default's list, which is empty, so the result is exactly the
    // scripted list.
    for (const QJsonValue& v : o.value(QStringLiteral("extraAdapters")).toArray()) {
        state.extraAdapters.push_back(ExtraAdapterFrom(v.toObject()));
    }
    // The log always restarts from what the object holds; a missing "commands" gives an empty log.
    state.commands = TextsFrom(o.value(QStringLiteral("commands"))).value_or(QStringList());
    return state;
}

} // namespace plat::sim
