/*
 * Plays the phone's side of a simulated RFCOMM link over TCP, either by listening and accepting or
 * by connecting from a chosen source address. One object holds at most one listening socket and
 * one connected socket. Write, Read, SeesClose and SetReceiveBuffer act on the connected one, so
 * Accept or Connect must come first. Reads and close detection poll in 20 ms steps up to a
 * real-time bound, and Close or the destructor releases both sockets.
 */
#pragma once

// The phone's end of a simulated RFCOMM link: plain TCP on a loopback address
// of the phone's own, as the simulated radio expects.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace transport_test {

class CPhoneEnd {
public:
    CPhoneEnd() = default;
    ~CPhoneEnd() { Close(); }
    CPhoneEnd(const CPhoneEnd&) = delete;
    CPhoneEnd& operator=(const CPhoneEnd&) = delete;

    // Listens on host (port chosen by the system); returns the port.
    uint16_t Listen(const char* host)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = Address(host, 0);
        // Port 0 lets the system pick a free port. A failed bind or listen returns 0, which is
        // never a port the system picks.
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 4) != 0) {
            return 0;
        }
        socklen_t size = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &size);
        return ntohs(addr.sin_port);
    }

    bool Accept(int boundMs = 5000)
    {
        pollfd p{m_listen, POLLIN, 0};
        // Waits up to boundMs for a pending connection, so a test does not block when nothing
        // connects.
        if (::poll(&p, 1, boundMs) <= 0) {
            return false;
        }
        m_fd = ::accept(m_listen, nullptr, nullptr);
        return m_fd >= 0;
    }

    // Connects from the given source address to host:port.
    bool Connect(const char* from, const char* host, uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in source = Address(from, 0);
        sockaddr_in target = Address(host, port);
        // Binding the source first makes the connection come from the phone's own loopback
        // address.
        return ::bind(m_fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 &&
               ::connect(m_fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
    }

    bool Write(const QByteArray& bytes)
    {
        // MSG_NOSIGNAL turns a write to a closed peer into an error result instead of SIGPIPE.
        return ::send(m_fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }

    // Reads until count bytes came, the peer closed or boundMs passed.
    QByteArray Read(int count, int boundMs = 5000)
    {
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        while (out.size() < count && timer.elapsed() < boundMs) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                char buffer[4096];
                // Asks only for the bytes still missing, so the result never exceeds count:
                // reading 10 after 6 have arrived requests 4.
                const ssize_t n = ::recv(m_fd, buffer, std::min<size_t>(sizeof buffer, count - out.size()), 0);
                if (n <= 0) {
                    break;
                }
                out.append(buffer, n);
            }
        }
        return out;
    }

    // True when the peer closed the connection (within boundMs).
    bool SeesClose(int boundMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < boundMs) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                char buffer[4096];
                // Bytes that arrive are discarded; only end of stream or an error counts as
                // closed.
                const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    return true;
                }
            }
        }
        return false;
    }

    void SetReceiveBuffer(int bytes) { ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

    void Close()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            // Reset to -1 so that a later Close, such as the destructor's, skips this descriptor.
            m_fd = -1;
        }
        if (m_listen >= 0) {
            ::close(m_listen);
            m_listen = -1;
        }
    }

private:
    static sockaddr_in Address(const char* host, uint16_t port)
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        ::inet_pton(AF_INET, host, &addr.sin_addr);
        return addr;
    }

    int m_listen = -1;
    int m_fd = -1;
};

} // namespace transport_test
