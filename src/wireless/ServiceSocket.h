#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

// The local stream sockets between lumatra and lumatrad: where they are,
// how either side waits on them, and how a client connects.
//
// Every wait runs in steps of at most 100 ms: between the steps it checks
// the caller's stop condition and its deadline on the process clock, so a
// stop ends a wait within 100 ms and tests on the virtual clock reach a
// time-out by advancing the clock.

namespace svc {

// The path of a service socket (in the service's runtime directory, under
// LUMATRA_ROOT when that is set).
QString ServiceSocketPath(const char* name);
QString ServiceRuntimeDir();

enum class IoWait { Ready, TimedOut, Stopped, Failed };

// Stop condition of a wait; may be empty.
using StopCheck = std::function<bool()>;

// Waits until fd has one of events (poll flags); timeoutMs < 0: no limit.
IoWait WaitFd(int fd, short events, int64_t timeoutMs, const StopCheck& stopped);

// Writes all of data within timeoutMs in total.
IoWait WriteAll(int fd, const QByteArray& data, int64_t timeoutMs, const StopCheck& stopped);

// A socket descriptor that is closed when it goes out of scope.
class CSocketFd {
public:
    CSocketFd() = default;
    explicit CSocketFd(int fd) : m_fd(fd) {}
    CSocketFd(CSocketFd&& other) noexcept : m_fd(other.Release()) {}
    CSocketFd& operator=(CSocketFd&& other) noexcept;
    CSocketFd(const CSocketFd&) = delete;
    CSocketFd& operator=(const CSocketFd&) = delete;
    ~CSocketFd();

    int Get() const { return m_fd; }
    bool IsValid() const { return m_fd >= 0; }
    int Release();
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

// Connects to the service's socket name. Refuses (invalid result) a server
// that is not root; with a relocated root (tests, development) a server of
// the caller's own user is accepted too.
CSocketFd ConnectToService(const char* name);

} // namespace svc
