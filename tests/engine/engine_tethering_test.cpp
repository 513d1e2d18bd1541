// Tethering on the engine: the phone's answer to the start, the keep-alive
// reports on the virtual clock, and the stop requests around the program's exit.
#include "EngineHarness.h"

#include <gtest/gtest.h>

namespace {

// Builds a complete frame for the given category and command around the payload's bytes. A failed
// build only records a test failure, and whatever frame the message holds is still returned.
QByteArray Frame(uint32_t category, uint32_t command, const CPayloadWriter& payload)
{
    CBluetoothMessage message;
    EXPECT_TRUE(message.BuildFrameFromPayload(category, command, false, payload.Bytes()));
    return message.GetFrame();
}

// Lays out a start answer as the code byte, five fixed Latin-1 strings, then the battery byte. The
// cases below vary only the code and the battery.
QByteArray StartAck(uint8_t code, uint8_t battery)
{
    CPayloadWriter ack;
    ack.Byte(code);
    for (const char* s : {"PhoneAP", "key", "WPA2-PSK", "AES-CCMP", "tethering"}) {
        ack.String(QString::fromLatin1(s));
    }
    ack.Byte(battery);
    return Frame(TETHERING, TETHERING_START_ACK, ack);
}

// A keep-alive report is two bytes, the state and then the battery level, sent as a
// TETHERING_EVENT.
QByteArray Report(uint8_t state, uint8_t battery)
{
    CPayloadWriter report;
    report.Byte(state).Byte(battery);
    return Frame(TETHERING, TETHERING_EVENT, report);
}

// Parses the frame back into a message so a handler can be run directly with it, with no delivery
// path. Neither the parse result nor the consumed count is checked.
CActionRecord RecordOf(int action, const QByteArray& frame)
{
    CBluetoothMessage message;
    uint32_t consumed = 0;
    message.ParseFrame(reinterpret_cast<const uint8_t*>(frame.constData()), static_cast<uint32_t>(frame.size()),
                       &consumed);
    CActionRecord record = CActionRecord::Of(action);
    record.message = std::make_shared<const CBluetoothMessage>(message);
    return record;
}

// Stores a profile carrying the harness phone's address and selects index 0. The test calls this
// after Start() and before the user start action.
void SelectPhoneProfile()
{
    CDataSetProfile profile;
    profile.SP_BluetoothMacAddr.Set(CEngineHarness::kPhone);
    CDataBase::Instance()->AddProfile(profile);
    CDataBase::Instance()->SelectProfile(0);
}

} // namespace

TEST(EngineTethering, KeepAliveReportsHoldTheTetheringFor540SecondsEach)
{
    CEngineHarness h;
    h.AttachPhone(CPhoneScenario{});
    h.Start();
    SelectPhoneProfile();
    h.bt.remote = CEngineHarness::kPhone;
    h.engine->Action(CActionRecord::Of(ACT_USER_START_TETHRING, CEngineHarness::kPhone));
    h.Settle();
    ASSERT_EQ(h.engine->GetStatus(), STS_WAIT_TETHRING_START_ACK);
    ASSERT_EQ(h.CountSent(TETHERING, TETHERING_START), 1);

    // Code 0 is success. Battery 101 checks that an out-of-range level in the answer produces no
    // battery post.
    h.Deliver(StartAck(0, 101));
    h.Settle();
    ASSERT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_OK_TETHERING_ON));
    EXPECT_TRUE(h.engine->IsTetheringActive());
    EXPECT_EQ(CSimWirelessService::Instance().GetCounters().tetheringOn, 1);
    EXPECT_TRUE(h.PostedOf(WM_APP_CTRLWND_BATTERY).empty()) << "a level above 100 in the answer is not shown";
    std::vector<plat::WPARAM> progress;
    for (const CPosted& p : h.PostedOf(WM_APP_CTRLWND_PROGRESS)) {
        progress.push_back(p.wParam);
    }
    // The start posts progress in quarter steps, ending at 100.
    EXPECT_EQ(progress, (std::vector<plat::WPARAM>{25, 50, 75, 100}));

    // A report 539 s after the start keeps the tethering and restarts the 540 s.
    h.Advance(539000);
    EXPECT_TRUE(h.engine->IsTetheringActive());
    h.Deliver(Report(2, 120));
    h.Settle();
    const auto battery = h.PostedOf(WM_APP_CTRLWND_BATTERY);
    ASSERT_EQ(battery.size(), 1u);
    EXPECT_EQ(battery[0].wParam, 120u) << "a report's level is posted as it comes";
    // This is 1078 s after the start, far past the first 540 s window, so the tethering is still
    // active only because the report restarted the window.
    h.Advance(539000);
    EXPECT_TRUE(h.engine->IsTetheringActive());
    EXPECT_EQ(CSimWirelessService::Instance().GetCounters().tetheringOff, 0);

    // 541 s after the last report the tethering has ended.
    h.Advance(2000);
    EXPECT_FALSE(h.engine->IsTetheringActive());
    EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_ERROR_TETHERING_LOST));
    EXPECT_EQ(CSimWirelessService::Instance().GetCounters().tetheringOff, 1);
    // Clearing the records makes the battery check below see only posts that follow the loss.
    h.ClearRecords();
    h.Deliver(Report(2, 50));
    h.Settle();
    EXPECT_FALSE(h.engine->IsTetheringActive()) << "a late report does not bring the tethering back";
    EXPECT_TRUE(h.PostedOf(WM_APP_CTRLWND_BATTERY).empty());
}

TEST(EngineTethering, PhoneAnswerMapsItsCodeAndShowsOnlyAPercentBattery)
{
    struct Case {
        uint8_t code;
        uint8_t battery;
        ResultCode result;
        bool active;
        int batteryPosts;
    };
    // Battery 100 is posted and 101 is not. Each nonzero code maps to its own result code, leaves
    // the tethering inactive and posts no battery level.
    const Case cases[] = {
        {0, 100, CTRLWND_RESULT_OK_TETHERING_ON, true, 1},
        {0, 101, CTRLWND_RESULT_OK_TETHERING_ON, true, 0},
        {161, 50, 0x81000018, false, 0},
        {236, 50, 0x8100000E, false, 0},
        {237, 50, 0x81000007, false, 0},
        {241, 50, 0x81000006, false, 0},
        {250, 50, 0x81000008, false, 0},
        {254, 50, 0x81000005, false, 0},
        {255, 50, 0x81000001, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << int(c.code) << " battery " << int(c.battery));
        // A fresh harness for each case keeps the posts and the state from leaking between cases.
        CEngineHarness h;
        h.Start(false);
        // Forces the engine into the wait-for-answer state, skipping the start request. The
        // handler then runs synchronously, and PumpMessages delivers what it posted.
        h.engine->SetStateForTest(STS_WAIT_TETHRING_START_ACK, SQT_TETHERING);
        h.engine->RunHandlerForTest(RecordOf(ACT_RECV_TETHRING_START_ACK, StartAck(c.code, c.battery)));
        plat::PumpMessages();
        EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(c.result));
        EXPECT_EQ(h.engine->IsTetheringActive(), c.active);
        EXPECT_EQ(h.PostedOf(WM_APP_CTRLWND_BATTERY).size(), static_cast<size_t>(c.batteryPosts));
        // The answer's battery value is stored for every case, including failures and levels that
        // are not shown.
        EXPECT_EQ(linkdata::PhoneBatteryLevel(), c.battery);
    }
}

TEST(EngineTethering, StartWhileActiveAndStopWhileInactiveAnswerAtOnce)
{
    {
        SCOPED_TRACE("start while tethering runs");
        CEngineHarness h;
        h.Start(false);
        // Leaves the tethering marked active, as the last check in this block expects.
        h.engine->SetFlagsForTest(false, false, 0, true);
        h.engine->RunHandlerForTest(CActionRecord::Of(ACT_USER_START_TETHRING, CEngineHarness::kPhone));
        plat::PumpMessages();
        // Exactly two posts are expected, the start and then a finished with SP_NG. A start while
        // tethering runs is refused without any connection attempt.
        ASSERT_EQ(h.posted_.size(), 2u);
        EXPECT_EQ(h.posted_[0].message, WM_APP_CTRLWND_START);
        EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_ERROR_SP_NG));
        EXPECT_EQ(h.bt.connects, 0);
        EXPECT_TRUE(h.engine->IsTetheringActive());
    }
    // In each of these states, a cancel with reportOnCompletion finishes at once with
    // OK_TETHERING_OFF and SQT_TETHERING in lParam, and never connects.
    for (const int status : {STS_IDLE, STS_WAIT_TETHRING_START_ACK, STS_WAIT_FILESYNC_START_ACK}) {
        SCOPED_TRACE(testing::Message() << "exit in status " << status);
        CEngineHarness h;
        h.Start(false);
        h.engine->SetStateForTest(status, SQT_TETHERING);
        CActionRecord stop = CActionRecord::Of(ACT_USER_TETHRING_CANCEL, CEngineHarness::kPhone);
        stop.reportOnCompletion = true;
        h.engine->RunHandlerForTest(stop);
        plat::PumpMessages();
        const auto finished = h.PostedOf(WM_APP_CTRLWND_FINISHED);
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].wParam, CTRLWND_RESULT_OK_TETHERING_OFF);
        EXPECT_EQ(finished[0].lParam, SQT_TETHERING);
        EXPECT_EQ(h.bt.connects, 0);
    }
}
