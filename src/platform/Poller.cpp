/*
 * Waits on descriptors with poll(), timed on the process clock. A CPoller collects entries, Wait
 * copies them into a pollfd array, takes the real or the virtual path and stores each result back
 * in its entry so that IsReady and HasHangup can be asked afterwards. On the virtual clock the
 * time-out is a scheduled timer that signals an eventfd waker polled as one extra descriptor.
 */
#include "platform/Poller.h"

#include "platform/Clock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>

namespace plat {

// Non-blocking, so Drain returns false instead of blocking when nothing was signalled; if eventfd
// fails, m_fd is -1 and IsValid says so.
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
    // Each Signal adds one to the eventfd counter; several Signals before a Drain leave a single
    // readable state.
    [[maybe_unused]] ssize_t written = ::write(m_fd, &one, sizeof one);
}

bool CWaker::Drain()
{
    uint64_t count = 0;
    // One read returns the whole counter and resets it to zero, so one Drain clears any number of
    // Signals.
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
    // Only a positive time-out takes the virtual path; 0 (just test) and -1 (no limit) poll
    // directly even on the virtual clock.
    const int result = timeoutMs > 0 && CTimerService::Instance().IsVirtual() ? PollVirtual(fds, timeoutMs)
                                                                             : PollReal(fds, timeoutMs);
    // Every revents is cleared, so IsReady and HasHangup do not report the previous Wait's
    // results.
    if (result < 0) {
        for (Entry& entry : m_entries) {
            entry.revents = 0;
        }
        return -1;
    }
    int ready = 0;
    // Counts over m_entries only; fds[i] matches m_entries[i] because both were filled in order,
    // and the waker PollVirtual added is already removed, so a time-out gives 0.
    for (size_t i = 0; i < m_entries.size(); ++i) {
        m_entries[i].revents = fds[i].revents;
        if (fds[i].revents != 0) {
            ++ready;
        }
    }
    return ready;
}

int CPoller::PollReal(std::vector<pollfd>& fds, int64_t timeoutMs)
{
    // On the steady clock the system's own time-out is the process clock's.
    const int64_t deadline = timeoutMs > 0 ? NowMs() + timeoutMs : 0;
    for (;;) {
        int wait = -1;
        if (timeoutMs == 0) {
            wait = 0;
        } else if (timeoutMs > 0) {
            // A deadline already past gives 0 (a test without waiting); a longer remainder is
            // capped at INT_MAX.
            wait = static_cast<int>(std::clamp<int64_t>(deadline - NowMs(), 0, INT_MAX));
        }
        const int result = ::poll(fds.data(), fds.size(), wait);
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}

int CPoller::PollVirtual(std::vector<pollfd>& fds, int64_t timeoutMs)
{
    // On the virtual clock the time-out is a callback that raises a waker, so
    // that a test reaches it by advancing time.
    if (!m_timeout) {
        m_timeout = std::make_unique<CWaker>();
    }
    // A signal left by an earlier wait's timer is cleared first; otherwise this wait would end at
    // once.
    m_timeout->Drain();
    fds.push_back({m_timeout->Fd(), POLLIN, 0});
    CWaker* waker = m_timeout.get();
    const CTimerService::TimerId timer =
        CTimerService::Instance().Schedule(timeoutMs, [waker] { waker->Signal(); });
    int result;
    do {
        // No system time-out: only a ready descriptor or the timer raising the waker ends the
        // wait.
        result = ::poll(fds.data(), fds.size(), -1);
    } while (result < 0 && errno == EINTR);
    // The timer is cancelled before the waker's entry is dropped; a signal it raised anyway is
    // drained by the next timed wait.
    CTimerService::Instance().Cancel(timer);
    fds.pop_back();
    return result;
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
    // A hang-up or error counts as readable, since a read then returns at once.
    return result > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

} // namespace plat
