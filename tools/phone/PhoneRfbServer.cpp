/*
 * Serves a fixed, drawn phone screen to one RFB viewer at a time over IPv4. Start binds the
 * listening socket and launches a thread running Run, which accepts viewers one after another and
 * passes each to Serve. Serve does the version and security handshake, sends the server
 * description, then loops over client messages, answering each full update request with the whole
 * screen in raw encoding. CViewerLink wraps the viewer's socket so that every read gives up once
 * the shared m_stop flag is set. The atomic counters that Serve and Run update are what the public
 * query methods read from other threads.
 */
#include "PhoneRfbServer.h"

#include <QByteArray>
#include <QHostAddress>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Length of one wait in poll; it bounds how long a stop request or a timeout can go unnoticed.
constexpr int kSliceMs = 100;

// The viewer's pixel format (RFB PIXEL_FORMAT).
struct PixelFormat {
    // Defaults are 32 bits per pixel, little-endian, 8 bits per channel with red in bits 16 to 23;
    // Serve sends these in the server description.
    uint8_t bitsPerPixel = 32;
    uint8_t depth = 24;
    bool bigEndian = false;
    bool trueColour = true;
    uint16_t redMax = 255, greenMax = 255, blueMax = 255;
    uint8_t redShift = 16, greenShift = 8, blueShift = 0;

    bool Usable() const
    {
        // Only true-colour formats with whole-byte pixel sizes are accepted, because PutPixel
        // writes bitsPerPixel / 8 bytes and has no colour map.
        return trueColour && (bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 32) && redMax > 0 &&
               greenMax > 0 && blueMax > 0;
    }
};

uint16_t Be16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t Be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void Put16(QByteArray& out, uint16_t v)
{
    out.append(static_cast<char>(v >> 8)).append(static_cast<char>(v));
}

void Put32(QByteArray& out, uint32_t v)
{
    Put16(out, static_cast<uint16_t>(v >> 16));
    Put16(out, static_cast<uint16_t>(v));
}

// Reads the 16-byte RFB pixel format; p points past the message's padding, and the last three
// bytes are padding and are ignored.
PixelFormat ReadPixelFormat(const uint8_t* p)
{
    PixelFormat f;
    f.bitsPerPixel = p[0];
    f.depth = p[1];
    f.bigEndian = p[2] != 0;
    f.trueColour = p[3] != 0;
    f.redMax = Be16(p + 4);
    f.greenMax = Be16(p + 6);
    f.blueMax = Be16(p + 8);
    f.redShift = p[10];
    f.greenShift = p[11];
    f.blueShift = p[12];
    return f;
}

void PutPixelFormat(QByteArray& out, const PixelFormat& f)
{
    out.append(static_cast<char>(f.bitsPerPixel)).append(static_cast<char>(f.depth));
    out.append(static_cast<char>(f.bigEndian ? 1 : 0)).append(static_cast<char>(f.trueColour ? 1 : 0));
    Put16(out, f.redMax);
    Put16(out, f.greenMax);
    Put16(out, f.blueMax);
    out.append(static_cast<char>(f.redShift)).append(static_cast<char>(f.greenShift));
    out.append(static_cast<char>(f.blueShift));
    // Three padding bytes complete the 16-byte wire form.
    out.append(3, '\0');
}

// The drawn phone screen: a status bar, a gradient and a grid of icons.
void ScreenColour(int x, int y, int width, int height, uint8_t* r, uint8_t* g, uint8_t* b)
{
    // Example at 240x400: rows 0 to 19 are the grey status bar; cell is 60, icons sit where both
    // offsets inside a cell lie in (12, 48) and y is between 40 and 280. Anywhere else the
    // gradient applies, so x=120, y=200 gives (40, 110, 190).
    if (y < height / 20) {
        *r = *g = *b = 24;
        return;
    }
    const int cell = width / 4;
    const int cx = x % cell;
    const int cy = (y - height / 10) % cell;
    if (y > height / 10 && y < height * 7 / 10 && cx > cell / 5 && cx < cell * 4 / 5 && cy > cell / 5 &&
        cy < cell * 4 / 5) {
        const int icon = (x / cell + (y / cell) * 4) % 3;
        *r = icon == 0 ? 230 : 40;
        *g = icon == 1 ? 200 : 90;
        *b = icon == 2 ? 230 : 60;
        return;
    }
    *r = static_cast<uint8_t>(20 + 40 * y / height);
    *g = static_cast<uint8_t>(60 + 100 * y / height);
    *b = static_cast<uint8_t>(140 + 100 * x / width);
}

// Scales each 0..255 channel to its max, then shifts it in place; for example red 230 with redMax
// 31 and redShift 11 gives 230*31/255 = 27, which is placed at bit 11. The bytes are then written
// most significant first when bigEndian is set, least significant first otherwise.
void PutPixel(QByteArray& out, const PixelFormat& f, uint8_t r, uint8_t g, uint8_t b)
{
    const uint32_t value = (uint32_t(r) * f.redMax / 255) << f.redShift |
                           (uint32_t(g) * f.greenMax / 255) << f.greenShift |
                           (uint32_t(b) * f.blueMax / 255) << f.blueShift;
    const int bytes = f.bitsPerPixel / 8;
    for (int i = 0; i < bytes; ++i) {
        const int shift = f.bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
        out.append(static_cast<char>(value >> shift));
    }
}

// One connected viewer: reads with bounded waits, writes whole buffers.
class CViewerLink {
public:
    // Holds a reference to the server's stop flag, so the link must not outlive the server.
    CViewerLink(int fd, const std::atomic<bool>& stop) : m_fd(fd), m_stop(stop) {}

    // Reads exactly n bytes; timeoutMs < 0 waits as long as the server runs.
    bool Read(uint8_t* into, size_t n, int timeoutMs)
    {
        // The timeout measures silence and not total time: waited grows by one slice per empty or
        // interrupted poll, and it is reset whenever bytes arrive.
        size_t got = 0;
        int waited = 0;
        while (got < n) {
            if (m_stop.load() || (timeoutMs >= 0 && waited >= timeoutMs)) {
                return false;
            }
            pollfd p{m_fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, kSliceMs);
            if (ready < 0 && errno != EINTR) {
                return false;
            }
            if (ready <= 0) {
                waited += kSliceMs;
                continue;
            }
            // A return of 0 means the viewer closed the stream, and the read fails just as it does
            // on an error.
            const ssize_t r = ::recv(m_fd, into + got, n - got, 0);
            if (r <= 0) {
                return false;
            }
            got += static_cast<size_t>(r);
            waited = 0;
        }
        return true;
    }

    // Discards n bytes in chunks of 4096, each chunk under the handshake timeout.
    bool Skip(size_t n)
    {
        uint8_t buffer[4096];
        while (n > 0) {
            const size_t part = std::min(n, sizeof buffer);
            if (!Read(buffer, part, CPhoneRfbServer::kHandshakeTimeoutMs)) {
                return false;
            }
            n -= part;
        }
        return true;
    }

    bool Write(const QByteArray& bytes)
    {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
            const ssize_t w = ::send(m_fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent),
                                     MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                return false;
            }
            sent += w;
        }
        return true;
    }

private:
    int m_fd;
    const std::atomic<bool>& m_stop;
};

} // namespace

CPhoneRfbServer::CPhoneRfbServer(uint16_t width, uint16_t height) : m_width(width), m_height(height) {}

CPhoneRfbServer::~CPhoneRfbServer()
{
    Stop();
}

bool CPhoneRfbServer::Start(const QString& host, uint16_t port, QString* error)
{
    // A host that does not parse as an IPv4 address is rejected here as well.
    const QHostAddress address(host);
    if (address.protocol() != QAbstractSocket::IPv4Protocol) {
        *error = QStringLiteral("the screen server listens on an IPv4 address, not %1").arg(host);
        return false;
    }
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const int on = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(address.toIPv4Address());
    socklen_t length = sizeof in;
    // getsockname reads back the bound address so that Port reports the real port when port 0
    // asked for a free one.
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || ::listen(m_listen, 4) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&in), &length) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    m_port = ntohs(in.sin_port);
    // Cleared before the thread starts, so Start can follow a Stop.
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CPhoneRfbServer::Stop()
{
    // Run's accept poll and every CViewerLink read check this flag at least once per slice, so the
    // join below returns within about one slice.
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // The listening socket is closed only after the thread is joined, so Run never polls a closed
    // descriptor.
    if (m_listen >= 0) {
        ::close(m_listen);
        m_listen = -1;
    }
}

bool CPhoneRfbServer::WaitUntilViewerLeft(int timeoutMs) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // m_left is never reset, so this returns true at once if any viewer has left since
    // construction.
    while (m_left.load() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    }
    return m_left.load() > 0;
}

void CPhoneRfbServer::Run()
{
    while (!m_stop.load()) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, kSliceMs) <= 0) {
            continue;
        }
        // Serve runs on this thread, so any further viewer waits in the listen backlog until the
        // current one ends.
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        m_connected = true;
        Serve(fd);
        ::close(fd);
        m_connected = false;
        // Counted after the socket is closed, so a waiter sees the viewer as fully gone.
        ++m_left;
    }
}

void CPhoneRfbServer::Serve(int fd)
{
    CViewerLink link(fd, m_stop);
    const int step = kHandshakeTimeoutMs;
    // Protocol version: the viewer may answer 3.3, 3.7 or 3.8.
    uint8_t version[12];
    if (!link.Write(QByteArrayLiteral("RFB 003.008\n")) || !link.Read(version, sizeof version, step) ||
        std::memcmp(version, "RFB 003.", 8) != 0) {
        return;
    }
    // Three ASCII digits of the minor version, for example "RFB 003.007\n" gives 7.
    const int minor = (version[8] - '0') * 100 + (version[9] - '0') * 10 + (version[10] - '0');
    // RFB 3.3 has the server pick the security type as a 32-bit value; 3.7 and later offer a list
    // (here one entry, None) and read the viewer's choice, and only 3.8 then sends a
    // SecurityResult of 0.
    if (minor < 7) {
        QByteArray none;
        Put32(none, 1); // security type None, chosen by the server
        if (!link.Write(none)) {
            return;
        }
    } else {
        uint8_t chosen = 0;
        if (!link.Write(QByteArray("\x01\x01", 2)) || !link.Read(&chosen, 1, step) || chosen != 1) {
            return;
        }
        if (minor >= 8) {
            QByteArray ok;
            Put32(ok, 0);
            if (!link.Write(ok)) {
                return;
            }
        }
    }
    // The ClientInit shared flag is read and ignored, since only one viewer is served at a time
    // anyway.
    uint8_t shared = 0;
    if (!link.Read(&shared, 1, step)) {
        return;
    }
    PixelFormat format;
    QByteArray init;
    Put16(init, m_width);
    Put16(init, m_height);
    PutPixelFormat(init, format);
    const QByteArray name = QByteArrayLiteral("lumatra-phone");
    Put32(init, static_cast<uint32_t>(name.size()));
    init.append(name);
    // Counted before the viewer can see it: the viewer may act on it at once.
    ++m_served;
    if (!link.Write(init)) {
        return;
    }

    // Waits for each message type without a time limit; only the bodies are held to the handshake
    // timeout.
    for (;;) {
        uint8_t type = 0;
        if (!link.Read(&type, 1, -1)) {
            return;
        }
        uint8_t body[20];
        switch (type) {
        case 0: // SetPixelFormat
            // Three padding bytes, then the 16-byte pixel format.
            if (!link.Read(body, 19, step)) {
                return;
            }
            format = ReadPixelFormat(body + 3);
            if (!format.Usable()) {
                return; // a colour map is more than this server offers
            }
            break;
        case 2: { // SetEncodings: raw is always understood
            // One padding byte and a 16-bit count, followed by count 4-byte encodings that are
            // discarded.
            if (!link.Read(body, 3, step) || !link.Skip(size_t{Be16(body + 1)} * 4)) {
                return;
            }
            break;
        }
        case 3: { // FramebufferUpdateRequest
            // Incremental flag plus x, y, width and height; the requested rectangle is ignored and
            // the whole screen is sent.
            if (!link.Read(body, 9, step)) {
                return;
            }
            if (body[0] != 0) {
                break; // incremental: nothing changed
            }
            QByteArray update;
            // 16 bytes of header (4 for the message, 12 for the rectangle) plus the pixels; at
            // 240x400 and 32 bits that is 384016 bytes.
            update.reserve(16 + int(m_width) * m_height * format.bitsPerPixel / 8);
            // Message type 0 and a padding byte, then one rectangle at (0, 0) covering the whole
            // screen.
            update.append('\0').append('\0');
            Put16(update, 1);
            Put16(update, 0);
            Put16(update, 0);
            Put16(update, m_width);
            Put16(update, m_height);
            Put32(update, 0); // raw
            for (int y = 0; y < m_height; ++y) {
                for (int x = 0; x < m_width; ++x) {
                    uint8_t r = 0, g = 0, b = 0;
                    ScreenColour(x, y, m_width, m_height, &r, &g, &b);
                    PutPixel(update, format, r, g, b);
                }
            }
            ++m_pictures;
            if (!link.Write(update)) {
                return;
            }
            break;
        }
        case 4: // KeyEvent
            // Down flag, two padding bytes and a 32-bit key, all discarded.
            if (!link.Read(body, 7, step)) {
                return;
            }
            break;
        case 5: // PointerEvent
            // Button mask and 16-bit x and y, discarded.
            if (!link.Read(body, 5, step)) {
                return;
            }
            break;
        case 6: { // ClientCutText
            // Three padding bytes and a 32-bit text length; the text itself is skipped.
            if (!link.Read(body, 7, step)) {
                return;
            }
            const uint32_t length = Be32(body + 3);
            if (length > kMaxCutText || !link.Skip(length)) {
                return;
            }
            break;
        }
        default:
            return; // a message whose length is unknown: the stream cannot be followed
        }
    }
}
