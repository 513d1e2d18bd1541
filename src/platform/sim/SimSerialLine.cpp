/*
 * Makes a pseudo-terminal pair for one port number. The master descriptor is the simulation's end.
 * The slave's path is assigned to the port with SetSerialPortDevice, so opening the port reaches
 * this line. Any failure during setup leaves m_master at -1 and assigns nothing, which IsValid
 * reports. Write and both reads work only on the master, and the destructor unassigns the port
 * before closing both descriptors.
 */
#include "platform/sim/SimSerialLine.h"

#include "platform/SerialPort.h"

#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace plat::sim {

CSimSerialLine::CSimSerialLine(int portNumber) : m_port(portNumber)
{
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        return;
    }
    char name[128];
    // grantpt and unlockpt must succeed before the slave can be opened; ptsname_r gives its path.
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        return;
    }
    // Hold the device side open in raw mode: the line discipline settings stay
    // while the port is closed, and bytes written before the port is opened
    // wait in its input queue, as on a real line.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        ::close(master);
        return;
    }
    termios tio{};
    // If the attributes cannot be read, the line keeps the terminal's default settings and still
    // counts as valid.
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    m_master = master;
    m_slaveHold = slave;
    m_devicePath = QFile::decodeName(name);
    SetSerialPortDevice(m_port, m_devicePath);
}

CSimSerialLine::~CSimSerialLine()
{
    if (m_master >= 0) {
        // An empty path unassigns the port before its device disappears.
        SetSerialPortDevice(m_port, QString());
        ::close(m_slaveHold);
        ::close(m_master);
    }
}

bool CSimSerialLine::Write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        // Interrupted writes are retried. A zero or failed write returns false, and bytes already
        // written stay sent.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

QByteArray CSimSerialLine::ReadAvailable()
{
    QByteArray out;
    char buffer[4096];
    for (;;) {
        pollfd p{m_master, POLLIN, 0};
        // A zero timeout returns only what is queued now; bytes still on their way come in a later
        // call.
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) {
            break;
        }
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        out.append(buffer, n);
    }
    return out;
}

QByteArray CSimSerialLine::ReadExactly(int count, int timeoutMs)
{
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    // Returns fewer than count bytes when time runs out, and nothing when count or timeoutMs is
    // zero or less. Polling in 20 ms slices can overrun timeoutMs by about one slice.
    while (out.size() < count && timer.elapsed() < timeoutMs) {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
            char buffer[4096];
            // Reads at most the bytes still missing, so anything beyond count stays queued for the
            // next read.
            const ssize_t n = ::read(m_master, buffer, std::min<size_t>(sizeof buffer, count - out.size()));
            if (n > 0) {
                out.append(buffer, n);
            }
        }
    }
    return out;
}

} // namespace plat::sim
