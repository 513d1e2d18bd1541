/*
 * Implements the power session over logind on a bus. Start uses ListSessions as a probe, resolves
 * the own session and its object path, and records the user's already open remote-desktop server
 * sessions without telling the listener. It then subscribes to the manager's signals and the own
 * session's signal, takes the sleep and shutdown delay inhibitors, and starts client polling when
 * a server session is followed. The slots turn logind signals into listener calls, retaking the
 * delay after a resume or a cancelled shutdown. m_lock covers the delay descriptors, the refusal
 * text and the remote-session set, which the accessors read under it.
 */
#include "platform/linux/LogindPowerSession.h"

#include "platform/Message.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>

#include <unistd.h>

namespace plat::linuxbackend {

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kSeat = QStringLiteral("org.freedesktop.login1.Seat");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// Timeout for each blocking bus call, 25 seconds.
constexpr int kCallMs = 25000;

// A (so) or (uo) structure of logind: its first member as text and its path.
struct Reference {
    // A uint for a (uo) user reference, or a QString for an (so) session or seat reference; it is
    // invalid when the value was no structure.
    QVariant first;
    QString path;
};

// Picks the first member's type from the signature inside the structure: "u" reads a uint,
// anything else reads a string. The second member is always read as an object path. A value that
// is no marshalled structure gives an empty Reference, with an invalid first and an empty path.
Reference ReadReference(const QVariant& value)
{
    Reference reference;
    if (!value.canConvert<QDBusArgument>()) {
        return reference;
    }
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::StructureType) {
        return reference;
    }
    argument.beginStructure();
    if (argument.currentSignature() == QStringLiteral("u")) {
        uint uid = 0;
        argument >> uid;
        reference.first = uid;
    } else {
        QString text;
        argument >> text;
        reference.first = text;
    }
    QDBusObjectPath path;
    argument >> path;
    argument.endStructure();
    reference.path = path.path();
    return reference;
}

} // namespace

// Unknown names fall through to POWER_ERROR_SERVICE_NOT_ACTIVE. This includes the empty name of a
// reply that succeeded but carried no arguments.
int PowerErrorFromDBus(const QString& errorName)
{
    if (errorName == QStringLiteral("org.freedesktop.DBus.Error.AccessDenied") ||
        errorName == QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")) {
        return POWER_ERROR_ACCESS_DENIED;
    }
    if (errorName == QStringLiteral("org.freedesktop.login1.NoSuchSession")) {
        return POWER_ERROR_NOT_FOUND;
    }
    if (errorName == QStringLiteral("org.freedesktop.DBus.Error.NotSupported") ||
        errorName == QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")) {
        return POWER_ERROR_NOT_SUPPORTED;
    }
    if (errorName == QStringLiteral("org.freedesktop.login1.OperationInProgress")) {
        return POWER_ERROR_BUSY;
    }
    return POWER_ERROR_SERVICE_NOT_ACTIVE;
}

// Timer id within the poll window; the window's handler reacts only to WM_TIMER with this id.
constexpr TimerIdT kClientPollTimer = 1;

// An empty own id makes Start resolve the session from XDG_SESSION_ID or from logind.
CLogindPowerSession::CLogindPowerSession() : CLogindPowerSession(QDBusConnection::systemBus(), QString(), getuid()) {}

CLogindPowerSession::CLogindPowerSession(const QDBusConnection& bus, const QString& ownSessionId, uid_t uid,
                                         CXrdpClients clients)
    : m_bus(bus), m_ownSessionId(ownSessionId), m_uid(uid), m_clients(std::move(clients))
{
}

CLogindPowerSession::~CLogindPowerSession()
{
    // Unsubscribes from the bus and closes the inhibitor descriptors before the members are
    // destroyed.
    Stop();
}

QDBusMessage CLogindPowerSession::Call(const QString& path, const QString& interface, const QString& method,
                                       const QVariantList& arguments) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    // Blocks the calling thread until a reply arrives or kCallMs passes. A timeout comes back as
    // an error message, which callers detect by its type.
    return m_bus.call(message, QDBus::Block, kCallMs);
}

QVariant CLogindPowerSession::SessionProperty(const QString& path, const QString& name) const
{
    const QDBusMessage reply = Call(path, kProperties, QStringLiteral("Get"), {kSession, name});
    // An error reply or an empty one yields an invalid QVariant, which callers read as false, 0 or
    // empty text.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return reply.arguments().first().value<QDBusVariant>().variant();
}

qint64 CLogindPowerSession::SessionUid(const QString& path) const
{
    const Reference user = ReadReference(SessionProperty(path, QStringLiteral("User")));
    // The value is invalid when User is missing or is not a structure. -1 then stays unequal to
    // any uid_t widened to qint64.
    return user.first.isValid() ? qint64(user.first.toUInt()) : -1;
}

// Tries, in order, the configured id, XDG_SESSION_ID, and the session logind assigns to this
// process's pid. It is empty when all of them fail, which leaves the own-session path empty.
QString CLogindPowerSession::ResolveOwnSession() const
{
    if (!m_ownSessionId.isEmpty()) {
        return m_ownSessionId;
    }
    const QString fromEnvironment = qEnvironmentVariable("XDG_SESSION_ID");
    if (!fromEnvironment.isEmpty()) {
        return fromEnvironment;
    }
    const QDBusMessage reply =
        Call(kManagerPath, kManager, QStringLiteral("GetSessionByPID"), {uint(getpid())});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return SessionProperty(reply.arguments().first().value<QDBusObjectPath>().path(), QStringLiteral("Id")).toString();
}

int CLogindPowerSession::Start(IPowerSessionListener* listener)
{
    if (listener == nullptr) {
        return POWER_ERROR_INVALID_PARAMETER;
    }
    Stop();
    // Returns before any call, leaving m_listener null, so a later Stop does nothing.
    if (!m_bus.isConnected()) {
        return POWER_ERROR_SERVICE_NOT_ACTIVE;
    }
    // If logind cannot answer ListSessions, Start fails with the mapped error and nothing is
    // subscribed.
    const QDBusMessage probe = Call(kManagerPath, kManager, QStringLiteral("ListSessions"), {});
    if (probe.type() != QDBusMessage::ReplyMessage || probe.arguments().isEmpty()) {
        return PowerErrorFromDBus(probe.errorName());
    }
    m_ownSessionId = ResolveOwnSession();
    // Cleared so that a failed GetSession keeps no path from an earlier run. An empty path skips
    // the PropertiesChanged subscription and makes IsOwnSessionActive false.
    m_ownSessionPath.clear();
    if (!m_ownSessionId.isEmpty()) {
        const QDBusMessage reply = Call(kManagerPath, kManager, QStringLiteral("GetSession"), {m_ownSessionId});
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            m_ownSessionPath = reply.arguments().first().value<QDBusObjectPath>().path();
        }
    }

    if (!m_pollWindow) {
        // Created once and kept across Stop and Start; its timer calls PollClients on this thread.
        m_pollWindow = std::make_unique<CFunctionWindow>([this](MSG& msg) -> LRESULT {
            if (msg.message == WM_TIMER && msg.wParam == kClientPollTimer) {
                PollClients();
            }
            return 0;
        });
    }

    // The server's sessions already open and their clients are known, not
    // announced.
    const QDBusArgument sessions = probe.arguments().first().value<QDBusArgument>();
    // Each element is a (susso) structure: id, uid, user name, seat and object path. Only sessions
    // of m_uid are considered, and announce is false so the listener hears nothing yet.
    sessions.beginArray();
    while (!sessions.atEnd()) {
        QString id, user, seat;
        uint uid = 0;
        QDBusObjectPath path;
        sessions.beginStructure();
        sessions >> id >> uid >> user >> seat >> path;
        sessions.endStructure();
        if (uid == m_uid) {
            TrackServerSession(id, path.path(), false);
        }
    }
    sessions.endArray();
    // Set before ConnectSignals and UpdatePolling. The slots ignore signals while it is null, and
    // UpdatePolling starts the timer only when it is set.
    m_listener = listener;
    ConnectSignals(true);
    TakeDelay();
    UpdatePolling();
    return POWER_OK;
}

void CLogindPowerSession::TrackServerSession(const QString& id, const QString& path, bool announce)
{
    // An id that is already followed returns here, so a SessionNew for a session seen at Start
    // adds no duplicate. The session's Service property decides whether it belongs to the server.
    if (m_serverSessions.count(id) != 0 ||
        !m_clients.IsServerService(SessionProperty(path, QStringLiteral("Service")).toString())) {
        return; // another kind of login (the console, SSH) has no remote-desktop client
    }
    ServerSession session;
    session.path = path;
    // A Display that cannot be parsed leaves display empty, and such a session never counts as
    // having a client.
    session.display = CXrdpClients::DisplayNumber(SessionProperty(path, QStringLiteral("Display")).toString());
    m_serverSessions[id] = session;
    // client starts false, so SetClient records and tells only when the display is among the
    // connected ones.
    SetClient(id, session.display && m_clients.ConnectedDisplays().contains(*session.display), announce);
}

void CLogindPowerSession::SetClient(const QString& id, bool connected, bool tell)
{
    // Returns for an untracked id or an unchanged state, so polling every two seconds reports only
    // transitions.
    const auto found = m_serverSessions.find(id);
    if (found == m_serverSessions.end() || found->second.client == connected) {
        return;
    }
    found->second.client = connected;
    {
        // m_remoteSessions mirrors the client flags under m_lock for RemoteSessions and
        // DisconnectClient.
        std::lock_guard guard(m_lock);
        if (connected) {
            m_remoteSessions.insert(id);
        } else {
            m_remoteSessions.remove(id);
        }
    }
    if (tell) {
        Notify(connected ? SessionChange::RemoteConnect : SessionChange::RemoteDisconnect, id, found->second.path);
    }
}

void CLogindPowerSession::PollClients()
{
    const QSet<int> displays = m_clients.ConnectedDisplays();
    QStringList ids;
    // Ids are copied first, and each one is looked up again, in case a listener call made by
    // SetClient changed the map.
    for (const auto& entry : m_serverSessions) {
        ids.append(entry.first);
    }
    for (const QString& id : ids) {
        const auto found = m_serverSessions.find(id);
        if (found != m_serverSessions.end()) {
            SetClient(id, found->second.display && displays.contains(*found->second.display));
        }
    }
}

void CLogindPowerSession::UpdatePolling()
{
    // Polling runs only while started, with at least one followed server session and a window for
    // the timer. m_bPolling keeps a timer from being armed or killed twice.
    const bool wanted = m_listener != nullptr && !m_serverSessions.empty() && m_pollWindow;
    if (wanted == m_bPolling) {
        return;
    }
    m_bPolling = wanted;
    if (wanted) {
        // For example, when the first server session is followed, wanted turns true and the timer
        // fires every 2000 ms. When the last one is removed, wanted turns false and KillTimer
        // runs.
        SetTimer(m_pollWindow->GetSafeHwnd(), kClientPollTimer, kClientPollMs);
    } else if (m_pollWindow) {
        KillTimer(m_pollWindow->GetSafeHwnd(), kClientPollTimer);
    }
}

void CLogindPowerSession::ConnectSignals(bool connect)
{
    struct Subscription {
        QString path;
        QString interface;
        QString name;
        const char* slot;
    };
    const Subscription subscriptions[] = {
        {kManagerPath, kManager, QStringLiteral("PrepareForSleep"), SLOT(OnPrepareForSleep(bool))},
        {kManagerPath, kManager, QStringLiteral("PrepareForShutdown"), SLOT(OnPrepareForShutdown(bool))},
        {kManagerPath, kManager, QStringLiteral("SessionNew"), SLOT(OnSessionNew(QString, QDBusObjectPath))},
        {kManagerPath, kManager, QStringLiteral("SessionRemoved"), SLOT(OnSessionRemoved(QString, QDBusObjectPath))},
        {m_ownSessionPath, kProperties, QStringLiteral("PropertiesChanged"),
         SLOT(OnOwnSessionChanged(QString, QVariantMap, QStringList))},
    };
    // One table serves both connect and disconnect, so the pairs match. An entry with an empty
    // path is skipped both ways. Disconnect relies on m_ownSessionPath still holding its
    // connect-time value.
    for (const Subscription& s : subscriptions) {
        if (s.path.isEmpty()) {
            continue;
        }
        if (connect) {
            m_bus.connect(kService, s.path, s.interface, s.name, this, s.slot);
        } else {
            m_bus.disconnect(kService, s.path, s.interface, s.name, this, s.slot);
        }
    }
}

void CLogindPowerSession::Stop()
{
    // The listener doubles as the started flag, so a second Stop, or a Stop after a failed Start,
    // returns at once.
    if (m_listener == nullptr) {
        return;
    }
    ConnectSignals(false);
    // Cleared before UpdatePolling so that it computes wanted as false and kills the timer.
    m_listener = nullptr;
    UpdatePolling();
    m_serverSessions.clear();
    {
        std::lock_guard guard(m_lock);
        m_remoteSessions.clear();
    }
    ReleaseDelay();
}

void CLogindPowerSession::TakeDelay()
{
    // One lock for each: logind checks a request for both together against
    // an action that only a user of an active session is granted.
    const QString kinds[] = {QStringLiteral("sleep"), QStringLiteral("shutdown")};
    // Both descriptors and the refusal text are replaced together under m_lock. A retake therefore
    // drops the old descriptors.
    QDBusUnixFileDescriptor taken[2];
    QStringList refusals;
    for (int i = 0; i < 2; ++i) {
        const QDBusMessage reply =
            Call(kManagerPath, kManager, QStringLiteral("Inhibit"),
                 {kinds[i], QStringLiteral("Lumatra"),
                  QStringLiteral("Closing the phone link and preparing the wake before sleep"),
                  QStringLiteral("delay")});
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            taken[i] = reply.arguments().first().value<QDBusUnixFileDescriptor>();
        }
        if (!taken[i].isValid()) {
            // No delay: that work races the sleep or shutdown, but the program goes on.
            refusals << kinds[i] + QStringLiteral(" ") + reply.errorName() + QStringLiteral(": ") +
                            reply.errorMessage();
        }
    }
    std::lock_guard guard(m_lock);
    m_sleepDelay = taken[0];
    m_shutdownDelay = taken[1];
    // Empty when both kinds were granted. Otherwise it holds one "kind name: message" part per
    // refused kind, joined by "; ".
    m_delayRefusal = refusals.join(QStringLiteral("; "));
}

QString CLogindPowerSession::DelayRefusal() const
{
    std::lock_guard guard(m_lock);
    return m_delayRefusal;
}

void CLogindPowerSession::ReleaseDelay()
{
    std::lock_guard guard(m_lock);
    // Closing the descriptors releases the inhibitors.
    m_sleepDelay = QDBusUnixFileDescriptor();
    m_shutdownDelay = QDBusUnixFileDescriptor();
}

bool CLogindPowerSession::HoldsDelay() const
{
    std::lock_guard guard(m_lock);
    // True only while both inhibitors are held; a single refusal makes it false.
    return m_sleepDelay.isValid() && m_shutdownDelay.isValid();
}

int CLogindPowerSession::RequestSuspend()
{
    // The false argument means non-interactive. A refusal arrives as an error name mapped by
    // PowerErrorFromDBus.
    const QDBusMessage reply = Call(kManagerPath, kManager, QStringLiteral("Suspend"), {false});
    return reply.type() == QDBusMessage::ReplyMessage ? POWER_OK : PowerErrorFromDBus(reply.errorName());
}

QString CLogindPowerSession::OwnSessionId() const
{
    return m_ownSessionId;
}

bool CLogindPowerSession::IsOwnSessionActive() const
{
    // Reads Active from logind on every call. It is false when the own session was not resolved or
    // the read fails.
    return !m_ownSessionPath.isEmpty() && SessionProperty(m_ownSessionPath, QStringLiteral("Active")).toBool();
}

QStringList CLogindPowerSession::RemoteSessions() const
{
    std::lock_guard guard(m_lock);
    QStringList ids(m_remoteSessions.begin(), m_remoteSessions.end());
    // Sorted so that callers get a stable order from the unordered set.
    ids.sort();
    return ids;
}

int CLogindPowerSession::DisconnectClient(const QString& sessionId)
{
    // Checks run in order: empty id, own session, then untracked id. Only a followed remote
    // session with a client reaches the final answer.
    if (sessionId.isEmpty()) {
        return POWER_ERROR_INVALID_PARAMETER;
    }
    if (sessionId == m_ownSessionId) {
        return POWER_ERROR_ACCESS_DENIED;
    }
    {
        std::lock_guard guard(m_lock);
        if (!m_remoteSessions.contains(sessionId)) {
            return POWER_ERROR_NOT_FOUND;
        }
    }
    // logind can only end the session (and the work in it); xrdp has no
    // request that drops a client and keeps its session. The client stays.
    return POWER_ERROR_NOT_SUPPORTED;
}

void CLogindPowerSession::OnPrepareForSleep(bool start)
{
    if (m_listener == nullptr) {
        return;
    }
    // When start is true, sleep is about to begin while the delay lock holds logind back. When it
    // is false, the system has resumed, and the delay is taken anew before OnResume.
    if (start) {
        m_listener->OnPrepareForSleep();
    } else {
        TakeDelay();
        m_listener->OnResume();
    }
}

void CLogindPowerSession::OnPrepareForShutdown(bool start)
{
    if (m_listener == nullptr) {
        return;
    }
    if (start) {
        m_listener->OnPrepareForShutdown();
    } else {
        TakeDelay(); // the shutdown was called off
    }
}

void CLogindPowerSession::Notify(SessionChange change, const QString& id, const QString& path)
{
    if (m_listener != nullptr) {
        // The session's Name is fetched at notify time; an unreadable session gives empty text.
        m_listener->OnSessionChange({change, id, SessionProperty(path, QStringLiteral("Name")).toString()});
    }
}

void CLogindPowerSession::OnSessionNew(const QString& id, const QDBusObjectPath& path)
{
    // SessionUid gives -1 for an unreadable session, which never equals m_uid.
    if (m_listener == nullptr || SessionUid(path.path()) != qint64(m_uid)) {
        return;
    }
    TrackServerSession(id, path.path(), true);
    UpdatePolling();
}

void CLogindPowerSession::OnSessionRemoved(const QString& id, const QDBusObjectPath& path)
{
    Q_UNUSED(path); // the session object is gone
    if (m_serverSessions.count(id) == 0) {
        return;
    }
    // Tells the listener of a disconnect if the session had a client, before it is forgotten.
    SetClient(id, false); // a client of an ended session has gone with it
    m_serverSessions.erase(id);
    UpdatePolling();
}

void CLogindPowerSession::OnOwnSessionChanged(const QString& interface, const QVariantMap& changed,
                                              const QStringList& invalidated)
{
    Q_UNUSED(invalidated);
    // Only an Active value in the Session interface matters. A change that merely invalidates
    // Active, with no value, is ignored.
    if (interface != kSession || !changed.contains(QStringLiteral("Active"))) {
        return;
    }
    if (changed.value(QStringLiteral("Active")).toBool()) {
        Notify(SessionChange::ConsoleConnect, m_ownSessionId, m_ownSessionPath);
        return;
    }
    Notify(SessionChange::ConsoleDisconnect, m_ownSessionId, m_ownSessionPath);
    // After losing the console, checks whether another user's session took the seat.
    ReportOtherUserOnSeat();
}

void CLogindPowerSession::ReportOtherUserOnSeat()
{
    // Reads the own session's Seat (so), then that seat's ActiveSession (so); "/" means no object.
    // For example, with own uid 1000 and the seat's active session owned by uid 1001,
    // OtherUserConsole is reported with that session's id.
    const Reference seat = ReadReference(SessionProperty(m_ownSessionPath, QStringLiteral("Seat")));
    if (seat.path.isEmpty() || seat.path == QStringLiteral("/")) {
        return;
    }
    const QDBusMessage reply = Call(seat.path, kProperties, QStringLiteral("Get"), {kSeat, QStringLiteral("ActiveSession")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return;
    }
    const Reference active = ReadReference(reply.arguments().first().value<QDBusVariant>().variant());
    if (active.path.isEmpty() || active.path == QStringLiteral("/") || active.path == m_ownSessionPath) {
        return;
    }
    const qint64 uid = SessionUid(active.path);
    // Stays silent when the active session's uid cannot be read or is the same user's.
    if (uid >= 0 && uid != qint64(m_uid)) {
        Notify(SessionChange::OtherUserConsole, active.first.toString(), active.path);
    }
}

} // namespace plat::linuxbackend
