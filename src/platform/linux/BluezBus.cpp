/*
 * Links the program to the BlueZ daemon over D-Bus. It mirrors the daemon's objects into
 * CBluezObjects from GetManagedObjects and from the ObjectManager and Properties signals. It also
 * exports an agent and profile objects whose methods the daemon calls. Start comes first: it
 * registers the export, subscribes the signals, watches the daemon's bus name and loads.
 * NewConnection hands over socket descriptors: a link to a device whose outgoing slot waits fills
 * that slot and wakes TakeOutgoing; other links queue in the single listen slot for TakeIncoming.
 * m_lock guards generation, services and pairing state; m_slotLock guards slots and live links.
 */
#include "platform/linux/BluezBus.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plat::linuxbk {
namespace {

const QString kService = QStringLiteral("org.bluez");
const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kAgentInterface = QStringLiteral("org.bluez.Agent1");
const QString kProfileInterface = QStringLiteral("org.bluez.Profile1");
const QString kRejected = QStringLiteral("org.bluez.Error.Rejected");
// How long the first load of the daemon's objects may take.
constexpr int kLoadTimeoutMs = 10000;

// Routes the daemon's calls of the exported objects to the bus.
class CExportedObjects : public QDBusVirtualObject {
public:
    explicit CExportedObjects(CBluezBus& bus) : m_bus(bus) {}
    // Introspection names only the interface: Agent1 for the agent path, Profile1 for the client
    // profile path and anything under the service prefix; other paths get an empty answer.
    QString introspect(const QString& path) const override
    {
        if (path == kBluezAgentPath) {
            return QStringLiteral("<interface name=\"org.bluez.Agent1\"/>");
        }
        if (path == kBluezClientProfilePath || path.startsWith(kBluezServicePathPrefix)) {
            return QStringLiteral("<interface name=\"org.bluez.Profile1\"/>");
        }
        return {};
    }
    // Every message under the exported root goes to HandleCall, and its verdict is returned as is.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        return m_bus.HandleCall(message);
    }

private:
    CBluezBus& m_bus;
};

// Container arguments arrive as a QDBusArgument that still has to be demarshalled, hence
// qdbus_cast; plain values convert directly, and a missing index gives a default-constructed T.
template <typename T>
T ArgumentAs(const QDBusMessage& message, int index)
{
    const QVariant value = message.arguments().value(index);
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        return qdbus_cast<T>(value.value<QDBusArgument>());
    }
    return value.value<T>();
}

// A missing argument, or one that is not an object path, gives an empty path.
QString PathArgument(const QDBusMessage& message, int index)
{
    return message.arguments().value(index).value<QDBusObjectPath>().path();
}

} // namespace

// Shutting the socket down before closing ends the link for every holder of the socket, not only
// for this descriptor.
void EndLink(int fd)
{
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

// Calls CBluezObjects::RegisterTypes before any reply or signal is demarshalled.
CBluezBus::CBluezBus(QDBusConnection bus, CBluezObjects& objects, std::function<void()> objectsChanged)
    : m_bus(std::move(bus)), m_objects(objects), m_objectsChanged(std::move(objectsChanged))
{
    CBluezObjects::RegisterTypes();
}

// Closes outgoing descriptors that arrived but were never taken. The watch copies of live links
// are only closed, not shut down, so those links stay up for the other holders.
CBluezBus::~CBluezBus()
{
    std::lock_guard guard(m_slotLock);
    for (auto& entry : m_outgoing) {
        if (entry.second.fd >= 0) {
            EndLink(entry.second.fd);
        }
    }
    for (const auto& link : m_liveLinks) {
        ::close(link.second);
    }
}

// The export is registered before Load, so the agent path already exists when RegisterAgent names
// it to the daemon.
void CBluezBus::Start()
{
    m_exports = std::make_unique<CExportedObjects>(*this);
    m_bus.registerVirtualObject(kBluezObjectRoot, m_exports.get(), QDBusConnection::SubPath);
    m_bus.connect(kService, QString(), kObjectManager, QStringLiteral("InterfacesAdded"), this,
                  SLOT(OnInterfacesAdded(QDBusMessage)));
    m_bus.connect(kService, QString(), kObjectManager, QStringLiteral("InterfacesRemoved"), this,
                  SLOT(OnInterfacesRemoved(QDBusMessage)));
    m_bus.connect(kService, QString(), kProperties, QStringLiteral("PropertiesChanged"), this,
                  SLOT(OnPropertiesChanged(QDBusMessage)));
    auto* watcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &CBluezBus::OnOwnerChanged);
    m_bStarted = true;
    Load();
}

// Only the export is withdrawn; the signal subscriptions and the owner watcher stay connected.
void CBluezBus::Stop()
{
    if (!m_bStarted) {
        return;
    }
    m_bus.unregisterObject(kBluezObjectRoot, QDBusConnection::UnregisterTree);
    m_exports.reset();
    m_bStarted = false;
}

// Counts changes of the daemon's bus owner; m_services is cleared at each change.
uint64_t CBluezBus::Generation() const
{
    std::lock_guard guard(m_lock);
    return m_generation;
}

void CBluezBus::Load()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, QStringLiteral("/"), kObjectManager,
                                                       QStringLiteral("GetManagedObjects"));
    // Blocks for up to kLoadTimeoutMs; an error or timeout, including when no daemon runs, empties
    // the mirror instead.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kLoadTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        m_objects.Reset(ArgumentAs<BluezManagedObjects>(reply, 0));
        RegisterAgent();
    } else {
        m_objects.Clear(); // no daemon: no radio, until it appears
    }
    // The callback runs on both outcomes, so listeners see an emptied tree as well as a loaded
    // one.
    m_objectsChanged();
}

void CBluezBus::RegisterAgent()
{
    // Not the default agent: the desktop's agent keeps answering pairings the
    // phone starts; the daemon asks this one about the pairings we start.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/bluez"),
                                                       QStringLiteral("org.bluez.AgentManager1"),
                                                       QStringLiteral("RegisterAgent"));
    // DisplayYesNo is the capability under which the daemon asks for numeric confirmation, the
    // only pairing question HandleAgent passes to the user.
    call << QVariant::fromValue(QDBusObjectPath(kBluezAgentPath)) << QStringLiteral("DisplayYesNo");
    m_bus.send(call); // the answer does not matter: without an agent, pairing fails
}

// Any owner change forgets the published services and bumps the generation. An empty new owner
// means the daemon left, so the mirror is emptied without a load; otherwise the tree is loaded
// from the new daemon.
void CBluezBus::OnOwnerChanged(const QString&, const QString&, const QString& newOwner)
{
    {
        std::lock_guard guard(m_lock);
        ++m_generation;
        m_services.clear();
    }
    if (newOwner.isEmpty()) {
        m_objects.Clear();
        m_objectsChanged();
        return;
    }
    Load();
}

void CBluezBus::OnInterfacesAdded(const QDBusMessage& message)
{
    m_objects.AddInterfaces(PathArgument(message, 0), ArgumentAs<BluezInterfaces>(message, 1));
    m_objectsChanged();
}

void CBluezBus::OnInterfacesRemoved(const QDBusMessage& message)
{
    m_objects.RemoveInterfaces(PathArgument(message, 0), message.arguments().value(1).toStringList());
    m_objectsChanged();
}

void CBluezBus::OnPropertiesChanged(const QDBusMessage& message)
{
    // PropertiesChanged names the object only in the message path; its arguments are the
    // interface, the changed map and the invalidated names. Each change here is followed by the
    // callback.
    m_objects.ChangeProperties(message.path(), message.arguments().value(0).toString(),
                               ArgumentAs<QVariantMap>(message, 1), message.arguments().value(2).toStringList());
    m_objectsChanged();
}

// Only one listen slot can exist at a time; a second open returns null until the first is closed.
std::shared_ptr<ListenSlot> CBluezBus::OpenListenSlot()
{
    std::lock_guard guard(m_slotLock);
    if (m_listen) {
        return nullptr;
    }
    m_listen = std::make_shared<ListenSlot>();
    return m_listen;
}

// Links still waiting are shut down and closed, not just dropped; a slot that was already replaced
// leaves the current m_listen alone.
void CBluezBus::CloseListenSlot(const std::shared_ptr<ListenSlot>& slot)
{
    std::lock_guard guard(m_slotLock);
    for (const auto& link : slot->waiting) {
        EndLink(link.first);
    }
    slot->waiting.clear();
    if (m_listen == slot) {
        m_listen.reset();
    }
}

void CBluezBus::SetListening(const std::shared_ptr<ListenSlot>& slot, size_t backlog)
{
    std::lock_guard guard(m_slotLock);
    // A backlog of 0 is raised to 1, so a listening slot can hold at least one link.
    slot->backlog = std::max<size_t>(1, backlog);
}

// Hands out the oldest waiting link, which the caller then owns; ready is drained whenever the
// queue is or becomes empty.
bool CBluezBus::TakeIncoming(const std::shared_ptr<ListenSlot>& slot, int* fd, bt::BtAddr* remote)
{
    std::lock_guard guard(m_slotLock);
    if (slot->waiting.empty()) {
        slot->ready.Drain();
        return false;
    }
    *fd = slot->waiting.front().first;
    *remote = slot->waiting.front().second;
    slot->waiting.pop_front();
    if (slot->waiting.empty()) {
        slot->ready.Drain();
    }
    return true;
}

// Fails when a slot for this device already exists, so only one outgoing connect per device can
// wait.
bool CBluezBus::ExpectOutgoing(const QString& devicePath)
{
    std::lock_guard guard(m_slotLock);
    return m_outgoing.emplace(devicePath, OutgoingSlot{}).second;
}

// Waits until the link arrives, the slot vanishes or waitMs passes, then erases the slot in every
// case; -1 means no link came, and a link that arrives later is refused by AcceptOutgoing.
int CBluezBus::TakeOutgoing(const QString& devicePath, int waitMs)
{
    std::unique_lock guard(m_slotLock);
    m_outgoingArrived.wait_for(guard, std::chrono::milliseconds(waitMs), [&] {
        const auto slot = m_outgoing.find(devicePath);
        return slot == m_outgoing.end() || slot->second.fd >= 0;
    });
    const auto slot = m_outgoing.find(devicePath);
    if (slot == m_outgoing.end()) {
        return -1;
    }
    const int fd = slot->second.fd;
    m_outgoing.erase(slot);
    return fd;
}

void CBluezBus::AddService(const QString& path, const QString& uuid)
{
    std::lock_guard guard(m_lock);
    m_services[path] = uuid;
}

void CBluezBus::RemoveService(const QString& path)
{
    std::lock_guard guard(m_lock);
    m_services.erase(path);
}

// UUIDs compare case-insensitively, so upper- and lower-case spellings of one UUID match.
bool CBluezBus::Publishes(const QString& uuid) const
{
    std::lock_guard guard(m_lock);
    for (const auto& service : m_services) {
        if (service.second.compare(uuid, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Marks a device whose pairing this program started; AskUser refuses confirmations for any other
// device.
void CBluezBus::BeginPairing(const QString& devicePath)
{
    std::lock_guard guard(m_lock);
    m_pairing.insert(devicePath);
}

void CBluezBus::EndPairing(const QString& devicePath)
{
    std::lock_guard guard(m_lock);
    m_pairing.remove(devicePath);
}

void CBluezBus::SetPairingConfirmation(bt::PairingConfirmation confirm)
{
    std::lock_guard guard(m_lock);
    m_confirm = std::move(confirm);
}

// Handles only method calls: Agent1 on the agent path, and Profile1 on the client profile path or
// below the service prefix; anything else is reported unhandled.
bool CBluezBus::HandleCall(const QDBusMessage& message)
{
    if (message.type() != QDBusMessage::MethodCallMessage) {
        return false;
    }
    if (message.path() == kBluezAgentPath && message.interface() == kAgentInterface) {
        HandleAgent(message);
        return true;
    }
    const bool profile = message.path() == kBluezClientProfilePath ||
                         message.path().startsWith(kBluezServicePathPrefix + QLatin1Char('/'));
    if (profile && message.interface() == kProfileInterface) {
        HandleProfile(message);
        return true;
    }
    return false;
}

void CBluezBus::Refuse(const QDBusMessage& message, const QString& text)
{
    m_bus.send(message.createErrorReply(kRejected, text));
}

// Confirmation and authorization go to the user, service authorization is decided from bonding and
// the published UUIDs, and PIN and passkey requests are refused; every other member gets an empty
// reply.
void CBluezBus::HandleAgent(const QDBusMessage& message)
{
    const QString member = message.member();
    if (member == QLatin1String("RequestConfirmation")) {
        AskUser(message, PathArgument(message, 0), message.arguments().value(1).toUInt());
    } else if (member == QLatin1String("RequestAuthorization")) {
        AskUser(message, PathArgument(message, 0), std::nullopt);
    } else if (member == QLatin1String("AuthorizeService")) {
        if (AuthorizeService(PathArgument(message, 0), message.arguments().value(1).toString())) {
            m_bus.send(message.createReply());
        } else {
            Refuse(message, QStringLiteral("Only a bonded device may use this service"));
        }
    } else if (member == QLatin1String("RequestPinCode") || member == QLatin1String("RequestPasskey") ||
               member == QLatin1String("DisplayPinCode")) {
        // Pairing by PIN or typed passkey is not offered: the phones compare numbers.
        Refuse(message, QStringLiteral("Only numeric comparison is supported"));
    } else {
        m_bus.send(message.createReply()); // Release, DisplayPasskey, Cancel
    }
}

// Refuses when this program did not begin the pairing, no confirmation is set, the device is
// absent from the mirror or no application exists.
void CBluezBus::AskUser(const QDBusMessage& message, const QString& devicePath, std::optional<uint32_t> passkey)
{
    bt::PairingConfirmation confirm;
    bool ours = false;
    {
        std::lock_guard guard(m_lock);
        ours = m_pairing.contains(devicePath);
        // The confirmation is copied under the lock, so a later SetPairingConfirmation does not
        // change a question already being asked.
        confirm = m_confirm;
    }
    const auto device = m_objects.Device(devicePath);
    QCoreApplication* application = QCoreApplication::instance();
    if (!ours || !confirm || !device || !application) {
        Refuse(message, QStringLiteral("Pairing was not requested by this program"));
        return;
    }
    bt::PairingQuestion question{device->address, device->name, passkey};
    // The reply is delayed and the question is queued to the application's thread, so this handler
    // returns at once and the user's answer sends the reply later; everything the lambda needs is
    // captured by value.
    message.setDelayedReply(true);
    QDBusConnection bus = m_bus;
    QMetaObject::invokeMethod(
        application,
        [bus, message, confirm, question]() mutable {
            bus.send(confirm(question) ? message.createReply()
                                       : message.createErrorReply(kRejected, QStringLiteral("Refused by the user")));
        },
        Qt::QueuedConnection);
}

// Requires both a bonded device and a UUID published through AddService.
bool CBluezBus::AuthorizeService(const QString& devicePath, const QString& uuid) const
{
    const auto device = m_objects.Device(devicePath);
    return device && device->bonded && Publishes(uuid);
}

void CBluezBus::HandleProfile(const QDBusMessage& message)
{
    if (message.member() == QLatin1String("RequestDisconnection")) {
        // The daemon holds a descriptor of the link too: the link ends only
        // once ours is shut down, and only then may the answer go.
        EndLinksOf(PathArgument(message, 0));
        m_bus.send(message.createReply());
        return;
    }
    // Any member other than NewConnection and RequestDisconnection, such as Release, gets an empty
    // reply.
    if (message.member() != QLatin1String("NewConnection")) {
        m_bus.send(message.createReply()); // Release
        return;
    }
    const QString devicePath = PathArgument(message, 0);
    const auto descriptor = message.arguments().value(1).value<QDBusUnixFileDescriptor>();
    // The descriptor is duplicated, to a number of at least 3 with close-on-exec, because the
    // QDBusUnixFileDescriptor closes its own copy when it goes away.
    const int fd = descriptor.isValid() ? ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
    if (fd < 0) {
        Refuse(message, QStringLiteral("No link descriptor"));
        return;
    }
    // A published record's profile also carries the links the program
    // connects out: a link to a device it is connecting to is that link.
    const int watch = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // A link on the client profile path always goes to the outgoing side, where it is refused if
    // no slot waits; a link on a service path counts as outgoing only while that device's slot is
    // still empty.
    const bool accepted = message.path() == kBluezClientProfilePath || AwaitsOutgoing(devicePath)
                              ? AcceptOutgoing(devicePath, fd)
                              : AcceptIncoming(devicePath, fd);
    // On refusal the watch copy is closed and the link shut down before the error reply goes.
    if (!accepted) {
        if (watch >= 0) {
            ::close(watch);
        }
        EndLink(fd);
        Refuse(message, QStringLiteral("Link refused"));
        return;
    }
    // Without a watch copy the link is still accepted but is absent from m_liveLinks.
    if (watch >= 0) {
        RememberLink(devicePath, watch);
    }
    m_bus.send(message.createReply());
}

// Before recording, polls each remembered link without waiting; links whose peer hung up or failed
// are closed and dropped, so the map keeps no dead descriptors.
void CBluezBus::RememberLink(const QString& devicePath, int fd)
{
    std::lock_guard guard(m_slotLock);
    for (auto link = m_liveLinks.begin(); link != m_liveLinks.end();) {
        pollfd entry{link->second, POLLRDHUP, 0};
        if (::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0) {
            ::close(link->second);
            link = m_liveLinks.erase(link);
        } else {
            ++link;
        }
    }
    // A multimap, so one device may hold several live links at once.
    m_liveLinks.emplace(devicePath, fd);
}

// Shuts down and closes every recorded link of the device; a device with none is left as is.
void CBluezBus::EndLinksOf(const QString& devicePath)
{
    std::lock_guard guard(m_slotLock);
    const auto [first, last] = m_liveLinks.equal_range(devicePath);
    for (auto link = first; link != last; ++link) {
        EndLink(link->second);
    }
    m_liveLinks.erase(first, last);
}

bool CBluezBus::AcceptIncoming(const QString& devicePath, int fd)
{
    // Only a phone the PC is bonded with may talk to the service at all.
    const auto device = m_objects.Device(devicePath);
    if (!device || !device->bonded) {
        return false;
    }
    std::lock_guard guard(m_slotLock);
    // Refused when no slot listens or the queue is full; with backlog 1 and one link waiting, a
    // second link is refused.
    if (!m_listen || m_listen->waiting.size() >= m_listen->backlog) {
        return false;
    }
    m_listen->waiting.emplace_back(fd, device->address);
    // The descriptor now belongs to the queue until TakeIncoming or CloseListenSlot takes it.
    m_listen->ready.Signal();
    return true;
}

// True only while the slot still waits for its link; once the slot is filled, more links from the
// device on a service path go to AcceptIncoming.
bool CBluezBus::AwaitsOutgoing(const QString& devicePath)
{
    std::lock_guard guard(m_slotLock);
    const auto slot = m_outgoing.find(devicePath);
    return slot != m_outgoing.end() && slot->second.fd < 0;
}

bool CBluezBus::AcceptOutgoing(const QString& devicePath, int fd)
{
    std::lock_guard guard(m_slotLock);
    const auto slot = m_outgoing.find(devicePath);
    if (slot == m_outgoing.end() || slot->second.fd >= 0) {
        return false; // a link nobody asked for
    }
    slot->second.fd = fd;
    // Wakes every TakeOutgoing waiter; each one rechecks only its own device's slot.
    m_outgoingArrived.notify_all();
    return true;
}

} // namespace plat::linuxbk
