/*
 * Simulates one PC's power and login-session state for the whole process and lets each
 * CSimPowerSession follow it. The machine singleton keeps the phase, the sessions keyed by id, the
 * active console session and the attached followers, all under one recursive mutex so that locked
 * methods may call each other. Changes that concern the program are posted to each follower, which
 * passes them to its listener later on the thread that called Start. A sleep stays announced until
 * every follower has released its delay, and Wake gives each follower a new delay.
 */
#include "platform/sim/SimPowerSession.h"

#include <QMetaObject>

#include <algorithm>

namespace plat::sim {

namespace {

// Id of the program's own session; Reset recreates it and CloseSession refuses to remove it.
const QString kOwnSession = QStringLiteral("1");

QString ProcessUser()
{
    // Falls back to a fixed name when USER is unset or empty, so the own session never has an
    // empty user.
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? QStringLiteral("user") : user;
}

} // namespace

CSimPowerMachine& CSimPowerMachine::Instance()
{
    // Created on the first call and shared by every follower in the process.
    static CSimPowerMachine machine;
    return machine;
}

CSimPowerMachine::CSimPowerMachine()
{
    Reset();
}

void CSimPowerMachine::Reset()
{
    std::lock_guard guard(m_lock);
    m_phase = Phase::Awake;
    m_sessions.clear();
    // Only the own session is left, with no remote-desktop client; the followers stay attached.
    m_sessions[kOwnSession] = Session{ProcessUser(), false};
    m_activeSession = kOwnSession;
    m_refusals = 0;
    m_refusalError = POWER_OK;
    m_suspendRequests = 0;
    m_sleeps = 0;
    m_disconnects = 0;
    m_clientDisconnectOffered = false;
}

QString CSimPowerMachine::OwnUser() const
{
    std::lock_guard guard(m_lock);
    return m_sessions.at(kOwnSession).user;
}

void CSimPowerMachine::Attach(CSimPowerSession* follower)
{
    std::lock_guard guard(m_lock);
    // A follower attached while awake holds a delay; one attached during an announced sleep or
    // while asleep does not, so it cannot hold back a sleep already under way.
    follower->m_delay = (m_phase == Phase::Awake);
    m_followers.push_back(follower);
}

void CSimPowerMachine::Detach(CSimPowerSession* follower)
{
    std::lock_guard guard(m_lock);
    m_followers.erase(std::remove(m_followers.begin(), m_followers.end(), follower), m_followers.end());
    follower->m_delay = false;
    // The last delay may have left with this follower, so the announced sleep completes here.
    if (m_phase == Phase::SleepAnnounced && !AnyDelayLocked()) {
        EnterSleepLocked();
    }
}

bool CSimPowerMachine::AnyDelayLocked() const
{
    return std::any_of(m_followers.begin(), m_followers.end(), [](const CSimPowerSession* f) { return f->m_delay; });
}

void CSimPowerMachine::EnterSleepLocked()
{
    m_phase = Phase::Asleep;
    ++m_sleeps;
}

bool CSimPowerMachine::SleepFromElsewhere()
{
    std::lock_guard guard(m_lock);
    // A second sleep while one is announced or under way is refused, so OnPrepareForSleep is
    // posted once per sleep.
    if (m_phase != Phase::Awake) {
        return false;
    }
    m_phase = Phase::SleepAnnounced;
    for (CSimPowerSession* follower : m_followers) {
        follower->Post([](IPowerSessionListener* l) { l->OnPrepareForSleep(); });
    }
    // With no followers, or none holding a delay, the PC is asleep before any listener hears of
    // the announcement.
    if (!AnyDelayLocked()) {
        EnterSleepLocked();
    }
    return true;
}

int CSimPowerMachine::RequestSuspend()
{
    std::lock_guard guard(m_lock);
    // Refused requests count too. Example: after RefuseSuspends(2, e) the first two requests
    // return e and the third tries the sleep.
    ++m_suspendRequests;
    if (m_refusals > 0) {
        --m_refusals;
        return m_refusalError;
    }
    // The recursive mutex lets SleepFromElsewhere lock again; a PC that is not awake answers
    // POWER_ERROR_BUSY.
    return SleepFromElsewhere() ? POWER_OK : POWER_ERROR_BUSY;
}

void CSimPowerMachine::DelayReleased()
{
    std::lock_guard guard(m_lock);
    // The releasing follower cleared its flag before this call; a release while awake changes no
    // phase.
    if (m_phase == Phase::SleepAnnounced && !AnyDelayLocked()) {
        EnterSleepLocked();
    }
}

bool CSimPowerMachine::Wake()
{
    std::lock_guard guard(m_lock);
    if (m_phase != Phase::Asleep) {
        return false;
    }
    m_phase = Phase::Awake;
    for (CSimPowerSession* follower : m_followers) {
        // Each follower gets its delay back, ready to hold back the next sleep.
        follower->m_delay = true;
        follower->Post([](IPowerSessionListener* l) { l->OnResume(); });
    }
    return true;
}

void CSimPowerMachine::AnnounceShutdown()
{
    std::lock_guard guard(m_lock);
    for (CSimPowerSession* follower : m_followers) {
        follower->Post([](IPowerSessionListener* l) { l->OnPrepareForShutdown(); });
    }
}

void CSimPowerMachine::RefuseSuspends(int count, int error)
{
    std::lock_guard guard(m_lock);
    // A negative count is treated as zero.
    m_refusals = std::max(0, count);
    m_refusalError = error;
}

bool CSimPowerMachine::OpenSession(const QString& id, const QString& user, bool remote)
{
    std::lock_guard guard(m_lock);
    if (id.isEmpty() || user.isEmpty() || m_sessions.count(id) != 0) {
        return false;
    }
    m_sessions[id] = Session{user, remote, false, false};
    return true;
}

bool CSimPowerMachine::OpenRemoteDesktopSession(const QString& id, const QString& user)
{
    std::lock_guard guard(m_lock);
    if (id.isEmpty() || user.isEmpty() || m_sessions.count(id) != 0) {
        return false;
    }
    const Session session{user, true, true, true};
    m_sessions[id] = session;
    // Announced as RemoteConnect, but only when the user is the program's own.
    NotifyClientLocked(id, session, true);
    return true;
}

bool CSimPowerMachine::ClientLeaves(const QString& id)
{
    return SetClient(id, false);
}

bool CSimPowerMachine::ClientReturns(const QString& id)
{
    return SetClient(id, true);
}

bool CSimPowerMachine::SetClient(const QString& id, bool connected)
{
    std::lock_guard guard(m_lock);
    const auto found = m_sessions.find(id);
    // Fails for an unknown id, a session the server did not open, or a client already in the asked
    // state, so a second ClientLeaves returns false and posts nothing.
    if (found == m_sessions.end() || !found->second.server || found->second.client == connected) {
        return false;
    }
    found->second.client = connected;
    NotifyClientLocked(id, found->second, connected);
    return true;
}

void CSimPowerMachine::SetClientDisconnectOffered(bool offered)
{
    std::lock_guard guard(m_lock);
    m_clientDisconnectOffered = offered;
}

void CSimPowerMachine::NotifyClientLocked(const QString& id, const Session& session, bool connected)
{
    if (session.user != m_sessions.at(kOwnSession).user) {
        return; // another user's client is none of the program's business
    }
    const SessionEvent event{connected ? SessionChange::RemoteConnect : SessionChange::RemoteDisconnect, id,
                             session.user};
    for (CSimPowerSession* follower : m_followers) {
        follower->Post([event](IPowerSessionListener* l) { l->OnSessionChange(event); });
    }
}

bool CSimPowerMachine::CloseSession(const QString& id)
{
    std::lock_guard guard(m_lock);
    const auto found = m_sessions.find(id);
    if (found == m_sessions.end() || id == kOwnSession) {
        return false;
    }
    const Session closed = found->second;
    m_sessions.erase(found);
    // A connected client is reported as disconnected, since its session is gone.
    if (closed.client) {
        NotifyClientLocked(id, closed, false);
    }
    if (m_activeSession == id) {
        // The console falls back to the own session, which posts ConsoleConnect.
        ActivateSession(kOwnSession);
    }
    return true;
}

bool CSimPowerMachine::HasSession(const QString& id) const
{
    std::lock_guard guard(m_lock);
    return m_sessions.count(id) != 0;
}

bool CSimPowerMachine::ActivateSession(const QString& id)
{
    std::lock_guard guard(m_lock);
    const auto found = m_sessions.find(id);
    if (found == m_sessions.end() || found->second.remote) {
        return false;
    }
    // Activating the session already active posts nothing.
    if (m_activeSession == id) {
        return true;
    }
    const bool wasOwn = (m_activeSession == kOwnSession);
    m_activeSession = id;
    std::vector<SessionEvent> events;
    // Example: with session 1 active, activating session 2 of another user posts ConsoleDisconnect
    // for 1, then OtherUserConsole for 2; moving from 2 to a session 3 of the own user posts
    // nothing; moving back to 1 posts ConsoleConnect.
    if (id == kOwnSession) {
        events.push_back({SessionChange::ConsoleConnect, id, found->second.user});
    } else {
        if (wasOwn) {
            events.push_back({SessionChange::ConsoleDisconnect, kOwnSession, m_sessions.at(kOwnSession).user});
        }
        if (found->second.user != m_sessions.at(kOwnSession).user) {
            events.push_back({SessionChange::OtherUserConsole, id, found->second.user});
        }
    }
    for (CSimPowerSession* follower : m_followers) {
        for (const SessionEvent& event : events) {
            follower->Post([event](IPowerSessionListener* l) { l->OnSessionChange(event); });
        }
    }
    return true;
}

int CSimPowerMachine::DisconnectClient(const QString& id)
{
    std::lock_guard guard(m_lock);
    // Counted before any check, so refused and failed requests appear in DisconnectRequests too.
    ++m_disconnects;
    if (id == kOwnSession) {
        return POWER_ERROR_ACCESS_DENIED;
    }
    const auto found = m_sessions.find(id);
    if (found == m_sessions.end() || !found->second.client) {
        return POWER_ERROR_NOT_FOUND;
    }
    // Checked after the lookup, so an unknown session answers POWER_ERROR_NOT_FOUND even when no
    // disconnection is offered.
    if (!m_clientDisconnectOffered) {
        return POWER_ERROR_NOT_SUPPORTED;
    }
    // The client goes; its session and the work in it stay.
    return ClientLeaves(id) ? POWER_OK : POWER_ERROR_NOT_FOUND;
}

bool CSimPowerMachine::IsActive(const QString& id) const
{
    std::lock_guard guard(m_lock);
    return m_activeSession == id;
}

QStringList CSimPowerMachine::RemoteSessionsOf(const QString& user) const
{
    std::lock_guard guard(m_lock);
    QStringList ids;
    for (const auto& [id, session] : m_sessions) {
        // Only sessions with a connected client count, in the map's order of ids.
        if (session.client && session.user == user) {
            ids.append(id);
        }
    }
    return ids;
}

CSimPowerMachine::Phase CSimPowerMachine::CurrentPhase() const
{
    std::lock_guard guard(m_lock);
    return m_phase;
}

int CSimPowerMachine::SuspendRequests() const
{
    std::lock_guard guard(m_lock);
    return m_suspendRequests;
}

int CSimPowerMachine::Sleeps() const
{
    std::lock_guard guard(m_lock);
    return m_sleeps;
}

int CSimPowerMachine::DisconnectRequests() const
{
    std::lock_guard guard(m_lock);
    return m_disconnects;
}

CSimPowerSession::~CSimPowerSession()
{
    // Detaching here keeps the machine from holding a pointer to a destroyed follower.
    Stop();
}

int CSimPowerSession::Start(IPowerSessionListener* listener)
{
    if (listener == nullptr) {
        return POWER_ERROR_INVALID_PARAMETER;
    }
    // Starting again first detaches and drops the calls still queued for the previous listener.
    Stop();
    m_listener = listener;
    // The context belongs to the calling thread, so calls posted to it run there.
    m_context = std::make_unique<QObject>();
    CSimPowerMachine::Instance().Attach(this);
    return POWER_OK;
}

void CSimPowerSession::Stop()
{
    if (m_context == nullptr) {
        return;
    }
    // Detached before the context goes, so the machine cannot post to a deleted context.
    CSimPowerMachine::Instance().Detach(this);
    m_context.reset(); // calls not yet delivered go with it
    m_listener = nullptr;
}

void CSimPowerSession::ReleaseDelay()
{
    CSimPowerMachine& machine = CSimPowerMachine::Instance();
    {
        // The machine reads and writes this flag under its own lock, so it is cleared under that
        // lock too.
        std::lock_guard guard(machine.m_lock);
        m_delay = false;
    }
    // Completes an announced sleep when this was the last delay held.
    machine.DelayReleased();
}

bool CSimPowerSession::HoldsDelay() const
{
    std::lock_guard guard(CSimPowerMachine::Instance().m_lock);
    return m_delay;
}

int CSimPowerSession::RequestSuspend()
{
    return CSimPowerMachine::Instance().RequestSuspend();
}

QString CSimPowerSession::OwnSessionId() const
{
    return kOwnSession;
}

bool CSimPowerSession::IsOwnSessionActive() const
{
    return CSimPowerMachine::Instance().IsActive(kOwnSession);
}

QStringList CSimPowerSession::RemoteSessions() const
{
    CSimPowerMachine& machine = CSimPowerMachine::Instance();
    // Two separately locked calls: the own user, then that user's sessions with a connected
    // client.
    return machine.RemoteSessionsOf(machine.OwnUser());
}

int CSimPowerSession::DisconnectClient(const QString& sessionId)
{
    return CSimPowerMachine::Instance().DisconnectClient(sessionId);
}

void CSimPowerSession::Post(std::function<void(IPowerSessionListener*)> call)
{
    // The call runs from the event loop of the context's thread, outside the machine's lock, so
    // the listener may call back into the machine.
    IPowerSessionListener* listener = m_listener;
    QMetaObject::invokeMethod(
        m_context.get(), [listener, call = std::move(call)] { call(listener); }, Qt::QueuedConnection);
}

} // namespace plat::sim
