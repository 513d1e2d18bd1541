/*
 * Implements the Bluetooth host on Linux by calling the BlueZ daemon over D-Bus. CBluezHost owns a
 * CBluezBus that lives on its own "bluez" thread: the bus keeps m_objects, the copy of the
 * daemon's objects, current from signals, while the host's own calls block on the caller's thread.
 * CatchUp lets a caller wait until the bus thread has applied what is already queued before it
 * reads that copy. Listeners and records are thin wrappers over the bus's listen slot and over
 * profile registrations, and Connect pairs a ConnectProfile call with the link the daemon hands to
 * the bus. Every failure is reported as an errno value through an optional int* error.
 */
#include "platform/linux/BluezHost.h"

#include "platform/Clock.h"
#include "platform/linux/BluezBus.h"

#include <QDBusObjectPath>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace plat::linuxbk {
namespace {

const QString kService = QStringLiteral("org.bluez");
const QString kAdapterInterface = QStringLiteral("org.bluez.Adapter1");
const QString kDeviceInterface = QStringLiteral("org.bluez.Device1");
const QString kProfileManager = QStringLiteral("org.bluez.ProfileManager1");

// Time limits of the daemon's answers (real time: the daemon's own work).
constexpr int kQuickCallMs = 10000;
// Pairing waits for the user's answer on both devices.
constexpr int kPairCallMs = 180000;
// Paging the phone and opening the channel.
constexpr int kConnectCallMs = 60000;
// The daemon hands the link over before it answers ConnectProfile; a link
// that comes just after the answer is still taken.
constexpr int kLinkAfterAnswerMs = 5000;

// The error pointer may be null, so any caller that does not need the reason can pass nullptr.
void SetError(int* error, int value)
{
    if (error) {
        *error = value;
    }
}

// authenticated follows the bond alone; remembered is set for a device that is paired or only
// trusted, e.g. trusted but not paired still counts as remembered.
bt::DeviceInfo ToDeviceInfo(const BluezDevice& device)
{
    bt::DeviceInfo info;
    info.address = device.address;
    info.name = device.name;
    info.classOfDevice = device.classOfDevice;
    info.authenticated = device.bonded;
    info.remembered = device.paired || device.trusted;
    info.connected = device.connected;
    return info;
}

// A listener whose connections are the links the daemon hands to the
// published service.
class CBluezListener : public bt::IRfcommListener {
public:
    explicit CBluezListener(CBluezHost& host) : m_host(host) {}
    // Hands the slot back so that another listener can open one; a listener whose Bind never
    // succeeded has no slot and releases nothing.
    ~CBluezListener() override
    {
        if (m_slot) {
            m_host.Bus().CloseListenSlot(m_slot);
        }
    }

    // A second Bind keeps the slot it already has. It fails with ENODEV when no powered adapter is
    // present, or with EADDRINUSE while another listener holds the one slot.
    bool Bind(int* error) override
    {
        if (!m_host.RadioUsable()) {
            SetError(error, ENODEV);
            return false;
        }
        if (!m_slot) {
            m_slot = m_host.Bus().OpenListenSlot();
        }
        if (!m_slot) {
            SetError(error, EADDRINUSE);
            return false;
        }
        return true;
    }

    std::optional<int> Channel(int* error) const override
    {
        if (!m_slot) {
            SetError(error, EINVAL);
            return std::nullopt;
        }
        return 0; // the daemon assigns the channel when the service is published
    }

    bool Listen(int backlog, int* error) override
    {
        if (!m_slot) {
            SetError(error, EINVAL);
            return false;
        }
        // A backlog below 1 is raised to 1, so Listen(0) or Listen(-5) still lets one link wait.
        m_host.Bus().SetListening(m_slot, static_cast<size_t>(std::max(backlog, 1)));
        return true;
    }

    // The slot's waker descriptor is raised while links wait, so a poller can wait on it before
    // calling Accept; it is -1 before Bind.
    int Fd() const override { return m_slot ? m_slot->ready.Fd() : -1; }

    // Never blocks: it gives EAGAIN when no link is waiting and EINVAL before Bind. The descriptor
    // taken from the slot passes to the returned socket.
    std::unique_ptr<bt::IRfcommSocket> Accept(int* error) override
    {
        int fd = -1;
        bt::BtAddr remote = 0;
        if (!m_slot || !m_host.Bus().TakeIncoming(m_slot, &fd, &remote)) {
            SetError(error, m_slot ? EAGAIN : EINVAL);
            return nullptr;
        }
        return bt::AdoptStreamSocket(fd, remote);
    }

private:
    CBluezHost& m_host;
    std::shared_ptr<ListenSlot> m_slot;
};

// The service published as a server profile; withdrawn by unregistering it.
class CBluezRecord : public bt::IServiceRecord {
public:
    CBluezRecord(CBluezHost& host, QString path) : m_host(host), m_path(std::move(path)) {}
    // Withdraws with a null error pointer, so a failure during destruction is dropped. After an
    // explicit Withdraw the path is empty and this call does nothing further.
    ~CBluezRecord() override { Withdraw(nullptr); }

    bool Withdraw(int* error) override
    {
        if (m_path.isEmpty()) {
            SetError(error, ENOENT);
            return false;
        }
        // The path is cleared before the daemon is called, so a second Withdraw gives ENOENT even
        // when this unregistration failed.
        return m_host.WithdrawService(std::exchange(m_path, QString()), error);
    }

private:
    CBluezHost& m_host;
    QString m_path;
};

} // namespace

// A normal reply maps to 0 and any other non-error message type to EIO. Error names are matched
// exactly against the table, and a name not listed there also becomes EIO.
int BluezErrorToErrno(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ErrorMessage) {
        return reply.type() == QDBusMessage::ReplyMessage ? 0 : EIO;
    }
    static const std::pair<const char*, int> kErrors[] = {
        {"org.bluez.Error.AuthenticationRejected", EACCES},
        {"org.bluez.Error.AuthenticationCanceled", ECANCELED},
        {"org.bluez.Error.AuthenticationFailed", EPERM},
        {"org.bluez.Error.AuthenticationTimeout", ETIMEDOUT},
        {"org.bluez.Error.ConnectionAttemptFailed", ECONNREFUSED},
        {"org.bluez.Error.AlreadyExists", EEXIST},
        {"org.bluez.Error.AlreadyConnected", EISCONN},
        {"org.bluez.Error.DoesNotExist", ENOENT},
        {"org.bluez.Error.NotReady", ENETDOWN},
        {"org.bluez.Error.NotAvailable", EOPNOTSUPP},
        {"org.bluez.Error.NotSupported", EOPNOTSUPP},
        {"org.bluez.Error.InProgress", EBUSY},
        {"org.bluez.Error.InvalidArguments", EINVAL},
        {"org.freedesktop.DBus.Error.NoReply", ETIMEDOUT},
        {"org.freedesktop.DBus.Error.Timeout", ETIMEDOUT},
        {"org.freedesktop.DBus.Error.ServiceUnknown", ENODEV},
        {"org.freedesktop.DBus.Error.NameHasNoOwner", ENODEV},
        {"org.freedesktop.DBus.Error.AccessDenied", EACCES},
    };
    for (const auto& [name, value] : kErrors) {
        if (reply.errorName() == QLatin1String(name)) {
            return value;
        }
    }
    return EIO;
}

// The blocking invoke returns only after Start has run on the new thread, so a constructed host
// already holds the daemon's objects and has its agent registered. The objectsChanged callback
// later runs on the bus thread.
CBluezHost::CBluezHost(const QDBusConnection& bus)
    : m_busConnection(bus),
      m_bus(std::make_unique<CBluezBus>(bus, m_objects, [this] { ObjectsChanged(); }))
{
    m_thread.setObjectName(QStringLiteral("bluez"));
    m_bus->moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(m_bus.get(), "Start", Qt::BlockingQueuedConnection);
}

CBluezHost::~CBluezHost()
{
    // Stop runs on the bus thread while it still processes events. The bus object is destroyed
    // only after the thread has finished, so none of its slots can run during destruction.
    QMetaObject::invokeMethod(m_bus.get(), "Stop", Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    m_bus.reset();
}

uint64_t CBluezHost::AddRadioListener(bt::RadioListener listener)
{
    return m_radioListeners.Add(std::move(listener));
}

void CBluezHost::RemoveRadioListener(uint64_t id)
{
    m_radioListeners.Remove(id);
}

void CBluezHost::SetPairingConfirmation(bt::PairingConfirmation confirm)
{
    m_bus->SetPairingConfirmation(std::move(confirm));
}

// Runs on the bus thread after each change to the copy. The radio is reduced to one string of
// path, address and alias, which is empty unless the default adapter is powered. Listeners hear
// only of a change to that string: switching the radio off notifies once, while device changes
// alone notify nobody.
void CBluezHost::ObjectsChanged()
{
    const auto adapter = m_objects.DefaultAdapter();
    QString state;
    if (adapter && adapter->powered) {
        state = adapter->path + QLatin1Char(' ') + bt::FormatAddress(adapter->address) + QLatin1Char(' ') +
                adapter->alias;
    }
    {
        std::lock_guard guard(m_lock);
        if (state == m_radioState) {
            return;
        }
        m_radioState = state;
    }
    // Listeners are notified outside m_lock, so a listener may call back into the host.
    m_radioListeners.Notify();
}

void CBluezHost::CatchUp()
{
    // The empty functor queued with a blocking connection returns only once the bus thread has
    // handled every event queued before it, which includes signals already received. Calling this
    // on the bus thread itself would deadlock.
    QMetaObject::invokeMethod(m_bus.get(), [] {}, Qt::BlockingQueuedConnection);
}

// The adapter is copied out only when it is usable; a null pointer just tests whether it is.
bool CBluezHost::RadioUsable(BluezAdapter* adapter) const
{
    const auto found = m_objects.DefaultAdapter();
    if (!found || !found->powered) {
        return false;
    }
    if (adapter) {
        *adapter = *found;
    }
    return true;
}

bool CBluezHost::CallDaemon(const QString& path, const QString& interface, const QString& method,
                            const QVariantList& arguments, int timeoutMs, int* error)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path, interface, method);
    call.setArguments(arguments);
    // A blocking call that waits up to timeoutMs. A timeout comes back as an error reply and is
    // mapped through BluezErrorToErrno like any other error.
    const QDBusMessage reply = m_busConnection.call(call, QDBus::Block, timeoutMs);
    const int result = BluezErrorToErrno(reply);
    if (result != 0) {
        SetError(error, result);
        return false;
    }
    return true;
}

bool CBluezHost::FindFirstRadio(bt::RadioInfo* radio, bool* found, int* error)
{
    const auto adapter = m_objects.DefaultAdapter();
    // A radio that is switched off is no radio to the program: it says that
    // Bluetooth is not ready, as with none at all.
    *found = adapter && adapter->powered;
    if (!adapter || !adapter->powered) {
        // A radio that is present but switched off gives ENETDOWN; no radio at all gives ENODEV.
        SetError(error, adapter ? ENETDOWN : ENODEV);
        return false;
    }
    radio->address = adapter->address;
    radio->name = adapter->alias;
    return true;
}

bool CBluezHost::Inquiry(const bt::InquiryParams& params, std::vector<bt::DeviceInfo>* devices, int* error)
{
    devices->clear();
    BluezAdapter adapter;
    if (!RadioUsable(&adapter)) {
        SetError(error, ENODEV);
        return false;
    }
    // Discovery is limited to classic BR/EDR devices. A failure of the filter or of StopDiscovery
    // is ignored, and only StartDiscovery can fail the inquiry.
    if (params.issueInquiry) {
        QVariantMap filter{{QStringLiteral("Transport"), QStringLiteral("bredr")}};
        CallDaemon(adapter.path, kAdapterInterface, QStringLiteral("SetDiscoveryFilter"), {filter}, kQuickCallMs,
                   nullptr);
        if (!CallDaemon(adapter.path, kAdapterInterface, QStringLiteral("StartDiscovery"), {}, kQuickCallMs, error)) {
            return false;
        }
        // An inquiry lasts its whole time: 1.28 s per unit.
        CTimerService::Instance().Sleep(int64_t{params.timeoutMultiplier} * 1280);
        CallDaemon(adapter.path, kAdapterInterface, QStringLiteral("StopDiscovery"), {}, kQuickCallMs, nullptr);
    }
    // Devices the daemon found during the sleep arrive as signals on the bus thread, so the copy
    // is read only after catching up.
    CatchUp();
    for (const BluezDevice& device : m_objects.Devices(adapter.path)) {
        const bool remembered = device.paired || device.trusted;
        // Unknown devices are returned only when this call ran an inquiry. A device that matches
        // several flags is still listed only once.
        const bool wanted = (device.bonded && params.returnAuthenticated) ||
                            (remembered && params.returnRemembered) ||
                            (!remembered && params.returnUnknown && params.issueInquiry) ||
                            (device.connected && params.returnConnected);
        if (wanted) {
            devices->push_back(ToDeviceInfo(device));
        }
    }
    return true;
}

// Each caller picks the error for an unknown address (ENXIO or EHOSTUNREACH). A radio that is not
// usable gives ENODEV.
std::optional<BluezDevice> CBluezHost::KnownDevice(bt::BtAddr address, int unknownError, int* error) const
{
    BluezAdapter adapter;
    if (!RadioUsable(&adapter)) {
        SetError(error, ENODEV);
        return std::nullopt;
    }
    auto device = m_objects.DeviceByAddress(adapter.path, address);
    if (!device) {
        SetError(error, unknownError);
    }
    return device;
}

bool CBluezHost::GetDeviceInfo(bt::BtAddr address, bt::DeviceInfo* info, int* error)
{
    const auto device = KnownDevice(address, ENXIO, error);
    if (!device) {
        return false;
    }
    *info = ToDeviceInfo(*device);
    return true;
}

bool CBluezHost::AuthenticateDevice(bt::BtAddr address, int* error)
{
    const auto device = KnownDevice(address, EHOSTUNREACH, error);
    if (!device) {
        return false;
    }
    int result = 0;
    // Registered before Pair so that the agent's questions for this device are put to the user.
    // EndPairing runs whether Pair succeeds or fails.
    m_bus->BeginPairing(device->path);
    const bool paired = CallDaemon(device->path, kDeviceInterface, QStringLiteral("Pair"), {}, kPairCallMs, &result);
    m_bus->EndPairing(device->path);
    // EEXIST, which is the daemon's AlreadyExists, counts as success because the device is already
    // bonded.
    if (!paired && result != EEXIST) {
        SetError(error, result);
        return false;
    }
    CatchUp(); // the bond is part of what GetDeviceInfo reports next
    return true;
}

std::unique_ptr<bt::IRfcommListener> CBluezHost::CreateListener(int* error)
{
    if (!RadioUsable()) {
        SetError(error, ENODEV);
        return nullptr;
    }
    return std::make_unique<CBluezListener>(*this);
}

std::unique_ptr<bt::IServiceRecord> CBluezHost::PublishService(const QUuid& serviceClass, const QString& instanceName,
                                                               int, int* error)
{
    if (!RadioUsable()) {
        SetError(error, ENODEV);
        return nullptr;
    }
    QString path;
    {
        std::lock_guard guard(m_lock);
        // Under m_lock every record gets its own path, e.g. a counter of 3 gives the prefix
        // followed by "/3".
        path = kBluezServicePathPrefix + QLatin1Char('/') + QString::number(m_nextRecord++);
    }
    const QString uuid = serviceClass.toString(QUuid::WithoutBraces);
    // The daemon takes one registration per service class (BlueZ 5.60 and
    // later), so the record's profile has no role: it listens and also
    // carries the links the program connects out while it is published; the
    // client-only profile of an earlier connect gives way to it.
    // Channel 0: the daemon listens on a channel the kernel picks and
    // publishes it in the record; without it a service class of our own gets
    // no listener at all. Authentication limits links to bonded phones; the
    // daemon would put authorization to the desktop's default agent, not to
    // ours, so it is not asked for (the daemon asks for it unless told not).
    const QVariantMap options{
        {QStringLiteral("Name"), instanceName},
        {QStringLiteral("Channel"), QVariant::fromValue<quint16>(0)},
        {QStringLiteral("RequireAuthentication"), true},
        {QStringLiteral("RequireAuthorization"), false},
        {QStringLiteral("AutoConnect"), false},
    };
    // m_profileLock serializes registrations, so a record and the client profile of the same class
    // are never registered at the same time.
    std::lock_guard guard(m_profileLock);
    DropClientProfile(uuid);
    // The record is known to the bus before the daemon can call on its path for authorization or
    // links. It is removed again if registration fails.
    m_bus->AddService(path, uuid);
    if (!CallDaemon(QStringLiteral("/org/bluez"), kProfileManager, QStringLiteral("RegisterProfile"),
                    {QVariant::fromValue(QDBusObjectPath(path)), uuid, options}, kQuickCallMs, error)) {
        m_bus->RemoveService(path);
        return nullptr;
    }
    return std::make_unique<CBluezRecord>(*this, path);
}

bool CBluezHost::WithdrawService(const QString& path, int* error)
{
    std::lock_guard guard(m_profileLock);
    // The bus forgets the record even if UnregisterProfile then fails.
    m_bus->RemoveService(path);
    return CallDaemon(QStringLiteral("/org/bluez"), kProfileManager, QStringLiteral("UnregisterProfile"),
                      {QVariant::fromValue(QDBusObjectPath(path))}, kQuickCallMs, error);
}

// Callers hold m_profileLock. It acts only for a matching class, compared without case, and it
// unregisters only a profile registered with the current daemon, which a restarted daemon no
// longer has. The class is cleared whether or not the unregistration succeeds.
void CBluezHost::DropClientProfile(const QString& uuid)
{
    if (m_clientProfileClass.compare(uuid, Qt::CaseInsensitive) != 0) {
        return;
    }
    if (m_clientProfileGeneration == m_bus->Generation()) {
        CallDaemon(QStringLiteral("/org/bluez"), kProfileManager, QStringLiteral("UnregisterProfile"),
                   {QVariant::fromValue(QDBusObjectPath(kBluezClientProfilePath))}, kQuickCallMs, nullptr);
    }
    m_clientProfileClass.clear();
}

bool CBluezHost::EnsureClientProfile(const QUuid& serviceClass, int* error)
{
    const QString uuid = serviceClass.toString(QUuid::WithoutBraces);
    // The generation is read before registering, so a daemon restart during the registration
    // leaves an older number stored, and the next connect registers again.
    const uint64_t generation = m_bus->Generation();
    std::lock_guard guard(m_profileLock);
    if (m_bus->Publishes(uuid)) {
        return true; // the published record's profile connects out too
    }
    if (m_clientProfileClass == uuid && m_clientProfileGeneration == generation) {
        return true;
    }
    if (!m_clientProfileClass.isEmpty()) {
        DropClientProfile(m_clientProfileClass);
    }
    const QVariantMap options{
        {QStringLiteral("Name"), QStringLiteral(" ")},
        {QStringLiteral("Role"), QStringLiteral("client")},
        {QStringLiteral("RequireAuthentication"), true},
        {QStringLiteral("AutoConnect"), false},
    };
    int result = 0;
    // EEXIST means the daemon already holds this profile, which serves just as well.
    if (!CallDaemon(QStringLiteral("/org/bluez"), kProfileManager, QStringLiteral("RegisterProfile"),
                    {QVariant::fromValue(QDBusObjectPath(kBluezClientProfilePath)), uuid, options}, kQuickCallMs,
                    &result) &&
        result != EEXIST) {
        SetError(error, result);
        return false;
    }
    m_clientProfileClass = uuid;
    m_clientProfileGeneration = generation;
    return true;
}

std::unique_ptr<bt::IRfcommSocket> CBluezHost::Connect(bt::BtAddr address, const QUuid& serviceClass, int* error)
{
    const auto device = KnownDevice(address, EHOSTUNREACH, error);
    if (!device) {
        return nullptr;
    }
    if (!EnsureClientProfile(serviceClass, error)) {
        return nullptr;
    }
    // Only one connect per device may wait for its link; a second concurrent one gets EALREADY.
    if (!m_bus->ExpectOutgoing(device->path)) {
        SetError(error, EALREADY);
        return nullptr;
    }
    int result = 0;
    const bool connected =
        CallDaemon(device->path, kDeviceInterface, QStringLiteral("ConnectProfile"),
                   {serviceClass.toString(QUuid::WithoutBraces)}, kConnectCallMs, &result);
    // After a successful answer the link may lag by up to kLinkAfterAnswerMs. After a failed
    // answer nothing is awaited, but a link that already came is taken so that it can be ended.
    const int fd = m_bus->TakeOutgoing(device->path, connected ? kLinkAfterAnswerMs : 0);
    if (!connected || fd < 0) {
        if (fd >= 0) {
            EndLink(fd);
        }
        // EIO covers a successful answer that brought no link; otherwise the daemon's own error is
        // passed on.
        SetError(error, connected ? EIO : result);
        return nullptr;
    }
    // The returned socket owns the descriptor handed over by the daemon.
    return bt::AdoptStreamSocket(fd, address);
}

} // namespace plat::linuxbk
