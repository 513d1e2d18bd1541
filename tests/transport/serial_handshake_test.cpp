// The session engine through the serial-port variant of the I/O thread: the
// link is a simulated serial line (a pseudo-terminal) with the companion
// app's session at its far end.

#include "engine/EngineHarness.h"

#include "TransportFixture.h"

#include "platform/sim/SimSerialLine.h"

#include <QElapsedTimer>
#include <QThread>

using namespace transport_test;

namespace {

// The simulated line and both connect requests use this port number.
constexpr int kPort = 62;

// A transport window that hands the engine's requests to the serial I/O
// thread with a fixed port, as the vendor stack's window does once its ports
// exist.
class CSerialLineBtWnd : public CFileSharingUtilityBtWndBase {
public:
    // Create and Destroy bracket the window's lifetime. Only the connect and disconnect requests
    // do anything; the other overrides are stubs that report ready or no results.
    explicit CSerialLineBtWnd(plat::ThreadId thread) : m_thread(thread) { Create(); }
    ~CSerialLineBtWnd() override { Destroy(); }

    void Start(plat::ThreadId, plat::ThreadId) override {}
    bool IsReady() const override { return true; }
    void Stop() override {}
    bool EnumSmartPhone(plat::HWND) override { return false; }
    void StopEnumSmartPhone() override {}
    bool DiscoverSmartPhone(uint64_t, bool) override { return false; }
    // wParam 1 asks for the incoming side and 0 for the outgoing one, with the port number in
    // lParam.
    bool CreateCOMM_Server() override { return plat::PostThreadMessage(m_thread, WM_APP_COMM_CONNECT, 1, kPort); }
    bool DestroyCOMM_Server() override { return Disconnect(); }
    bool CreateCOMM_Client(uint64_t) override { return plat::PostThreadMessage(m_thread, WM_APP_COMM_CONNECT, 0, kPort); }
    bool DestroyCOMM_Client() override { return Disconnect(); }
    uint64_t GetRemoteAddress() const override { return 0; }

protected:
    plat::LRESULT WindowProc(plat::MSG&) override { return 0; }

private:
    // Blocks until the I/O thread sets the event it was handed, so a destroy request returns only
    // once the link is closed.
    bool Disconnect()
    {
        auto done = std::make_shared<plat::CEvent>(false, false);
        return plat::PostThreadMessage(m_thread, WM_APP_COMM_DISCONNECT, 0, 0, plat::MakePayload(StopEventPtr(done))) &&
               plat::WaitServing(*done, -1);
    }
    plat::ThreadId m_thread;
};

TEST(SerialHandshake, PcStartsTheCopyOverASerialLine)
{
    CEngineHarness world; // store, simulated services, clean link state
    plat::SetThreadMessageHandler(nullptr);
    plat::sim::CSimSerialLine line(kPort);
    ASSERT_TRUE(line.IsValid());

    // This stays null while no engine exists, so the control window drops notices that arrive
    // before the engine is made or after it is torn down.
    CBluetoothCommunication* enginePtr = nullptr;
    std::vector<plat::WPARAM> finished;
    // Stands in for the control window. It routes the I/O thread's link notices to the engine's
    // handlers and collects finished notices.
    plat::CFunctionWindow control([&](plat::MSG& msg) {
        if (enginePtr == nullptr) {
            return plat::LRESULT(0);
        }
        switch (msg.message) {
        case WM_APP_COMM_CONNECT_RESULT: enginePtr->OnConnectResult(msg.wParam, msg.lParam); break;
        case WM_APP_COMM_DISCONNECTED: enginePtr->OnDisconnected(msg.wParam, msg.lParam); break;
        case WM_APP_COMM_SEND_RESULT: enginePtr->OnSendResult(msg.lParam); break;
        case WM_APP_COMM_RECEIVE:
            if (auto* frame = msg.PayloadAs<CBluetoothMessage>()) {
                enginePtr->OnReceiveMessage(*frame);
            }
            break;
        case WM_APP_CTRLWND_FINISHED: finished.push_back(msg.wParam); break;
        default: break;
        }
        return plat::LRESULT(0);
    });

    auto io = CreateFileSharingUtilityThread(true);
    io->SetProfileSource({}, QString());
    ASSERT_TRUE(io->StartThread());
    // Posted before the engine exists, so it is queued ahead of any request the engine sends to
    // the thread.
    plat::PostThreadMessage(io->GetThreadId(), WM_APP_THREAD_SETWINDOW, 0, control.GetSafeHwnd());
    CSerialLineBtWnd bt(io->GetThreadId());
    auto engine = std::make_unique<CBluetoothCommunication>();
    enginePtr = engine.get();
    // Initialize gives zero on success here. The engine receives the control window, the transport
    // window and the I/O thread's id.
    ASSERT_EQ(engine->Initialize(control.GetSafeHwnd(), &bt, io->GetThreadId()), 0u);

    CPhoneScenario scenario;
    scenario.role = CPhoneScenario::Role::Answer;
    scenario.version = 2;
    CPhoneSession phone(scenario);
    engine->Action(CActionRecord::Of(ACT_USER_START_FILESYNC, CEngineHarness::kPhone));

    // The phone answers what comes over the line until the PC asks to start the copy.
    QElapsedTimer timer;
    timer.start();
    // Each pass pumps the control window, hands the bytes the PC wrote to the phone session and
    // writes its replies back. The loop ends when the engine waits for the copy's start
    // acknowledgement, a finished notice came or 10 s passed.
    while (engine->GetStatus() != STS_WAIT_FILESYNC_START_ACK && finished.empty() && timer.elapsed() < 10000) {
        plat::PumpMessages();
        const QByteArray bytes = line.ReadAvailable();
        if (!bytes.isEmpty()) {
            for (const QByteArray& frame : phone.OnBytes(bytes)) {
                ASSERT_TRUE(line.Write(frame));
            }
        }
        QThread::msleep(1);
    }
    EXPECT_EQ(engine->GetStatus(), STS_WAIT_FILESYNC_START_ACK);
    EXPECT_TRUE(finished.empty());
    EXPECT_TRUE(phone.Lines().contains(QStringLiteral("HANDSHAKE OK version=2"))) << phone.Lines().join('\n').toStdString();
    // The engine's side agrees on the version the phone's scenario offered.
    EXPECT_EQ(LinkProtocolVersion(), 2);

    // Cleared before the reset so no later notice reaches a destroyed engine. The engine is
    // destroyed before its I/O thread is stopped.
    enginePtr = nullptr;
    engine.reset();
    io->StopAndJoin();
}

} // namespace
