#pragma once

#include "platform/PowerSession.h"
#include "platform/linux/XrdpClients.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QSet>
#include <QVariantMap>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/types.h>

namespace plat {
class CFunctionWindow;
}

namespace plat::linuxbackend {

// Power and sessions through logind (org.freedesktop.login1) on a bus: a
// "delay" inhibitor for sleep and shutdown is the delay lock, PrepareForSleep
// and PrepareForShutdown are the announcements, Suspend is the sleep request,
// the own session's Active property is the console change. The
// remote-desktop server's sessions of the user are recognised by their PAM
// service and their clients followed by the server's connection to their
// display (CXrdpClients): looked at when logind announces or removes such a
// session and every two seconds while one exists. No session is ever ended:
// xrdp offers no way to disconnect a client alone, so DisconnectClient
// leaves it (POWER_ERROR_NOT_SUPPORTED). Signals and the look every two
// seconds are handled on the thread that called Start, which must run an
// event loop.
class CLogindPowerSession : public QObject, public IPowerSession {
    Q_OBJECT
public:
    // How often the clients of the server's sessions are looked at while
    // such a session exists, in ms (process clock).
    static constexpr int64_t kClientPollMs = 2000;

    // The system bus, the session of XDG_SESSION_ID (or the one logind gives
    // the process), the process's user and the configured server.
    CLogindPowerSession();
    // For tests: a given bus, own session id ("" = as above), user id and
    // the server's sessions and clients.
    CLogindPowerSession(const QDBusConnection& bus, const QString& ownSessionId, uid_t uid,
                        CXrdpClients clients = CXrdpClients());
    ~CLogindPowerSession() override;

    int Start(IPowerSessionListener* listener) override;
    void Stop() override;
    void ReleaseDelay() override;
    bool HoldsDelay() const override;
    QString DelayRefusal() const override;
    int RequestSuspend() override;
    QString OwnSessionId() const override;
    bool IsOwnSessionActive() const override;
    QStringList RemoteSessions() const override;
    int DisconnectClient(const QString& sessionId) override;

private Q_SLOTS:
    void OnPrepareForSleep(bool start);
    void OnPrepareForShutdown(bool start);
    void OnSessionNew(const QString& id, const QDBusObjectPath& path);
    void OnSessionRemoved(const QString& id, const QDBusObjectPath& path);
    void OnOwnSessionChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    QDBusMessage Call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments) const;
    QVariant SessionProperty(const QString& path, const QString& name) const;
    // The user id of a session, or -1 when it cannot be read.
    qint64 SessionUid(const QString& path) const;
    QString ResolveOwnSession() const;
    void TakeDelay();
    void ReportOtherUserOnSeat();
    void Notify(SessionChange change, const QString& id, const QString& path);
    void ConnectSignals(bool connect);
    // Starts following the session when it is one of the server's sessions
    // of the user; tells of its client when announce is set.
    void TrackServerSession(const QString& id, const QString& path, bool announce);
    // Looks at the clients of the followed sessions and tells what changed.
    void PollClients();
    // The look every kClientPollMs runs while a server session is followed.
    void UpdatePolling();
    // Records whether the followed session's client is connected, telling
    // the listener of a change when tell is set.
    void SetClient(const QString& id, bool connected, bool tell = true);

    // A remote-desktop server's session of the user: its X display and
    // whether its client is connected.
    struct ServerSession {
        QString path;
        std::optional<int> display;
        bool client = false;
    };

    QDBusConnection m_bus;
    QString m_ownSessionId;
    QString m_ownSessionPath;
    uid_t m_uid;
    CXrdpClients m_clients;
    IPowerSessionListener* m_listener = nullptr;
    std::map<QString, ServerSession> m_serverSessions; // the thread of Start only
    std::unique_ptr<CFunctionWindow> m_pollWindow;
    bool m_bPolling = false;
    mutable std::mutex m_lock; // guards the two members below
    QDBusUnixFileDescriptor m_sleepDelay;
    QDBusUnixFileDescriptor m_shutdownDelay;
    QString m_delayRefusal;
    QSet<QString> m_remoteSessions; // the followed sessions with a client now
};

// Maps a D-Bus error name of logind onto the interface's result codes.
int PowerErrorFromDBus(const QString& errorName);

} // namespace plat::linuxbackend
