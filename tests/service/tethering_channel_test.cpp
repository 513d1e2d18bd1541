// The tethering channel end to end over its real socket, with lumatra's
// client on the other side: the results and their mapping, the records
// that get no reply, the watchdog, and peers that are not admitted.
#include "ServiceFixture.h"

#include "platform/Event.h"
#include "service/ServiceStore.h"
#include "wireless/TetheringClient.h"

#include <QProcess>

#include <unistd.h>

using namespace svc;

namespace {

// Codes returned to lumatra's client. HelperResultsBecomeTheEngineCodes and
// NoServiceIsAFailureNotASuccess fix which outcome gives each one.
constexpr ResultCode kOnFailed = 0x83000012;
constexpr ResultCode kOnNoInterface = 0x83000013;
constexpr ResultCode kOnNotConnected = 0x83000014;
constexpr ResultCode kOffFailed = 0x83000015;

// Waits (real time, generous bound) until condition holds.
bool Eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 1000 && !condition(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Runs a small Python client as another process.
int RunPython(const QString& script, const QStringList& arguments)
{
    QProcess python;
    // The script is passed with -c, so the extra arguments reach it as sys.argv[1:].
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + arguments);
    // After 60 seconds the process is killed and -1 is returned, which can never match the exit
    // code 0 the caller expects.
    if (!python.waitForFinished(60000)) {
        python.kill();
        python.waitForFinished();
        return -1;
    }
    return python.exitCode();
}

class TetheringChannelTest : public ServiceTest {
protected:
    CTetheringClient m_client;
};

TEST_F(TetheringChannelTest, JoinsThePhoneAndLeavesItAgain)
{
    // "home" is the network that the OFF request should return to.
    m_helper.SetPreviousNetwork(QStringLiteral("home"));
    StartTetheringChannel();
    QString address;
    EXPECT_EQ(m_client.RequestTetheringOn(QStringLiteral("phone"), QStringLiteral("secret-key"),
                                          QStringLiteral("WPA2-PSK"), QString(), &address, nullptr),
              0u);
    EXPECT_EQ(address, QStringLiteral("192.168.43.100"));
    EXPECT_EQ(m_helper.ConnectedSsid(), QStringLiteral("phone"));
    EXPECT_EQ(m_client.RequestTetheringOff(nullptr), 0u);
    EXPECT_EQ(m_helper.ConnectedSsid(), QStringLiteral("home"));
    // The trace lines are joined into one string. Each command appears with its result in
    // brackets, and the key sent with ON must never appear.
    const QString trace = Trace().join(QString());
    EXPECT_TRUE(trace.contains(QStringLiteral("ExecuteCommand Tethering ON[00000000]")));
    EXPECT_TRUE(trace.contains(QStringLiteral("ExecuteCommand Tethering OFF[00000000]")));
    EXPECT_FALSE(trace.contains(QStringLiteral("secret-key")));
}

TEST_F(TetheringChannelTest, HelperResultsBecomeTheEngineCodes)
{
    StartTetheringChannel();
    struct Case {
        const char* name;
        bool interface;
        CSimWifiHelper::Network network;
        const char* security;
        ResultCode expected;
    };
    const Case cases[] = {
        {"no interface", false, CSimWifiHelper::Network::Joins, "WPA2-PSK", kOnNoInterface},
        {"never connects", true, CSimWifiHelper::Network::NeverConnects, "WPA2-PSK", kOnNotConnected},
        {"no address", true, CSimWifiHelper::Network::WrongSubnet, "WPA2-PSK", kOnFailed},
        {"unknown security", true, CSimWifiHelper::Network::Joins, "WPA3", kOnFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same helper is set up again for each case, so the settings of one case carry into
        // the next unless they are set again.
        m_helper.SetInterfacePresent(c.interface);
        m_helper.SetNetwork(c.network);
        QString address = QStringLiteral("stale");
        EXPECT_EQ(m_client.RequestTetheringOn(QStringLiteral("phone"), QStringLiteral("k"), QLatin1String(c.security),
                                              QString(), &address, nullptr),
                  c.expected);
        EXPECT_TRUE(address.isEmpty()); // the reply's empty text replaced the old one
    }
}

TEST_F(TetheringChannelTest, NoServiceIsAFailureNotASuccess)
{
    // StartTetheringChannel is never called, so nothing is listening. ON and OFF report their
    // failure codes, and the delete request does not wait for anyone.
    QString address;
    EXPECT_EQ(m_client.RequestTetheringOn(QStringLiteral("phone"), QString(), QString(), QString(), &address, nullptr),
              kOnFailed);
    EXPECT_EQ(m_client.RequestTetheringOff(nullptr), kOffFailed);
    m_client.RequestDeleteTetheringProfile(nullptr); // returns at once, no one to tell
}

TEST_F(TetheringChannelTest, MalformedRecordsGetNoReplyAndTheNextIsServed)
{
    StartTetheringChannel();
    const QByteArray onHeader = EncodeInt32(TETHERING_COMMAND_ON) + EncodeInt32(1234);
    // Records the channel must drop: ON with only three texts, or with a fourth text that has no
    // NUL; a cut-down header; OFF and DELETE_PROFILE with extra bytes; the unknown command 7;
    // three bytes, too short for a command; and one byte more than kTetheringRequestMaxBytes.
    const QByteArray bad[] = {
        onHeader + EncodeText(QStringLiteral("a")) + EncodeText(QStringLiteral("b")) + EncodeText(QStringLiteral("c")),
        onHeader + EncodeText(QStringLiteral("a")) + EncodeText(QStringLiteral("b")) + EncodeText(QStringLiteral("c")) +
            QByteArray("d", 1), // a fourth text without its NUL
        onHeader.left(8),
        EncodeInt32(TETHERING_COMMAND_OFF) + EncodeInt32(0),
        EncodeInt32(TETHERING_COMMAND_DELETE_PROFILE) + QByteArray(1, '\0'),
        EncodeInt32(7),
        QByteArray(3, '\1'),
        QByteArray(kTetheringRequestMaxBytes + 1, '\1'),
    };
    for (const QByteArray& record : bad) {
        CSocketFd fd = RawConnect(kTetheringSocketName);
        Send(fd.Get(), record);
        ::shutdown(fd.Get(), SHUT_WR);
        // An empty result within five seconds means the service closed without replying. The first
        // 40 hex digits show which record failed.
        EXPECT_TRUE(ReceiveFor(fd.Get(), 5000).isEmpty()) << record.toHex().left(40).constData();
    }
    // None of the bad records started tethering, and the channel still serves a valid OFF
    // afterwards.
    EXPECT_FALSE(m_helper.IsTethering());
    EXPECT_EQ(m_client.RequestTetheringOff(nullptr), 0u);
}

TEST_F(TetheringChannelTest, SilentClientIsDroppedAfterOneSecond)
{
    StartTetheringChannel();
    CSocketFd fd = RawConnect(kTetheringSocketName);
    Send(fd.Get(), EncodeInt32(TETHERING_COMMAND_OFF)); // the sending side stays open
    // The receive runs on another thread because this thread must keep moving the timer service
    // on, 200 ms at a time, until the one-second limit passes and the service closes the
    // connection.
    auto closed = std::async(std::launch::async, [&] { return ReceiveFor(fd.Get(), 20000); });
    while (closed.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        plat::CTimerService::Instance().Advance(200);
    }
    EXPECT_TRUE(closed.get().isEmpty());
    EXPECT_EQ(m_client.RequestTetheringOff(nullptr), 0u);
}

TEST_F(TetheringChannelTest, DeleteProfileRemovesTheRecordedProfileWithoutReply)
{
    // A 16-byte interface value and the profile name are recorded before the channel starts, as a
    // crashed earlier run would leave them.
    WriteServiceValue(kValueLastWiFiIf, plat::REG_BINARY, QByteArray(16, '\7'));
    WriteServiceString(kValueLastWiFiProfile, QStringLiteral("LUMATRA_TETHERING"));
    StartTetheringChannel();
    // The delete request gets no reply, so the test polls the registry and the trace for its
    // effects.
    m_client.RequestDeleteTetheringProfile(nullptr);
    EXPECT_TRUE(Eventually([] {
        QString profile;
        return ReadServiceString(kValueLastWiFiProfile, &profile) == plat::REG_ERROR_FILE_NOT_FOUND;
    }));
    EXPECT_TRUE(Eventually([this] { return Trace().join(QString()).contains(QStringLiteral("Delete Profile")); }));
}

// A client that asks for tethering and then ends without OFF: the service
// restores by itself. The process id written in the record is not the one
// watched: the kernel's word for the peer is.
TEST_F(TetheringChannelTest, WatchdogRestoresWhenTheClientProcessIsGone)
{
    m_helper.SetPreviousNetwork(QStringLiteral("home"));
    // The first restores fail: the watchdog keeps trying.
    m_helper.SetRestoreFailing(true);
    StartTetheringChannel();
    // The client sends command 1 and writes 1 where the process id goes. The four texts are
    // UTF-16LE with a closing NUL. The script exits 0 only if the first four bytes of the reply
    // read as a little-endian 0.
    const QString script = QStringLiteral(
        "import socket,struct,sys\n"
        "s=socket.socket(socket.AF_UNIX,socket.SOCK_STREAM)\n"
        "s.connect(sys.argv[1])\n"
        "t=lambda x:(x+'\\0').encode('utf-16-le')\n"
        "s.sendall(struct.pack('<II',1,1)+t('phone')+t('k')+t('WPA2-PSK')+t(''))\n"
        "s.shutdown(socket.SHUT_WR)\n"
        "r=s.recv(1024)\n"
        "sys.exit(0 if len(r)>=4 and struct.unpack('<i',r[:4])[0]==0 else 3)\n");
    // The client runs on another thread so that this thread can keep moving the timer service on
    // while the helper waits to join.
    auto run = std::async(std::launch::async, [&] {
        return RunPython(script, {ServiceSocketPath(kTetheringSocketName)});
    });
    while (run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        plat::CTimerService::Instance().Advance(100);
    }
    ASSERT_EQ(run.get(), 0);
    // With restores failing, the watchdog keeps retrying and tethering stays on. Once restores are
    // allowed to succeed, it ends tethering and returns to "home".
    EXPECT_TRUE(Eventually([this] { return m_helper.Restores() >= 3; })) << "a failed restore is tried again";
    EXPECT_TRUE(m_helper.IsTethering());
    m_helper.SetRestoreFailing(false);
    EXPECT_TRUE(Eventually([this] { return !m_helper.IsTethering(); }));
    EXPECT_EQ(m_helper.ConnectedSsid(), QStringLiteral("home"));
}

} // namespace
