/*
 * Simulates the WLAN service, one Wi-Fi adapter, a hosted network and IP configuration over one
 * SimWlanState. Every public operation runs through Locked. Locked takes the mutex and, when a
 * backing file is set, a file lock; it reloads the state from JSON, finishes due connections with
 * Progress, runs the operation and saves, so processes sharing the file see one state. Timing is
 * computed on demand: Connect and DHCP calls only store start times, and later calls compare Now()
 * with the network's delays. Commands a real system would run are logged into the state's commands
 * list.
 */
#include "platform/sim/SimWlan.h"

#include "platform/Clock.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QLockFile>
#include <QSaveFile>

namespace plat::sim {

namespace {

constexpr int kExitFailed = 1;
// Recorded commands show this in place of a hosted-network key, so the key itself never enters the
// log.
const QString kMaskedKey = QStringLiteral("****");

// Case-insensitive, used for interface GUIDs and adapter names.
bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

CSimWlan::CSimWlan() : m_state(SimWlanState::Default()) {}

template <typename Op>
auto CSimWlan::Locked(Op op)
{
    std::lock_guard guard(m_lock);
    std::unique_ptr<QLockFile> fileLock;
    // Without a backing file the state lives only in memory and no file lock is taken.
    if (!m_backing.isEmpty()) {
        fileLock = std::make_unique<QLockFile>(m_backing + QStringLiteral(".lock"));
        fileLock->lock();
        Load();
    }
    // Runs before every operation, so a connection whose delay has passed is settled before the
    // operation sees the state.
    Progress();
    auto result = op();
    if (fileLock) {
        // Saved after reads too, because Progress may have changed the state.
        Save();
    }
    return result;
}

void CSimWlan::SetBackingFile(const QString& file)
{
    std::lock_guard guard(m_lock);
    m_backing = file;
    // A missing file is seeded from the state in memory; an existing one is loaded on the next
    // operation instead.
    if (!m_backing.isEmpty() && !QFile::exists(m_backing)) {
        Save();
    }
}

void CSimWlan::Load()
{
    QFile file(m_backing);
    if (!file.open(QIODevice::ReadOnly)) {
        return; // not written yet: the state in memory stands
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    // Text that is not a JSON object leaves the state in memory as it is.
    if (doc.isObject()) {
        m_state = SimWlanState::FromJson(doc.object());
    }
}

void CSimWlan::Save()
{
    QSaveFile file(m_backing);
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    // The state holds keys: only the owner may read it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(m_state.ToJson()).toJson());
    file.commit();
}

SimWlanState CSimWlan::State()
{
    // Returns a copy taken under the locks.
    return Locked([this] { return m_state; });
}

void CSimWlan::Modify(const std::function<void(SimWlanState&)>& change)
{
    Locked([&] {
        // The change runs under both locks and is saved like any operation.
        change(m_state);
        return 0;
    });
}

const SimNetwork* CSimWlan::NetworkOfProfile(const QString& xml) const
{
    const std::optional<WlanClientProfile> profile = ParseClientProfileXml(xml);
    if (!profile) {
        return nullptr;
    }
    // Only the first network with the profile's SSID is checked. A mismatch there returns null
    // even if a later network with the same SSID would match.
    for (const SimNetwork& network : m_state.networks) {
        if (network.ssid == profile->ssid) {
            // Secured means anything but open authentication, or WEP. For example, open with no
            // encryption ignores the key, while open with WEP must match it.
            const bool secured = network.authentication != QStringLiteral("open") || network.encryption == QStringLiteral("WEP");
            const bool matches = network.authentication == profile->authentication &&
                                 network.encryption == profile->encryption && (!secured || network.key == profile->key);
            return matches ? &network : nullptr;
        }
    }
    return nullptr;
}

bool CSimWlan::AnyRadioOn() const
{
    for (const WlanPhyRadio& phy : m_state.adapter.phys) {
        // A radio counts only when both its software and hardware switches are on.
        if (phy.software == RadioSwitch::On && phy.hardware == RadioSwitch::On) {
            return true;
        }
    }
    return false;
}

int64_t CSimWlan::Now() const
{
    // Processes sharing a file have no common process clock: they share the
    // system's. Alone, the process clock lets tests move time virtually.
    return m_backing.isEmpty() ? NowMs() : QDateTime::currentMSecsSinceEpoch();
}

void CSimWlan::Record(const QString& command)
{
    m_state.commands.append(command);
}

void CSimWlan::Progress()
{
    SimWifiAdapter& a = m_state.adapter;
    if (!a.connecting) {
        return;
    }
    const SimNetwork* network = nullptr;
    // Finds the profile being connected; a missing profile leaves network null.
    for (const SimClientProfile& profile : a.profiles) {
        if (profile.name == a.connectionProfile) {
            network = NetworkOfProfile(profile.xml);
        }
    }
    // An unknown or mismatching profile still waits 1000 ms before failing.
    const int64_t delay = network ? network->associateDelayMs : 1000;
    // For example, started at 5000 with delay 300: still connecting at 5299, settled from 5300.
    if (Now() < a.connectStartMs + delay) {
        return;
    }
    a.connecting = false;
    // The connection fails if the network refuses, the profile does not match or every radio is
    // off; a failure clears the profile name.
    a.connected = network != nullptr && !network->refusesConnect && AnyRadioOn();
    if (!a.connected) {
        a.connectionProfile.clear();
    }
}

const SimNetwork* CSimWlan::ConnectedNetwork() const
{
    const SimWifiAdapter& a = m_state.adapter;
    if (!a.present || !a.connected) {
        return nullptr;
    }
    for (const SimClientProfile& profile : a.profiles) {
        if (profile.name == a.connectionProfile) {
            return NetworkOfProfile(profile.xml);
        }
    }
    return nullptr;
}

QString CSimWlan::WifiAddress() const
{
    const SimWifiAdapter& a = m_state.adapter;
    const SimNetwork* network = ConnectedNetwork();
    if (network == nullptr) {
        return {};
    }
    if (!a.dhcpEnabled) {
        // A static configuration gives its first address at once, with no delay.
        return a.staticAddresses && !a.staticAddresses->isEmpty() ? a.staticAddresses->first() : QString();
    }
    // The address appears addressDelayMs after the later of association and the last DHCP start.
    // For example, connect at 1000 with association 300 and DHCP restarted at 1100 gives since
    // 1300; with address delay 500 the address shows from 1800.
    const int64_t since = std::max(a.connectStartMs + network->associateDelayMs, a.dhcpStartMs);
    return Now() >= since + network->addressDelayMs ? network->offeredAddress : QString();
}

QByteArray CSimWlan::Bssid() const
{
    // The access point's virtual adapter: the Wi-Fi MAC, locally administered.
    QByteArray bssid = m_state.adapter.mac;
    if (!bssid.isEmpty()) {
        // Sets bit 0x02 of the first byte; for example, 00 becomes 02 and 04 becomes 06.
        bssid[0] = char(uint8_t(bssid[0]) | 0x02);
    }
    return bssid;
}

QString CSimWlan::HostedAddress() const
{
    const SimHostedNetwork& h = m_state.hosted;
    // Empty while inactive, after a release, or before the address delay from the start has
    // passed.
    const bool ready = h.active && !h.addressReleased && Now() >= h.startedMs + h.addressDelayMs;
    return ready ? h.address : QString();
}

long CSimWlan::Open()
{
    // Open checks only that the service runs.
    return Locked([this] { return m_state.serviceRunning ? WLAN_OK : WLAN_ERROR_SERVICE_NOT_ACTIVE; });
}

long CSimWlan::EnumInterfaces(std::vector<WlanInterfaceInfo>* interfaces)
{
    return Locked([&] {
        interfaces->clear();
        if (!m_state.serviceRunning) {
            return WLAN_ERROR_SERVICE_NOT_ACTIVE;
        }
        const SimWifiAdapter& a = m_state.adapter;
        if (a.present) {
            // connected takes precedence over connecting, which takes precedence over
            // disconnected.
            const WlanInterfaceState state = a.connected    ? WlanInterfaceState::Connected
                                             : a.connecting ? WlanInterfaceState::Connecting
                                                            : WlanInterfaceState::Disconnected;
            interfaces->push_back(WlanInterfaceInfo{a.guid, a.description, state});
        }
        return WLAN_OK;
    });
}

long CSimWlan::Adapters(std::vector<NetAdapterInfo>* adapters)
{
    return Locked([&] {
        adapters->clear();
        // The wired adapter is always listed, never connected and with no address.
        adapters->push_back(NetAdapterInfo{QStringLiteral("{0E3A5C1D-7B2F-4E8A-9C6D-1F2E3D4C5B6A}"),
                                           QStringLiteral("Ethernet"), QStringLiteral("Simulated Ethernet Adapter"),
                                           QByteArray::fromHex("001B77000001"), false, {}});
        const SimWifiAdapter& a = m_state.adapter;
        if (a.present) {
            const QString address = WifiAddress();
            adapters->push_back(NetAdapterInfo{a.guid, a.friendlyName, a.description, a.mac, a.connected,
                                               address.isEmpty() ? QStringList() : QStringList{address}});
            // The hosted adapter is listed only while the Wi-Fi adapter is present; its MAC is the
            // BSSID.
            if (m_state.hosted.active) {
                const QString hosted = HostedAddress();
                adapters->push_back(NetAdapterInfo{QStringLiteral("{5D1B7C3E-2A4F-4B6D-8E9F-0A1B2C3D4E5F}"),
                                                   m_state.hosted.friendlyName,
                                                   QStringLiteral("Simulated Hosted Network Virtual Adapter"), Bssid(),
                                                   true, hosted.isEmpty() ? QStringList() : QStringList{hosted}});
            }
        }
        // Test-provided extra adapters always come last.
        adapters->insert(adapters->end(), m_state.extraAdapters.begin(), m_state.extraAdapters.end());
        return WLAN_OK;
    });
}

SimWifiAdapter* CSimWlan::WifiOf(const QString& interfaceGuid)
{
    SimWifiAdapter& a = m_state.adapter;
    // The GUID is compared case-insensitively; an absent adapter matches nothing.
    return a.present && SameName(a.guid, interfaceGuid) ? &a : nullptr;
}

long CSimWlan::QueryRadio(const QString& interfaceGuid, std::vector<WlanPhyRadio>* phys)
{
    return Locked([&] {
        if (WifiOf(interfaceGuid) == nullptr) {
            return WLAN_ERROR_INVALID_PARAMETER;
        }
        *phys = m_state.adapter.phys;
        return WLAN_OK;
    });
}

long CSimWlan::SetSoftwareRadio(const QString& interfaceGuid, int phyIndex, bool on)
{
    return Locked([&] {
        SimWifiAdapter* a = WifiOf(interfaceGuid);
        // phyIndex must index an existing phy of this adapter.
        if (a == nullptr || phyIndex < 0 || phyIndex >= int(a->phys.size())) {
            return WLAN_ERROR_INVALID_PARAMETER;
        }
        WlanPhyRadio& phy = a->phys[size_t(phyIndex)];
        // Turning a radio on needs its hardware switch on; turning it off is always allowed.
        if (on && phy.hardware != RadioSwitch::On) {
            return WLAN_ERROR_ACCESS_DENIED;
        }
        phy.software = on ? RadioSwitch::On : RadioSwitch::Off;
        if (!AnyRadioOn()) {
            // Radio off: every link of the adapter goes down.
            a->connecting = a->connected = false;
            a->connectionProfile.clear();
            m_state.hosted.active = false;
            m_state.hosted.stations.clear();
        }
        return WLAN_OK;
    });
}

long CSimWlan::QueryHostedNetwork(HostedNetworkSettings* settings)
{
    return Locked([&] {
        if (!m_state.serviceRunning) {
            return WLAN_ERROR_SERVICE_NOT_ACTIVE;
        }
        *settings = m_state.hosted.settings;
        return WLAN_OK;
    });
}

long CSimWlan::HostedNetworkState(HostedNetworkStatus* status)
{
    return Locked([&] {
        if (!m_state.serviceRunning) {
            return WLAN_ERROR_SERVICE_NOT_ACTIVE;
        }
        status->active = m_state.hosted.active;
        status->bssid = m_state.hosted.active ? Bssid() : QByteArray();
        return WLAN_OK;
    });
}

int CSimWlan::SetHostedNetwork(const HostedNetworkSettings& s)
{
    return Locked([&] {
        const QString mode = s.allowed ? QStringLiteral("allow") : QStringLiteral("disallow");
        // Recorded even when it then fails. An empty key is logged as a bare "key=", with no key
        // usage.
        Record(s.key.isEmpty()
                   ? QStringLiteral("netsh wlan set hostednetwork mode=%1 ssid=\"%2\" key=").arg(mode, s.ssid)
                   : QStringLiteral("netsh wlan set hostednetwork mode=%1 ssid=\"%2\" key=\"%3\" keyUsage=%4")
                         .arg(mode, s.ssid, kMaskedKey,
                              s.persistent ? QStringLiteral("persistent") : QStringLiteral("temporary")));
        // Settings are stored only when the service runs and IsValidHostedSetting accepts them.
        if (!m_state.serviceRunning || !IsValidHostedSetting(s)) {
            return kExitFailed;
        }
        m_state.hosted.settings = s;
        return 0;
    });
}

int CSimWlan::StartHostedNetwork()
{
    return Locked([&] {
        Record(QStringLiteral("netsh wlan start hostednetwork"));
        SimHostedNetwork& h = m_state.hosted;
        // Starting needs the adapter, allowed settings, a non-empty key and a radio on.
        if (!m_state.adapter.present || !h.settings.allowed || h.settings.key.isEmpty() || !AnyRadioOn()) {
            return kExitFailed;
        }
        // Starting an active network succeeds without change, keeping its start time, stations and
        // address state.
        if (!h.active) {
            h.active = true;
            h.startedMs = Now();
            h.addressReleased = false;
            h.stations.clear();
        }
        return 0;
    });
}

int CSimWlan::StopHostedNetwork()
{
    return Locked([&] {
        Record(QStringLiteral("netsh wlan stop hostednetwork"));
        // Stop always succeeds, even when nothing was running.
        m_state.hosted.active = false;
        m_state.hosted.stations.clear();
        return 0;
    });
}

int CSimWlan::ReleaseAddress(const QString& adapterFriendlyName)
{
    return Locked([&] {
        Record(QStringLiteral("ipconfig /release \"%1\"").arg(adapterFriendlyName));
        SimHostedNetwork& h = m_state.hosted;
        // Only the active hosted adapter's name can be released. A later start from inactive
        // clears the release.
        if (!h.active || !SameName(adapterFriendlyName, h.friendlyName)) {
            return kExitFailed;
        }
        h.addressReleased = true;
        return 0;
    });
}

long CSimWlan::ListProfiles(const QString& interfaceGuid, QStringList* names)
{
    return Locked([&] {
        names->clear();
        SimWifiAdapter* a = WifiOf(interfaceGuid);
        if (a == nullptr) {
            return WLAN_ERROR_INVALID_PARAMETER;
        }
        for (const SimClientProfile& p : a->profiles) {
            names->append(p.name);
        }
        return WLAN_OK;
    });
}

long CSimWlan::SetProfile(const QString& interfaceGuid, const QString& profileXml)
{
    return Locked([&] {
        SimWifiAdapter* a = WifiOf(interfaceGuid);
        // A profile that does not parse is refused like an unknown interface.
        const std::optional<WlanClientProfile> parsed = ParseClientProfileXml(profileXml);
        if (a == nullptr || !parsed) {
            return WLAN_ERROR_INVALID_PARAMETER;
        }
        // An existing name (compared case-sensitively) is replaced in place and keeps its list
        // position; a new one is appended.
        for (SimClientProfile& p : a->profiles) {
            if (p.name == parsed->name) {
                p.xml = profileXml;
                return WLAN_OK;
            }
        }
        a->profiles.push_back(SimClientProfile{parsed->name, profileXml});
        return WLAN_OK;
    });
}

long CSimWlan::DeleteProfile(const QString& interfaceGuid, const QString& name)
{
    return Locked([&] {
        SimWifiAdapter* a = WifiOf(interfaceGuid);
        if (a == nullptr) {
            return WLAN_ERROR_INVALID_PARAMETER;
        }
        auto it = std::find_if(a->profiles.begin(), a->profiles.end(),
                               [&](const SimClientProfile& p) { return p.name == name; });
        if (it == a->profiles.end()) {
            return WLAN_ERROR_NOT_FOUND;
        }
        a->profiles.erase(it);
        // Deleting the profile in use drops the link at once.
        if (a->connectionProfile == name) {
            a->connecting = a->connected = false;
            a->connectionProfile.clear();
        }
        return WLAN_OK;
    });
}

long CSimWlan::Connect(const QString& interfaceGuid, const QString& profileName)
{
    return Locked([&] {
        SimWifiAdapter* a = WifiOf(interfaceGuid);
        if (a == nullptr) {
            return WLAN_ERROR_INVALID_PARAMETER;
        }
        const bool known = std::any_of(a->profiles.begin(), a->profiles.end(),
                                       [&](const SimClientProfile& p) { return p.name == profileName; });
        // An unknown profile is reported before a lack of radio.
        if (!known) {
            return WLAN_ERROR_NOT_FOUND;
        }
        if (!AnyRadioOn()) {
            return WLAN_ERROR_INVALID_STATE;
        }
        // Connect restarts the wait even when already connected, so the link is down until the
        // delay passes again.
        a->connectionProfile = profileName;
        a->connecting = true;
        a->connected = false;
        a->connectStartMs = Now();
        return WLAN_OK;
    });
}

long CSimWlan::Disconnect(const QString& interfaceGuid)
{
    return Locked([&] {
        SimWifiAdapter* a = WifiOf(interfaceGuid);
        if (a == nullptr) {
            return WLAN_ERROR_INVALID_PARAMETER;
        }
        a->connecting = a->connected = false;
        a->connectionProfile.clear();
        return WLAN_OK;
    });
}

long CSimWlan::CurrentConnection(const QString& interfaceGuid, WlanConnection* connection)
{
    return Locked([&] {
        *connection = WlanConnection();
        SimWifiAdapter* a = WifiOf(interfaceGuid);
        if (a == nullptr) {
            return WLAN_ERROR_INVALID_PARAMETER;
        }
        // Connecting does not count: only a settled connection is reported.
        if (!a->connected) {
            return WLAN_ERROR_INVALID_STATE;
        }
        connection->connected = true;
        connection->profileName = a->connectionProfile;
        return WLAN_OK;
    });
}

IpConfiguration CSimWlan::WifiConfiguration() const
{
    const SimWifiAdapter& a = m_state.adapter;
    IpConfiguration c;
    c.index = a.index;
    c.macAddress = MacText(a.mac);
    c.dhcpEnabled = a.dhcpEnabled;
    // Static settings are returned as stored, with no check of connection or time.
    if (!a.dhcpEnabled) {
        c.ipAddress = a.staticAddresses;
        c.ipSubnet = a.staticMasks;
        c.defaultIpGateway = a.gateways;
        c.gatewayCostMetric = a.gatewayMetrics;
        return c;
    }
    const QString address = WifiAddress();
    // Until the address appears, only index, MAC and the DHCP flag are filled.
    if (!address.isEmpty()) {
        const SimNetwork* network = ConnectedNetwork();
        c.ipAddress = QStringList{address};
        c.ipSubnet = QStringList{network->subnetMask};
        c.defaultIpGateway = QStringList{address.section(QLatin1Char('.'), 0, 2) + QStringLiteral(".1")};
        c.gatewayCostMetric = QList<int>{0};
    }
    return c;
}

std::vector<IpConfiguration> CSimWlan::Configurations() const
{
    std::vector<IpConfiguration> all;
    IpConfiguration wired;
    // The wired adapter has the fixed index 3 and the hosted adapter 12; the Wi-Fi index comes
    // from the state.
    wired.index = 3;
    wired.macAddress = QStringLiteral("00:1B:77:00:00:01");
    wired.dhcpEnabled = true;
    all.push_back(wired);
    if (m_state.adapter.present) {
        all.push_back(WifiConfiguration());
    }
    if (m_state.hosted.active) {
        IpConfiguration hosted;
        hosted.index = 12;
        hosted.macAddress = MacText(Bssid());
        const QString address = HostedAddress();
        if (!address.isEmpty()) {
            hosted.ipAddress = QStringList{address};
            hosted.ipSubnet = QStringList{QStringLiteral("255.255.255.0")};
        }
        all.push_back(hosted);
    }
    return all;
}

long CSimWlan::QueryIpConfigurations(std::vector<IpConfiguration>* configurations)
{
    return Locked([&] {
        *configurations = Configurations();
        return WLAN_OK;
    });
}

long CSimWlan::QueryIpConfiguration(int index, IpConfiguration* configuration)
{
    return Locked([&] {
        // Returns the first configuration with that index.
        for (const IpConfiguration& c : Configurations()) {
            if (c.index == index) {
                *configuration = c;
                return WLAN_OK;
            }
        }
        return WLAN_ERROR_NOT_FOUND;
    });
}

namespace {

bool AllAddresses(const QStringList& list)
{
    if (list.isEmpty()) {
        return false;
    }
    for (const QString& text : list) {
        const QStringList parts = text.split(QLatin1Char('.'));
        if (parts.size() != 4) {
            return false;
        }
        for (const QString& part : parts) {
            bool ok = false;
            const int n = part.toInt(&ok);
            if (!ok || n < 0 || n > 255) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

int CSimWlan::EnableDhcp(int index)
{
    return Locked([&] {
        SimWifiAdapter& a = m_state.adapter;
        // Only the Wi-Fi adapter's index is configurable; other indexes and an absent adapter
        // answer not found.
        if (!a.present || index != a.index) {
            return IPCONFIG_INDEX_NOT_FOUND;
        }
        // Recorded after the index check, so an unknown index leaves no command.
        Record(QStringLiteral("netsh interface ipv4 set address name=\"%1\" source=dhcp").arg(a.friendlyName));
        a.dhcpEnabled = true;
        a.dhcpStartMs = Now();
        // Switching to DHCP discards every static setting, including gateways and metrics.
        a.staticAddresses.reset();
        a.staticMasks.reset();
        a.gateways.reset();
        a.gatewayMetrics.reset();
        return IPCONFIG_OK;
    });
}

int CSimWlan::RenewDhcpLease(int index)
{
    return Locked([&] {
        SimWifiAdapter& a = m_state.adapter;
        if (!a.present || index != a.index) {
            return IPCONFIG_INDEX_NOT_FOUND;
        }
        Record(QStringLiteral("ipconfig /renew \"%1\"").arg(a.friendlyName));
        // A static adapter fails before the connection is checked.
        if (!a.dhcpEnabled) {
            return IPCONFIG_RENEW_FAILED;
        }
        if (!a.connected) {
            return IPCONFIG_IP_NOT_ENABLED;
        }
        // Renewing restarts the address delay, so the address disappears until it passes again.
        a.dhcpStartMs = Now();
        return IPCONFIG_OK;
    });
}

int CSimWlan::EnableStatic(int index, const QStringList& addresses, const QStringList& subnetMasks)
{
    return Locked([&] {
        SimWifiAdapter& a = m_state.adapter;
        if (!a.present || index != a.index) {
            return IPCONFIG_INDEX_NOT_FOUND;
        }
        Record(QStringLiteral("netsh interface ipv4 set address name=\"%1\" static %2 %3")
                   .arg(a.friendlyName, addresses.join(QLatin1Char(',')), subnetMasks.join(QLatin1Char(','))));
        // Checked after recording. Masks must pair one to one with addresses, and gateways are
        // kept.
        if (!AllAddresses(addresses) || !AllAddresses(subnetMasks) || addresses.size() != subnetMasks.size()) {
            return IPCONFIG_INVALID_ADDRESS;
        }
        a.dhcpEnabled = false;
        a.staticAddresses = addresses;
        a.staticMasks = subnetMasks;
        return IPCONFIG_OK;
    });
}

int CSimWlan::SetGateways(int index, const QStringList& gateways, const QList<int>& costMetrics)
{
    return Locked([&] {
        SimWifiAdapter& a = m_state.adapter;
        if (!a.present || index != a.index) {
            return IPCONFIG_INDEX_NOT_FOUND;
        }
        Record(QStringLiteral("netsh interface ipv4 add address name=\"%1\" gateway=%2")
                   .arg(a.friendlyName, gateways.join(QLatin1Char(','))));
        // Metrics are stored as given, without checking their count against the gateways.
        if (!AllAddresses(gateways)) {
            return IPCONFIG_INVALID_ADDRESS;
        }
        a.gateways = gateways;
        a.gatewayMetrics = costMetrics;
        return IPCONFIG_OK;
    });
}

std::shared_ptr<CSimWlan> SimWlan()
{
    // Created once. LUMATRA_SIM_WIFI names the backing file, and when it is unset the state stays
    // in memory. Holders of the shared pointer keep the object alive.
    static std::shared_ptr<CSimWlan> wlan = [] {
        auto made = std::make_shared<CSimWlan>();
        made->SetBackingFile(qEnvironmentVariable("LUMATRA_SIM_WIFI"));
        return made;
    }();
    return wlan;
}

} // namespace plat::sim
