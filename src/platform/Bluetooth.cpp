/*
 * Wraps connected stream descriptors as RFCOMM sockets, keeps a list of radio listeners, converts
 * Bluetooth addresses to and from colon-separated text, and picks the process's Bluetooth host.
 * Host() prefers a host installed through InstallHost; otherwise it uses the simulated radio or
 * the Linux backend, depending on the platform kind.
 */
#include "platform/Bluetooth.h"

#include "platform/Paths.h"
#include "platform/linux/BluetoothLinux.h"
#include "platform/sim/SimBluetooth.h"

#include <QRegularExpression>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plat::bt {
namespace {

void SetError(int* error, int value)
{
    if (error) {
        *error = value;
    }
}

// A connected stream socket: a TCP connection of the simulated radio or the
// RFCOMM socket BlueZ hands over.
class CStreamSocket : public IRfcommSocket {
public:
    CStreamSocket(int fd, BtAddr remote) : m_fd(fd), m_remote(remote)
    {
        // The socket is made non-blocking so Send and Recv never wait, and close-on-exec keeps
        // child processes from inheriting the link.
        const int flags = ::fcntl(m_fd, F_GETFL);
        ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
        ::fcntl(m_fd, F_SETFD, FD_CLOEXEC);
    }
    // Shut down before closing: the Bluetooth daemon keeps a descriptor of a
    // link it handed over, and a plain close would leave the link up.
    ~CStreamSocket() override
    {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
    }

    int Fd() const override { return m_fd; }

    int64_t Send(const uint8_t* bytes, size_t length, int* error) override
    {
        for (;;) {
            // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a signal.
            const ssize_t n = ::send(m_fd, bytes, length, MSG_NOSIGNAL);
            if (n >= 0) {
                return n;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A full send buffer returns 0 and leaves error unset, meaning nothing was sent
                // and the caller should try later; -1 with *error set means a real failure.
                return 0;
            }
            SetError(error, errno);
            return -1;
        }
    }

    int64_t Recv(uint8_t* buffer, size_t length, int* error) override
    {
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, length, 0);
            // A result of 0 here is the peer's end of stream, while a read that would block is
            // reported as -1 with EAGAIN, so callers can tell the two apart.
            if (n >= 0) {
                return n;
            }
            if (errno == EINTR) {
                continue;
            }
            SetError(error, errno == EWOULDBLOCK ? EAGAIN : errno);
            return -1;
        }
    }

    void ShutdownSend() override { ::shutdown(m_fd, SHUT_WR); }
    void ShutdownReceive() override { ::shutdown(m_fd, SHUT_RD); }
    BtAddr RemoteAddress() const override { return m_remote; }

private:
    int m_fd;
    BtAddr m_remote;
};

std::atomic<IBluetoothHost*> g_installedHost{nullptr};

} // namespace

std::unique_ptr<IRfcommSocket> AdoptStreamSocket(int fd, BtAddr remote)
{
    return std::make_unique<CStreamSocket>(fd, remote);
}

uint64_t CRadioListeners::Add(RadioListener listener)
{
    std::lock_guard guard(m_lock);
    const uint64_t id = m_nextId++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void CRadioListeners::Remove(uint64_t id)
{
    // Holding m_calling makes Remove wait for a running Notify, so once Remove returns, the
    // removed listener is not called again.
    std::lock_guard calling(m_calling);
    std::lock_guard guard(m_lock);
    m_listeners.erase(id);
}

void CRadioListeners::Notify()
{
    std::lock_guard calling(m_calling);
    // The listeners are copied under m_lock and called without it, so a listener may call Add; a
    // listener added meanwhile is first called by the next Notify.
    std::vector<RadioListener> listeners;
    {
        std::lock_guard guard(m_lock);
        for (const auto& entry : m_listeners) {
            listeners.push_back(entry.second);
        }
    }
    for (const RadioListener& listener : listeners) {
        listener();
    }
}

QString FormatAddress(BtAddr address)
{
    QString text;
    // Only the low 48 bits are printed, high byte first: 0x001A7DDA7113 becomes
    // "00:1A:7D:DA:71:13".
    for (int i = 5; i >= 0; --i) {
        text += QString::asprintf("%02X", static_cast<unsigned>((address >> (8 * i)) & 0xFF));
        if (i > 0) {
            text += QLatin1Char(':');
        }
    }
    return text;
}

std::optional<BtAddr> ParseAddress(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}$"));
    if (!pattern.match(text).hasMatch()) {
        return std::nullopt;
    }
    BtAddr value = 0;
    for (const QString& pair : text.split(QLatin1Char(':'))) {
        // Each pair is shifted in after the earlier ones, which reverses FormatAddress.
        value = (value << 8) | pair.toUInt(nullptr, 16);
    }
    return value;
}

void InstallHost(IBluetoothHost* host)
{
    // Installing null hands Host() back to the platform's choice.
    g_installedHost = host;
}

IBluetoothHost& Host()
{
    if (IBluetoothHost* installed = g_installedHost.load()) {
        return *installed;
    }
    if (CurrentPlatform() == PlatformKind::Sim) {
        return sim::CSimBluetooth::Instance();
    }
    return linuxbk::BluetoothHost();
}

} // namespace plat::bt
