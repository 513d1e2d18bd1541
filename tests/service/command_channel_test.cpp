// The command channel end to end over its real socket: the replies of
// every command, the requests that get none, the framing, the request limit
// that keeps a silent client from holding the others up, and the key kept
// out of the trace.
#include "ServiceFixture.h"

#include "platform/WinVersion.h"

using namespace svc;

namespace {

// A request that gets no reply leaves the connection serving: the next
// request's reply is the first text that arrives.
QString FirstReplyAfter(const QByteArray& bad)
{
    CSocketFd fd = ServiceTest::RawConnect(kCommandSocketName);
    ServiceTest::Send(fd.Get(), bad + EncodeText(QStringLiteral("1")));
    QByteArray reply = ServiceTest::ReceiveFor(fd.Get(), 5000);
    QString text;
    return TakeText(&reply, &text) ? text : QStringLiteral("<none>");
}

struct Exchange {
    const char* request;
    const char* reply;
};

class CommandChannelTest : public ServiceTest {};

TEST_F(CommandChannelTest, WithoutBackEndEveryCommandAnswersNotInitialised)
{
    StartCommandChannel(0);
    const Exchange table[] = {
        {"0", "0"},    {"1", "0"},  {"4", "10,0"}, {"5", "10,0"}, {"6,1", "10"}, {"6", "6"},
        {"6,on", "6"}, {"7", "10"}, {"8", "10,"},  {"9", "10,"},  {"12", "10"},  {"13", "10"},
        {"14,0", "10"}, {"15", "10"},
    };
    for (const Exchange& e : table) {
        EXPECT_EQ(Ask(QLatin1String(e.request)), QLatin1String(e.reply)) << e.request;
    }
    // A bad parameter of command 6 writes no "Return" line.
    const QStringList trace = Trace();
    EXPECT_EQ(trace.filter(QStringLiteral("Return [6]")).size(), 0);
    EXPECT_EQ(trace.filter(QStringLiteral("GetCommand LUMATRA_SERVICE_COMMAND_SETRADIOSTATE")).size(), 3);
}

TEST_F(CommandChannelTest, HostedNetworkServesTheAccessPointAndHidesItsKey)
{
    StartCommandChannel(plat::CWinVersion::OS_LATER);
    EXPECT_EQ(Ask(QStringLiteral("5")), QStringLiteral("0,1"));
    EXPECT_EQ(Ask(QStringLiteral("6,0")), QStringLiteral("0"));
    EXPECT_EQ(Ask(QStringLiteral("5")), QStringLiteral("0,0"));
    EXPECT_EQ(Ask(QStringLiteral("6,1")), QStringLiteral("0"));
    EXPECT_EQ(Ask(QStringLiteral("8")), QStringLiteral("6,")); // no profile stored yet
    EXPECT_EQ(Ask(QStringLiteral("9")), QStringLiteral("0,DIRECT_QV_P024C554D4101"));
    EXPECT_EQ(Ask(QStringLiteral("14,0")), QStringLiteral("0"));
    EXPECT_EQ(Ask(QStringLiteral("12")), QStringLiteral("0"));
    EXPECT_EQ(Ask(QStringLiteral("4")), QStringLiteral("0,1"));
    EXPECT_EQ(Ask(QStringLiteral("7")), QStringLiteral("6")); // the address is not there yet
    plat::CTimerService::Instance().Advance(CSimWirelessBackend::kAddressMs);
    EXPECT_EQ(Ask(QStringLiteral("7")), QStringLiteral("0,192.168.137.1"));
    const QString keyReply = Ask(QStringLiteral("8"));
    ASSERT_TRUE(keyReply.startsWith(QLatin1String("0,")));
    const QString key = keyReply.mid(2);
    EXPECT_EQ(key.size(), 60);
    EXPECT_EQ(Ask(QStringLiteral("15")), QStringLiteral("0"));
    EXPECT_FALSE(m_hosted->IsAccessPointUp());
    EXPECT_FALSE(m_hosted->HasProfile());
    const QString trace = Trace().join(QString());
    EXPECT_FALSE(trace.contains(key));
    EXPECT_TRUE(trace.contains(QStringLiteral("Return [0,****]")));
    EXPECT_TRUE(trace.contains(QStringLiteral("GetCommand LUMATRA_SERVICE_COMMAND_GETPASSWORD")));
}

TEST_F(CommandChannelTest, VendorAccessPointAnswersWithItsOwnCodes)
{
    StartCommandChannel(plat::CWinVersion::OS_GENERATION_1);
    EXPECT_FALSE(m_controller->IsNative());
    EXPECT_EQ(Ask(QStringLiteral("15")), QStringLiteral("4"));
    EXPECT_EQ(Ask(QStringLiteral("8")), QStringLiteral("3,"));
    EXPECT_EQ(Ask(QStringLiteral("9")), QStringLiteral("0,DIRECT-QV-P024C554D4101"));
    EXPECT_EQ(Ask(QStringLiteral("4")), QStringLiteral("0,0"));
    EXPECT_EQ(Ask(QStringLiteral("14,0")), QStringLiteral("0"));
    EXPECT_EQ(Ask(QStringLiteral("12")), QStringLiteral("0"));
    EXPECT_EQ(Ask(QStringLiteral("4")), QStringLiteral("0,1"));
    m_vendor->SetFailing(CSimWirelessBackend::Op::GetRadioState, true);
    EXPECT_EQ(Ask(QStringLiteral("5")), QStringLiteral("3,0"));
    EXPECT_EQ(Ask(QStringLiteral("13")), QStringLiteral("0"));
    EXPECT_FALSE(m_vendor->IsAccessPointUp());
}

TEST_F(CommandChannelTest, VendorAccessPointNeedsTheHostedNetworkToo)
{
    m_hosted->SetAdapterPresent(false);
    EXPECT_EQ(m_controller->Initialize(plat::CWinVersion::OS_GENERATION_1), LUMATRA_SERVICE_RESULT_NOT_INITIALIZED);
    EXPECT_FALSE(m_vendor->IsInitialized());
    for (uint16_t unsupported : {uint16_t(8), uint16_t(12), uint16_t(0)}) {
        EXPECT_EQ(m_controller->Initialize(unsupported), LUMATRA_SERVICE_RESULT_NOT_INITIALIZED);
    }
    m_hosted->SetAdapterPresent(true);
    EXPECT_EQ(m_controller->Initialize(plat::CWinVersion::OS_GENERATION_2), 0u);
    EXPECT_TRUE(m_controller->IsNative());
}

TEST_F(CommandChannelTest, RequestsWithoutReplyLeaveTheChannelServing)
{
    StartCommandChannel(plat::CWinVersion::OS_LATER);
    const char* unknown[] = {"2", "3", "10", "11", "16", "-1", "abc", "", " ", "99999999999"};
    for (const char* request : unknown) {
        EXPECT_EQ(FirstReplyAfter(EncodeText(QLatin1String(request))), QStringLiteral("0")) << request;
    }
    EXPECT_EQ(Trace().filter(QStringLiteral("LUMATRA_SERVICE_COMMAND_UNKNOWN")).size(), 6);
}

TEST_F(CommandChannelTest, FramingStaysWithinTheBytesReceived)
{
    StartCommandChannel(plat::CWinVersion::OS_LATER);
    {
        // A request in pieces, split inside a code unit, is one request.
        CSocketFd fd = RawConnect(kCommandSocketName);
        const QByteArray request = EncodeText(QStringLiteral("5"));
        Send(fd.Get(), request.left(1));
        EXPECT_TRUE(ReceiveFor(fd.Get(), 200).isEmpty());
        Send(fd.Get(), request.mid(1));
        QByteArray reply = ReceiveFor(fd.Get(), 5000);
        QString text;
        ASSERT_TRUE(TakeText(&reply, &text));
        EXPECT_EQ(text, QStringLiteral("0,1"));
    }
    // 512 bytes without a terminator are dropped; what follows is served.
    EXPECT_EQ(FirstReplyAfter(QByteArray(512, 'A')), QStringLiteral("0"));
    // Two requests in one write get two replies, in order.
    CSocketFd fd = RawConnect(kCommandSocketName);
    Send(fd.Get(), EncodeText(QStringLiteral("5")) + EncodeText(QStringLiteral("9")));
    QByteArray replies;
    for (int i = 0; i < 50 && DecodeTexts(replies, 0).size() < 2; ++i) {
        replies += ReceiveFor(fd.Get(), 100);
    }
    QString first;
    QString second;
    ASSERT_TRUE(TakeText(&replies, &first));
    ASSERT_TRUE(TakeText(&replies, &second));
    EXPECT_EQ(first, QStringLiteral("0,1"));
    EXPECT_EQ(second, QStringLiteral("0,DIRECT_QV_P024C554D4101"));
}

// Whether the service closes the connection within a generous real-time
// bound, without sending anything more.
bool ClosedByTheService(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    char byte = 0;
    return ::poll(&entry, 1, 5000) > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// One client connects and stays silent (another user holding the channel):
// everybody else is still served, and the silent one too once it speaks.
TEST_F(CommandChannelTest, AnIdleClientKeepsNobodyElseWaiting)
{
    m_requestLimitMs = 60000; // the idle client stays connected throughout
    StartCommandChannel(plat::CWinVersion::OS_LATER);
    CSocketFd idle = RawConnect(kCommandSocketName);
    const QByteArray request = EncodeText(QStringLiteral("5"));
    Send(idle.Get(), request.left(1)); // half a request, then silence
    EXPECT_EQ(Ask(QStringLiteral("0")), QStringLiteral("0"));
    EXPECT_EQ(Ask(QStringLiteral("9")), QStringLiteral("0,DIRECT_QV_P024C554D4101"));
    Send(idle.Get(), request.mid(1));
    QByteArray reply = ReceiveFor(idle.Get(), 5000);
    QString text;
    ASSERT_TRUE(TakeText(&reply, &text));
    EXPECT_EQ(text, QStringLiteral("0,1"));
}

// A client must complete each request within the request limit, counted from
// its connection and from each reply; a silent one is closed.
TEST_F(CommandChannelTest, AClientSilentPastTheRequestLimitIsClosed)
{
    m_requestLimitMs = 200;
    StartCommandChannel(plat::CWinVersion::OS_LATER);
    CSocketFd silent = RawConnect(kCommandSocketName);
    CSocketFd answered = RawConnect(kCommandSocketName);
    Send(answered.Get(), EncodeText(QStringLiteral("0")));
    QByteArray reply = ReceiveFor(answered.Get(), 5000);
    QString text;
    ASSERT_TRUE(TakeText(&reply, &text));
    EXPECT_EQ(text, QStringLiteral("0"));
    EXPECT_TRUE(ClosedByTheService(silent.Get()));
    EXPECT_TRUE(ClosedByTheService(answered.Get()));
    EXPECT_EQ(Trace().filter(QStringLiteral("without a complete request in time")).size(), 2);
    EXPECT_EQ(Ask(QStringLiteral("0")), QStringLiteral("0"));
}

// One user cannot take every place: his connections beyond the limit are
// closed at once, and another request is served once he lets go.
TEST_F(CommandChannelTest, OneUsersConnectionsBeyondHisShareAreClosedAtOnce)
{
    m_requestLimitMs = 60000;
    StartCommandChannel(plat::CWinVersion::OS_LATER);
    std::vector<CSocketFd> held;
    for (size_t i = 0; i < CCommandChannel::kMaxClientsPerUser; ++i) {
        held.push_back(RawConnect(kCommandSocketName));
    }
    CSocketFd extra = RawConnect(kCommandSocketName);
    EXPECT_TRUE(ClosedByTheService(extra.Get()));
    held.clear();
    EXPECT_EQ(Ask(QStringLiteral("0")), QStringLiteral("0"));
}

TEST_F(CommandChannelTest, StopEndsTheChannelWhileAClientHoldsItOpen)
{
    StartCommandChannel(plat::CWinVersion::OS_LATER);
    CSocketFd idle = RawConnect(kCommandSocketName);
    Send(idle.Get(), QByteArray("5", 1)); // half a request, then silence
    ReceiveFor(idle.Get(), 200);
    m_command->Stop(); // returns: the reads wait at most 100 ms between stop checks
    char byte = 0;
    EXPECT_LE(::recv(idle.Get(), &byte, 1, MSG_DONTWAIT), 0);
}

} // namespace
