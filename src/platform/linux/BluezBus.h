#pragma once

// The host's side of the D-Bus conversation with the BlueZ daemon, on a
// thread of its own: it keeps the copy of the daemon's objects current, and
// it serves the objects the daemon calls back, the pairing agent (Agent1) and
// the RFCOMM profiles (Profile1). Links the daemon hands over with
// NewConnection wait here for the listener or the connect that asked for
// them; an incoming link from a device without a bond is refused at once.
//
// Rule kept: the thread never waits for anything, so the daemon's calls are
// answered at once; a pairing question goes to the application's main thread
// and is answered from there.

#include "platform/Bluetooth.h"
#include "platform/Poller.h"
#include "platform/linux/BluezObjects.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QObject>
#include <QSet>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace plat::linuxbk {

// Where the program's own objects live on the bus.
inline const QString kBluezObjectRoot = QStringLiteral("/org/lumatra/bluez");
inline const QString kBluezAgentPath = QStringLiteral("/org/lumatra/bluez/agent");
inline const QString kBluezClientProfilePath = QStringLiteral("/org/lumatra/bluez/client");
inline const QString kBluezServicePathPrefix = QStringLiteral("/org/lumatra/bluez/service");

// Ends a link handed over by the daemon and closes our descriptor of it (the
// daemon keeps a copy of its own, so closing alone would leave it open).
void EndLink(int fd);

// Incoming links waiting for one listener to accept them. The daemon hands
// links over only for a published service, and the service is published
// before the listener is told to listen: links are taken into the slot from
// its opening, so a phone that comes in between is not turned away.
struct ListenSlot {
    size_t backlog = 1;
    std::deque<std::pair<int, bt::BtAddr>> waiting; // descriptor, remote address
    CWaker ready;                                    // raised while links wait
};

// The link an outgoing connect waits for.
struct OutgoingSlot {
    int fd = -1;
};

class CBluezBus : public QObject {
    Q_OBJECT
public:
    CBluezBus(QDBusConnection bus, CBluezObjects& objects, std::function<void()> objectsChanged);
    ~CBluezBus() override;

    // On the bus thread: follows the daemon's signals, loads its objects,
    // exports the agent and the profiles and registers the agent.
    Q_INVOKABLE void Start();
    // On the bus thread: withdraws the exported objects.
    Q_INVOKABLE void Stop();

    // Counts the daemon's (re)starts: registrations of an earlier one are gone.
    uint64_t Generation() const;

    // One listener at a time; null (EADDRINUSE) while another has its slot.
    std::shared_ptr<ListenSlot> OpenListenSlot();
    void CloseListenSlot(const std::shared_ptr<ListenSlot>& slot);
    // Sets how many links may wait in the slot.
    void SetListening(const std::shared_ptr<ListenSlot>& slot, size_t backlog);
    // The first waiting link (false when none); lowers the slot's signal once
    // none is left.
    bool TakeIncoming(const std::shared_ptr<ListenSlot>& slot, int* fd, bt::BtAddr* remote);

    // The connect to that device waits for its link; false while another waits.
    bool ExpectOutgoing(const QString& devicePath);
    // Ends the wait and takes the link that came (-1: none), waiting up to
    // waitMs of real time for it.
    int TakeOutgoing(const QString& devicePath, int waitMs);

    // The service records published now and their class, for authorizing.
    void AddService(const QString& path, const QString& uuid);
    void RemoveService(const QString& path);
    // True while a record of that class is published.
    bool Publishes(const QString& uuid) const;

    // Pairings this program started: only these are put to the user.
    void BeginPairing(const QString& devicePath);
    void EndPairing(const QString& devicePath);
    void SetPairingConfirmation(bt::PairingConfirmation confirm);

    // Serves a call to one of the exported objects (bus thread).
    bool HandleCall(const QDBusMessage& message);

private Q_SLOTS:
    void OnInterfacesAdded(const QDBusMessage& message);
    void OnInterfacesRemoved(const QDBusMessage& message);
    void OnPropertiesChanged(const QDBusMessage& message);
    void OnOwnerChanged(const QString& service, const QString& oldOwner, const QString& newOwner);

private:
    void Load();
    void RegisterAgent();
    void HandleAgent(const QDBusMessage& message);
    void HandleProfile(const QDBusMessage& message);
    void AskUser(const QDBusMessage& message, const QString& devicePath, std::optional<uint32_t> passkey);
    bool AuthorizeService(const QString& devicePath, const QString& uuid) const;
    // Takes the link of a NewConnection; false when it was refused.
    bool AcceptIncoming(const QString& devicePath, int fd);
    bool AcceptOutgoing(const QString& devicePath, int fd);
    // True while a connect to the device waits for its link.
    bool AwaitsOutgoing(const QString& devicePath);
    // Keeps a second descriptor of a link handed over, so that the daemon's
    // RequestDisconnection can end it; forgets links that have ended.
    void RememberLink(const QString& devicePath, int fd);
    // Ends every link to the device (RequestDisconnection).
    void EndLinksOf(const QString& devicePath);
    void Refuse(const QDBusMessage& message, const QString& text);

    QDBusConnection m_bus;
    CBluezObjects& m_objects;
    std::function<void()> m_objectsChanged;
    std::unique_ptr<QDBusVirtualObject> m_exports;
    bool m_bStarted = false;

    mutable std::mutex m_lock; // guards what follows up to m_slotLock
    uint64_t m_generation = 0;
    std::map<QString, QString> m_services; // record path -> service class
    QSet<QString> m_pairing;
    bt::PairingConfirmation m_confirm;

    std::mutex m_slotLock; // guards the slots
    std::condition_variable m_outgoingArrived;
    std::shared_ptr<ListenSlot> m_listen;
    std::map<QString, OutgoingSlot> m_outgoing;
    std::multimap<QString, int> m_liveLinks; // device path -> a second descriptor of its link
};

} // namespace plat::linuxbk
