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
// held back by delay locks, asleep), its login sessions on one seat, and the
// refusals a test scripts. Every CSimPowerSession follows it. Tests (and the
// demonstration) drive it: a sleep from elsewhere, the wake, a shutdown,
// sessions opening, closing and taking the console.
class CSimPowerMachine {
public:
    enum class Phase { Awake, SleepAnnounced, Asleep };

    struct Session {
        QString user;
        bool remote = false;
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
    bool OpenSession(const QString& id, const QString& user, bool remote);
    bool CloseSession(const QString& id);
    // The session becomes the active one on the seat (console switch).
    bool ActivateSession(const QString& id);

    Phase CurrentPhase() const;
    int SuspendRequests() const;
    int Sleeps() const;
    int DisconnectRequests() const;

private:
    friend class CSimPowerSession;
    CSimPowerMachine();

    void Attach(CSimPowerSession* follower);
    void Detach(CSimPowerSession* follower);
    void DelayReleased();
    int RequestSuspend();
    int DisconnectSession(const QString& id);
    bool IsActive(const QString& id) const;
    QStringList RemoteSessionsOf(const QString& user) const;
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
    int DisconnectSession(const QString& sessionId) override;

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
