// The engine's queue, receive mapping, reporting, Wi-Fi calls and life cycle.
#include "EngineHarness.h"

#include "link/LinkAuth.h"
#include "platform/Event.h"
#include "platform/linux/LinuxWirelessUtility.h"
#include "wireless/WirelessAvailability.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace {

// Builds a frame the way the phone would send it. A build failure is recorded by EXPECT_TRUE, and
// the test still goes on with whatever frame results.
QByteArray Frame(uint32_t category, uint32_t command, const CPayloadWriter& payload, bool encipher = false)
{
    CBluetoothMessage message;
    EXPECT_TRUE(message.BuildFrameFromPayload(category, command, encipher, payload.Bytes()));
    return message.GetFrame();
}

} // namespace

// Checks ActionForMessage against a table. Each pair the PC receives maps to its own action. A
// known category with a command the PC never receives (such as CONNECT 10 or FILESYNC_START) maps
// to ACT_NONE. Unused or unknown categories, up to 0x7FFFFFFF, map to ACT_RESET.
TEST(EngineReceive, EveryReceivedCommandMapsToItsActionAndOthersAreDroppedOrReset)
{
    struct Row {
        uint32_t category, command;
        int action;
    };
    const Row rows[] = {
        {CONNECT, CONNECT_SYNC, ACT_RECV_CONNECT_SYNC},
        {CONNECT, CONNECT_SYNC_ACK1, ACT_RECV_CONNECT_SYNC_ACK1},
        {CONNECT, CONNECT_SYNC_ACK2, ACT_RECV_CONNECT_SYNC_ACK2},
        {CONNECT, CONNECT_SYNC_ACK3, ACT_RECV_CONNECT_SYNC_ACK3},
        {CONNECT, CONNECT_CERTIFY, ACT_RECV_CONNECT_CERTIFY},
        {CONNECT, CONNECT_CERTIFY_ACK1, ACT_RECV_CONNECT_CERTIFY_ACK1},
        {CONNECT, CONNECT_CERTIFY_ACK2, ACT_RECV_CONNECT_CERTIFY_ACK2},
        {CONNECT, CONNECT_CERTIFY_ACK3, ACT_RECV_CONNECT_CERTIFY_ACK3},
        {CONNECT, CONNECT_CERTIFY_NG, ACT_RECV_CONNECT_CERTIFY_NG},
        {CONNECT, CONNECT_BLUETOOTH_DISCONNECT, ACT_RECV_REQUEST_DISCONNECT},
        {CONNECT, 10, ACT_NONE},
        {MYWIFI, MYWIFI_INITIAL_SETTING_ACK, ACT_RECV_MYWIFI_INITIAL_SETTING_ACK},
        {MYWIFI, MYWIFI_INITIAL_SETTING, ACT_NONE},
        {FILESYNC, FILESYNC_INITIAL_SETTING_ACK, ACT_RECV_FILESYNC_INITIAL_SETTING_ACK},
        {FILESYNC, FILESYNC_SETTING_CONFIRM_ACK, ACT_RECV_FILESYNC_SETTING_CONFIRM_ACK},
        {FILESYNC, FILESYNC_GET_LOGININFO, ACT_RECV_FILESYNC_GET_LOGININFO},
        {FILESYNC, FILESYNC_START_ACK, ACT_RECV_FILESYNC_START_ACK},
        {FILESYNC, FILESYNC_START_CONFIRM, ACT_RECV_FILESYNC_START_CONFIRM},
        {FILESYNC, FILESYNC_START_INFO, ACT_RECV_FILESYNC_START_INFO},
        {FILESYNC, FILESYNC_PROGRESS_INFO, ACT_RECV_FILESYNC_PROGRESS_INFO},
        {FILESYNC, FILESYNC_FINISH_INFO, ACT_RECV_FILESYNC_FINISH_INFO},
        {FILESYNC, FILESYNC_START, ACT_NONE},
        {RDP, RDP_START, ACT_RECV_RDP_START},
        {RDP, RDP_CANCEL, ACT_RECV_RDP_STOP},
        {RDP, RDP_START_ACK, ACT_NONE},
        {NOTIFY_PC, PC_SLEEP_ACK, ACT_RECV_PC_SLEEP_ACK},
        {TETHERING, TETHERING_START_ACK, ACT_RECV_TETHRING_START_ACK},
        {TETHERING, TETHERING_EVENT, ACT_RECV_TETHRING_STATUS},
        {VNC, VNC_START_ACK, ACT_RECV_VNC_START_ACK},
        {EVENT, EVENT_SMS_RECEIVE, ACT_RECV_EVENT_SMS},
        {EVENT, EVENT_PHONE_RECEIVE, ACT_RECV_EVENT_PHONE},
        {EVENT, EVENT_SPMODEMAIL_RECEIVE, ACT_RECV_EVENT_SPMODEMAIL},
        {EVENT, EVENT_CASTING_START, ACT_NONE},
        {SETTING, SETTING_NETWORK_CONFIRM, ACT_RECV_NETWORK_CONFIRM},
        {CATEGORY_UNUSED_3, 0, ACT_RESET},
        {SMSSEND, 2, ACT_RESET},
        {11, 0, ACT_RESET},
        {0x7FFFFFFF, 5, ACT_RESET},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(CBluetoothCommunication::ActionForMessage(r.category, r.command), r.action)
            << r.category << "/" << r.command;
    }
    // Disconnect requests and phone events leave the reply timer running.
    const std::set<int> keepTimer = {ACT_RECV_REQUEST_DISCONNECT, ACT_RECV_EVENT_SMS, ACT_RECV_EVENT_PHONE,
                                     ACT_RECV_EVENT_SPMODEMAIL};
    // Goes over every action from 1 to ACT_LAST: all of them stop the reply timer except the four
    // in keepTimer.
    for (int action = 1; action <= ACT_LAST; ++action) {
        EXPECT_EQ(CBluetoothCommunication::StopsReceiveTimer(action), keepTimer.count(action) == 0) << action;
    }
}

TEST(EngineReceive, ReceivedFrameStopsTheTimerAndIsCopiedIntoTheRecord)
{
    CEngineHarness h;
    h.Start(false);
    // Starts the 1000 ms main reply timer. The engine runs without a worker, so queued actions
    // stay in the queue until TakeQueuedForTest takes them.
    plat::SendMessage(h.engine->GetEngineWindow(), WM_APP_ENGINE_START_RECEIVE_TIMER, 1000, TIMER_MAIN);
    {
        // A category-9 frame (the phone's SMS_SENDING_ACK) resets the engine.
        CPayloadWriter payload;
        payload.Byte(0);
        h.Deliver(Frame(SMSSEND, 2, payload));
    }
    // Moves the clock 5000 ms, well past the timer. If the frame had not stopped the timer, a
    // second entry, a time-out, would be queued.
    h.Advance(5000);
    auto queued = h.engine->TakeQueuedForTest();
    ASSERT_EQ(queued.size(), 1u) << "no time-out after the timer was stopped";
    EXPECT_EQ(queued[0].type, ACT_RESET);
    // The queued reset carries the parsed message, so its handler can still read the category.
    ASSERT_TRUE(queued[0].message);
    EXPECT_EQ(queued[0].message->GetCategory(), SMSSEND);

    // A disconnect request leaves it running.
    plat::SendMessage(h.engine->GetEngineWindow(), WM_APP_ENGINE_START_RECEIVE_TIMER, 1000, TIMER_MAIN);
    h.Deliver(Frame(CONNECT, CONNECT_BLUETOOTH_DISCONNECT, CPayloadWriter()));
    // Exactly the timer's 1000 ms: the disconnect request is queued first, and the time-out it
    // left running follows.
    h.Advance(1000);
    queued = h.engine->TakeQueuedForTest();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].type, ACT_RECV_REQUEST_DISCONNECT);
    EXPECT_EQ(queued[1].type, ACT_RECV_TIMEOUT);
}

TEST(EngineReceive, MessageValidWithoutFieldsIsHandledAsUnexpected)
{
    // CONNECT_CERTIFY_ACK1 whose cipher text cannot be deciphered: the parser
    // keeps it valid with no fields.
    QByteArray frame(16 + 32, '\x5A');
    // A raw header with the enciphered flag set, followed by 32 filler bytes that do not decipher.
    const uint8_t header[16] = {0, 0, 0, 0, 0, 0, 0, 5, 0, LINK_FLAG_ENCIPHERED, 0, 0, 0, 0, 0, 32};
    std::memcpy(frame.data(), header, 16);
    CBluetoothMessage message;
    uint32_t consumed = 0;
    message.ParseFrame(reinterpret_cast<const uint8_t*>(frame.constData()), static_cast<uint32_t>(frame.size()),
                       &consumed, 2);
    ASSERT_TRUE(message.IsDataCorrect());
    ASSERT_FALSE(message.Value(0).has_value());

    CEngineHarness h;
    h.Start();
    // The engine is waiting for exactly this command in a PC-started sync. Even so, the message
    // has no fields, so the sequence ends with ERROR_SEQUENCE.
    h.engine->SetStateForTest(STS_WAIT_CONNECT_CERTIFY_ACK1, SQT_FILE_SYNC_BY_PC);
    h.engine->OnReceiveMessage(message);
    h.Settle();
    EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_ERROR_SEQUENCE));
    EXPECT_TRUE(h.sent.empty()) << "nothing is answered from missing fields";
}

TEST(EngineReceive, AFloodOfFramesIsBoundedAndDropsTheLinkOnce)
{
    CEngineHarness h;
    // No worker runs, so the queue only grows. Delivering kMaxQueuedFrames + 100 frames keeps
    // kMaxQueuedFrames of them, drops the rest and disconnects once for the whole flood.
    h.Start(false); // nothing takes the queued actions: the phone outruns the handlers
    const QByteArray sync = Frame(CONNECT, CONNECT_SYNC, CPayloadWriter().UInt32(0xFFFFFFFF).UInt32(0x5C5C5C5C));
    for (int i = 0; i < CBluetoothCommunication::kMaxQueuedFrames + 100; ++i) {
        h.Deliver(sync);
    }
    EXPECT_EQ(h.bt.disconnects, 1) << "the link is dropped once, not per frame";
    auto queued = h.engine->TakeQueuedForTest();
    EXPECT_EQ(static_cast<int>(queued.size()), CBluetoothCommunication::kMaxQueuedFrames);

    // Once the queue has room again, frames are queued as before; a new
    // flood drops the link again.
    h.Deliver(sync);
    EXPECT_EQ(h.engine->TakeQueuedForTest().size(), 1u);
    // kMaxQueuedFrames + 1 frames: the first kMaxQueuedFrames fill the queue and the last
    // overflows it. That gives a second disconnect, so the once-per-flood drop is armed again
    // after the queue drains.
    for (int i = 0; i <= CBluetoothCommunication::kMaxQueuedFrames; ++i) {
        h.Deliver(sync);
    }
    EXPECT_EQ(h.bt.disconnects, 2);
}

TEST(EngineQueue, BusyAnswerLeavesStatusAndSequenceTypeAlone)
{
    // Each user start arrives while a phone-started sync waits for its finish info. Each gets one
    // FINISHED post with ERROR_BUSY in wParam and the running sequence type in lParam. Status,
    // sequence type, sent frames and connect count all stay as they were. Every action gets a
    // fresh harness.
    for (int action : {ACT_USER_START_FILESYNC, ACT_USER_START_INITIAL_SETTING, ACT_USER_START_VNC,
                       ACT_USER_START_TETHRING, ACT_USER_TETHRING_CANCEL}) {
        SCOPED_TRACE(ActionName(action).toStdString());
        CEngineHarness h;
        h.Start();
        h.engine->SetStateForTest(STS_WAIT_FILESYNC_FINISH_INFO, SQT_FILE_SYNC_BY_SP);
        h.engine->Action(CActionRecord::Of(action, CEngineHarness::kPhone));
        h.Settle();
        ASSERT_EQ(h.PostedOf(WM_APP_CTRLWND_FINISHED).size(), 1u);
        EXPECT_EQ(h.PostedOf(WM_APP_CTRLWND_FINISHED)[0].wParam, CTRLWND_RESULT_ERROR_BUSY);
        EXPECT_EQ(h.PostedOf(WM_APP_CTRLWND_FINISHED)[0].lParam, SQT_FILE_SYNC_BY_SP);
        EXPECT_EQ(h.engine->GetStatus(), STS_WAIT_FILESYNC_FINISH_INFO);
        EXPECT_EQ(h.engine->GetSequenceType(), SQT_FILE_SYNC_BY_SP);
        EXPECT_TRUE(h.sent.empty());
        EXPECT_EQ(h.bt.connects, 0);
    }
}

TEST(EngineQueue, ActionsRunOneAtATimeInQueueOrder)
{
    CEngineHarness h;
    h.Start();
    // Two resets with the report flag while idle: two answers, in order, and
    // nothing changes.
    CActionRecord reset = CActionRecord::Of(ACT_RESET);
    // With reportOnCompletion set, a reset posts FINISHED even when the engine is idle and nothing
    // changes.
    reset.reportOnCompletion = true;
    h.engine->Action(reset);
    h.engine->Action(CActionRecord::Of(ACT_USER_START_TETHRING, CEngineHarness::kPhone));
    h.engine->Action(reset);
    h.Settle();
    auto finished = h.PostedOf(WM_APP_CTRLWND_FINISHED);
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[0].wParam, 0u);
    EXPECT_EQ(finished[0].lParam, 1);
    // The tethering start ran between them and was connecting, so the second
    // reset ended it (FIN(0) in STS_WAIT_CONNECT); the connect result that
    // came afterwards found the engine idle and reported nothing more.
    EXPECT_EQ(finished[1].wParam, 0u);
    EXPECT_EQ(finished[1].lParam, SQT_TETHERING);
    EXPECT_EQ(h.engine->GetStatus(), STS_IDLE);
    // The tethering start was the only thing that tried to connect, and it did so exactly once.
    EXPECT_EQ(h.bt.connects, 1);
}

TEST(EngineQueue, EndSequenceAfterAWakeForThePhonePutsThePcBackToSleep)
{
    struct Case {
        uint8_t resume;
        bool sleeps;
    };
    // Ends a sequence through a disconnect request under each resume state. SP_WORKING,
    // RDP_MESSAGE and RDP_STOPPED each ask the PC to sleep once and clear the resume state to
    // NONE. NONE and WAITING ask nothing and leave the state unchanged.
    for (const Case c : {Case{CONF_RESUME_NONE, false}, Case{CONF_RESUME_WAITING, false},
                         Case{CONF_RESUME_SP_WORKING, true}, Case{CONF_RESUME_RDP_MESSAGE, true},
                         Case{CONF_RESUME_RDP_STOPPED, true}}) {
        SCOPED_TRACE(int(c.resume));
        CEngineHarness h;
        // Without a worker, RunHandlerForTest runs the handler directly on the test thread, so its
        // effects can be checked right after the call.
        h.Start(false);
        linkdata::SetResumeState(c.resume);
        h.engine->SetStateForTest(STS_WAIT_RDP_OR_FILESYNC_START, SQT_UNKNOWN);
        h.engine->RunHandlerForTest(CActionRecord::Of(ACT_RECV_REQUEST_DISCONNECT));
        EXPECT_EQ(CSimCriticalSuspend::Instance().SleepRequests(), c.sleeps ? 1 : 0);
        EXPECT_EQ(linkdata::ResumeState(), c.sleeps ? CONF_RESUME_NONE : c.resume);
    }
}

TEST(EngineEvents, EventListIsHandedOverAsACopyOfTheNewRecordsAndStaysBounded)
{
    CEngineHarness h;
    h.Start();
    // The current profile's phone.
    CDataSetProfile profile;
    profile.PC_ProfileName.Set(QStringLiteral("phone"));
    profile.SP_BluetoothMacAddr.Set(CEngineHarness::kPhone);
    CDataBase::Instance()->AddProfile(profile);
    // Selecting the profile gives the engine the phone address that events are checked against.
    CDataBase::Instance()->SelectProfile(0);

    auto sms = [](const QString& text, uint64_t address) {
        CPayloadWriter payload;
        payload.String(QStringLiteral("2026/12/13 10:00")).String(QString()).String(text).Address(address);
        return Frame(EVENT, EVENT_SMS_RECEIVE, payload);
    };
    // The link reports another phone, so an event that names kPhone in its payload is still
    // dropped.
    h.bt.remote = 0x0000112233445566ull;
    h.Deliver(sms(QStringLiteral("impostor"), CEngineHarness::kPhone));
    h.Settle();
    EXPECT_TRUE(h.PostedOf(WM_APP_CTRLWND_EVENT).empty()) << "another phone cannot speak for the profile's";
    h.bt.remote = CEngineHarness::kPhone;
    h.Deliver(sms(QStringLiteral("hello"), CEngineHarness::kPhone));
    // The link phone is right, but this payload names another address, so only "hello" gets
    // through.
    h.Deliver(sms(QStringLiteral("stranger"), 0x0000112233445566ull));
    h.Settle();
    auto events = h.PostedOf(WM_APP_CTRLWND_EVENT);
    ASSERT_EQ(events.size(), 1u) << "an event naming another phone is ignored";
    ASSERT_EQ(events[0].events.size(), 1u);
    EXPECT_EQ(events[0].events[0].kind, CEventRecord::SHORT_MESSAGE);
    // The SMS was built with an empty second string, which shows up as this fixed peer label.
    EXPECT_EQ(events[0].events[0].peer, QStringLiteral("非通知"));
    EXPECT_EQ(events[0].events[0].content, QStringLiteral("hello"));

    // Adds 150 more records, 151 in all counting "hello". Each is posted on its own. The list
    // keeps only the newest kMaxEvents, and the checked ends ("50" first, "149" last) hold only
    // when kMaxEvents is 100: "hello" and "0" to "49" were dropped.
    for (int i = 0; i < 150; ++i) {
        h.Deliver(sms(QString::number(i), CEngineHarness::kPhone));
    }
    h.Settle();
    events = h.PostedOf(WM_APP_CTRLWND_EVENT);
    ASSERT_EQ(events.size(), 151u);
    EXPECT_EQ(events.back().events.size(), 1u) << "each post carries only its new records";
    const auto list = h.engine->GetEventList();
    ASSERT_EQ(list.size(), CBluetoothCommunication::kMaxEvents);
    EXPECT_EQ(list.back().content, QStringLiteral("149"));
    EXPECT_EQ(list.front().content, QStringLiteral("50"));
}

TEST(EngineEvents, CarrierMailStopsAfterTheRecordWithoutMoreFollows)
{
    CEngineHarness h;
    h.Start();
    CDataSetProfile profile;
    profile.SP_BluetoothMacAddr.Set(CEngineHarness::kPhone);
    CDataBase::Instance()->AddProfile(profile);
    CDataBase::Instance()->SelectProfile(0);
    h.bt.remote = CEngineHarness::kPhone;
    CPayloadWriter payload;
    payload.UInt32(3);
    // The payload announces 3 mail records, each followed by a more-flag. The flag of 0 on the
    // second record ends the reading, so only "c0" and "c1" are posted, even though the count says
    // 3 and a third record follows.
    const uint8_t more[] = {1, 0, 1};
    for (int i = 0; i < 3; ++i) {
        payload.String(QStringLiteral("d%1").arg(i)).String(QStringLiteral("p%1").arg(i)).String(QStringLiteral("c%1").arg(i));
        payload.Byte(more[i]);
    }
    // The sending phone's address comes after all the records.
    payload.Address(CEngineHarness::kPhone);
    h.Deliver(Frame(EVENT, EVENT_SPMODEMAIL_RECEIVE, payload));
    h.Settle();
    auto events = h.PostedOf(WM_APP_CTRLWND_EVENT);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].events.size(), 2u);
    EXPECT_EQ(events[0].events[1].content, QStringLiteral("c1"));
}

TEST(EngineTethering, KeepAliveExpiryIsQueuedEvenWithoutACurrentProfile)
{
    CEngineHarness h;
    h.Start(false);
    // No profile is added, so the tethering keep-alive runs with no current profile.
    h.engine->SetFlagsForTest(false, false, 0, true);
    // Starts the tethering keep-alive timer at 540000 ms.
    plat::SendMessage(h.engine->GetEngineWindow(), WM_APP_ENGINE_START_RECEIVE_TIMER, 540000, TIMER_TETHERING);
    // One millisecond short of the limit, nothing has expired yet.
    h.Advance(539999);
    EXPECT_TRUE(h.engine->TakeQueuedForTest().empty());
    // The last millisecond fires the timer. Because no worker runs, pumping messages is enough to
    // queue the time-out.
    plat::CTimerService::Instance().Advance(1);
    plat::PumpMessages();
    auto queued = h.engine->TakeQueuedForTest();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].type, ACT_RECV_TIMEOUT_TETHERING);
    h.engine->RunHandlerForTest(queued[0]);
    plat::PumpMessages();
    // Running the time-out reports TETHERING_LOST, marks tethering inactive and asks the wireless
    // service once to turn tethering off.
    EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_ERROR_TETHERING_LOST));
    EXPECT_FALSE(h.engine->IsTetheringActive());
    EXPECT_EQ(CSimWirelessService::Instance().GetCounters().tetheringOff, 1);
}

TEST(EngineTethering, KeepAliveReportsCountOnlyFromTheTetheringPhone)
{
    const uint64_t otherPhone = 0x0000112233445566ull;
    struct Case {
        const char* name;
        uint64_t onLink;
        uint8_t state;
        bool stillActive;
        std::optional<ResultCode> result; // 0xA208 of the report's connection
        int batteryPosts;
    };
    // Reading the case names: a running report from the tethering phone keeps tethering on, posts
    // FINISHED with 0 and forwards the second byte as one battery post. An ended report turns
    // tethering off with OK_TETHERING_OFF. An unknown state posts nothing. An "ended" report from
    // another phone changes nothing but still posts FINISHED with 0.
    const Case cases[] = {
        {"running", CEngineHarness::kPhone, 2, true, 0u, 1},
        {"ended on the phone", CEngineHarness::kPhone, 1, false, CTRLWND_RESULT_OK_TETHERING_OFF, 0},
        {"unknown state", CEngineHarness::kPhone, 7, true, std::nullopt, 0},
        {"another phone says it ended", otherPhone, 0, true, 0u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEngineHarness h;
        h.Start(false);
        CDataSetProfile profile;
        profile.SP_BluetoothMacAddr.Set(CEngineHarness::kPhone);
        CDataBase::Instance()->AddProfile(profile);
        CDataBase::Instance()->SelectProfile(0);
        // The phone on the link decides whose report this is; the profile always holds kPhone.
        h.bt.remote = c.onLink;
        // The phone connected in and authenticated for this report.
        h.engine->SetStateForTest(STS_WAIT_RDP_OR_FILESYNC_START, SQT_UNKNOWN);
        h.engine->SetFlagsForTest(false, false, 0, true);
        CPayloadWriter report;
        report.Byte(c.state).Byte(40);
        CBluetoothMessage message;
        uint32_t consumed = 0;
        const QByteArray frame = Frame(TETHERING, TETHERING_EVENT, report);
        message.ParseFrame(reinterpret_cast<const uint8_t*>(frame.constData()), static_cast<uint32_t>(frame.size()),
                           &consumed);
        CActionRecord record = CActionRecord::Of(ACT_RECV_TETHRING_STATUS);
        record.message = std::make_shared<const CBluetoothMessage>(message);
        h.engine->RunHandlerForTest(record);
        plat::PumpMessages();
        EXPECT_EQ(h.engine->IsTetheringActive(), c.stillActive);
        EXPECT_EQ(h.FinishedResult(), c.result);
        EXPECT_EQ(h.PostedOf(WM_APP_CTRLWND_BATTERY).size(), static_cast<size_t>(c.batteryPosts));
        EXPECT_EQ(CSimWirelessService::Instance().GetCounters().tetheringOff, c.stillActive ? 0 : 1);
    }
}

TEST(EngineWifi, ChangesWaitUntilEightSecondsAfterAResume)
{
    struct Case {
        int64_t sinceResumeMs;
        int64_t waitMs;
    };
    // With the resume 3000 ms ago, the join waits 5000 ms more. With it exactly 8000 ms ago, the
    // join still waits 1000 ms. With it 9000 ms ago, the join runs at once.
    for (const Case c : {Case{3000, 5000}, Case{8000, 1000}, Case{9000, 0}}) {
        SCOPED_TRACE(c.sinceResumeMs);
        CEngineHarness h;
        h.Start();
        CDataBase::Instance()->SetResumeTime(plat::NowMs() - c.sinceResumeMs);
        // A tethering start acknowledged by the phone joins its access point.
        h.engine->SetStateForTest(STS_WAIT_TETHRING_START_ACK, SQT_TETHERING);
        CPayloadWriter ack;
        ack.Byte(0);
        for (const char* s : {"PhoneAP", "key", "WPA2-PSK", "AES-CCMP", "text"}) {
            ack.String(QString::fromLatin1(s));
        }
        ack.Byte(80);
        h.Deliver(Frame(TETHERING, TETHERING_START_ACK, ack));
        // A short cap, because the worker is waiting on the virtual clock and never goes quiet
        // before the clock moves.
        h.Settle(50);
        if (c.waitMs > 0) {
            EXPECT_EQ(CSimWirelessService::Instance().GetCounters().tetheringOn, 0);
            // One millisecond before the wait ends, the access point still has not been joined.
            plat::CTimerService::Instance().Advance(c.waitMs - 1);
            h.Settle(50);
            EXPECT_EQ(CSimWirelessService::Instance().GetCounters().tetheringOn, 0);
            plat::CTimerService::Instance().Advance(1);
        }
        h.Settle();
        EXPECT_EQ(CSimWirelessService::Instance().GetCounters().tetheringOn, 1);
        EXPECT_EQ(CSimWirelessService::Instance().GetCounters().lastSsid, QStringLiteral("PhoneAP"));
        // After joining, the engine reports OK_TETHERING_ON and forwards the ack's last byte (80)
        // as one battery post.
        EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_OK_TETHERING_ON));
        EXPECT_TRUE(h.engine->IsTetheringActive());
        ASSERT_EQ(h.PostedOf(WM_APP_CTRLWND_BATTERY).size(), 1u);
        EXPECT_EQ(h.PostedOf(WM_APP_CTRLWND_BATTERY)[0].wParam, 80u);
        EXPECT_EQ(linkdata::PcIpAddress(), QStringLiteral("192.168.43.20"));
    }
}

TEST(EngineWifi, WirelessAvailabilityFollowsTheUtilityAnswers)
{
    using State = plat::sim::CSimWirelessUtility::State;
    struct Case {
        const char* name;
        State state;
        std::optional<uint32_t> toolbox;
        bool radioWorks, radioOn;
        ResultCode expected;
    };
    // A present switch utility decides by its state alone. When it is absent, the toolbox value
    // decides, and no toolbox means WLAN_OFF. A usable toolbox also needs the wireless service to
    // answer and the radio to be on, or the result is WLAN_OFF.
    const Case cases[] = {
        {"switch on", State::On, std::nullopt, true, true, 0},
        {"switch off", State::Off, std::nullopt, true, true, CTRLWND_RESULT_ERROR_WLAN_OFF},
        {"switch 802.11a", State::Band11a, std::nullopt, true, true, CTRLWND_RESULT_ERROR_WLAN_11A},
        {"nothing running", State::Absent, std::nullopt, true, true, CTRLWND_RESULT_ERROR_WLAN_OFF},
        {"toolbox usable", State::Absent, 0xC1u, true, true, 0},
        {"toolbox, radio off", State::Absent, 0xC1u, true, false, CTRLWND_RESULT_ERROR_WLAN_OFF},
        {"toolbox, service silent", State::Absent, 0xC1u, false, true, CTRLWND_RESULT_ERROR_WLAN_OFF},
        {"toolbox not usable", State::Absent, 0x41u, true, true, CTRLWND_RESULT_ERROR_WLAN_OFF},
        {"toolbox 802.11a", State::Absent, 0xCDu, true, true, CTRLWND_RESULT_ERROR_WLAN_11A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own local utility and service, leaving the shared simulated
        // instances untouched.
        plat::sim::CSimWirelessUtility utility;
        utility.SetState(c.state);
        utility.SetToolbox(c.toolbox);
        CSimWirelessService service;
        service.SetRadio(c.radioWorks, c.radioOn);
        EXPECT_EQ(CheckWirelessAvailability(utility, service, nullptr), c.expected);
    }
}

TEST(EngineWifi, LinuxUtilityReadsTheRadioSwitches)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Writes one switch directory with type, soft and hard files. The hard switch is always
    // written as "0".
    auto add = [&](const QString& name, const char* type, const char* soft) {
        QDir(dir.path()).mkpath(name);
        for (auto [file, text] : {std::pair{"type", type}, std::pair{"soft", soft}, std::pair{"hard", "0"}}) {
            QFile f(dir.path() + QLatin1Char('/') + name + QLatin1Char('/') + QLatin1String(file));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text);
            f.write("\n");
        }
    };
    plat::linuxbackend::CLinuxWirelessUtility utility(dir.path());
    // An empty directory and a bluetooth-only switch both give no value, since only wlan entries
    // count.
    EXPECT_FALSE(utility.QuerySwitchUtility().has_value()) << "no wireless LAN switch: absent";
    add(QStringLiteral("rfkill0"), "bluetooth", "1");
    EXPECT_FALSE(utility.QuerySwitchUtility().has_value());
    add(QStringLiteral("rfkill1"), "wlan", "0");
    // A single wlan switch with soft 0 gives 0x03. Adding a second wlan switch with soft 1 changes
    // the answer to 0x01.
    EXPECT_EQ(utility.QuerySwitchUtility(), std::optional<uint32_t>(0x03));
    add(QStringLiteral("rfkill2"), "wlan", "1");
    EXPECT_EQ(utility.QuerySwitchUtility(), std::optional<uint32_t>(0x01));
    EXPECT_FALSE(utility.QueryToolbox().has_value());
}

TEST(EngineLifecycle, DestructionWhileAHandlerWaitsForTheServiceDoesNotDeadlock)
{
    CEngineHarness h;
    h.Start();
    // The wireless service never answers: the handler sits in RequestTetheringOn.
    CSimWirelessService::Instance().SetReplyDelay(CSimWirelessService::kNoReply);
    h.engine->SetStateForTest(STS_WAIT_TETHRING_START_ACK, SQT_TETHERING);
    CPayloadWriter ack;
    ack.Byte(0);
    for (int i = 0; i < 5; ++i) {
        ack.String(QStringLiteral("x"));
    }
    ack.Byte(50);
    h.Deliver(Frame(TETHERING, TETHERING_START_ACK, ack));
    // This Settle runs out its 300 ms cap. The failed IsQuiet check below confirms the worker is
    // still inside the service call.
    h.Settle(300);
    ASSERT_FALSE(h.engine->IsQuiet());
    ASSERT_EQ(CSimWirelessService::Instance().GetCounters().tetheringOn, 1);
    // The handler's remaining calls into the engine window are served while
    // the destructor waits; no virtual time needs to pass.
    h.engine.reset();
    EXPECT_EQ(CSimWirelessService::Instance().GetCounters().tetheringOff, 1) << "the worker leaves the phone's network";
}

TEST(EngineLifecycle, StartsListeningAndRestartsTheServerOnRequestOnlyWhenIdle)
{
    CEngineHarness h;
    h.Start();
    // Initialize starts the listening server once and deletes the wireless profile once.
    EXPECT_EQ(h.bt.serverStarts, 1);
    EXPECT_EQ(CSimWirelessService::Instance().GetCounters().deleteProfile, 1);
    // While idle, a re-create request stops the server and starts it again.
    h.engine->Action(CActionRecord::Of(ACT_PC_RECREATE_SERVER));
    h.Settle();
    EXPECT_EQ(h.bt.serverStops, 1);
    EXPECT_EQ(h.bt.serverStarts, 2);
    h.engine->SetStateForTest(STS_WAIT_FILESYNC_FINISH_INFO, SQT_FILE_SYNC_BY_PC);
    // While a PC-started sync runs, the same request is ignored and the start count stays at 2.
    h.engine->Action(CActionRecord::Of(ACT_PC_RECREATE_SERVER));
    h.Settle();
    EXPECT_EQ(h.bt.serverStarts, 2);
}

TEST(EngineLifecycle, ALateLostLinkNoticeLeavesANewerLinkOrListenAlone)
{
    // The phone asked to disconnect and hung up: the engine has restarted the
    // server itself, and the transport's notice of the lost link comes late.
    for (bool serving : {false, true}) {
        SCOPED_TRACE(serving);
        CEngineHarness h;
        h.Start();
        // When the transport already serves a newer link or listen, a late disconnect leaves the
        // server alone. Otherwise the server is stopped and started again.
        h.bt.serving = serving;
        h.engine->Action(CActionRecord::Of(ACT_DISCONNECT));
        h.Settle();
        EXPECT_EQ(h.bt.serverStops, serving ? 0 : 1);
        EXPECT_EQ(h.bt.serverStarts, serving ? 1 : 2);
    }
}

TEST(EngineLifecycle, TransportWindowGoneMakesServerAndLinkCallsFail)
{
    auto bt = std::make_unique<CFakeBtWnd>();
    CEngineHarness h;
    h.engine = std::make_unique<CBluetoothCommunication>(CEngineHarness::SimServices());
    // Attached with no control window to a transport window that is destroyed next.
    h.engine->AttachForTest(0, bt.get(), plat::GetCurrentThreadId());
    bt.reset();
    // Without the transport window, starting the server reports ERROR_THREAD, while disconnect and
    // connect only return 0.
    EXPECT_EQ(plat::SendMessage(h.engine->GetEngineWindow(), WM_APP_ENGINE_START_SERVER),
              static_cast<plat::LRESULT>(CTRLWND_RESULT_ERROR_THREAD));
    EXPECT_EQ(plat::SendMessage(h.engine->GetEngineWindow(), WM_APP_ENGINE_DISCONNECT), 0);
    EXPECT_EQ(plat::SendMessage(h.engine->GetEngineWindow(), WM_APP_ENGINE_CONNECT, 0, 0,
                                plat::MakePayload(uint64_t{1})),
              0);
}

TEST(EngineAuth, VersionCheckAndPhoneCodes)
{
    struct Case {
        uint32_t version;
        uint16_t os;
        bool allow;
        ResultCode expected;
    };
    // Version 2 is accepted on any OS. Version 1 is accepted only with OS 11 and gives
    // ERROR_VERSION otherwise, as does 0. Version 3 and versions with a non-zero upper half give
    // ERROR_VERSION2. The allow flag accepts versions that would otherwise be refused.
    const Case cases[] = {
        {2, 13, false, 0},
        {2, 0xFFFF, false, 0},
        {0x00010002, 13, false, CTRLWND_RESULT_ERROR_VERSION2},
        {1, 11, false, 0},
        {1, 13, false, CTRLWND_RESULT_ERROR_VERSION},
        {1, 0xFFFF, false, CTRLWND_RESULT_ERROR_VERSION},
        {0x00010001, 11, false, CTRLWND_RESULT_ERROR_VERSION2},
        {0, 11, false, CTRLWND_RESULT_ERROR_VERSION},
        {3, 11, false, CTRLWND_RESULT_ERROR_VERSION2},
        {3, 11, true, 0},
        {0x00010002, 13, true, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(linkauth::CheckProtocolVersion(c.version, c.os, c.allow), c.expected)
            << std::hex << c.version << " os " << c.os;
    }
    // Success maps to phone code 0. The three Wi-Fi-availability results share code 244, while a
    // failed join has its own code, 255.
    EXPECT_EQ(linkauth::PhoneCodeFromResult(0), 0);
    EXPECT_EQ(linkauth::PhoneCodeFromResult(CTRLWND_RESULT_ERROR_HIGH_TEMPERATURE), 243);
    EXPECT_EQ(linkauth::PhoneCodeFromResult(CTRLWND_RESULT_ERROR_RDP_UNAVAILABLE), 234);
    for (ResultCode r : {CTRLWND_RESULT_ERROR_NETWORK2, CTRLWND_RESULT_ERROR_WLAN_OFF, CTRLWND_RESULT_ERROR_WLAN_11A}) {
        EXPECT_EQ(linkauth::PhoneCodeFromResult(r), 244);
    }
    EXPECT_EQ(linkauth::PhoneCodeFromResult(CTRLWND_RESULT_ERROR_WLAN_JOIN), 255);
}

TEST(EngineAuth, NoncesAndChallenges)
{
    std::set<QString> seen;
    // Fifty nonces, each 16 ASCII letters or digits. Each one, placed after the phone identity,
    // forms a valid challenge, and the set proves all 50 differ.
    for (int i = 0; i < 50; ++i) {
        const auto nonce = linkauth::MakeNonce();
        ASSERT_TRUE(nonce.has_value());
        ASSERT_EQ(nonce->size(), 16);
        for (QChar c : *nonce) {
            EXPECT_TRUE(c.isLetterOrNumber() && c.unicode() < 128);
        }
        seen.insert(*nonce);
        EXPECT_TRUE(linkauth::IsWellFormedPhoneChallenge(linkauth::PhoneIdentity() + *nonce));
    }
    EXPECT_EQ(seen.size(), 50u);
    const QString phone = linkauth::PhoneIdentity();
    EXPECT_EQ(phone.size(), 14);
    EXPECT_EQ(linkauth::PcIdentity().size(), 11);
    // A hyphen breaks the challenge even though the length is right (14 + 16).
    EXPECT_FALSE(linkauth::IsWellFormedPhoneChallenge(phone + QStringLiteral("abcde-ghijklmnop")));
    // One character short (14 + 15) is refused.
    EXPECT_FALSE(linkauth::IsWellFormedPhoneChallenge(phone + QStringLiteral("abcdefghijklmno")));
    // The right total length (11 + 19 = 30) but the PC identity in front is refused.
    EXPECT_FALSE(linkauth::IsWellFormedPhoneChallenge(linkauth::PcIdentity() + QStringLiteral("abcdefghijklmnopqrs")));
    // A non-ASCII letter in the nonce part is refused.
    EXPECT_FALSE(linkauth::IsWellFormedPhoneChallenge(phone + QStringLiteral("abcdefghijklmnoé")));
}
