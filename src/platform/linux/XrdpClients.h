#pragma once

// The remote-desktop server's sessions and clients as Linux shows them, for
// xrdp (Debian's remote-desktop server).
//
// xrdp's session manager opens a logind session through its own PAM service
// ("xrdp-sesman"), with an X display of its own (":10" and up) and Remote=no
// (it gives PAM no remote host), while an SSH login is Remote=yes. The
// session outlives its client: a client that disconnects leaves it running,
// and a client that comes back reaches the same session without a new one.
// So a session is the server's by its service, and its client is followed by
// the server's connection to the session's display: xrdp talks to the
// session's X server (xorgxrdp) over the Unix socket "xrdp_display_N", N the
// display number, connected exactly while a client is (the kernel lists the
// connected end with the socket's path in /proc/net/unix, which every user
// may read).
//
// xrdp offers no way to disconnect a client without ending its session, so
// the program never disconnects one (README, "Remote desktop").

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace plat::linuxbackend {

class CXrdpClients {
public:
    // The services of the machine value "RemoteDesktopPamService" (names
    // separated by spaces or commas; default "xrdp-sesman") and the kernel's
    // table of Unix sockets.
    CXrdpClients();
    // For tests: given services and socket table.
    CXrdpClients(QStringList services, QString unixSocketTable);

    // Whether a session opened through this PAM service is the server's.
    bool IsServerService(const QString& service) const;
    // The display numbers the server is connected to now (the table is read
    // afresh; empty when it cannot be read).
    QSet<int> ConnectedDisplays() const;

    // The number of an X display (":10", ":10.0", "host:10"); none for an
    // empty or malformed one.
    static std::optional<int> DisplayNumber(const QString& display);
    // The services the machine value names, or the default.
    static QStringList ConfiguredServices();

private:
    QStringList m_services;
    QString m_table;
};

} // namespace plat::linuxbackend
