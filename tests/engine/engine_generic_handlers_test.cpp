// The six generic handlers over every status of their tables, run one at a
// time on the test thread.
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

// Each outcome a handler can have; Check turns each kind into a fixed set of assertions on status,
// sequence, posts, queued actions, the link and server counters, and the Wi-Fi restore counter.
enum class Kind {
    Ignored,    // nothing happens
    Unexpected, // ACT_RECV_UNEXPECTED_MESSAGE is queued
    Fin,        // link closed, sequence ended with the code, Wi-Fi untouched
    End,        // link closed, Wi-Fi restored, sequence ended with the code
    Restart,    // only the server is restarted
    Closed,     // link closed and the server listens again; nothing reported
};

// The code is compared only for Fin and End, against the finished post's wParam; for the other
// kinds it stays 0.
struct Expect {
    Kind kind = Kind::Ignored;
    ResultCode code = 0;
};

// Every table row runs with this sequence type set. Fin and End rows expect it back as the
// finished post's lParam, and Ignored and Restart rows expect it unchanged.
constexpr int kAnySequence = SQT_FILE_SYNC_BY_SP;

// Row shorthands. Restart and Unexpected have none and are written as braces where used: Restart
// in DisconnectOverEveryStatus, and Unexpected as the default in the handshake rule test.
Expect Ign() { return {Kind::Ignored, 0}; }
Expect Fin(ResultCode c) { return {Kind::Fin, c}; }
Expect End(ResultCode c) { return {Kind::End, c}; }
Expect Closed() { return {Kind::Closed, 0}; }

// Runs the action in the status and checks the outcome the table gives.
void Check(int action, int status, const Expect& expect, ResultCode lastError = 0, uint64_t errorCode = 0)
{
    // Names the action, the status and the stored last error in hex, so a failing row inside a
    // loop over 29 statuses can be told apart.
    SCOPED_TRACE(testing::Message() << ActionName(action).toStdString() << " in " << StatusName(status).toStdString()
                                    << " last=" << std::hex << lastError);
    // Each call builds its own harness, so the disconnect, server-start and folder counters count
    // this one handler run only.
    CEngineHarness h;
    h.Start(false);
    // Puts the engine straight into the status under test, with lastError as the stored last
    // error, without running a handshake to get there.
    h.engine->SetStateForTest(status, kAnySequence, lastError);
    CActionRecord record = CActionRecord::Of(action);
    // Only the PC send-error test passes a nonzero errorCode; its Fin and End rows expect that
    // value back as the result.
    record.errorCode = errorCode;
    // Runs the single handler directly; PumpMessages then delivers what it posted, so PostedOf can
    // see the finished message.
    h.engine->RunHandlerForTest(record);
    plat::PumpMessages();
    // Drains the actions the handler queued for later; every kind except Unexpected requires this
    // list to be empty.
    const auto queued = h.engine->TakeQueuedForTest();
    const auto finished = h.PostedOf(WM_APP_CTRLWND_FINISHED);
    // Read once after the run: End rows expect exactly one Wi-Fi restore, Fin rows none.
    const int tetheringOff = CSimWirelessService::Instance().GetCounters().tetheringOff;
    switch (expect.kind) {
    case Kind::Ignored:
    // Restart shares every Ignored check except the server count: one start for Restart, none for
    // Ignored.
    case Kind::Restart:
        EXPECT_TRUE(finished.empty());
        EXPECT_TRUE(queued.empty());
        EXPECT_EQ(h.engine->GetStatus(), status);
        EXPECT_EQ(h.engine->GetSequenceType(), kAnySequence);
        EXPECT_EQ(h.bt.disconnects, 0);
        EXPECT_TRUE(h.sent.empty());
        EXPECT_EQ(h.bt.serverStarts, expect.kind == Kind::Restart ? 1 : 0);
        break;
    // Closed keeps the status as it was and posts nothing, yet the link is torn down once and the
    // server started once.
    case Kind::Closed:
        EXPECT_TRUE(finished.empty());
        EXPECT_TRUE(queued.empty());
        EXPECT_EQ(h.engine->GetStatus(), status);
        EXPECT_EQ(h.bt.disconnects, 1);
        EXPECT_EQ(h.bt.serverStarts, 1) << "the server listens again";
        EXPECT_TRUE(h.sent.empty());
        break;
    // An unexpected message is not handled at once; it is queued as a new action and the status is
    // left alone.
    case Kind::Unexpected:
        EXPECT_TRUE(finished.empty());
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].type, ACT_RECV_UNEXPECTED_MESSAGE);
        EXPECT_EQ(h.engine->GetStatus(), status);
        EXPECT_EQ(h.bt.disconnects, 0);
        break;
    // Fin and End both go to idle with no sequence and a cleared last error, close the link,
    // listen again and register the folder once; only the restore count tells them apart.
    case Kind::Fin:
    case Kind::End:
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].wParam, expect.code);
        EXPECT_EQ(finished[0].lParam, kAnySequence);
        EXPECT_EQ(h.engine->GetStatus(), STS_IDLE);
        EXPECT_EQ(h.engine->GetSequenceType(), SQT_NONE);
        EXPECT_EQ(h.engine->GetBtLastError(), 0u);
        EXPECT_EQ(h.bt.disconnects, 1);
        EXPECT_EQ(h.bt.serverStarts, 1) << "the server listens again";
        EXPECT_EQ(tetheringOff, expect.kind == Kind::End ? 1 : 0) << "Wi-Fi restored only by END";
        EXPECT_EQ(h.folderRegisters, 1);
        EXPECT_TRUE(queued.empty());
        break;
    }
}

// Expectations for statuses 0..28 from a compact table; every status must be listed.
std::map<int, Expect> Table(std::initializer_list<std::pair<std::initializer_list<int>, Expect>> rows)
{
    // Builds the status-to-expectation map from rows of statuses sharing one outcome. Callers then
    // assert its size, so a missing status shows up as a wrong count: in the PC send-error table,
    // 8 + 2 + 2 + 5 + 12 = 29.
    std::map<int, Expect> table;
    for (const auto& [statuses, expect] : rows) {
        for (int s : statuses) {
            // Checked before inserting, so a status in two rows fails the test; the later row then
            // overwrites the earlier one and the loop goes on.
            EXPECT_EQ(table.count(s), 0u) << "status listed twice: " << s;
            table[s] = expect;
        }
    }
    return table;
}

} // namespace

TEST(EngineGenericHandlers, PcErrorBluetoothSendOverEveryStatus)
{
    // Passed as the record's errorCode; every Fin and End row reports it unchanged except 14, 26,
    // 20 and 22, which report fixed codes.
    const uint64_t err = 0x82000003;
    auto table = Table({
        {{2, 5, 8, 9, 15, 16, 23, 25}, Fin(err)},
        {{14, 26}, Fin(CTRLWND_RESULT_OK_SLEEP)},
        {{20, 22}, Fin(CTRLWND_RESULT_ERROR_BLUETOOTH_SEND)},
        {{11, 13, 18, 24, 27}, End(err)},
        {{0, 1, 3, 4, 6, 7, 10, 12, 17, 19, 21, 28}, Ign()},
    });
    // 29 entries means every status from 0 to 28 appears exactly once.
    ASSERT_EQ(table.size(), 29u);
    for (const auto& [status, expect] : table) {
        Check(ACT_PC_ERROR_BLUETOOTH_SEND, status, expect, 0, err);
    }
}

TEST(EngineGenericHandlers, RecvUnexpectedMessageOverEveryStatus)
{
    // 12 + 2 + 6 + 9 = 29 statuses. No stored last error is involved here, so every ending reports
    // the sequence error or, in 14 and 26, the sleep result.
    auto table = Table({
        {{2, 5, 8, 9, 10, 15, 16, 17, 20, 22, 23, 28}, Fin(CTRLWND_RESULT_ERROR_SEQUENCE)},
        {{14, 26}, Fin(CTRLWND_RESULT_OK_SLEEP)},
        {{11, 12, 13, 18, 19, 27}, End(CTRLWND_RESULT_ERROR_SEQUENCE)},
        {{0, 1, 3, 4, 6, 7, 21, 24, 25}, Ign()},
    });
    ASSERT_EQ(table.size(), 29u);
    for (const auto& [status, expect] : table) {
        Check(ACT_RECV_UNEXPECTED_MESSAGE, status, expect);
    }
}

TEST(EngineGenericHandlers, RecvTimeoutOverEveryStatusWithAndWithoutLastError)
{
    // The whole table runs twice: once with no stored last error and once with CANCELED stored, to
    // show a stored error takes precedence.
    for (ResultCode last : {ResultCode{0}, CTRLWND_RESULT_ERROR_CANCELED}) {
        // The stored error wins when set. For example, last = 0 gives NO_RESPONSE, and last =
        // CANCELED gives CANCELED for both Fin and End rows.
        const ResultCode lastOr = last != 0 ? last : CTRLWND_RESULT_ERROR_NO_RESPONSE;
        auto table = Table({
            // 7: a version-1 phone that went silent after CONNECT_CERTIFY_ACK2
            // must not leave the engine busy.
            {{5, 7, 8, 9, 10, 15, 16, 17, 20, 22, 23, 25}, Fin(lastOr)},
            {{14, 26}, Fin(CTRLWND_RESULT_OK_SLEEP)},
            {{11, 13, 18, 27}, End(lastOr)},
            {{0, 1, 3, 4, 6, 12, 19, 21, 28}, Ign()},
        });
        // 12 + 2 + 4 + 9 = 27, because statuses 2 and 24 have timeout behaviour of their own.
        ASSERT_EQ(table.size(), 27u); // 2 (sync retry) and 24 (remote desktop) below
        for (const auto& [status, expect] : table) {
            Check(ACT_RECV_TIMEOUT, status, expect, last);
        }
    }
}

TEST(EngineGenericHandlers, RecvTimeoutInSyncWaitRetriesThenGivesUp)
{
    CEngineHarness h;
    h.Start(false);
    h.engine->SetStateForTest(STS_WAIT_CONNECT_SYNC_ACK1, SQT_FILE_SYNC_BY_PC);
    // In the sync wait, each of the first 59 timeouts sends CONNECT_SYNC again rather than ending
    // the sequence.
    for (int i = 0; i < 59; ++i) {
        h.engine->RunHandlerForTest(CActionRecord::Of(ACT_RECV_TIMEOUT));
    }
    plat::PumpMessages();
    EXPECT_EQ(h.CountSent(CONNECT, CONNECT_SYNC), 59);
    EXPECT_FALSE(h.Finished());
    // The 60th timeout sends nothing more and ends the sequence with NO_RESPONSE, so at most 59
    // repeats follow the first sync.
    h.engine->RunHandlerForTest(CActionRecord::Of(ACT_RECV_TIMEOUT));
    plat::PumpMessages();
    EXPECT_EQ(h.CountSent(CONNECT, CONNECT_SYNC), 59);
    EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_ERROR_NO_RESPONSE));
}

TEST(EngineGenericHandlers, LateAnswersToRepeatedSyncsAreIgnoredButNoMore)
{
    // Two repeats went out before the first answer came: the answers to the
    // repeats follow on a slow link and do not end the handshake; a further
    // answer nobody asked for still does.
    CEngineHarness h;
    h.Start(false);
    h.engine->SetStateForTest(STS_WAIT_CONNECT_SYNC_ACK1, SQT_FILE_SYNC_BY_PC);
    // Two timeouts put two repeated syncs on the link, so up to two extra answers are owed.
    h.engine->RunHandlerForTest(CActionRecord::Of(ACT_RECV_TIMEOUT));
    h.engine->RunHandlerForTest(CActionRecord::Of(ACT_RECV_TIMEOUT));
    // The first answer moves on to the certify wait and sends CONNECT_CERTIFY once.
    h.engine->RunHandlerForTest(CActionRecord::Of(ACT_RECV_CONNECT_SYNC_ACK1));
    plat::PumpMessages();
    ASSERT_EQ(h.engine->GetStatus(), STS_WAIT_CONNECT_CERTIFY_ACK1);
    // Each late answer uses up one of the two repeats: nothing ends, the status stays and nothing
    // is sent.
    for (int late = 0; late < 2; ++late) {
        h.engine->RunHandlerForTest(CActionRecord::Of(ACT_RECV_CONNECT_SYNC_ACK1));
        plat::PumpMessages();
        EXPECT_FALSE(h.Finished()) << "late answer " << late;
        EXPECT_EQ(h.engine->GetStatus(), STS_WAIT_CONNECT_CERTIFY_ACK1);
    }
    // Still one CONNECT_CERTIFY, so the absorbed answers did not restart the certify step.
    EXPECT_EQ(h.CountSent(CONNECT, CONNECT_CERTIFY), 1);
    // A third extra answer exceeds the repeats sent and ends the sequence as a sequence error.
    h.engine->RunHandlerForTest(CActionRecord::Of(ACT_RECV_CONNECT_SYNC_ACK1));
    plat::PumpMessages();
    EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_ERROR_SEQUENCE));
}

TEST(EngineGenericHandlers, DisconnectOverEveryStatus)
{
    const ResultCode lost = CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT;
    // 14 + 2 + 7 + 3 + 3 = 29. A lost link reports the disconnect error, except in 14 and 26,
    // which report the sleep result.
    auto table = Table({
        {{1, 2, 5, 7, 8, 9, 10, 15, 16, 17, 20, 22, 23, 28}, Fin(lost)},
        {{14, 26}, Fin(CTRLWND_RESULT_OK_SLEEP)},
        {{11, 12, 13, 18, 19, 24, 27}, End(lost)},
        // A link lost while the phone may connect in: listen again.
        {{0, 21, 25}, {Kind::Restart, 0}},
        {{3, 4, 6}, Ign()},
    });
    ASSERT_EQ(table.size(), 29u);
    for (const auto& [status, expect] : table) {
        Check(ACT_DISCONNECT, status, expect);
    }
}

TEST(EngineGenericHandlers, DisconnectDuringRemoteDesktopWaitRestartsTheTimerAndListens)
{
    CEngineHarness h;
    h.Start(false);
    // OK_RDP_DONE is stored as the last error, yet the disconnect must not end the wait.
    h.engine->SetStateForTest(STS_WAIT_RDP_CONNECT, SQT_RDP, CTRLWND_RESULT_OK_RDP_DONE);
    h.engine->RunHandlerForTest(CActionRecord::Of(ACT_DISCONNECT));
    plat::PumpMessages();
    EXPECT_FALSE(h.Finished());
    EXPECT_EQ(h.engine->GetStatus(), STS_WAIT_RDP_CONNECT);
    // The phone may connect in during the wait (it did, and hung up).
    EXPECT_EQ(h.bt.serverStops, 1);
    EXPECT_EQ(h.bt.serverStarts, 1);
    EXPECT_TRUE(h.bt.serverOn);
    // Nothing is queued 1 ms short of 300 seconds, but the timeout is queued at exactly 300000 ms.
    // This shows the disconnect restarted the 300-second wait timer from zero.
    h.Advance(299999);
    EXPECT_TRUE(h.engine->TakeQueuedForTest().empty());
    plat::CTimerService::Instance().Advance(1);
    plat::PumpMessages();
    const auto queued = h.engine->TakeQueuedForTest();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].type, ACT_RECV_TIMEOUT);
}

TEST(EngineGenericHandlers, RequestDisconnectOverEveryStatus)
{
    // Each status runs twice, with the phone-event flag clear and set; the flag decides whether
    // statuses 11, 12, 18 and 27 end or absorb the request.
    for (bool eventHandled : {false, true}) {
        SCOPED_TRACE(eventHandled ? "after a phone event" : "plain");
        // 11 with a phone-started copy: 0x8100000F; 12 (the password wait): cancelled; 18: last error,
        // else the restore result, else no confirmation (0x81000001); 27: the last error (0).
        const Expect absorbedOr11 = eventHandled ? Ign() : End(CTRLWND_RESULT_ERROR_SEQUENCE);
        const Expect absorbedOr12 = eventHandled ? Ign() : End(CTRLWND_RESULT_ERROR_CANCELED);
        const Expect absorbedOr18 = eventHandled ? Ign() : End(CTRLWND_RESULT_ERROR_SP_NG);
        const Expect absorbedOr0 = eventHandled ? Ign() : End(0);
        auto table = Table({
            {{0, 23}, Fin(0)},
            {{11}, absorbedOr11},
            {{12}, absorbedOr12},
            {{18}, absorbedOr18},
            {{27}, absorbedOr0},
            {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 15, 16, 17, 19, 20, 22, 26, 28}, Ign()},
        });
        // 2 + 1 + 1 + 1 + 1 + 20 = 26 statuses.
        ASSERT_EQ(table.size(), 26u); // 21, 24 and 25 below
        for (const auto& [status, expect] : table) {
            SCOPED_TRACE(status);
            CEngineHarness h;
            h.Start(false);
            h.engine->SetStateForTest(status, kAnySequence);
            // Only the second flag differs between the two passes; the other arguments stay fixed
            // for every row.
            h.engine->SetFlagsForTest(false, eventHandled, 0, false);
            h.engine->RunHandlerForTest(CActionRecord::Of(ACT_RECV_REQUEST_DISCONNECT));
            plat::PumpMessages();
            const auto finished = h.PostedOf(WM_APP_CTRLWND_FINISHED);
            // An absorbed request leaves the status and the link alone. Any ending goes to idle,
            // and only End rows restore Wi-Fi.
            if (expect.kind == Kind::Ignored) {
                EXPECT_TRUE(finished.empty());
                EXPECT_EQ(h.engine->GetStatus(), status);
                EXPECT_EQ(h.bt.disconnects, 0);
            } else {
                ASSERT_EQ(finished.size(), 1u);
                EXPECT_EQ(finished[0].wParam, expect.code);
                EXPECT_EQ(h.engine->GetStatus(), STS_IDLE);
                EXPECT_EQ(CSimWirelessService::Instance().GetCounters().tetheringOff,
                          expect.kind == Kind::End ? 1 : 0);
            }
        }
    }
}

TEST(EngineGenericHandlers, RequestDisconnectKeepsVncAndRemoteDesktopGoing)
{
    struct Case {
        int status;
        bool eventHandled;
        ResultCode last;
        // Zero is itself a code that can be reported, so the no-post case needs a value of its
        // own.
        ResultCode reported; // ~0: nothing reported
        int statusAfter;
        int sequenceAfter;
    };
    // All bits set, which cannot equal 0 or any code the cases expect.
    const ResultCode none = ~ResultCode{0};
    // Only the stored OK_RDP_DONE without a phone event ends the RDP status. VNC reports but keeps
    // going, and the flag alone decides whether VNC reports 0 or OK_VNC_ENDED.
    const Case cases[] = {
        {STS_VNC_STARTING, false, 0, 0, STS_VNC_STARTING, SQT_VNC},
        {STS_VNC_STARTING, true, 0, CTRLWND_RESULT_OK_VNC_ENDED, STS_VNC_STARTING, SQT_VNC},
        {STS_RDP, false, 0, 0, STS_RDP, SQT_RDP},
        {STS_RDP, false, CTRLWND_RESULT_OK_RDP_DONE, CTRLWND_RESULT_OK_RDP_DONE, STS_IDLE, SQT_NONE},
        {STS_RDP, true, CTRLWND_RESULT_OK_RDP_DONE, none, STS_RDP, SQT_RDP},
        {STS_WAIT_RDP_CONNECT, false, 0, 0, STS_WAIT_RDP_CONNECT, SQT_RDP},
        {STS_WAIT_RDP_CONNECT, true, 0, none, STS_WAIT_RDP_CONNECT, SQT_RDP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << StatusName(c.status).toStdString() << " event=" << c.eventHandled
                                        << " last=" << c.last);
        CEngineHarness h;
        h.Start(false);
        // The sequence type follows the status: VNC for the VNC status, RDP for both remote
        // desktop statuses.
        h.engine->SetStateForTest(c.status, c.status == STS_VNC_STARTING ? SQT_VNC : SQT_RDP, c.last);
        h.engine->SetFlagsForTest(false, c.eventHandled, 1, false);
        h.engine->RunHandlerForTest(CActionRecord::Of(ACT_RECV_REQUEST_DISCONNECT));
        plat::PumpMessages();
        const auto finished = h.PostedOf(WM_APP_CTRLWND_FINISHED);
        if (c.reported == none) {
            EXPECT_TRUE(finished.empty());
        } else {
            ASSERT_EQ(finished.size(), 1u);
            EXPECT_EQ(finished[0].wParam, c.reported);
        }
        EXPECT_EQ(h.engine->GetStatus(), c.statusAfter);
        EXPECT_EQ(h.engine->GetSequenceType(), c.sequenceAfter);
    }
}

TEST(EngineGenericHandlers, RequestDisconnectInRemoteDesktopWaitDoesNotPutThePcToSleep)
{
    CEngineHarness h;
    h.Start(false);
    h.engine->SetStateForTest(STS_WAIT_RDP_CONNECT, SQT_RDP);
    // Set beforehand so the test can show the handler leaves the resume state as it was.
    linkdata::SetResumeState(CONF_RESUME_RDP_MESSAGE);
    h.engine->RunHandlerForTest(CActionRecord::Of(ACT_RECV_REQUEST_DISCONNECT));
    plat::PumpMessages();
    EXPECT_EQ(CSimCriticalSuspend::Instance().SleepRequests(), 0);
    EXPECT_EQ(linkdata::ResumeState(), CONF_RESUME_RDP_MESSAGE);
    // The handler records OK_RDP_DONE as the last error but stays in the wait, with no sleep
    // requested.
    EXPECT_EQ(h.engine->GetBtLastError(), CTRLWND_RESULT_OK_RDP_DONE);
    EXPECT_EQ(h.engine->GetStatus(), STS_WAIT_RDP_CONNECT);
}

TEST(EngineGenericHandlers, ResetOverEveryStatus)
{
    struct Sent {
        uint32_t category;
        uint32_t command;
        int statusAfter;
        ResultCode lastAfter;
    };
    // Statuses where a reset sends a message instead of ending, each with the status and last
    // error the engine must be left in. For example, 12 sends the login-info answer and falls back
    // to 11 with CANCELED stored.
    const std::map<int, Sent> sends = {
        {9, {FILESYNC, FILESYNC_CANCEL, 13, 0}},
        {10, {FILESYNC, FILESYNC_CANCEL, 13, 0}},
        {11, {FILESYNC, FILESYNC_CANCEL, 13, 0}},
        {13, {FILESYNC, FILESYNC_CANCEL, 13, 0}},
        {12, {FILESYNC, FILESYNC_GET_LOGININFO_ACK, 11, CTRLWND_RESULT_ERROR_CANCELED}},
        {19, {FILESYNC, FILESYNC_GET_LOGININFO_ACK, 18, CTRLWND_RESULT_ERROR_CANCELED}},
        {22, {TETHERING, TETHERING_STOP, 22, CTRLWND_RESULT_OK_TETHERING_OFF}},
    };
    // 14 + 2 + 3 = 19 ending statuses; together with the 7 send rows and the VNC status they leave
    // only the rest to the last branch.
    auto table = Table({
        {{1, 2, 3, 4, 5, 6, 7, 8, 15, 16, 17, 20, 23, 28}, Fin(0)},
        {{14, 26}, Fin(CTRLWND_RESULT_OK_SLEEP)},
        {{18, 24, 27}, End(0)},
    });
    // Runs up to 29, one past the tables, so an out-of-range status is also covered.
    for (int status = 0; status <= 29; ++status) {
        for (bool report : {false, true}) {
            SCOPED_TRACE(testing::Message() << "status " << status << " report " << report);
            CEngineHarness h;
            h.Start(false);
            h.engine->SetStateForTest(status, kAnySequence);
            CActionRecord record = CActionRecord::Of(ACT_RESET);
            // The report flag only matters where a reset neither sends nor ends a sequence; both
            // values run for every status.
            record.reportOnCompletion = report;
            h.engine->RunHandlerForTest(record);
            plat::PumpMessages();
            const auto finished = h.PostedOf(WM_APP_CTRLWND_FINISHED);
            // Branches are tried in this order: send rows, ending rows, the VNC status, then
            // everything else.
            if (auto it = sends.find(status); it != sends.end()) {
                ASSERT_EQ(h.sent.size(), 1u);
                EXPECT_EQ(h.sent[0].category, it->second.category);
                EXPECT_EQ(h.sent[0].command, it->second.command);
                EXPECT_EQ(h.engine->GetStatus(), it->second.statusAfter);
                EXPECT_EQ(h.engine->GetBtLastError(), it->second.lastAfter);
                EXPECT_TRUE(finished.empty());
                // A repeated reset during the cancel is checked for every send row except 22.
                if (status != 22) {
                    // A second reset while the cancel is under way is ignored.
                    h.engine->RunHandlerForTest(record);
                    plat::PumpMessages();
                    EXPECT_EQ(h.sent.size(), 1u);
                    EXPECT_EQ(h.engine->GetStatus(), it->second.statusAfter);
                }
            } else if (auto row = table.find(status); row != table.end()) {
                ASSERT_EQ(finished.size(), 1u);
                EXPECT_EQ(finished[0].wParam, row->second.code);
                EXPECT_EQ(h.engine->GetStatus(), STS_IDLE);
                EXPECT_EQ(h.bt.disconnects, 1);
                EXPECT_EQ(CSimWirelessService::Instance().GetCounters().tetheringOff,
                          row->second.kind == Kind::End ? 1 : 0);
            } else if (status == STS_VNC_STARTING) {
                // Wi-Fi restored, idle again without closing a link.
                EXPECT_EQ(CSimWirelessService::Instance().GetCounters().tetheringOff, 1);
                EXPECT_EQ(h.engine->GetStatus(), STS_IDLE);
                EXPECT_EQ(h.engine->GetSequenceType(), SQT_NONE);
                EXPECT_EQ(h.bt.disconnects, 0);
                // With the flag set, one finished post with result 0; without it, none.
                ASSERT_EQ(finished.size(), report ? 1u : 0u);
                if (report) {
                    EXPECT_EQ(finished[0].wParam, 0u);
                    EXPECT_EQ(finished[0].lParam, 1);
                }
            } else {
                // 0, 25 and values above the table: only the answer to the report flag.
                EXPECT_EQ(h.engine->GetStatus(), status);
                EXPECT_EQ(h.bt.disconnects, 0);
                ASSERT_EQ(finished.size(), report ? 1u : 0u);
                if (report) {
                    EXPECT_EQ(finished[0].wParam, 0u);
                    EXPECT_EQ(finished[0].lParam, 1);
                }
            }
        }
    }
}

TEST(EngineGenericHandlers, ResetInVncReportsAFailedRestoreWithoutReportFlag)
{
    CEngineHarness h;
    h.Start(false);
    // Makes the Wi-Fi restore fail, so the VNC reset has an error to report.
    CSimWirelessService::Instance().SetTetheringOffResult(CTRLWND_RESULT_ERROR_WLAN_RESTORE);
    h.engine->SetStateForTest(STS_VNC_STARTING, SQT_VNC);
    h.engine->RunHandlerForTest(CActionRecord::Of(ACT_RESET));
    plat::PumpMessages();
    // Unlike a successful restore, which posts nothing without the report flag, the failure is
    // posted anyway, carrying SQT_VNC.
    ASSERT_EQ(h.PostedOf(WM_APP_CTRLWND_FINISHED).size(), 1u);
    EXPECT_EQ(h.PostedOf(WM_APP_CTRLWND_FINISHED)[0].wParam, CTRLWND_RESULT_ERROR_WLAN_RESTORE);
    EXPECT_EQ(h.PostedOf(WM_APP_CTRLWND_FINISHED)[0].lParam, SQT_VNC);
}

TEST(EngineGenericHandlers, TetheringStopEndsWith10Or83000016)
{
    // STS_WAIT_DISCONNECT after TETHERING_STOP (last error 10): how the
    // restore went decides the result, whichever way the link ends.
    for (int action : {ACT_RESET, ACT_RECV_TIMEOUT, ACT_DISCONNECT, ACT_RECV_REQUEST_DISCONNECT}) {
        for (bool restoreFails : {false, true}) {
            SCOPED_TRACE(testing::Message() << ActionName(action).toStdString() << " fails=" << restoreFails);
            CEngineHarness h;
            h.Start(false);
            if (restoreFails) {
                CSimWirelessService::Instance().SetTetheringOffResult(CTRLWND_RESULT_ERROR_WLAN_RESTORE);
            }
            h.engine->SetStateForTest(STS_WAIT_DISCONNECT, SQT_TETHERING, CTRLWND_RESULT_OK_TETHERING_OFF);
            h.engine->RunHandlerForTest(CActionRecord::Of(action));
            plat::PumpMessages();
            EXPECT_EQ(h.FinishedResult(),
                      std::optional<ResultCode>(restoreFails ? CTRLWND_RESULT_ERROR_TETHERING_STOPPED
                                                             : CTRLWND_RESULT_OK_TETHERING_OFF));
        }
    }
}

TEST(EngineHandshakeHandlers, StatusesWhereTheyDoNotActFollowTheirTables)
{
    // Statuses in acting are skipped, special lists exceptions, and every other status up to
    // STS_LAST expects an unexpected-message action.
    struct Rule {
        int action;
        std::map<int, Expect> special; // everything else is UNEXP
        std::vector<int> acting;       // covered by the handshake tests
    };
    const ResultCode seq = CTRLWND_RESULT_ERROR_SEQUENCE;
    const Rule rules[] = {
        // A connect result in idle belongs to a request cancelled while its
        // link opened: that end was reported already.
        {ACT_PC_CONNECT, {{0, Closed()}}, {1}},
        {ACT_RECV_CONNECT_SYNC_ACK1, {{5, Fin(seq)}, {0, Ign()}, {1, Ign()}}, {2}},
        {ACT_RECV_CONNECT_SYNC_ACK2, {}, {8}},
        {ACT_RECV_CONNECT_SYNC_ACK3, {}, {}},
        {ACT_RECV_CONNECT_CERTIFY_ACK1, {{2, Fin(seq)}, {0, Ign()}, {1, Ign()}}, {5}},
        {ACT_RECV_CONNECT_CERTIFY_ACK2, {}, {23}},
        {ACT_RECV_CONNECT_CERTIFY_ACK3, {}, {7}},
        {ACT_RECV_CONNECT_CERTIFY_NG,
         {{0, Fin(seq)},
          {14, Fin(CTRLWND_RESULT_OK_SLEEP)},
          {26, Fin(CTRLWND_RESULT_OK_SLEEP)},
          {11, End(seq)},
          {12, End(seq)},
          {13, End(seq)},
          {27, End(seq)},
          {1, Ign()},
          {2, Ign()}},
         {5, 21, 23, 25}},
        {ACT_RECV_CONNECT_SYNC, {}, {0, 8, 21, 24, 25}},
        {ACT_RECV_CONNECT_CERTIFY, {{0, Fin(seq)}}, {8}},
    };
    for (const Rule& rule : rules) {
        // Unlike the generic tables, this covers every status up to STS_LAST.
        for (int status = 0; status <= STS_LAST; ++status) {
            if (std::find(rule.acting.begin(), rule.acting.end(), status) != rule.acting.end()) {
                continue;
            }
            auto it = rule.special.find(status);
            Expect expect = it != rule.special.end() ? it->second : Expect{Kind::Unexpected, 0};
            // Applied only when the status has no special entry, so status 0 keeps its Closed
            // expectation for a connect result.
            if (rule.action == ACT_PC_CONNECT && it == rule.special.end()) {
                expect = Ign(); // a connect result is ignored everywhere else
            }
            Check(rule.action, status, expect);
        }
    }
}
