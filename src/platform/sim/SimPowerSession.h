#pragma once

#include "platform/PowerSession.h"

#include <QObject>
#include <functional>

#include <map>
#include <mutex>
#include <vector>

namespace plat::sim {

class CSimPowerSession;

// One simulated PC per process: its power phase (awake, sleep announced and
// held back by delay locks, asleep), its login sessions on one seat, its
// remote-desktop server's sessions and their clients, and the refusals a test
// scripts. Every CSimPowerSession follows it. Tests (and the demonstration)
// drive it: a sleep from elsewhere, the wake, a shutdown, sessions opening,
// closing and taking the console, remote-desktop clients coming and going.
//
// As on Linux with xrdp, the server's session outlives its client, a client
// that comes back reaches the same session, a remote login that is not the
// server's (SSH) is no client, and the server offers no way to disconnect a
// client unless a test says it does.
class CSimPowerMachine {
public:
    enum class Phase { Awake, SleepAnnounced, Asleep };

    struct Session {
        QString user;
        bool remote = false; // a remote login (SSH, or the remote-desktop server's)
        bool server = false; // opened by the remote-desktop server
        bool client = false; // the server's client is connected to it now
    };

    static CSimPowerMachine& Instance();

    // Back to one awake PC with the program's own session active on the
    // console, no refusals and zeroed counters.
    void Reset();

    // Sleep requested by someone other than the program (lid, idle, menu).
    // False when the PC is not awake.
    bool SleepFromElsewhere();
    // The PC wakes (a phone over Bluetooth, the power button). False when it
    // was not asleep.
    bool Wake();
    // The session or the PC ends: every follower is told.
    void AnnounceShutdown();

    // The next n suspend requests are refused with the error.
    void RefuseSuspends(int count, int error);

    // Sessions. The own session has the id "1" and the user of the process.
    QString OwnUser() const;
    // A login on the console (remote false) or from elsewhere, such as SSH
    // (remote true): no remote-desktop client either way.
    bool OpenSession(const QString& id, const QString& user, bool remote);
    // The remote-desktop server opens a session for a client that logged on:
    // the session, with its client connected.
    bool OpenRemoteDesktopSession(const QString& id, const QString& user);
    // The client of the server's session disconnects (the session stays), or
    // a client connects to it again. False for another kind of session or
    // when the client already is so.
    bool ClientLeaves(const QString& id);
    bool ClientReturns(const QString& id);
    // Whether the server disconnects a client when the program asks (default
    // false: xrdp offers no way).
    void SetClientDisconnectOffered(bool offered);
    bool CloseSession(const QString& id);
    bool HasSession(const QString& id) const;
    // The session becomes the active one on the seat (console switch).
    bool ActivateSession(const QString& id);

    Phase CurrentPhase() const;
    int SuspendRequests() const;
    int Sleeps() const;
    // How often the program asked for a client to be disconnected.
    int DisconnectRequests() const;

private:
    friend class CSimPowerSession;
    CSimPowerMachine();

    void Attach(CSimPowerSession* follower);
    void Detach(CSimPowerSession* follower);
    void DelayReleased();
    int RequestSuspend();
    int DisconnectClient(const QString& id);
    bool IsActive(const QString& id) const;
    // The sessions of the user a remote-desktop client is connected to.
    QStringList RemoteSessionsOf(const QString& user) const;
    // The client of the server's session connects or leaves; false for
    // another kind of session or when it already is so.
    bool SetClient(const QString& id, bool connected);
    // Tells the followers that a client reached (or left) a session of the
    // program's user.
    void NotifyClientLocked(const QString& id, const Session& session, bool connected);
    void EnterSleepLocked();
    bool AnyDelayLocked() const;
    std::vector<CSimPowerSession*> FollowersLocked() const { return m_followers; }

    mutable std::recursive_mutex m_lock;
    Phase m_phase = Phase::Awake;
    std::map<QString, Session> m_sessions;
    QString m_activeSession;
    std::vector<CSimPowerSession*> m_followers;
    int m_refusals = 0;
    int m_refusalError = POWER_OK;
    int m_suspendRequests = 0;
    int m_sleeps = 0;
    int m_disconnects = 0;
    bool m_clientDisconnectOffered = false;
};

// The program's view of the simulated PC.
class CSimPowerSession : public IPowerSession {
public:
    CSimPowerSession() = default;
    ~CSimPowerSession() override;

    int Start(IPowerSessionListener* listener) override;
    void Stop() override;
    void ReleaseDelay() override;
    bool HoldsDelay() const override;
    int RequestSuspend() override;
    QString OwnSessionId() const override;
    bool IsOwnSessionActive() const override;
    QStringList RemoteSessions() const override;
    int DisconnectClient(const QString& sessionId) override;

private:
    friend class CSimPowerMachine;
    // Called by the machine under its lock: the listener is reached later on
    // the thread that called Start.
    void Post(std::function<void(IPowerSessionListener*)> call);

    IPowerSessionListener* m_listener = nullptr;
    std::unique_ptr<QObject> m_context;
    bool m_delay = false;
};

} // namespace plat::sim
