#pragma once

// Waiting on several descriptors at once with a time-out on the process clock
// (so tests on the virtual clock reach the time-out by advancing time), and a
// waker that other threads signal to end such a wait early.

#include <cstdint>
#include <memory>
#include <vector>

struct pollfd;

namespace plat {

// A signal that can be raised from any thread and waited on with a poller.
class CWaker {
public:
    CWaker();
    ~CWaker();
    CWaker(const CWaker&) = delete;
    CWaker& operator=(const CWaker&) = delete;

    bool IsValid() const { return m_fd >= 0; }
    void Signal();
    // Clears the signal; true when it was raised.
    bool Drain();
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};

class CPoller {
public:
    CPoller();
    ~CPoller();
    CPoller(const CPoller&) = delete;
    CPoller& operator=(const CPoller&) = delete;

    void Clear();
    void AddReadable(int fd);
    void AddWritable(int fd);

    // Waits until a descriptor is ready or timeoutMs passes on the process
    // clock (-1: no limit, 0: just test). Returns the number of ready
    // descriptors, 0 on time-out, -1 when the wait itself failed.
    int Wait(int64_t timeoutMs);

    // After Wait: whether fd is ready (readable, writable, closed or in error).
    bool IsReady(int fd) const;
    // After Wait: whether fd reported a hang-up or error.
    bool HasHangup(int fd) const;

private:
    struct Entry {
        int fd;
        short events;
        short revents;
    };
    // poll() on fds until one is ready or the time-out passes: on the steady
    // clock with the system's time-out, on the virtual clock through m_timeout.
    int PollReal(std::vector<pollfd>& fds, int64_t timeoutMs);
    int PollVirtual(std::vector<pollfd>& fds, int64_t timeoutMs);

    std::vector<Entry> m_entries;
    std::unique_ptr<CWaker> m_timeout; // made on the first timed wait on the virtual clock
};

// True when fd can be read without blocking now (zero-time test).
bool IsReadableNow(int fd);

} // namespace plat
