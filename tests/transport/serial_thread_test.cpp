// The serial-port variant of the link I/O thread on pseudo-terminal lines.

#include "TransportFixture.h"

#include "platform/SerialPort.h"
#include "platform/sim/SimSerialLine.h"
#include "shell/ResultCodes.h"
#include "shell/Trace.h"

using namespace transport_test;

namespace {

constexpr int kPort = 61;

class SerialThreadTest : public ::testing::Test {
protected:
    SerialThreadTest() : line(kPort), io(true, recorder.Hwnd()) {}

    // Opens the port and waits for the connect result.
    void Open(plat::WPARAM side = 0)
    {
        io.Post(WM_APP_COMM_CONNECT, side, kPort);
        auto result = recorder.WaitFor(WM_APP_COMM_CONNECT_RESULT);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->lParam, 0);
    }

    // Writes on the phone's end of the line and waits until the I/O thread
    // has taken the bytes, so that the clock moves only after it saw them.
    bool Send(const QByteArray& bytes)
    {
        const uint64_t before = io.thread->ReceivedByteCount();
        return line.Write(bytes) && WaitTaken(*io, before + static_cast<uint64_t>(bytes.size()));
    }

    CRecorder recorder;
    plat::sim::CSimSerialLine line;
    StartedThread io;
};

TEST_F(SerialThreadTest, PortZeroAndMissingPortFailToOpen)
{
    ASSERT_TRUE(line.IsValid());
    for (int port : {0, 59}) {
        io.Post(WM_APP_COMM_CONNECT, 0, port);
        auto result = recorder.WaitFor(WM_APP_COMM_CONNECT_RESULT);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->lParam, static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT)) << port;
        EXPECT_EQ(result->wParam, THREAD_LINK_SIDE_OUTGOING);
    }
}

TEST_F(SerialThreadTest, PortIsOpenedExclusively)
{
    Open();
    int error = 0;
    EXPECT_FALSE(plat::CSerialPort::Open(kPort, &error));
    EXPECT_NE(error, 0);
    io.Disconnect(0);
    // Closed again: the port can be opened by someone else.
    EXPECT_TRUE(plat::CSerialPort::Open(kPort, &error)) << error;
}

TEST_F(SerialThreadTest, StaleInputIsDrainedAtOpen)
{
    std::vector<QString> lines;
    shell::SetTraceSink([&lines](const QString& text) { lines.push_back(text); });
    shell::ConfigureTrace({true, QStringLiteral("Lumatra"), QString()});
    ASSERT_TRUE(line.Write(SyncFrame() + "junk"));
    QThread::msleep(20);
    Open();
    shell::ConfigureTrace({});
    shell::SetTraceSink(nullptr);

    int drainLines = 0;
    for (const QString& text : lines) {
        drainLines += text.contains(QLatin1String("OnCommConnect Trush")) ? 1 : 0;
    }
    EXPECT_GE(drainLines, 2); // the queued count, then 0

    // Nothing of the stale input is handed on, even after time passes.
    RunFor(*io, 300);
    EXPECT_EQ(recorder.Count(WM_APP_COMM_RECEIVE), 0);
    ASSERT_TRUE(line.Write(SyncFrame(CONNECT_SYNC_ACK1)));
    auto received = recorder.WaitFor(WM_APP_COMM_RECEIVE);
    ASSERT_TRUE(received && received->frame);
    EXPECT_TRUE(received->frame->Is(CONNECT, CONNECT_SYNC_ACK1));
}

TEST_F(SerialThreadTest, SplitFramesAndSeveralFramesInOneRead)
{
    Open();
    const QByteArray first = SyncFrame(CONNECT_SYNC);
    const QByteArray second = SyncFrame(CONNECT_SYNC_ACK1);
    const QByteArray third = SyncFrame(CONNECT_SYNC_ACK2);

    // A frame in two pieces.
    ASSERT_TRUE(line.Write(first.left(10)));
    SettleNow(*io);
    EXPECT_EQ(recorder.Count(WM_APP_COMM_RECEIVE), 0);
    ASSERT_TRUE(line.Write(first.mid(10)));
    auto got = recorder.WaitFor(WM_APP_COMM_RECEIVE);
    ASSERT_TRUE(got && got->frame);
    EXPECT_TRUE(got->frame->Is(CONNECT, CONNECT_SYNC));
    EXPECT_EQ(got->wParam, THREAD_LINK_SIDE_OUTGOING);

    // One and a half frames, then the rest: both, in order.
    ASSERT_TRUE(line.Write(second + third.left(5)));
    got = recorder.WaitFor(WM_APP_COMM_RECEIVE);
    ASSERT_TRUE(got && got->frame);
    EXPECT_TRUE(got->frame->Is(CONNECT, CONNECT_SYNC_ACK1));
    SettleNow(*io);
    EXPECT_EQ(recorder.Count(WM_APP_COMM_RECEIVE), 0);
    ASSERT_TRUE(line.Write(third.mid(5) + first));
    got = recorder.WaitFor(WM_APP_COMM_RECEIVE);
    ASSERT_TRUE(got && got->frame);
    EXPECT_TRUE(got->frame->Is(CONNECT, CONNECT_SYNC_ACK2));
    got = recorder.WaitFor(WM_APP_COMM_RECEIVE);
    ASSERT_TRUE(got && got->frame);
    EXPECT_TRUE(got->frame->Is(CONNECT, CONNECT_SYNC));
}

TEST_F(SerialThreadTest, PendingBytesAreDiscardedAfterThreeSeconds)
{
    Open();
    // A frame sets the stamp; a partial frame completed within 3000 ms of it
    // is handed on.
    ASSERT_TRUE(Send(SyncFrame()));
    ASSERT_TRUE(recorder.WaitFor(WM_APP_COMM_RECEIVE));
    ASSERT_TRUE(Send(SyncFrame(CONNECT_SYNC_ACK1).left(12)));
    RunFor(*io, 2900);
    ASSERT_TRUE(Send(SyncFrame(CONNECT_SYNC_ACK1).mid(12)));
    auto got = recorder.WaitFor(WM_APP_COMM_RECEIVE);
    ASSERT_TRUE(got && got->frame);
    EXPECT_TRUE(got->frame->Is(CONNECT, CONNECT_SYNC_ACK1));

    // A partial frame whose rest never comes is dropped once more than 3000 ms
    // passed since the stamp; its late rest is then junk, and the next whole
    // frame gets through once that junk is dropped in turn.
    ASSERT_TRUE(Send(SyncFrame(CONNECT_SYNC_ACK2).left(20)));
    RunFor(*io, 3100);
    ASSERT_TRUE(Send(SyncFrame(CONNECT_SYNC_ACK2).mid(20)));
    RunFor(*io, 3200);
    EXPECT_EQ(recorder.Count(WM_APP_COMM_RECEIVE), 0);
    ASSERT_TRUE(Send(SyncFrame(CONNECT_SYNC_ACK3)));
    got = recorder.WaitFor(WM_APP_COMM_RECEIVE);
    ASSERT_TRUE(got && got->frame);
    EXPECT_TRUE(got->frame->Is(CONNECT, CONNECT_SYNC_ACK3));

    // After a quiet spell longer than the limit, a frame that arrives in two
    // pieces still gets through: the limit counts from its first piece.
    RunFor(*io, 3500);
    ASSERT_TRUE(Send(SyncFrame(CONNECT_SYNC).left(12)));
    RunFor(*io, 500);
    ASSERT_TRUE(Send(SyncFrame(CONNECT_SYNC).mid(12)));
    got = recorder.WaitFor(WM_APP_COMM_RECEIVE);
    ASSERT_TRUE(got && got->frame);
    EXPECT_TRUE(got->frame->Is(CONNECT, CONNECT_SYNC));
}

TEST_F(SerialThreadTest, HugeAnnouncedLengthIsTreatedAsJunk)
{
    Open();
    QByteArray header = SyncFrame().left(16);
    for (uint32_t length : {0xFFFFFFFFu, 0xFFFFFFF0u, 2000u}) {
        header[12] = char(length >> 24);
        header[13] = char(length >> 16);
        header[14] = char(length >> 8);
        header[15] = char(length);
        ASSERT_TRUE(line.Write(header + QByteArray(40, 'x')));
        RunFor(*io, 3200);
    }
    EXPECT_EQ(recorder.Count(WM_APP_COMM_RECEIVE), 0);
    ASSERT_TRUE(line.Write(SyncFrame()));
    auto got = recorder.WaitFor(WM_APP_COMM_RECEIVE);
    ASSERT_TRUE(got && got->frame);
    EXPECT_TRUE(got->frame->Is(CONNECT, CONNECT_SYNC));
}

TEST_F(SerialThreadTest, StaleBytesOfAnOldLinkNeverStartTheNextOne)
{
    Open();
    ASSERT_TRUE(line.Write(SyncFrame().left(9)));
    SettleNow(*io);
    io.Disconnect(0);
    Open();
    ASSERT_TRUE(line.Write(SyncFrame(CONNECT_SYNC_ACK1)));
    auto got = recorder.WaitFor(WM_APP_COMM_RECEIVE);
    ASSERT_TRUE(got && got->frame);
    EXPECT_TRUE(got->frame->Is(CONNECT, CONNECT_SYNC_ACK1));
}

TEST_F(SerialThreadTest, InvalidFramesAreDropped)
{
    Open();
    QByteArray reserved = SyncFrame();
    reserved[8] = 1; // never accepted; stalls until discarded
    ASSERT_TRUE(line.Write(Frame(EVENT, 0, {}) + Frame(42, 1, "abc")));
    RunFor(*io, 300);
    EXPECT_EQ(recorder.Count(WM_APP_COMM_RECEIVE), 0);
    ASSERT_TRUE(line.Write(reserved));
    RunFor(*io, 3200);
    ASSERT_TRUE(line.Write(SyncFrame()));
    auto got = recorder.WaitFor(WM_APP_COMM_RECEIVE);
    ASSERT_TRUE(got && got->frame);
    EXPECT_TRUE(got->frame->Is(CONNECT, CONNECT_SYNC));
    EXPECT_EQ(recorder.Count(WM_APP_COMM_RECEIVE), 0);
}

TEST_F(SerialThreadTest, SendWritesTheFrameAndReportsIt)
{
    Open(1);
    const QByteArray frame = SyncFrame(CONNECT_SYNC_ACK3);
    io.Send(frame);
    auto result = recorder.WaitFor(WM_APP_COMM_SEND_RESULT);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->lParam, 0);
    EXPECT_EQ(result->wParam, THREAD_LINK_SIDE_INCOMING);
    EXPECT_EQ(line.ReadExactly(frame.size(), 2000), frame);

    // Malformed blocks: a length beyond the block, an empty frame.
    QByteArray lying = SendBuffer(frame);
    lying[0] = char(0xFF);
    io.Post(WM_APP_COMM_SEND, 0, 0, plat::MakePayload(lying));
    io.Post(WM_APP_COMM_SEND, 0, 0, plat::MakePayload(SendBuffer({})));
    for (int i = 0; i < 2; ++i) {
        result = recorder.WaitFor(WM_APP_COMM_SEND_RESULT);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->lParam, static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_SEND));
    }
}

TEST_F(SerialThreadTest, SendOnAClosedPortFails)
{
    io.Send(SyncFrame());
    auto result = recorder.WaitFor(WM_APP_COMM_SEND_RESULT);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->lParam, static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_SEND));
}

TEST_F(SerialThreadTest, CloseReportsOnlyALinkThatCarriedTraffic)
{
    Open();
    io.Disconnect(7);
    EXPECT_EQ(recorder.Count(WM_APP_COMM_DISCONNECTED), 0);

    Open();
    io.Send(SyncFrame());
    ASSERT_TRUE(recorder.WaitFor(WM_APP_COMM_SEND_RESULT));
    io.Disconnect(7);
    auto closed = recorder.WaitFor(WM_APP_COMM_DISCONNECTED);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->lParam, 7);
}

TEST_F(SerialThreadTest, RawDumpsLeaveOutClearWifiKeys)
{
    std::vector<QString> lines;
    shell::SetTraceSink([&lines](const QString& text) { lines.push_back(text); });
    shell::ConfigureTrace({true, QStringLiteral("Lumatra"), QString()});
    Open();
    CPayloadWriter payload;
    payload.Byte(1).Byte(0).String(QStringLiteral("PhoneAP")).String(QStringLiteral("SecretKey99"));
    payload.String(QStringLiteral("WPA2-PSK")).String(QStringLiteral("AES-CCMP"));
    const QByteArray secret = Frame(SETTING, SETTING_NETWORK_CONFIRM, payload.Bytes());
    ASSERT_TRUE(CBluetoothMessage::CarriesSecret(SETTING, SETTING_NETWORK_CONFIRM));
    ASSERT_TRUE(line.Write(secret));
    ASSERT_TRUE(recorder.WaitFor(WM_APP_COMM_RECEIVE));
    io.Send(secret);
    ASSERT_TRUE(recorder.WaitFor(WM_APP_COMM_SEND_RESULT));
    // An enciphered frame with a secret is not shown either: the cipher's
    // key is no secret of the trace's reader.
    CPayloadWriter login;
    login.Byte(0).Byte(1).String(QStringLiteral("user")).String(QStringLiteral("Secret-Password"));
    CBluetoothMessage enciphered;
    ASSERT_TRUE(enciphered.BuildFrameFromPayload(FILESYNC, FILESYNC_GET_LOGININFO_ACK, true, login.Bytes()));
    ASSERT_TRUE(CBluetoothMessage::CarriesSecret(FILESYNC, FILESYNC_GET_LOGININFO_ACK));
    io.Send(enciphered.GetFrame());
    ASSERT_TRUE(recorder.WaitFor(WM_APP_COMM_SEND_RESULT));
    // Partial input that never becomes a frame is dropped after three
    // seconds with its first bytes dumped.
    ASSERT_TRUE(line.Write(secret.left(20)));
    RunFor(*io, 3200);
    ASSERT_TRUE(line.Write(SyncFrame()));
    ASSERT_TRUE(recorder.WaitFor(WM_APP_COMM_RECEIVE));
    io.Send(SyncFrame());
    ASSERT_TRUE(recorder.WaitFor(WM_APP_COMM_SEND_RESULT));
    shell::ConfigureTrace({});
    shell::SetTraceSink(nullptr);

    QString all;
    for (const QString& text : lines) {
        all += text;
    }
    EXPECT_FALSE(all.contains(QLatin1String("Secret")));
    EXPECT_FALSE(all.contains(QLatin1String("53 65 63 72 65 74"))); // "Secret" in hexadecimal
    QString cipherText;
    for (char byte : enciphered.GetFrame().mid(16, 8)) {
        cipherText += QStringLiteral(" %1").arg(uint8_t(byte), 2, 16, QLatin1Char('0')).toUpper();
    }
    EXPECT_FALSE(all.contains(cipherText)) << "cipher text of the password frame";
    EXPECT_TRUE(all.contains(QLatin1String("RecvData[1] 0x0000")));
    EXPECT_TRUE(all.contains(QLatin1String("SendData[1] 0x0000")));
    EXPECT_TRUE(all.contains(QLatin1String("5C 5C 5C 5C"))); // other frames are dumped whole
    EXPECT_TRUE(all.contains(QLatin1String("Unknown [1] 0x0000")));
}

TEST_F(SerialThreadTest, ALineWhoseFarEndWentAwayDoesNotKeepTheThreadBusy)
{
    auto gone = std::make_unique<plat::sim::CSimSerialLine>(kPort + 1);
    io.Post(WM_APP_COMM_CONNECT, 0, kPort + 1);
    auto result = recorder.WaitFor(WM_APP_COMM_CONNECT_RESULT);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->lParam, 0);
    gone.reset(); // the far end hangs up for good
    SettleNow(*io);
    RunFor(*io, 200);
    const uint64_t before = io.thread->IdleStepCount();
    QThread::msleep(100); // the clock stands still: an idle thread makes no steps
    EXPECT_LE(io.thread->IdleStepCount() - before, 1u);
    io.Disconnect(0);
}

TEST_F(SerialThreadTest, NothingIsPostedAfterTheStopEvent)
{
    Open();
    SettleNow(*io);
    io.stop->Set();
    io.Post(WM_APP_COMM_CONNECT, 0, kPort);
    io.Send(SyncFrame());
    io.thread->Join();
    EXPECT_EQ(recorder.Count(WM_APP_COMM_CONNECT_RESULT), 0);
    EXPECT_EQ(recorder.Count(WM_APP_COMM_SEND_RESULT), 0);
}

} // namespace
