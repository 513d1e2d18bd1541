// lumatra's command-channel client against a scripted server: how replies
// are read, cut and turned into results, and the waits that end in 9.
#include "ServiceFixture.h"

#include "platform/Event.h"
#include "wireless/CtrlWirelessWAN.h"
#include "wireless/TetheringClient.h"

using namespace svc;

namespace {

// Serves one connection: reads a request, then writes reply (nothing when
// reply is null) and keeps the connection open until the client leaves.
class ScriptedServer {
public:
    // The socket is already listening when the constructor returns, so a client made right after
    // the server can connect. Problems are reported as test failures, not thrown. The serving
    // thread starts last, after m_listen is set.
    explicit ScriptedServer(const QByteArray& reply) : m_reply(reply)
    {
        QString problem;
        EXPECT_TRUE(PrepareRuntimeDir(&problem));
        m_listen = ListenOn(kCommandSocketName, &problem);
        EXPECT_TRUE(m_listen.IsValid()) << qPrintable(problem);
        m_thread = std::thread([this] { Serve(); });
    }
    // Joining waits for Serve, which after a reply returns only once the client closes its end.
    // The scoped blocks in the tests let the server's destructor run after the client call under
    // test has returned and closed.
    ~ScriptedServer() { m_thread.join(); }
    QString Request() const { return m_request; }

private:
    // Accepts one connection and gathers bytes until TakeText cuts a whole request from them,
    // however many reads that takes. It keeps that request in m_request, answers, then drains.
    void Serve()
    {
        if (WaitFd(m_listen.Get(), POLLIN, -1, {}) != IoWait::Ready) {
            return;
        }
        CSocketFd client(::accept(m_listen.Get(), nullptr, nullptr));
        QByteArray bytes;
        // A peer that closes before sending a complete request ends Serve here, with m_request
        // left empty and nothing written.
        while (!TakeText(&bytes, &m_request)) {
            char chunk[512];
            const ssize_t n = ::recv(client.Get(), chunk, sizeof chunk, 0);
            if (n <= 0) {
                return;
            }
            bytes.append(chunk, n);
        }
        // A null reply sends nothing, which is how a test scripts a service that never answers.
        // QByteArray() is null, so the tests pass exactly that.
        if (!m_reply.isNull()) {
            WriteAll(client.Get(), m_reply, -1, {});
        }
        // Reading until the peer closes keeps the connection open. The client's own limits, not
        // the server, end a silent exchange.
        char byte;
        while (::recv(client.Get(), &byte, 1, 0) > 0) {
        }
    }
    QByteArray m_reply;
    QString m_request;
    CSocketFd m_listen;
    std::thread m_thread;
};

class CtrlWirelessWanTest : public ServiceTest {};

// 255 at both ends checks the upper bound of an octet. Each unusable reply is a non-zero status,
// three parts, an octet of 256, or letters. Each one gives the transport result and zeroes the
// octets, even though the first call had filled them.
TEST_F(CtrlWirelessWanTest, AddressIsReadOctetByOctet)
{
    std::array<uint8_t, 4> octets{};
    {
        ScriptedServer server(EncodeText(QStringLiteral("0,255.1.2.255")));
        EXPECT_EQ(CCtrlWirelessWAN().GetIpV4(&octets), 0u);
        EXPECT_EQ(server.Request(), QStringLiteral("7"));
    }
    EXPECT_EQ(octets, (std::array<uint8_t, 4>{255, 1, 2, 255}));
    const char* unusable[] = {"6", "0,1.2.3", "0,1.2.3.256", "0,a.b.c.d"};
    for (const char* reply : unusable) {
        ScriptedServer server(EncodeText(QLatin1String(reply)));
        EXPECT_EQ(CCtrlWirelessWAN().GetIpV4(&octets), LUMATRA_SERVICE_RESULT_TRANSPORT) << reply;
        EXPECT_EQ(octets, (std::array<uint8_t, 4>{0, 0, 0, 0}));
    }
}

// A radio state that is not a number ("on") gives the transport result and clears the flag that
// started out true.
TEST_F(CtrlWirelessWanTest, RepliesAreCheckedAndCutToTheBuffer)
{
    bool flag = true;
    {
        ScriptedServer server(EncodeText(QStringLiteral("0,on")));
        EXPECT_EQ(CCtrlWirelessWAN().GetRadioState(&flag), LUMATRA_SERVICE_RESULT_TRANSPORT);
        EXPECT_FALSE(flag);
    }
    {
        // A status that is not a number fails the read, and the trace records the raw reply text.
        ScriptedServer server(EncodeText(QStringLiteral("x,1")));
        uint32_t result = 7;
        QString value;
        EXPECT_EQ(CCtrlWirelessWAN().SendCommandToService(QStringLiteral("5"), &result, &value),
                  CCtrlWirelessWAN::kReadFailed);
        EXPECT_TRUE(Trace().join(QString()).contains(QStringLiteral("ReadFile Failed(Format:x,1)")));
    }
    {
        // 600 bytes without a terminator: the client keeps what fits its
        // 512-byte buffer (256 units: "0," and 254 letters).
        ScriptedServer server(EncodeText(QStringLiteral("0,") + QString(298, QLatin1Char('S'))).left(600));
        QString ssid;
        EXPECT_EQ(CCtrlWirelessWAN().GetSSID(&ssid), 0u);
        EXPECT_EQ(ssid, QString(254, QLatin1Char('S')));
    }
    {
        ScriptedServer server(EncodeText(QStringLiteral("0,secret")));
        QString key;
        EXPECT_EQ(CCtrlWirelessWAN().GetPassword(&key), 0u);
        EXPECT_EQ(key, QStringLiteral("secret"));
        EXPECT_FALSE(Trace().join(QString()).contains(QStringLiteral("secret")));
    }
}

// The clock moves in 5000 ms steps while the call waits, so the read time-out passes without real
// waiting. At least kReadTimeoutMs of process time must have gone by.
TEST_F(CtrlWirelessWanTest, NoReplyEndsAfterTheReadTimeOutOrAtAStop)
{
    {
        ScriptedServer server{QByteArray()};
        uint32_t status = 0;
        const int64_t start = plat::NowMs();
        status = WithClockRunning([] {
            uint32_t result = 0;
            QString value;
            return CCtrlWirelessWAN().SendCommandToService(QStringLiteral("2"), &result, &value);
        }, 5000);
        EXPECT_EQ(status, CCtrlWirelessWAN::kReadFailed);
        EXPECT_GE(plat::NowMs() - start, CCtrlWirelessWAN::kReadTimeoutMs);
    }
    // Here the clock stands still, so only the stop callback can end the wait. It is set after 100
    // ms of real time, and the call reports kStopped.
    ScriptedServer server{QByteArray()};
    std::atomic<bool> stop{false};
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    uint32_t result = 0;
    QString value;
    EXPECT_EQ(CCtrlWirelessWAN([&stop] { return stop.load(); }).SendCommandToService(QStringLiteral("2"), &result, &value),
              CCtrlWirelessWAN::kStopped);
    stopper.join();
}

// The engine asks for the radio state with its stop event: a service that
// never answers holds the engine only until that event is set.
TEST_F(CtrlWirelessWanTest, EnginesRadioQueryEndsAtItsStopEvent)
{
    // The server never answers. GetRadioState returns false once the event is set after 100 ms,
    // and it clears the flag that started out true.
    ScriptedServer server{QByteArray()};
    plat::CEvent stop;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.Set();
    });
    bool on = true;
    EXPECT_FALSE(CTetheringClient().GetRadioState(&on, &stop));
    EXPECT_FALSE(on);
    stopper.join();
}

} // namespace
