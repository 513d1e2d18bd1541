/*
 * Maps port numbers to serial device paths, then opens, configures and drives such a device
 * through a file descriptor. SerialPortDevice looks in a table that SetSerialPortDevice fills
 * under g_mapLock before falling back to an rfcomm path on Linux. Open resolves the number and
 * OpenDevice does the work: the port is opened non-blocking, locked with flock and TIOCEXCL, and
 * set raw, so Read returns at once and Write and Flush bound their waits by a time-out.
 */
#include "platform/SerialPort.h"

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Poller.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace plat {
namespace {

std::mutex g_mapLock;
std::map<int, QString>& PortMap()
{
    // Allocated and never freed, so the table is still there for calls made during program exit.
    static auto* map = new std::map<int, QString>;
    return *map;
}

void SetError(int* error, int value)
{
    if (error) {
        *error = value;
    }
}

} // namespace

QString SerialPortDevice(int portNumber)
{
    // Numbers of zero or below have no device; a mapped number wins over the default, e.g. 3 gives
    // /dev/rfcomm3 only when 3 is not in the table.
    if (portNumber <= 0) {
        return {};
    }
    {
        std::lock_guard guard(g_mapLock);
        auto it = PortMap().find(portNumber);
        if (it != PortMap().end()) {
            return it->second;
        }
    }
    if (CurrentPlatform() == PlatformKind::Linux) {
        return QStringLiteral("/dev/rfcomm%1").arg(portNumber);
    }
    return {};
}

void SetSerialPortDevice(int portNumber, const QString& path)
{
    std::lock_guard guard(g_mapLock);
    // An empty path removes the entry, so the number falls back to the default device.
    if (path.isEmpty()) {
        PortMap().erase(portNumber);
    } else {
        PortMap()[portNumber] = path;
    }
}

CSerialPort::~CSerialPort()
{
    if (m_fd >= 0) {
        // The exclusive mark stays on the device while anything else holds it
        // open; lift it so that the port can be opened again.
        if (m_bExclusive) {
            ::ioctl(m_fd, TIOCNXCL);
        }
        ::close(m_fd);
    }
}

std::unique_ptr<CSerialPort> CSerialPort::Open(int portNumber, int* error)
{
    const QString device = SerialPortDevice(portNumber);
    if (device.isEmpty()) {
        SetError(error, ENOENT);
        return nullptr;
    }
    return OpenDevice(device, error);
}

std::unique_ptr<CSerialPort> CSerialPort::OpenDevice(const QString& path, int* error)
{
    // Cleared first so that a caller sees 0 on success.
    SetError(error, 0);
    // Non-blocking so that the open does not wait for a carrier and writes
    // can be bounded in time.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, errno);
        return nullptr;
    }
    std::unique_ptr<CSerialPort> port(new CSerialPort(fd));
    // From here each failure drops port, whose destructor closes the descriptor and, once
    // m_bExclusive is set, lifts TIOCEXCL.
    if (!::isatty(fd)) {
        SetError(error, ENOTTY);
        return nullptr;
    }
    // Exclusive: one lock among our own processes, and TIOCEXCL against every
    // later open of the device.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // A lock already held elsewhere is reported as EBUSY.
        SetError(error, errno == EWOULDBLOCK ? EBUSY : errno);
        return nullptr;
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        SetError(error, errno);
        return nullptr;
    }
    port->m_bExclusive = true;
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        SetError(error, errno);
        return nullptr;
    }
    ::cfmakeraw(&tio);
    // CLOCAL ignores modem control lines and CREAD enables the receiver; VMIN and VTIME of 0 make
    // a read return at once with whatever is queued.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        SetError(error, errno);
        return nullptr;
    }
    return port;
}

bool CSerialPort::QueuedInput(uint32_t* count) const
{
    int queued = 0;
    if (::ioctl(m_fd, FIONREAD, &queued) != 0 || queued < 0) {
        return false;
    }
    *count = static_cast<uint32_t>(queued);
    return true;
}

bool CSerialPort::Read(uint8_t* buffer, uint32_t max, uint32_t* got)
{
    *got = 0;
    if (max == 0) {
        return true;
    }
    ssize_t n;
    do {
        n = ::read(m_fd, buffer, max);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // No data waiting counts as success with *got 0; other errors fail.
        return errno == EAGAIN;
    }
    *got = static_cast<uint32_t>(n);
    return true;
}

bool CSerialPort::Write(const uint8_t* bytes, uint32_t length, uint32_t* written, int64_t timeoutMs)
{
    *written = 0;
    for (;;) {
        const ssize_t n = ::write(m_fd, bytes, length);
        if (n > 0) {
            *written = static_cast<uint32_t>(n);
            return true;
        }
        if (n == 0) {
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            return false;
        }
        CPoller poller;
        poller.AddWritable(m_fd);
        // Only EAGAIN gets here: wait up to timeoutMs for room, then try the write again; each
        // wait gets the full time-out.
        if (poller.Wait(timeoutMs) <= 0) {
            return false;
        }
    }
}

bool CSerialPort::Flush(int64_t timeoutMs)
{
    // tcdrain has no time-out and can hang on a link that stopped taking
    // data; the output queue is watched instead, on the process clock.
    constexpr int64_t kPollMs = 10;
    const int64_t start = NowMs();
    for (;;) {
        int queued = 0;
        if (::ioctl(m_fd, TIOCOUTQ, &queued) != 0) {
            return false;
        }
        // With timeoutMs 50 and a queue that never drains, the check runs about every 10 ms and
        // fails once 50 ms have passed; a time-out of 0 or less fails on the first non-empty
        // check.
        if (queued <= 0) {
            return true;
        }
        if (NowMs() - start >= timeoutMs) {
            return false;
        }
        CTimerService::Instance().Sleep(kPollMs);
    }
}

} // namespace plat
