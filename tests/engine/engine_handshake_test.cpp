// Both handshakes against the companion-app simulator, in process, on the
// virtual clock.
#include "EngineHarness.h"

#include "link/LinkAuth.h"
#include "shell/Trace.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace {

// A phone that answers a connection the PC starts, at the given protocol version.
CPhoneScenario Answering(int version)
{
    CPhoneScenario s;
    s.role = CPhoneScenario::Role::Answer;
    s.version = version;
    return s;
}

// A phone that opens the connection itself, at the given protocol version.
CPhoneScenario Starting(int version)
{
    CPhoneScenario s;
    s.role = CPhoneScenario::Role::Start;
    s.version = version;
    return s;
}

// The PC starts a file copy; the handshake runs and the request's first
// message goes out.
void StartCopy(CEngineHarness& h)
{
    // Goes through Action with the phone's address, so the whole chain runs: server stop, connect,
    // handshake and the pending copy request.
    h.engine->Action(CActionRecord::Of(ACT_USER_START_FILESYNC, CEngineHarness::kPhone));
    h.Settle();
}

} // namespace

TEST(EngineHandshake, PcInitiatedAtBothVersionsRunsThePendingRequest)
{
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        CEngineHarness h;
        plat::sim::SetOsIdentifier(11); // version 1 is accepted only there
        h.AttachPhone(Answering(version));
        h.Start();
        StartCopy(h);

        EXPECT_EQ(h.bt.lastAddress, CEngineHarness::kPhone);
        // Exactly one stop, so the server is not listening while the PC connects out.
        EXPECT_EQ(h.bt.serverStops, 1) << "listening stops before connecting out";
        EXPECT_EQ(h.phone->GetOutcome(), CPhoneSession::Outcome::Done) << h.phone->Lines().join('\n').toStdString();
        EXPECT_EQ(LinkProtocolVersion(), version);
        EXPECT_EQ(linkdata::NegotiatedVersion(), version);
        // The PC's CONNECT_CERTIFY_ACK2 belongs to version 1 only; at version 2 it is never sent.
        EXPECT_EQ(h.CountSent(CONNECT, CONNECT_CERTIFY_ACK2), version == 1 ? 1 : 0);
        // The pending request ran: FILESYNC_START with 2 bytes at version 1, 3 at version 2.
        ASSERT_EQ(h.phone->FeatureFrames().size(), 1u);
        EXPECT_EQ(h.phone->FeatureFrames()[0], std::make_pair(FILESYNC, FILESYNC_START));
        const QByteArray& start = h.sent.back().frame;
        // The payload follows 16 bytes of frame, so the start frame is 18 bytes long at version 1
        // and 19 at version 2.
        EXPECT_EQ(start.size(), 16 + (version == 1 ? 2 : 3));
        EXPECT_EQ(h.engine->GetStatus(), STS_WAIT_FILESYNC_START_ACK);
        EXPECT_EQ(h.engine->GetSequenceType(), SQT_FILE_SYNC_BY_PC);
        ASSERT_EQ(h.PostedOf(WM_APP_CTRLWND_START).size(), 1u);
        EXPECT_EQ(h.PostedOf(WM_APP_CTRLWND_START)[0].lParam, SQT_FILE_SYNC_BY_PC);
        EXPECT_FALSE(h.Finished());
        // The own challenge is the PC identity and a 16-character nonce.
        EXPECT_EQ(linkdata::OwnChallenge(), linkauth::PcIdentity() + linkdata::OwnNonce());
        EXPECT_EQ(linkdata::OwnNonce().size(), 16);
    }
}

TEST(EngineHandshake, PhoneInitiatedAtBothVersionsWaitsForThePhoneRequest)
{
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        CEngineHarness h;
        plat::sim::SetOsIdentifier(11);
        CPhoneScenario s = Starting(version);
        // The phone asks to disconnect once the handshake is done, which ends the session.
        s.requestDisconnect = true;
        h.AttachPhone(s);
        h.Start();
        h.PhoneConnects();
        h.Settle();

        EXPECT_EQ(h.phone->GetOutcome(), CPhoneSession::Outcome::Done) << h.phone->Lines().join('\n').toStdString();
        EXPECT_EQ(h.CountSent(CONNECT, CONNECT_SYNC_ACK1), 1);
        EXPECT_EQ(h.CountSent(CONNECT, CONNECT_SYNC_ACK3), 1);
        EXPECT_EQ(h.CountSent(CONNECT, CONNECT_CERTIFY_ACK1), 1);
        // CONNECT_CERTIFY_ACK3 is a version-1 step only.
        EXPECT_EQ(h.CountSent(CONNECT, CONNECT_CERTIFY_ACK3), version == 1 ? 1 : 0);
        EXPECT_TRUE(h.PostedOf(WM_APP_CTRLWND_START).empty()) << "an unknown phone sequence is not announced";
        // The phone's disconnect request in STS_WAIT_RDP_OR_FILESYNC_START ends with FIN(0).
        ASSERT_TRUE(h.FinishedResult().has_value());
        EXPECT_EQ(*h.FinishedResult(), 0u);
        // A sequence the phone never named ends with SQT_UNKNOWN as the sequence type.
        EXPECT_EQ(h.PostedOf(WM_APP_CTRLWND_FINISHED).back().lParam, SQT_UNKNOWN);
        EXPECT_EQ(h.engine->GetStatus(), STS_IDLE);
        EXPECT_EQ(h.engine->GetSequenceType(), SQT_NONE);
        EXPECT_EQ(h.bt.disconnects, 1);
        EXPECT_EQ(h.folderRegisters, 1);
    }
}

TEST(EngineHandshake, PhoneThatAnswersTheSixtiethSyncStillConnects)
{
    CEngineHarness h;
    CPhoneScenario s = Answering(2);
    // The phone ignores the first 59 syncs and answers the 60th.
    s.syncIgnore = 59;
    h.AttachPhone(s);
    h.Start();
    StartCopy(h);
    const int64_t before = plat::NowMs();
    // Steps one second at a time, up to 70 seconds, and stops as soon as the phone session is no
    // longer running.
    for (int i = 0; i < 70 && h.phone->GetOutcome() == CPhoneSession::Outcome::Running; ++i) {
        h.Advance(1000);
    }
    EXPECT_EQ(h.phone->GetOutcome(), CPhoneSession::Outcome::Done);
    EXPECT_EQ(h.phone->SyncsReceived(), 60);
    EXPECT_EQ(h.CountSent(CONNECT, CONNECT_SYNC), 60);
    // 60 syncs one second apart take 59 seconds from the first to the last, and the answer to the
    // last one arrives without a further step.
    EXPECT_EQ(plat::NowMs() - before, 59000);
    EXPECT_EQ(h.engine->GetStatus(), STS_WAIT_FILESYNC_START_ACK);
}

TEST(EngineHandshake, SilentPhoneEndsAfterSixtySyncsWithNoResponse)
{
    CEngineHarness h;
    CPhoneScenario s = Answering(2);
    // -1 makes the phone ignore every sync.
    s.syncIgnore = -1;
    h.AttachPhone(s);
    h.Start();
    StartCopy(h);
    ASSERT_TRUE(h.RunUntilFinished());
    EXPECT_EQ(*h.FinishedResult(), CTRLWND_RESULT_ERROR_NO_RESPONSE);
    EXPECT_EQ(h.CountSent(CONNECT, CONNECT_SYNC), 60);
    EXPECT_EQ(h.engine->GetStatus(), STS_IDLE);
    // At least two starts: one when the harness starts and one after the link ends.
    EXPECT_GE(h.bt.serverStarts, 2) << "the server listens again after the link ends";
}

// One PC-side refusal: the phone's misbehaviour, the system identifier in force, the reason byte
// the PC must send and the result the sequence must end with.
struct RefusalCase {
    const char* name;
    CPhoneScenario scenario;
    uint16_t osId;
    int reason;          // reason of the PC's CONNECT_CERTIFY_NG
    ResultCode result;   // the sequence's result
};

TEST(EngineHandshake, PcInitiatedRefusalsSendTheReasonAndEndWhenItWasSent)
{
    // Builds a version-2 answering phone with one field changed by the given lambda.
    auto with = [](auto change) {
        CPhoneScenario s = Answering(2);
        change(s);
        return s;
    };
    const RefusalCase cases[] = {
        {"wrong answer", with([](CPhoneScenario& s) { s.wrongAnswer = true; }), 13, 253, CTRLWND_RESULT_ERROR_CERTIFY},
        {"malformed challenge", with([](CPhoneScenario& s) { s.malformedChallenge = true; }), 13, 253,
         CTRLWND_RESULT_ERROR_CERTIFY},
        {"version with a high half", with([](CPhoneScenario& s) { s.versionValue = 0x00010002; }), 13, 252,
         CTRLWND_RESULT_ERROR_VERSION2},
        {"version 3", with([](CPhoneScenario& s) { s.versionValue = 3; }), 13, 252, CTRLWND_RESULT_ERROR_VERSION2},
        {"version 1 on a later system", with([](CPhoneScenario& s) { s.version = 1; }), 0xFFFF, 252,
         CTRLWND_RESULT_ERROR_VERSION},
        {"phone error at the same version", with([](CPhoneScenario& s) { s.errorCode = 250; }), 13, 250,
         CTRLWND_RESULT_ERROR_SP_NG},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        CEngineHarness h;
        plat::sim::SetOsIdentifier(c.osId);
        h.AttachPhone(c.scenario);
        h.Start();
        StartCopy(h);
        ASSERT_EQ(h.CountSent(CONNECT, CONNECT_CERTIFY_NG), 1);
        // The reason is the first payload byte, at offset 16 of the refusal frame.
        EXPECT_EQ(static_cast<uint8_t>(h.sent.back().frame.at(16)), c.reason);
        ASSERT_TRUE(h.FinishedResult().has_value()) << "ends once the refusal was sent";
        EXPECT_EQ(*h.FinishedResult(), c.result);
        EXPECT_EQ(h.engine->GetStatus(), STS_IDLE);
        // Once the refusal's send is reported and the sequence ends, no stored disconnect result
        // remains for the next connection.
        EXPECT_EQ(h.engine->GetPendingDisconnectResult(), 0u);
        EXPECT_TRUE(h.phone->FeatureFrames().empty()) << "the request never runs";
    }
}

TEST(EngineHandshake, RefusalThatIsNeverReportedSentEndsByItsTimer)
{
    CEngineHarness h;
    CPhoneScenario s = Answering(2);
    s.wrongAnswer = true;
    h.AttachPhone(s);
    // With no send report, the engine cannot tell that the refusal went out and has to wait for
    // its timer.
    h.sendResult.reset(); // the I/O thread reports nothing
    h.Start();
    StartCopy(h);
    ASSERT_EQ(h.CountSent(CONNECT, CONNECT_CERTIFY_NG), 1);
    EXPECT_FALSE(h.Finished());
    // After three seconds the timer ends the sequence with NO_RESPONSE.
    h.Advance(3000);
    ASSERT_TRUE(h.FinishedResult().has_value());
    EXPECT_EQ(*h.FinishedResult(), CTRLWND_RESULT_ERROR_NO_RESPONSE);
    // A late send report must not end the next connection.
    EXPECT_EQ(h.engine->GetPendingDisconnectResult(), 0u);
    // A late report of the refusal's send reaches the engine now. It must not produce a second
    // finished post.
    h.engine->OnSendResult(0);
    h.Settle();
    EXPECT_EQ(h.PostedOf(WM_APP_CTRLWND_FINISHED).size(), 1u);
}

TEST(EngineHandshake, VersionIsOfferedAgainOnlyOncePerConnection)
{
    // Offered version 0 (initial setting); the phone speaks version 2.
    {
        SCOPED_TRACE("phone accepts the second offer");
        CEngineHarness h;
        CPhoneScenario s = Answering(2);
        // Code 250 only on a version other than the phone's own, so the first offer is refused and
        // the second, at version 2, accepted.
        s.errorCode = 250;
        s.errorOnlyOnOtherVersion = true;
        h.AttachPhone(s);
        h.Start();
        h.engine->Action(CActionRecord::Of(ACT_USER_START_INITIAL_SETTING, CEngineHarness::kPhone));
        h.Settle();
        EXPECT_EQ(h.CountSent(CONNECT, CONNECT_CERTIFY), 2);
        EXPECT_EQ(linkdata::OfferedVersion(), 2u);
        EXPECT_EQ(h.engine->GetStatus(), STS_WAIT_INPUT_SHARE_FOLDER);
        auto progress = h.PostedOf(WM_APP_CTRLWND_PROGRESS);
        // The progress posts, 50 and then 100, count steps of the handshake; offering the version
        // again adds none.
        ASSERT_EQ(progress.size(), 2u) << "no progress post for the repeated offer";
        EXPECT_EQ(progress[0].wParam, 50u);
        EXPECT_EQ(progress[1].wParam, 100u);
    }
    {
        SCOPED_TRACE("phone keeps failing");
        CEngineHarness h;
        CPhoneScenario s = Answering(2);
        // 241 on every offer. After one repeated offer the PC refuses with the phone's own code
        // and ends with SP_NG.
        s.errorCode = 241;
        h.AttachPhone(s);
        h.Start();
        h.engine->Action(CActionRecord::Of(ACT_USER_START_INITIAL_SETTING, CEngineHarness::kPhone));
        h.Settle();
        EXPECT_EQ(h.CountSent(CONNECT, CONNECT_CERTIFY), 2) << "one repeat, not more";
        ASSERT_EQ(h.CountSent(CONNECT, CONNECT_CERTIFY_NG), 1);
        EXPECT_EQ(static_cast<uint8_t>(h.sent.back().frame.at(16)), 241);
        EXPECT_EQ(*h.FinishedResult(), CTRLWND_RESULT_ERROR_SP_NG);
    }
}

TEST(EngineHandshake, PhoneInitiatedVersionOneAnswerIsChecked)
{
    CEngineHarness h;
    plat::sim::SetOsIdentifier(11);
    CPhoneScenario s = Starting(1);
    // The phone answers the PC's challenge wrongly, so the version-1 check that only phone-started
    // connections have must refuse it.
    s.wrongAnswer = true;
    h.AttachPhone(s);
    h.Start();
    h.PhoneConnects();
    h.Settle();
    // No CONNECT_CERTIFY_ACK3; a CONNECT_CERTIFY_NG with reason 253 and a certify error instead.
    EXPECT_EQ(h.CountSent(CONNECT, CONNECT_CERTIFY_ACK3), 0);
    ASSERT_EQ(h.CountSent(CONNECT, CONNECT_CERTIFY_NG), 1);
    EXPECT_EQ(static_cast<uint8_t>(h.sent.back().frame.at(16)), 253);
    ASSERT_TRUE(h.FinishedResult().has_value());
    EXPECT_EQ(*h.FinishedResult(), CTRLWND_RESULT_ERROR_CERTIFY);
}

TEST(EngineHandshake, PhoneInitiatedMalformedChallengeIsRefusedWith253)
{
    for (bool answersAnyway : {false, true}) {
        SCOPED_TRACE(answersAnyway ? "the phone answers with a nonce of an earlier connection" : "nobody answers");
        CEngineHarness h;
        plat::sim::SetOsIdentifier(11);
        const QString earlier = QStringLiteral("EarlierNonce0001");
        // A nonce is left in the shared data as if from an earlier connection, so the test can
        // show it is not accepted here.
        linkdata::SetOwnNonce(earlier);
        CPhoneScenario s = Starting(1);
        s.malformedChallenge = true;
        h.AttachPhone(s);
        h.Start();
        h.PhoneConnects();
        h.Settle();
        ASSERT_EQ(h.CountSent(CONNECT, CONNECT_CERTIFY_NG), 1);
        EXPECT_EQ(static_cast<uint8_t>(h.sent.back().frame.at(16)), 253);
        EXPECT_EQ(h.CountSent(CONNECT, CONNECT_CERTIFY_ACK1), 0);
        // After refusing the challenge, the engine stays in this status until the phone answers,
        // hangs up or the timer runs out.
        EXPECT_EQ(h.engine->GetStatus(), STS_WAIT_RDP_OR_FILESYNC_START);
        if (!answersAnyway) {
            // Nobody hangs up: the 3-second timer ends it.
            h.Advance(3000);
            EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_ERROR_NO_RESPONSE));
            continue;
        }
        // An answer that would have matched the PC's nonce of an earlier
        // connection: this connection has none, so it is wrong.
        CBluetoothMessage ack2;
        CPayloadWriter payload;
        payload.String(linkauth::PhoneIdentity() + earlier);
        ASSERT_TRUE(ack2.BuildFrameFromPayload(CONNECT, CONNECT_CERTIFY_ACK2, true, payload.Bytes()));
        h.Deliver(ack2.GetFrame());
        h.Settle();
        // The phone was refused already: its answer ends the sequence.
        EXPECT_EQ(h.CountSent(CONNECT, CONNECT_CERTIFY_ACK3), 0);
        EXPECT_EQ(h.CountSent(CONNECT, CONNECT_CERTIFY_NG), 1);
        EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_ERROR_CERTIFY));
    }
}

TEST(EngineHandshake, PhoneInitiatedVersionRefusedByThePcGivesPhoneCode255)
{
    CEngineHarness h;
    // With this identifier, version 1 is refused; the reason byte 255 is checked in the phone's
    // own log.
    plat::sim::SetOsIdentifier(0xFFFF);
    h.AttachPhone(Starting(1));
    h.Start();
    h.PhoneConnects();
    h.Settle();
    // The PC answers with result 255; the simulated phone then refuses.
    EXPECT_EQ(h.phone->GetOutcome(), CPhoneSession::Outcome::Refused);
    EXPECT_TRUE(h.phone->Lines().join('\n').contains(QStringLiteral("result=255")));
    ASSERT_TRUE(h.FinishedResult().has_value());
    EXPECT_EQ(*h.FinishedResult(), CTRLWND_RESULT_ERROR_VERSION);
}

TEST(EngineHandshake, DebugSwitchLetsAnyVersionRunTheRequestWithTheVersion2Layout)
{
    CEngineHarness h;
    // With the switch on, any version passes. The link then runs the request with the version-2
    // layout: version 2 and a 19-byte start frame.
    linkdata::SetAllowInvalidProtocol(true);
    CPhoneScenario s = Answering(2);
    s.versionValue = 3;
    h.AttachPhone(s);
    h.Start();
    StartCopy(h);
    EXPECT_EQ(h.CountSent(CONNECT, CONNECT_CERTIFY_NG), 0);
    EXPECT_EQ(LinkProtocolVersion(), 2);
    ASSERT_EQ(h.phone->FeatureFrames().size(), 1u) << "the pending request ran";
    EXPECT_EQ(h.sent.back().frame.size(), 16 + 3);
    EXPECT_EQ(h.engine->GetStatus(), STS_WAIT_FILESYNC_START_ACK);
}

TEST(EngineHandshake, TraceLinesUseTheEnginesOwnTexts)
{
    QStringList captured;
    std::mutex lock;
    // The sink may be called from the engine's thread, so appends are locked. Everything up to and
    // including " --- " is cut off, leaving the engine's own text.
    shell::SetTraceSink([&](const QString& line) {
        std::lock_guard guard(lock);
        const qsizetype at = line.indexOf(QStringLiteral(" --- "));
        captured.append(at >= 0 ? line.mid(at + 5) : line);
    });
    shell::TraceSettings settings;
    settings.enabled = true;
    shell::ConfigureTrace(settings);
    {
        CEngineHarness h;
        plat::sim::SetOsIdentifier(11);
        h.AttachPhone(Answering(2));
        h.Start();
        StartCopy(h);
        // A second phone that starts a connection itself; the status is forced back to idle so its
        // sync is taken up as a new connection.
        h.AttachPhone([] {
            CPhoneScenario s = Starting(1);
            s.requestDisconnect = true;
            return s;
        }());
        h.engine->SetStateForTest(STS_IDLE, SQT_NONE);
        h.PhoneConnects();
        h.Settle();
    }
    // Tracing is switched off and the sink removed before the lines are read, so no further lines
    // are appended meanwhile.
    shell::ConfigureTrace(shell::TraceSettings{});
    shell::SetTraceSink(nullptr);
    QStringList lines;
    {
        std::lock_guard guard(lock);
        lines = captured;
    }
    // Each line must appear somewhere in the capture; the order is not checked.
    const char* const expected[] = {
        "CBluetoothCommunication::StartBluetoothServer()\n",
        "CBluetoothCommunication::Action() action = ACT_USER_START_FILESYNC, status = STS_IDLE\n",
        "<<<<<   CBluetoothCommunication::SetSequenceType  SQT_NONE->SQT_FILE_SYNC_BY_PC   >>>>>\n",
        "CBluetoothCommunication::SetStatus( STS_WAIT_CONNECT )\n",
        "CBluetoothCommunication::StopBluetoothServer()\n",
        "CBluetoothCommunication::Act_PcConnect Status<STS_WAIT_CONNECT>\n",
        "CBluetoothCommunication::SendBluetoothMessage CreateTimer( TIMER_MAIN: 1sec )\n",
        "CBluetoothCommunication::OnStartReceiveTimer() Timer id = 1\n",
        "CBluetoothCommunication::OnStopReceiveTimer() Timer id = 1\n",
        "CBluetoothCommunication::Act_RecvConnectSyncAck1 Status<STS_WAIT_CONNECT_SYNC_ACK1> Retry<0>\n",
        "CBluetoothCommunication::SendBluetoothMessage CreateTimer( TIMER_MAIN: 30sec )\n",
        "CBluetoothCommunication::Act_RecvConnectSync Status<STS_IDLE>\n",
        "CBluetoothCommunication::SendBluetoothMessage CreateTimer( TIMER_MAIN: 60sec )\n",
        "CBluetoothCommunication::Act_RecvConnectSyncAck2 Status<STS_WAIT_CONNECT_CERTIFY> Retry<0>\n",
        ">>>>>   CBluetoothCommunication::SetBtLastError  00000000->00000000   <<<<<\n",
        "CBluetoothCommunication::ThreadMain() out\n",
    };
    for (const char* line : expected) {
        EXPECT_TRUE(lines.contains(QString::fromLatin1(line))) << line;
    }
    // The thread line carries an ID of exactly eight uppercase hex digits and ends with a newline.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return QRegularExpression(QStringLiteral("^CBluetoothCommunication::ThreadMain\\(\\) in Thread ID = [0-9A-F]{8}\n$"))
            .match(line)
            .hasMatch();
    }));
}

TEST(EngineHandshake, TransportThatCannotConnectEndsWithConnectError)
{
    CEngineHarness h;
    // A connect that fails and a connect the transport refuses must both end with the connect
    // error, and the refused one must leave the engine idle.
    h.failConnect = true;
    h.Start();
    StartCopy(h);
    EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT));

    CEngineHarness refused;
    refused.bt.refuseConnect = true;
    refused.Start();
    StartCopy(refused);
    EXPECT_EQ(refused.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT));
    EXPECT_EQ(refused.engine->GetStatus(), STS_IDLE);
}

namespace {
// Builds a CONNECT frame from the payload and parses it back, so the handler gets a message as it
// would arrive from the link.
CActionRecord Received(int action, uint32_t command, const CPayloadWriter& payload, bool encipher)
{
    CBluetoothMessage built;
    EXPECT_TRUE(built.BuildFrameFromPayload(CONNECT, command, encipher, payload.Bytes()));
    auto parsed = std::make_shared<CBluetoothMessage>();
    uint32_t consumed = 0;
    const QByteArray frame = built.GetFrame();
    parsed->ParseFrame(reinterpret_cast<const uint8_t*>(frame.constData()), static_cast<uint32_t>(frame.size()),
                       &consumed);
    CActionRecord record = CActionRecord::Of(action);
    record.message = parsed;
    return record;
}
} // namespace

TEST(EngineHandshake, PhoneSyncActsWhereThePhoneMayConnectIn)
{
    struct Case {
        int status;
        // The protocol version agreed on the previous connection, which decides whether a sync in
        // the certify wait is taken up.
        uint16_t negotiated; // version of the earlier connection
        bool acts;
        int sequenceAfter;
        int rdpMode;
        int announced; // sequence type posted with 0xA207, or -1
    };
    const Case cases[] = {
        {STS_IDLE, 2, true, SQT_UNKNOWN, 0, -1},
        {STS_VNC_STARTING, 2, true, SQT_VNC, 0, SQT_VNC},
        {STS_WAIT_RDP_CONNECT, 2, true, SQT_RDP, 1, SQT_RDP},
        {STS_RDP, 2, true, SQT_RDP, 2, SQT_RDP},
        {STS_WAIT_CONNECT_CERTIFY, 1, true, SQT_UNKNOWN, 0, -1},
        {STS_WAIT_CONNECT_CERTIFY, 2, false, SQT_NONE, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << StatusName(c.status).toStdString() << " v" << c.negotiated);
        CEngineHarness h;
        h.Start(false);
        // Set before the sync arrives, as left by an earlier connection.
        linkdata::SetNegotiatedVersion(c.negotiated);
        h.engine->SetStateForTest(c.status, SQT_NONE);
        h.engine->RunHandlerForTest(CActionRecord::Of(ACT_RECV_CONNECT_SYNC));
        plat::PumpMessages();
        // Every case ends in the certify wait. Only the version-2 one already in that status sends
        // no CONNECT_SYNC_ACK1 and keeps SQT_NONE.
        EXPECT_EQ(h.engine->GetStatus(), STS_WAIT_CONNECT_CERTIFY);
        EXPECT_EQ(h.engine->GetSequenceType(), c.sequenceAfter);
        // The RDP mode is read from the status: 1 for the connect wait and 2 for an RDP session
        // already running.
        EXPECT_EQ(h.engine->GetRdpMode(), c.rdpMode);
        EXPECT_EQ(h.CountSent(CONNECT, CONNECT_SYNC_ACK1), c.acts ? 1 : 0);
        EXPECT_TRUE(h.engine->TakeQueuedForTest().empty());
        const auto started = h.PostedOf(WM_APP_CTRLWND_START);
        ASSERT_EQ(started.size(), c.announced >= 0 ? 1u : 0u);
        if (c.announced >= 0) {
            EXPECT_EQ(started[0].lParam, c.announced);
        }
    }
}

TEST(EngineHandshake, PhoneInitiatedHandshakeEndsInTheStatusOfItsSequence)
{
    struct Case {
        uint32_t version;
        int sequenceType;
        int rdpMode;
        int afterCertify; // status after CONNECT_CERTIFY
        int afterAck2;    // status after CONNECT_CERTIFY_ACK2 (version 1)
    };
    const Case cases[] = {
        {2, SQT_UNKNOWN, 0, STS_WAIT_RDP_OR_FILESYNC_START, 0},
        {2, SQT_VNC, 0, STS_VNC_STARTING, 0},
        {2, SQT_RDP, 1, STS_WAIT_RDP_CONNECT, 0},
        {2, SQT_RDP, 2, STS_RDP, 0},
        {1, SQT_UNKNOWN, 0, STS_WAIT_RDP_OR_FILESYNC_START, STS_WAIT_RDP_OR_FILESYNC_START},
        {1, SQT_VNC, 0, STS_WAIT_RDP_OR_FILESYNC_START, STS_VNC_STARTING},
        {1, SQT_RDP, 1, STS_WAIT_RDP_OR_FILESYNC_START, STS_WAIT_RDP_CONNECT},
        {1, SQT_RDP, 2, STS_WAIT_RDP_OR_FILESYNC_START, STS_RDP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "v" << c.version << " " << SequenceTypeName(c.sequenceType).toStdString()
                                        << " rdp " << c.rdpMode);
        CEngineHarness h;
        plat::sim::SetOsIdentifier(11);
        h.Start(false);
        h.engine->SetStateForTest(STS_WAIT_CONNECT_CERTIFY, c.sequenceType);
        h.engine->SetFlagsForTest(false, false, c.rdpMode, false);
        CPayloadWriter certify;
        // The phone's challenge is its identity followed by a 16-character nonce, then the version
        // as a 32-bit value.
        certify.String(linkauth::PhoneIdentity() + QStringLiteral("abcdefghijklmnop")).UInt32(c.version);
        h.engine->RunHandlerForTest(Received(ACT_RECV_CONNECT_CERTIFY, CONNECT_CERTIFY, certify, true));
        plat::PumpMessages();
        ASSERT_EQ(h.CountSent(CONNECT, CONNECT_CERTIFY_ACK1), 1);
        EXPECT_EQ(h.engine->GetStatus(), c.afterCertify);
        EXPECT_EQ(LinkProtocolVersion(), static_cast<int>(c.version));
        // Only version 1 has the further CONNECT_CERTIFY_ACK2 step.
        if (c.version != 1) {
            continue;
        }
        CPayloadWriter answer;
        // The right answer: the phone's identity followed by the nonce the PC sent.
        answer.String(linkauth::PhoneIdentity() + linkdata::OwnNonce());
        h.engine->RunHandlerForTest(Received(ACT_RECV_CONNECT_CERTIFY_ACK2, CONNECT_CERTIFY_ACK2, answer, true));
        plat::PumpMessages();
        EXPECT_EQ(h.CountSent(CONNECT, CONNECT_CERTIFY_ACK3), 1);
        // At version 1, the sequence's own status is reached only after the answer; until then the
        // engine waits in STS_WAIT_RDP_OR_FILESYNC_START.
        EXPECT_EQ(h.engine->GetStatus(), c.afterAck2);
        EXPECT_EQ(h.engine->GetSequenceType(), c.sequenceType);
    }
}

TEST(EngineHandshake, RefusalFromThePhoneEndsWithTheResultOfItsReason)
{
    // The phone's reason byte paired with the result the sequence must end with.
    const std::pair<uint8_t, ResultCode> reasons[] = {
        {252, CTRLWND_RESULT_ERROR_VERSION}, {253, CTRLWND_RESULT_ERROR_CERTIFY}, {241, CTRLWND_RESULT_ERROR_SP_NG}};
    for (int status : {STS_WAIT_CONNECT_CERTIFY_ACK1, STS_VNC_STARTING, STS_WAIT_RDP_OR_FILESYNC_START, STS_RDP}) {
        for (const auto& [reason, result] : reasons) {
            SCOPED_TRACE(testing::Message() << StatusName(status).toStdString() << " reason " << int(reason));
            CEngineHarness h;
            h.Start(false);
            h.engine->SetStateForTest(status, SQT_FILE_SYNC_BY_PC);
            CPayloadWriter ng;
            ng.Byte(reason);
            // Sent without encipherment, with the reason as the single payload byte.
            h.engine->RunHandlerForTest(Received(ACT_RECV_CONNECT_CERTIFY_NG, CONNECT_CERTIFY_NG, ng, false));
            plat::PumpMessages();
            EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(result));
            // The reason byte is kept as the phone's result code.
            EXPECT_EQ(linkdata::PhoneResultCode(), reason);
            EXPECT_EQ(h.engine->GetStatus(), STS_IDLE);
            EXPECT_EQ(h.bt.disconnects, 1);
        }
    }
}

namespace {

// The phone's CONNECT_CERTIFY at version 1.
QByteArray CertifyV1(const QString& nonce)
{
    CPayloadWriter payload;
    // The phone's identity followed by the nonce, then version 1.
    payload.String(linkauth::PhoneIdentity() + nonce).UInt32(1);
    return CEngineHarness::PhoneFrame(CONNECT, CONNECT_CERTIFY, payload, true);
}

QByteArray CertifyAck2(const QString& answerNonce)
{
    CPayloadWriter payload;
    // The phone's identity followed by the nonce it claims the PC sent.
    payload.String(linkauth::PhoneIdentity() + answerNonce);
    return CEngineHarness::PhoneFrame(CONNECT, CONNECT_CERTIFY_ACK2, payload, true);
}

} // namespace

TEST(EngineHandshake, ARefusedPhoneIsServedNothingMoreOnItsLink)
{
    const QString goodNonce = QStringLiteral("Abcdefgh12345678");
    struct Case {
        const char* what;
        uint32_t osIdentifier;
        QString challengeNonce;
        bool answers;          // the phone sends CONNECT_CERTIFY_ACK2
        bool answersRight;     // with the PC's nonce
        bool asksForACopy;     // then FILESYNC_START_CONFIRM, before the refusal's send is reported
        ResultCode expected;
    };
    // The PC refuses in every case, and the phone then sends an answer or a copy request before
    // the refusal's send is reported.
    const Case cases[] = {
        {"wrong version-1 answer, then a copy", 11, goodNonce, true, false, true, CTRLWND_RESULT_ERROR_CERTIFY},
        {"malformed challenge, then a copy", 11, QStringLiteral("Abcdefgh-2345678"), false, false, true,
         CTRLWND_RESULT_ERROR_CERTIFY},
        {"version refused (255), then the answer", 0xFFFF, goodNonce, true, true, false, CTRLWND_RESULT_ERROR_VERSION},
        {"version refused (255), then a copy", 0xFFFF, goodNonce, false, false, true, CTRLWND_RESULT_ERROR_VERSION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CEngineHarness h;
        plat::sim::SetOsIdentifier(c.osIdentifier);
        // The refusal's send is never reported, so the phone's next frames reach the engine while
        // the refusal is still under way.
        h.sendResult = std::nullopt; // the refusal's send is not reported before the phone's next frame
        h.Start();
        h.AddPhoneProfile();
        // The link counts as open from the phone's side before its first frame arrives.
        h.bt.linkUp = true;
        h.Deliver(CPhoneSession::SyncFrame(CONNECT_SYNC));
        h.Settle();
        h.Deliver(CertifyV1(c.challengeNonce));
        h.Settle();
        if (c.answers) {
            h.Deliver(CertifyAck2(c.answersRight ? linkdata::OwnNonce() : QStringLiteral("Wrongnonce000000")));
        }
        if (c.asksForACopy) {
            h.Deliver(CEngineHarness::StartConfirmFrame());
        }
        h.Settle();
        EXPECT_EQ(h.CountSent(CONNECT, CONNECT_CERTIFY_ACK3), 0);
        EXPECT_EQ(h.CountSent(FILESYNC, FILESYNC_START_CONFIRM_ACK), 0) << "the PC's address is not handed out";
        // The access point stays down, and no address is handed to the refused phone.
        EXPECT_FALSE(CSimAccessPoint::Instance().IsUp());
        EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(c.expected));
        // Exactly one finished post, so the phone's later frames do not end the sequence a second
        // time.
        EXPECT_EQ(h.PostedOf(WM_APP_CTRLWND_FINISHED).size(), 1u);
        EXPECT_EQ(h.engine->GetStatus(), STS_IDLE);
    }
}

TEST(EngineHandshake, APhoneChallengeIsKeptOnlyOnceItPassedTheCheck)
{
    CEngineHarness h;
    plat::sim::SetOsIdentifier(11);
    h.sendResult = std::nullopt;
    h.Start();
    // A challenge from an earlier connection stands in the shared data.
    linkdata::SetPeerChallenge(QStringLiteral("earlier"));
    linkdata::SetPeerNonce(QStringLiteral("earlier"));
    h.bt.linkUp = true;
    h.Deliver(CPhoneSession::SyncFrame(CONNECT_SYNC));
    h.Settle();
    // The dash makes the nonce malformed, so the challenge is refused before anything of it is
    // stored.
    h.Deliver(CertifyV1(QStringLiteral("Abcdefgh-2345678")));
    h.Settle();
    ASSERT_EQ(h.CountSent(CONNECT, CONNECT_CERTIFY_NG), 1);
    // Both are empty after the refusal: the earlier values are cleared, and nothing of the refused
    // challenge is stored in their place.
    EXPECT_TRUE(linkdata::PeerChallenge().isEmpty());
    EXPECT_TRUE(linkdata::PeerNonce().isEmpty()) << "no nonce is cut from a refused challenge";

    // PC-initiated: a wrong answer in CONNECT_CERTIFY_ACK1 keeps nothing either.
    CEngineHarness pc;
    CPhoneScenario s = Answering(2);
    s.wrongAnswer = true;
    pc.AttachPhone(s);
    pc.Start();
    // Preset so the test can show that a wrong answer clears the peer nonce rather than leaving
    // the earlier value.
    linkdata::SetPeerNonce(QStringLiteral("earlier"));
    StartCopy(pc);
    ASSERT_EQ(pc.CountSent(CONNECT, CONNECT_CERTIFY_NG), 1);
    EXPECT_TRUE(linkdata::PeerNonce().isEmpty());
}
