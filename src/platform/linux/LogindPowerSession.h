#pragma once

#include "platform/PowerSession.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QSet>
#include <QVariantMap>

#include <mutex>

#include <sys/types.h>

namespace plat::linuxbackend {

// Power and sessions through logind (org.freedesktop.login1) on a bus: a
// "delay" inhibitor for sleep and shutdown is the delay lock, PrepareForSleep
// and PrepareForShutdown are the announcements, Suspend is the sleep request,
// SessionNew / SessionRemoved and the own session's Active property are the
// session changes, TerminateSession ends a session. Signals are handled on
// the thread that created the object, which must run an event loop.
class CLogindPowerSession : public QObject, public IPowerSession {
    Q_OBJECT
public:
    // The system bus, the session of XDG_SESSION_ID (or the one logind gives
    // the process) and the process's user.
    CLogindPowerSession();
    // For tests: a given bus, own session id ("" = as above) and user id.
    CLogindPowerSession(const QDBusConnection& bus, const QString& ownSessionId, uid_t uid);
    ~CLogindPowerSession() override;

    int Start(IPowerSessionListener* listener) override;
    void Stop() override;
    void ReleaseDelay() override;
    bool HoldsDelay() const override;
    int RequestSuspend() override;
    QString OwnSessionId() const override;
    bool IsOwnSessionActive() const override;
    QStringList RemoteSessions() const override;
    int DisconnectSession(const QString& sessionId) override;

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
    bool IsOwnUsersRemote(const QString& path) const;
    QString ResolveOwnSession() const;
    void TakeDelay();
    void ReportOtherUserOnSeat();
    void Notify(SessionChange change, const QString& id, const QString& path);
    void ConnectSignals(bool connect);

    QDBusConnection m_bus;
    QString m_ownSessionId;
    QString m_ownSessionPath;
    uid_t m_uid;
    IPowerSessionListener* m_listener = nullptr;
    mutable std::mutex m_lock; // guards the two members below
    QDBusUnixFileDescriptor m_delay;
    QSet<QString> m_remoteSessions;
};

// Maps a D-Bus error name of logind onto the interface's result codes.
int PowerErrorFromDBus(const QString& errorName);

} // namespace plat::linuxbackend
