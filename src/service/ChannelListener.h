#pragma once

#include "wireless/ServiceSocket.h"

#include <QString>

#include <atomic>

#include <cstdint>
#include <vector>
#include <sys/types.h>

// The service's side of its local sockets: the runtime directory, the
// listening sockets and the check of who is talking.
//
// Rule: the directory is owned by the service's user and writable by it
// only (0755); a socket is 0660 with group "lumatra" where that group
// exists, else 0666; either way a peer is served only after its
// credentials have been checked (CPeerPolicy).

namespace svc {

// Creates the runtime directory if needed and checks it: a real directory
// (no link), owned by this process's user, writable by nobody else.
bool PrepareRuntimeDir(QString* problem);

// A listening socket at ServiceSocketPath(name), replacing a stale one.
CSocketFd ListenOn(const char* name, QString* problem);

// A stop request a listening thread waits for beside its socket, so that an
// idle service sleeps in the kernel instead of looking at a flag on a timer.
// Wake() makes the descriptor readable until Clear(). Where no descriptor
// could be made (IsValid() false) the waiter looks at its stop flag every
// 100 ms instead.
class CWakeFd {
public:
    CWakeFd();
    int Get() const { return m_fd.Get(); }
    bool IsValid() const { return m_fd.IsValid(); }
    void Wake();
    void Clear();

private:
    CSocketFd m_fd;
};

// Waits until the listening socket has a client (true), or until the stop
// flag is set and the wake descriptor woken (false); no time limit.
bool WaitForClient(int listenFd, const CWakeFd& wake, const std::atomic<bool>& stop);

// The credentials the kernel gives for the process at the other end.
struct PeerIdentity {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};
bool ReadPeer(int fd, PeerIdentity* peer);

// A user's primary group, all the groups it belongs to, and its home.
struct UserAccount {
    gid_t gid = 0;
    std::vector<gid_t> groups;
    QString home;
};
bool LookupUserAccount(uid_t uid, UserAccount* account);

// Who may use the service: root, the service's own user, a member of the
// group "lumatra", or the user of an active logon session.
class CPeerPolicy {
public:
    virtual ~CPeerPolicy() = default;
    virtual bool Admits(const PeerIdentity& peer);
};

} // namespace svc
