#pragma once

#include "platform/Paths.h"

#include <QString>
#include <QStringList>

#include <memory>

// The PC's power and login sessions as the program follows them: sleep is
// announced before it happens (the program may finish its suspend work while
// a delay lock holds the sleep back), resume and shutdown are announced, the
// program asks for sleep itself, and it hears how the login sessions change:
// its own session gaining or losing the console, another user taking the
// console, and a remote-desktop client reaching a session of the same user
// and leaving it (the remote desktop follows those), which it may also ask
// the server to disconnect.
//
// A remote-desktop client is followed by its connection, not by its
// session's life: the server's session of the user outlives a client that
// disconnects, and a client that comes back reaches the same session. Only
// the remote-desktop server's sessions count; another remote login (SSH) is
// no client.
//
// Rules kept: the delay lock is held from Start until the listener has been
// told that sleep (or shutdown) is near and has called ReleaseDelay; it is
// taken again on resume. A session is never ended here. Listener calls
// arrive on the thread that called Start (the UI thread in the program).
// RequestSuspend, DisconnectClient and the queries may be called from any
// thread.
//
// Backends: sim/SimPowerSession.h (a scriptable machine with sessions, state
// and refusals), linux/LogindPowerSession.h (logind over D-Bus).

namespace plat {

// Results of RequestSuspend and DisconnectClient (system error numbers).
constexpr int POWER_OK = 0;
constexpr int POWER_ERROR_ACCESS_DENIED = 5;
constexpr int POWER_ERROR_NOT_SUPPORTED = 50;
constexpr int POWER_ERROR_INVALID_PARAMETER = 87;
constexpr int POWER_ERROR_BUSY = 170;
constexpr int POWER_ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr int POWER_ERROR_NOT_FOUND = 1168;

enum class SessionChange {
    ConsoleConnect,    // the program's own session became the active one on its seat
    ConsoleDisconnect, // the program's own session is no longer the active one
    OtherUserConsole,  // another user's session is now the active one on the seat
    RemoteConnect,     // a remote-desktop client reached a session of the program's user
    RemoteDisconnect,  // that client left (its session may stay)
};

struct SessionEvent {
    SessionChange change = SessionChange::ConsoleConnect;
    QString sessionId; // the session the change is about
    QString userName;  // its user
};

class IPowerSessionListener {
public:
    virtual ~IPowerSessionListener() = default;
    // Sleep is near. The sleep waits (within the system's bound) until
    // ReleaseDelay is called: the suspend work belongs before that call.
    virtual void OnPrepareForSleep() = 0;
    // The PC woke up again.
    virtual void OnResume() = 0;
    // The PC shuts down or the user's session ends; ReleaseDelay lets it go on.
    virtual void OnPrepareForShutdown() = 0;
    virtual void OnSessionChange(const SessionEvent& event) = 0;
};

class IPowerSession {
public:
    virtual ~IPowerSession() = default;

    // Starts following the system and takes the delay lock; events go to the
    // listener until Stop. POWER_OK or the reason it cannot follow the system
    // (the program then runs without power and session events).
    virtual int Start(IPowerSessionListener* listener) = 0;
    // No more events; the delay lock is given back.
    virtual void Stop() = 0;
    // Lets the announced sleep or shutdown go on. Harmless when nothing waits.
    virtual void ReleaseDelay() = 0;
    // True while the delay locks (for sleep and for shutdown) are held.
    virtual bool HoldsDelay() const = 0;
    // Why the system refused the last request for the delay lock ("" when
    // it did not).
    virtual QString DelayRefusal() const { return {}; }

    // Asks the system to sleep now. POWER_OK when the request was accepted
    // (the sleep itself is announced through the listener), else the reason.
    virtual int RequestSuspend() = 0;

    // The program's own session id ("" when not known).
    virtual QString OwnSessionId() const = 0;
    // Whether the own session is the active one on its seat.
    virtual bool IsOwnSessionActive() const = 0;
    // The sessions of the program's user a remote-desktop client is
    // connected to now.
    virtual QStringList RemoteSessions() const = 0;
    // Disconnects the remote-desktop client of that session where the server
    // offers a way; the session and the work in it stay. POWER_OK (the
    // client's leaving is told as usual), POWER_ERROR_NOT_SUPPORTED where the
    // server offers no way (the client stays connected),
    // POWER_ERROR_NOT_FOUND when no client is connected to that session,
    // POWER_ERROR_ACCESS_DENIED for the program's own session.
    virtual int DisconnectClient(const QString& sessionId) = 0;
};

// The backend of the platform: the process-wide simulated machine on Sim,
// logind on the system bus on Linux.
std::unique_ptr<IPowerSession> CreatePowerSession(PlatformKind kind);

} // namespace plat
