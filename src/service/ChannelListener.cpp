/*
 * Server side of the service's Unix sockets. A listener calls PrepareRuntimeDir and ListenOn once,
 * then waits with WaitForClient. For each accepted peer, ReadPeer takes the kernel's credentials,
 * and CPeerPolicy::Admits tries root or the service's user, then the client group, then an active
 * session.
 */
#include "service/ChannelListener.h"

#include "platform/Accounts.h"
#include "wireless/ServiceProtocol.h"
#include "wireless/ServiceSocketAddress.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace svc {
namespace {

// How often a waiter without a wake descriptor looks at its stop flag.
constexpr int kStopStepMs = 100;

// The gid of the client group, or -1 when it does not exist.
long ClientGroupId()
{
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(4096);
    // A lookup error counts the same as a missing group.
    if (::getgrnam_r(kClientGroup, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return -1;
    }
    return static_cast<long>(found->gr_gid);
}

bool IsGroupMember(uid_t uid, gid_t primary, gid_t wanted)
{
    UserAccount account;
    // The peer's primary gid is checked first; the supplementary groups come from the account
    // lookup, so a failed lookup leaves only the primary one.
    return primary == wanted ||
           (LookupUserAccount(uid, &account) &&
            std::find(account.groups.begin(), account.groups.end(), wanted) != account.groups.end());
}

bool HasActiveSession(uid_t uid)
{
    plat::IAccounts& accounts = plat::Accounts();
    QString name;
    QStringList users;
    // The uid must map to a name found among the active sessions' users; a failed lookup of either
    // refuses.
    return accounts.LookupUid(uid, &name) == plat::AccountLookup::Found && accounts.ActiveSessionUsers(&users) &&
           users.contains(name);
}

} // namespace

CWakeFd::CWakeFd() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void CWakeFd::Wake()
{
    // Adding 1 to the eventfd counter makes it readable; the descriptor is non-blocking, so
    // neither call here waits.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_fd.Get(), &one, sizeof one);
}

void CWakeFd::Clear()
{
    uint64_t count = 0;
    // One read returns the counter and resets it to zero; on an unwoken descriptor it fails at
    // once and is ignored.
    [[maybe_unused]] const ssize_t n = ::read(m_fd.Get(), &count, sizeof count);
}

bool WaitForClient(int listenFd, const CWakeFd& wake, const std::atomic<bool>& stop)
{
    // Without an eventfd, poll gets a negative descriptor, which it ignores, and a 100 ms limit so
    // the stop flag is still seen.
    const int timeoutMs = wake.IsValid() ? -1 : kStopStepMs;
    while (!stop) {
        pollfd entries[2] = {{listenFd, POLLIN, 0}, {wake.Get(), POLLIN, 0}};
        const int n = ::poll(entries, 2, timeoutMs);
        if (n == 0 || (n < 0 && errno == EINTR)) {
            continue;
        }
        // A woken descriptor or a set stop flag wins over a waiting client, and a poll error also
        // gives false.
        return n > 0 && entries[1].revents == 0 && entries[0].revents != 0 && !stop;
    }
    return false;
}

bool LookupUserAccount(uid_t uid, UserAccount* account)
{
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return false;
    }
    account->gid = found->pw_gid;
    account->home = QString::fromLocal8Bit(found->pw_dir);
    int count = 64;
    account->groups.assign(static_cast<size_t>(count), 0);
    // With more than 64 groups the first call fails and sets count to the number needed, e.g. 70;
    // the vector is resized and the call repeated once.
    if (::getgrouplist(found->pw_name, found->pw_gid, account->groups.data(), &count) < 0) {
        account->groups.assign(static_cast<size_t>(count), 0);
        if (::getgrouplist(found->pw_name, found->pw_gid, account->groups.data(), &count) < 0) {
            return false;
        }
    }
    account->groups.resize(static_cast<size_t>(count));
    return true;
}

bool PrepareRuntimeDir(QString* problem)
{
    const QString dir = ServiceRuntimeDir();
    const QByteArray path = dir.toLocal8Bit();
    if (!QDir().mkpath(QFileInfo(dir).path())) {
        *problem = QStringLiteral("cannot create the parent of ") + dir;
        return false;
    }
    // An existing path is accepted here and checked by lstat below, which sees a link rather than
    // its target, so a link fails S_ISDIR.
    if (::mkdir(path.constData(), 0755) != 0 && errno != EEXIST) {
        *problem = QStringLiteral("mkdir %1: %2").arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat info{};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *problem = dir + QStringLiteral(" is not a directory that only this user may write");
        return false;
    }
    return true;
}

CSocketFd ListenOn(const char* name, QString* problem)
{
    const QByteArray path = ServiceSocketPath(name).toLocal8Bit();
    sockaddr_un address{};
    if (!ServiceSocketAddress(name, &address)) {
        *problem = QStringLiteral("socket path too long");
        return {};
    }
    CSocketFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.IsValid()) {
        *problem = QStringLiteral("socket: ") + QString::fromLocal8Bit(std::strerror(errno));
        return {};
    }
    ::unlink(path.constData()); // a socket left by an earlier run
    const long group = ClientGroupId();
    // The socket is made closed, then opened to whom may connect.
    const mode_t previous = ::umask(0177);
    const int bound = ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(previous);
    if (bound != 0 || ::listen(fd.Get(), 8) != 0) {
        *problem = QStringLiteral("bind/listen %1: %2")
                       .arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    // The group is set only when it exists and chown succeeds; otherwise the socket is opened to
    // everyone, leaving the choice to CPeerPolicy.
    const bool grouped = group >= 0 && ::chown(path.constData(), static_cast<uid_t>(-1), static_cast<gid_t>(group)) == 0;
    ::chmod(path.constData(), grouped ? 0660 : 0666);
    return fd;
}

bool ReadPeer(int fd, PeerIdentity* peer)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return false;
    }
    peer->pid = credentials.pid;
    peer->uid = credentials.uid;
    peer->gid = credentials.gid;
    return true;
}

bool CPeerPolicy::Admits(const PeerIdentity& peer)
{
    if (peer.uid == 0 || peer.uid == ::geteuid()) {
        return true;
    }
    // The group is looked up at each call, so a group made after the service started is honoured.
    const long group = ClientGroupId();
    if (group >= 0 && IsGroupMember(peer.uid, peer.gid, static_cast<gid_t>(group))) {
        return true;
    }
    return HasActiveSession(peer.uid);
}

} // namespace svc
