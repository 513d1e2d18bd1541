// The simulated phone's screen server against a hand-made viewer: the
// handshake of each protocol version, a picture in the pixel format asked
// for, and junk or oversized messages cut off with the next viewer served.
#include "PhoneRfbServer.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

// Each blocking wait in these helpers and tests is bounded by this, so a server that stops
// answering fails the test instead of hanging it.
constexpr int kWaitMs = 30000;

// Reads until n bytes have arrived or a wait for more data times out, so the result can be shorter
// than n; callers check it by size or by comparing it with an expected value.
QByteArray ReadExactly(QTcpSocket& socket, qsizetype n)
{
    QByteArray bytes;
    while (bytes.size() < n) {
        // Waits only when nothing is buffered, since waitForReadyRead would otherwise block on
        // data that has already arrived.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(kWaitMs)) {
            break;
        }
        // Asks only for what is still missing, so bytes of the next message stay in the socket for
        // the following read.
        bytes.append(socket.read(n - bytes.size()));
    }
    return bytes;
}

// Reads a big-endian 32-bit value at the given offset, e.g. the bytes 00 00 00 0D give 13.
uint32_t Be32(const QByteArray& b, int at)
{
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData()) + at;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint16_t Be16(const QByteArray& b, int at)
{
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData()) + at;
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Connects and runs the handshake at the given minor version; returns the
// ServerInit message (empty on failure).
QByteArray Handshake(QTcpSocket& socket, uint16_t port, int minor)
{
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Only a server greeting of exactly version 3.8 is accepted, whichever version the viewer
    // answers with.
    if (!socket.waitForConnected(kWaitMs) || ReadExactly(socket, 12) != QByteArrayLiteral("RFB 003.008\n")) {
        return {};
    }
    // The minor version is padded to three digits, so 3 becomes "RFB 003.003\n".
    socket.write(QStringLiteral("RFB 003.%1\n").arg(minor, 3, 10, QLatin1Char('0')).toLatin1());
    // Before 3.7 the server chooses the security type itself and sends it as a 32-bit word, which
    // must be 1; from 3.7 it sends a list, expected here to hold the single type 1, which the
    // viewer echoes back.
    if (minor < 7) {
        if (Be32(ReadExactly(socket, 4), 0) != 1) {
            return {};
        }
    } else {
        if (ReadExactly(socket, 2) != QByteArray("\x01\x01", 2)) {
            return {};
        }
        socket.write(QByteArray("\x01", 1));
        // Only 3.8 sends a 32-bit security result after the choice, where 0 means success.
        if (minor >= 8 && Be32(ReadExactly(socket, 4), 0) != 0) {
            return {};
        }
    }
    socket.write(QByteArray("\x01", 1)); // shared
    // ServerInit's fixed part is 24 bytes and ends in the name length at offset 20; the name
    // follows, so 13 bytes for "lumatra-phone" give the 37 bytes the first test expects.
    QByteArray init = ReadExactly(socket, 24);
    if (init.size() < 24) {
        return {};
    }
    return init + ReadExactly(socket, Be32(init, 20));
}

bool ClosedByServer(QTcpSocket& socket)
{
    // A socket already unconnected counts as closed without waiting; otherwise the server has up
    // to kWaitMs to drop it.
    return socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(kWaitMs);
}

} // namespace

TEST(PhoneRfbServer, EachProtocolVersionGetsThePictureInTheFormatItAsks)
{
    CPhoneRfbServer server(60, 40);
    QString error;
    // Port 0 lets the system pick a free port, read back through Port().
    ASSERT_TRUE(server.Start(QStringLiteral("127.0.0.1"), 0, &error)) << error.toStdString();
    // One server serves the three viewers in turn, which is why the counters at the end expect 3
    // of each.
    for (const int minor : {3, 7, 8}) {
        SCOPED_TRACE(minor);
        QTcpSocket viewer;
        const QByteArray init = Handshake(viewer, server.Port(), minor);
        ASSERT_EQ(init.size(), 24 + 13);
        EXPECT_EQ(Be16(init, 0), 60);
        EXPECT_EQ(Be16(init, 2), 40);
        EXPECT_EQ(init.mid(24), QByteArrayLiteral("lumatra-phone"));

        // 16-bit true colour, big endian (RGB565), then a full update request.
        QByteArray format("\x00\x00\x00\x00", 4);
        format.append(QByteArray("\x10\x10\x01\x01\x00\x1f\x00\x3f\x00\x1f\x0b\x05\x00\x00\x00\x00", 16));
        viewer.write(format);
        viewer.write(QByteArray("\x02\x00\x00\x01\x00\x00\x00\x00", 8)); // SetEncodings: raw
        viewer.write(QByteArray("\x03\x00\x00\x00\x00\x00\x00\x3c\x00\x28", 10));
        // Header layout: message type, padding, rectangle count at 2, x and y at 4 and 6, width at
        // 8, height at 10 and the encoding at 12.
        const QByteArray header = ReadExactly(viewer, 16);
        ASSERT_EQ(header.size(), 16);
        EXPECT_EQ(header[0], 0) << "FramebufferUpdate";
        EXPECT_EQ(Be16(header, 2), 1) << "one rectangle";
        EXPECT_EQ(Be16(header, 8), 60);
        EXPECT_EQ(Be16(header, 10), 40);
        EXPECT_EQ(Be32(header, 12), 0u) << "raw";
        // Raw encoding at 16 bits per pixel sends width*height*2 bytes: 60*40*2 = 4800.
        const QByteArray pixels = ReadExactly(viewer, 60 * 40 * 2);
        ASSERT_EQ(pixels.size(), 60 * 40 * 2);
        // The status bar's dark grey (24, 24, 24) in RGB565, big endian.
        const uint16_t grey = static_cast<uint16_t>(((24 * 31 / 255) << 11) | ((24 * 63 / 255) << 5) | (24 * 31 / 255));
        // With integer division 24*31/255 = 2 and 24*63/255 = 5, so grey is (2<<11)|(5<<5)|2 =
        // 4258.
        EXPECT_EQ(Be16(pixels, 0), grey);
        viewer.disconnectFromHost();
    }
    EXPECT_EQ(server.ViewersServed(), 3);
    EXPECT_EQ(server.PicturesSent(), 3);
}

TEST(PhoneRfbServer, JunkIsCutOffAndTheNextViewerIsServed)
{
    CPhoneRfbServer server(16, 16);
    QString error;
    ASSERT_TRUE(server.Start(QStringLiteral("127.0.0.1"), 0, &error)) << error.toStdString();
    struct Case {
        const char* name;
        QByteArray afterHandshake; // empty: the junk is the version itself
    };
    // Each case uses a fresh connection; the server must drop it and still complete a handshake
    // with the next viewer.
    const Case cases[] = {
        {"not RFB", {}},
        {"unknown message", QByteArray("\x63\x00\x00\x00", 4)},
        {"clipboard text of 64 MiB", QByteArray("\x06\x00\x00\x00\x04\x00\x00\x00", 8)},
        {"colour map pixel format",
         QByteArray("\x00\x00\x00\x00\x08\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTcpSocket junk;
        // An empty afterHandshake means the junk takes the place of the viewer's version reply,
        // sent right after the 12-byte greeting.
        if (c.afterHandshake.isEmpty()) {
            junk.connectToHost(QHostAddress::LocalHost, server.Port());
            ASSERT_TRUE(junk.waitForConnected(kWaitMs));
            ASSERT_EQ(ReadExactly(junk, 12).size(), 12);
            junk.write("GET / HTTP/1.1\r\n\r\n");
        } else {
            // The other cases finish a full 3.8 handshake first, so the junk arrives where a
            // normal client message would.
            ASSERT_FALSE(Handshake(junk, server.Port(), 8).isEmpty());
            junk.write(c.afterHandshake);
        }
        EXPECT_TRUE(ClosedByServer(junk));
        QTcpSocket next;
        EXPECT_FALSE(Handshake(next, server.Port(), 8).isEmpty()) << "the next viewer is served";
    }
}
