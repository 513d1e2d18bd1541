// The engine through the real link I/O thread and the in-box transport window
// on the simulated radio, with lumatra-phone's session at the other end of a
// loopback TCP connection.
#include "EngineHarness.h"

#include "platform/sim/SimBluetooth.h"
#include "transport/BtAddress.h"
#include "transport/FileSharingUtilityBtWndForMS.h"
#include "transport/FileSharingUtilityThread.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <future>

namespace {

// The control window's part: forwards the I/O thread's notifications.
class CForwarder {
public:
    // Routes the I/O thread's window messages to the engine's handlers and records each finished
    // result. While engine is null, every message is dropped, including finished.
    CForwarder()
        : m_window([this](plat::MSG& msg) {
              if (!engine) {
                  return plat::LRESULT(0);
              }
              switch (msg.message) {
              case WM_APP_COMM_CONNECT_RESULT: engine->OnConnectResult(msg.wParam, msg.lParam); break;
              case WM_APP_COMM_DISCONNECTED: engine->OnDisconnected(msg.wParam, msg.lParam); break;
              case WM_APP_COMM_SEND_RESULT: engine->OnSendResult(msg.lParam); break;
              case WM_APP_COMM_RECEIVE:
                  // A receive message whose payload is not a CBluetoothMessage is ignored.
                  if (auto* frame = msg.PayloadAs<CBluetoothMessage>()) {
                      engine->OnReceiveMessage(*frame);
                  }
                  break;
              // The recorded results let the tests' polling loops stop early and check the
              // outcome.
              case WM_APP_CTRLWND_FINISHED: finished.push_back(static_cast<ResultCode>(msg.wParam)); break;
              default: break;
              }
              return plat::LRESULT(0);
          })
    {
    }
    plat::HWND Hwnd() const { return m_window.GetSafeHwnd(); }

    CBluetoothCommunication* engine = nullptr;
    std::vector<ResultCode> finished;

private:
    // This member is declared after engine and finished, so both exist before the window that
    // calls into them is constructed.
    plat::CFunctionWindow m_window;
};

} // namespace

TEST(EngineThroughTransport, PcInitiatedHandshakeOverTheSimulatedRadio)
{
    CEngineHarness world; // store, simulated services, clean link state
    plat::SetThreadMessageHandler(nullptr);

    CPhoneScenario scenario;
    scenario.role = CPhoneScenario::Role::Answer;
    scenario.version = 2;
    // The promise passes the phone's listening port from the async task. The get() call below
    // blocks until the phone listens, so the radio is configured with the real port.
    std::promise<uint16_t> port;
    CPhoneTcpOptions options;
    options.host = QStringLiteral("127.0.0.2");
    options.timeoutMs = 15000;
    options.listening = [&port](uint16_t p) { port.set_value(p); };
    QStringList lines;
    std::mutex linesLock;
    // The phone runs on its own thread, and its output callback appends to lines there. The mutex
    // guards the list against the reads done later on this thread.
    auto phone = std::async(std::launch::async, [&] {
        return RunPhoneOverTcp(scenario, options, [&](const QString& line) {
            std::lock_guard guard(linesLock);
            lines.append(line);
        });
    });
    const uint16_t phonePort = port.get_future().get();
    auto& radio = plat::sim::CSimBluetooth::Instance();
    // Configures the local adapter, the local listen endpoint, and the remote phone entry, which
    // points at the phone's loopback port.
    radio.Configure(QStringLiteral("AA:BB:CC:DD:EE:FF LumatraPC"), QStringLiteral("127.0.0.1:0"),
                    QStringLiteral("11:22:33:44:55:66 127.0.0.2:%1 PhoneA 5A020C").arg(phonePort));

    CForwarder control;
    auto io = CreateFileSharingUtilityThread(false);
    ASSERT_TRUE(io->StartThread());
    // The I/O thread is told its notification window before the transport window starts using the
    // thread.
    plat::PostThreadMessage(io->GetThreadId(), WM_APP_THREAD_SETWINDOW, 0, control.Hwnd());
    CFileSharingUtilityBtWndForMS bt(control.Hwnd());
    bt.Start(io->GetThreadId(), io->GetThreadId());
    ASSERT_TRUE(bt.IsReady());

    auto engine = std::make_unique<CBluetoothCommunication>(CEngineHarness::SimServices());
    control.engine = engine.get();
    // A return of 0 is taken as a successful initialization.
    ASSERT_EQ(engine->Initialize(control.Hwnd(), &bt, io->GetThreadId()), 0u);
    // 0x112233445566 matches the 11:22:33:44:55:66 remote configured on the radio.
    const uint64_t phoneAddress = HostToAddressValue(0x112233445566ull);
    engine->Action(CActionRecord::Of(ACT_USER_START_FILESYNC, phoneAddress));

    QElapsedTimer timer;
    timer.start();
    // Messages must be pumped so the forwarded notifications reach the engine. The loop ends when
    // the engine waits for the answer, when a sequence finishes early, or after 10 s.
    while (engine->GetStatus() != STS_WAIT_FILESYNC_START_ACK && control.finished.empty() && timer.elapsed() < 10000) {
        plat::PumpMessages();
        QThread::msleep(1);
    }
    EXPECT_EQ(engine->GetStatus(), STS_WAIT_FILESYNC_START_ACK);
    EXPECT_TRUE(control.finished.empty());
    EXPECT_EQ(LinkProtocolVersion(), 2);

    // A reset now cancels the copy on the phone.
    engine->Action(CActionRecord::Of(ACT_RESET));
    timer.restart();
    while (phone.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && timer.elapsed() < 10000) {
        plat::PumpMessages();
        QThread::msleep(1);
    }
    ASSERT_EQ(phone.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    EXPECT_EQ(phone.get(), 0);
    {
        std::lock_guard guard(linesLock);
        EXPECT_TRUE(lines.contains(QStringLiteral("HANDSHAKE OK version=2"))) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("RECV 2/6"))) << "FILESYNC_START reached the phone";
        EXPECT_TRUE(lines.contains(QStringLiteral("RECV 2/12"))) << "FILESYNC_CANCEL reached the phone";
    }

    // Teardown detaches the engine from the forwarder first, so late notifications are dropped
    // instead of reaching a destroyed engine. It then stops the window, joins the thread, and
    // clears the radio configuration for later tests.
    control.engine = nullptr;
    engine.reset();
    bt.Stop();
    io->StopAndJoin();
    radio.Configure({}, {}, {});
}

TEST(EngineThroughTransport, PhoneProgramConnectsInAndHangsUp)
{
    CEngineHarness world;
    plat::SetThreadMessageHandler(nullptr);
    auto& radio = plat::sim::CSimBluetooth::Instance();
    // The remote port 1 is never dialled here, because in this test the phone connects in.
    radio.Configure(QStringLiteral("AA:BB:CC:DD:EE:FF LumatraPC"), QStringLiteral("127.0.0.1:0"),
                    QStringLiteral("11:22:33:44:55:66 127.0.0.2:1 PhoneA 5A020C"));

    CForwarder control;
    auto io = CreateFileSharingUtilityThread(false);
    ASSERT_TRUE(io->StartThread());
    plat::PostThreadMessage(io->GetThreadId(), WM_APP_THREAD_SETWINDOW, 0, control.Hwnd());
    CFileSharingUtilityBtWndForMS bt(control.Hwnd());
    bt.Start(io->GetThreadId(), io->GetThreadId());
    auto engine = std::make_unique<CBluetoothCommunication>(CEngineHarness::SimServices());
    control.engine = engine.get();
    ASSERT_EQ(engine->Initialize(control.Hwnd(), &bt, io->GetThreadId()), 0u);

    QElapsedTimer timer;
    timer.start();
    // Initialize starts the server, and the loop polls until the radio reports a bound listen
    // port.
    while (radio.BoundListenPort() == 0 && timer.elapsed() < 5000) {
        plat::PumpMessages();
        QThread::msleep(1);
    }
    ASSERT_NE(radio.BoundListenPort(), 0) << "the engine starts the server";

    QProcess phone;
    phone.start(QStringLiteral(LUMATRA_BINARY_DIR "/tools/phone/lumatra-phone"),
                {QStringLiteral("--connect"), QStringLiteral("--port"), QString::number(radio.BoundListenPort()),
                 QStringLiteral("--bind"), QStringLiteral("127.0.0.2"), QStringLiteral("--scenario"),
                 QStringLiteral("disconnect"), QStringLiteral("--timeout"), QStringLiteral("10")});
    ASSERT_TRUE(phone.waitForStarted(5000));
    timer.restart();
    // The loop waits for both the phone's exit and the engine's finished result.
    // waitForFinished(2) also paces the loop.
    while ((phone.state() != QProcess::NotRunning || control.finished.empty()) && timer.elapsed() < 10000) {
        plat::PumpMessages();
        phone.waitForFinished(2);
    }
    const QString out = QString::fromUtf8(phone.readAllStandardOutput());
    EXPECT_EQ(phone.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("HANDSHAKE OK version=2"))) << out.toStdString();
    // The phone's disconnect request ends the unknown phone sequence with 0.
    ASSERT_EQ(control.finished.size(), 1u);
    EXPECT_EQ(control.finished[0], 0u);
    EXPECT_EQ(engine->GetStatus(), STS_IDLE);

    control.engine = nullptr;
    engine.reset();
    bt.Stop();
    io->StopAndJoin();
    radio.Configure({}, {}, {});
}

// An out-of-range version or timeout makes the program exit with 64. A listener left without a
// connection for 1 s prints its endpoint and exits with 2.
TEST(PhoneProgram, RefusesBadOptionsAndTimesOutWithoutAPc)
{
    const QString program = QStringLiteral(LUMATRA_BINARY_DIR "/tools/phone/lumatra-phone");
    const std::pair<const char*, const char*> badOptions[] = {{"--version", "3"}, {"--timeout", "5000000"}};
    for (const auto& [option, value] : badOptions) {
        SCOPED_TRACE(option);
        QProcess bad;
        bad.start(program, {QStringLiteral("--listen"), QString::fromLatin1(option), QString::fromLatin1(value)});
        ASSERT_TRUE(bad.waitForFinished(10000));
        EXPECT_EQ(bad.exitCode(), 64);
    }

    QProcess lonely;
    lonely.start(program, {QStringLiteral("--listen"), QStringLiteral("--timeout"), QStringLiteral("1")});
    ASSERT_TRUE(lonely.waitForFinished(10000));
    const QString out = QString::fromUtf8(lonely.readAllStandardOutput());
    EXPECT_EQ(lonely.exitCode(), 2);
    EXPECT_TRUE(out.startsWith(QStringLiteral("LISTEN 127.0.0.1:"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("TIMEOUT no connection")));
}
