/*
 * Locates the service's sockets, waits on descriptors and connects clients. WaitFd polls in 100 ms
 * steps and, between steps, checks the stop condition and a deadline on plat::NowMs. WriteAll
 * builds on WaitFd and keeps one deadline across all its partial sends. CSocketFd owns one
 * descriptor and closes it on reset or destruction. ConnectToService hands a descriptor out only
 * after checking who owns the server end.
 */
#include "wireless/ServiceSocket.h"

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "wireless/ServiceProtocol.h"
#include "wireless/ServiceSocketAddress.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace svc {
namespace {
constexpr int64_t kStepMs = 100;
}

QString ServiceRuntimeDir()
{
    return plat::SystemPath(QString::fromLatin1(kRuntimeDir));
}

QString ServiceSocketPath(const char* name)
{
    return ServiceRuntimeDir() + QLatin1Char('/') + QString::fromLatin1(name);
}

IoWait WaitFd(int fd, short events, int64_t timeoutMs, const StopCheck& stopped)
{
    const int64_t start = plat::NowMs();
    for (;;) {
        if (stopped && stopped()) {
            return IoWait::Stopped;
        }
        pollfd entry{fd, events, 0};
        // Each poll lasts at most one step, so the stop condition is checked again within 100 ms;
        // an interrupted poll (EINTR) counts as an empty step.
        const int n = ::poll(&entry, 1, static_cast<int>(kStepMs));
        if (n < 0 && errno != EINTR) {
            return IoWait::Failed;
        }
        if (n > 0) {
            // A hang-up or error also counts as ready: the next read or
            // write reports it.
            return IoWait::Ready;
        }
        if (timeoutMs >= 0 && plat::NowMs() - start >= timeoutMs) {
            return IoWait::TimedOut;
        }
    }
}

IoWait WriteAll(int fd, const QByteArray& data, int64_t timeoutMs, const StopCheck& stopped)
{
    const int64_t start = plat::NowMs();
    qsizetype done = 0;
    while (done < data.size()) {
        // This is what is left of the whole write's budget, floored at 0. Even at 0, WaitFd still
        // polls for one step before it reports TimedOut: with timeoutMs 1000 and 1000 ms already
        // gone, one more 100 ms poll can still succeed.
        const int64_t left = timeoutMs < 0 ? -1 : std::max<int64_t>(0, timeoutMs - (plat::NowMs() - start));
        const IoWait ready = WaitFd(fd, POLLOUT, left, stopped);
        if (ready != IoWait::Ready) {
            return ready;
        }
        // MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of a signal, and
        // MSG_DONTWAIT keeps a full buffer from blocking past the deadline.
        const ssize_t n = ::send(fd, data.constData() + done, static_cast<size_t>(data.size() - done),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            return IoWait::Failed;
        }
        done += n;
    }
    return IoWait::Ready;
}

CSocketFd& CSocketFd::operator=(CSocketFd&& other) noexcept
{
    // Without this check, a self-move would close the descriptor it then goes on holding.
    if (this != &other) {
        Reset(other.Release());
    }
    return *this;
}

CSocketFd::~CSocketFd()
{
    Reset();
}

int CSocketFd::Release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void CSocketFd::Reset(int fd)
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
}

bool ServiceSocketAddress(const char* name, sockaddr_un* address)
{
    const QByteArray path = ServiceSocketPath(name).toLocal8Bit();
    *address = sockaddr_un{};
    // The path must leave at least one zeroed byte of sun_path free to act as its terminator.
    if (path.size() >= static_cast<qsizetype>(sizeof address->sun_path)) {
        return false;
    }
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, path.constData(), static_cast<size_t>(path.size()));
    return true;
}

CSocketFd ConnectToService(const char* name)
{
    sockaddr_un address{};
    if (!ServiceSocketAddress(name, &address)) {
        return {};
    }
    CSocketFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.IsValid() || ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return {};
    }
    // Only the privileged service may receive what lumatra sends (the
    // phone's Wi-Fi key among it).
    ucred peer{};
    socklen_t size = sizeof peer;
    // SO_PEERCRED gives the credentials the server process had when it set up its listening
    // socket.
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return {};
    }
    const bool trusted = peer.uid == 0 || (plat::IsRootRelocated() && peer.uid == ::geteuid());
    if (!trusted) {
        return {};
    }
    return fd;
}

} // namespace svc
