#include "platform/Poller.h"

#include "platform/Clock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

namespace plat {

CWaker::CWaker() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CWaker::~CWaker()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void CWaker::Signal()
{
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(m_fd, &one, sizeof one);
}

bool CWaker::Drain()
{
    uint64_t count = 0;
    return ::read(m_fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}

CPoller::CPoller() = default;
CPoller::~CPoller() = default;

void CPoller::Clear()
{
    m_entries.clear();
}

void CPoller::AddReadable(int fd)
{
    if (fd >= 0) {
        m_entries.push_back({fd, POLLIN, 0});
    }
}

void CPoller::AddWritable(int fd)
{
    if (fd >= 0) {
        m_entries.push_back({fd, POLLOUT, 0});
    }
}

int CPoller::Wait(int64_t timeoutMs)
{
    std::vector<pollfd> fds;
    fds.reserve(m_entries.size() + 1);
    for (const Entry& entry : m_entries) {
        fds.push_back({entry.fd, entry.events, 0});
    }
    m_timeout.Drain();
    fds.push_back({m_timeout.Fd(), POLLIN, 0});

    // The time-out is a callback on the process clock that raises our waker.
    CTimerService::TimerId timer = 0;
    if (timeoutMs > 0) {
        CWaker* waker = &m_timeout;
        timer = CTimerService::Instance().Schedule(timeoutMs, [waker] { waker->Signal(); });
    }
    int result;
    for (;;) {
        result = ::poll(fds.data(), fds.size(), timeoutMs == 0 ? 0 : -1);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        break;
    }
    if (timer != 0) {
        CTimerService::Instance().Cancel(timer);
    }
    if (result < 0) {
        for (Entry& entry : m_entries) {
            entry.revents = 0;
        }
        return -1;
    }
    int ready = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        m_entries[i].revents = fds[i].revents;
        if (fds[i].revents != 0) {
            ++ready;
        }
    }
    return ready;
}

bool CPoller::IsReady(int fd) const
{
    for (const Entry& entry : m_entries) {
        if (entry.fd == fd && entry.revents != 0) {
            return true;
        }
    }
    return false;
}

bool CPoller::HasHangup(int fd) const
{
    for (const Entry& entry : m_entries) {
        if (entry.fd == fd && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return true;
        }
    }
    return false;
}

bool IsReadableNow(int fd)
{
    if (fd < 0) {
        return false;
    }
    pollfd p{fd, POLLIN, 0};
    int result;
    do {
        result = ::poll(&p, 1, 0);
    } while (result < 0 && errno == EINTR);
    return result > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

} // namespace plat
