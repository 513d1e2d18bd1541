#include "transport/FileSharingUtilityThread.h"

#include "link/BluetoothMessage.h"
#include "platform/Bluetooth.h"
#include "platform/Clock.h"
#include "platform/Poller.h"
#include "shell/AppMessages.h"
#include "shell/ResultCodes.h"
#include "shell/Trace.h"
#include "transport/BtAddress.h"
#include "transport/BtService.h"
#include "transport/ListenRetry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
constexpr plat::LPARAM kConnectError = static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT);
constexpr plat::LPARAM kSendError = static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_SEND);
constexpr plat::LPARAM kDisconnectReason = static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT);
// What the close reads and throws away of the phone's last bytes, at most.
constexpr int kMaxDrainReads = 64;

// Whether the host has a usable radio to listen on.
bool RadioPresent(plat::bt::IBluetoothHost& host)
{
    plat::bt::RadioInfo radio;
    bool found = false;
    int error = 0;
    return host.FindFirstRadio(&radio, &found, &error);
}
} // namespace

struct CFileSharingUtilityThreadForMS::SocketState {
    std::unique_ptr<plat::bt::IRfcommSocket> socket;
};

// Shared between the I/O thread and its listen thread. The listen thread may
// outlive a bounded wait for it, so everything it touches lives here.
struct CFileSharingUtilityThreadForMS::ListenState {
    std::atomic<bool> stop{false};
    plat::CWaker stopWaker;
    plat::CWaker radioWaker;
    plat::CEvent finished{true, false};
    std::thread thread;

    std::mutex lock;
    std::unique_ptr<plat::bt::IRfcommSocket> accepted; // guarded by lock
    std::function<void()> notify;                     // guarded by lock: wakes the I/O thread
};

CFileSharingUtilityThreadForMS::CFileSharingUtilityThreadForMS() : m_sock(std::make_unique<SocketState>()) {}

CFileSharingUtilityThreadForMS::~CFileSharingUtilityThreadForMS()
{
    StopAndJoin();
}

bool CFileSharingUtilityThreadForMS::HasLinkOrListen()
{
    if (m_sock->socket) {
        return true;
    }
    if (!m_listen) {
        return false;
    }
    std::lock_guard guard(m_listen->lock);
    return !m_listen->finished.IsSet() || m_listen->accepted != nullptr;
}

void CFileSharingUtilityThreadForMS::OnCommConnect(plat::WPARAM wParam, plat::LPARAM lParam)
{
    AdoptAcceptedSocket();
    if (wParam != 0) {
        ConnectIncoming();
    } else {
        ConnectOutgoing(static_cast<uint64_t>(lParam));
    }
}

void CFileSharingUtilityThreadForMS::ConnectIncoming()
{
    m_nLinkSide = THREAD_LINK_SIDE_INCOMING;
    if (m_sock->socket) {
        LTRACE("CFileSharingUtilityThreadForMS::OnCommConnect() Already connected\n");
        PostNotify(WM_APP_COMM_CONNECT_RESULT, 0);
        return;
    }
    if (m_listen && !m_listen->finished.IsSet()) {
        // A listen from an earlier request still waits for the phone: it
        // serves this request as well.
        LTRACE("CFileSharingUtilityThreadForMS::OnCommConnect() Listen pending\n");
        PostNotify(WM_APP_COMM_CONNECT_RESULT, 0);
        return;
    }
    StopListenThread();

    auto state = std::make_shared<ListenState>();
    plat::CWaker* waker = m_waker.get();
    state->notify = [waker] { waker->Signal(); };
    bool started = state->stopWaker.IsValid() && state->radioWaker.IsValid();
    if (started) {
        try {
            state->thread = std::thread(&CFileSharingUtilityThreadForMS::ListenThread, state);
        } catch (const std::system_error&) {
            started = false;
        }
    }
    if (!started) {
        LTRACE("CFileSharingUtilityThreadForMS::OnCommConnect() _beginthreadex() = NULL\n");
        PostNotify(WM_APP_COMM_CONNECT_RESULT, kConnectError);
        return;
    }
    m_listen = std::move(state);
    PostNotify(WM_APP_COMM_CONNECT_RESULT, 0);
}

void CFileSharingUtilityThreadForMS::ConnectOutgoing(uint64_t addressValue)
{
    m_nLinkSide = THREAD_LINK_SIDE_OUTGOING;
    if (m_sock->socket) {
        LTRACE("CFileSharingUtilityThreadForMS::OnCommConnect() Already connected\n");
        PostNotify(WM_APP_COMM_CONNECT_RESULT, 0);
        return;
    }
    const uint64_t hostAddress = AddressValueToHost(addressValue);
    if (!Authenticate(hostAddress)) {
        PostNotify(WM_APP_COMM_CONNECT_RESULT, kConnectError);
        return;
    }
    int error = 0;
    auto socket = plat::bt::Host().Connect(hostAddress, LumatraServiceClass(), &error);
    if (!socket) {
        LTRACE("CFileSharingUtilityThreadForMS::OnCommConnect() connect() = %08X\n", static_cast<unsigned>(error));
        PostNotify(WM_APP_COMM_CONNECT_RESULT, kConnectError);
        return;
    }
    m_sock->socket = std::move(socket);
    ClearReceiveState();
    SetRemoteAddress(addressValue);
    PostNotify(WM_APP_COMM_CONNECT_RESULT, 0);
}

bool CFileSharingUtilityThreadForMS::Authenticate(uint64_t hostAddress)
{
    plat::bt::IBluetoothHost& host = plat::bt::Host();
    plat::bt::DeviceInfo info;
    int error = 0;
    if (!host.GetDeviceInfo(hostAddress, &info, &error)) {
        LTRACE("CFileSharingUtilityThreadForMS::Authenticate() BluetoothGetDeviceInfo() != ERROR_SUCCESS\n");
        return false;
    }
    if (info.authenticated) {
        return true;
    }
    if (!host.AuthenticateDevice(hostAddress, &error)) {
        LTRACE("CFileSharingUtilityThreadForMS::Authenticate() BluetoothAuthenticateDevice() = %d\n", error);
        return false;
    }
    return true;
}

void CFileSharingUtilityThreadForMS::AdoptAcceptedSocket()
{
    if (!m_listen) {
        return;
    }
    std::unique_ptr<plat::bt::IRfcommSocket> accepted;
    {
        std::lock_guard guard(m_listen->lock);
        accepted = std::move(m_listen->accepted);
    }
    if (!accepted) {
        return;
    }
    if (m_sock->socket) {
        LTRACE("CFileSharingUtilityThreadForMS::ListenThreadMain() m_socket != INVALID_SOCKET\n");
        m_sock->socket.reset();
    }
    m_sock->socket = std::move(accepted);
    ClearReceiveState();
    SetRemoteAddress(HostToAddressValue(m_sock->socket->RemoteAddress()));
    // A phone that connected in must show itself with a valid frame in time,
    // or it would hold the only link while other phones are turned away.
    m_silentDeadline = std::max<int64_t>(plat::NowMs() + kSilentPeerLimitMs, 1);
}

void CFileSharingUtilityThreadForMS::StopListenThread()
{
    if (!m_listen) {
        return;
    }
    m_listen->stop = true;
    m_listen->stopWaker.Signal();
    if (m_listen->finished.Wait(kListenJoinLimitMs)) {
        m_listen->thread.join();
        // A phone accepted at the last moment becomes the link, so that the
        // caller closes it as such.
        AdoptAcceptedSocket();
    } else {
        // The listen thread is stuck in the host: leave it behind; it owns
        // its state and can no longer reach this thread.
        LTRACE("CFileSharingUtilityThreadForMS::OnCommDisconnect() Listen thread did not end\n");
        std::lock_guard guard(m_listen->lock);
        m_listen->notify = nullptr;
        m_listen->accepted.reset();
        m_listen->thread.detach();
    }
    m_listen.reset();
}

void CFileSharingUtilityThreadForMS::OnCommDisconnect(plat::WPARAM reason, const StopEventPtr& done)
{
    LTRACE("CFileSharingUtilityThreadForMS::OnCommDisconnect\n");
    // A phone that was accepted but not yet taken over is the link that closes.
    StopListenThread();
    if (m_sock->socket) {
        CloseSocket(reason, true);
    }
    ClearReceiveState();
    if (done) {
        done->Set();
    }
}

void CFileSharingUtilityThreadForMS::CloseSocket(plat::WPARAM reason, bool notify)
{
    plat::bt::IRfcommSocket& socket = *m_sock->socket;
    socket.ShutdownSend();
    // Throw away what the phone still sends, through a scratch buffer.
    uint8_t scratch[kReceiveBufferSize];
    for (int i = 0; i < kMaxDrainReads && plat::IsReadableNow(socket.Fd()); ++i) {
        int error = 0;
        if (socket.Recv(scratch, sizeof scratch, &error) <= 0) {
            break;
        }
    }
    socket.ShutdownReceive();
    m_sock->socket.reset();
    m_silentDeadline = 0;
    ClearReceiveState();
    SetRemoteAddress(0);
    if (notify) {
        PostNotify(WM_APP_COMM_DISCONNECTED, static_cast<plat::LPARAM>(reason));
    }
}

void CFileSharingUtilityThreadForMS::OnCommSend(const QByteArray* buffer)
{
    AdoptAcceptedSocket();
    if (!m_sock->socket) {
        LTRACE("CFileSharingUtilityThreadForMS::OnCommSend() m_socket == INVALID_SOCKET\n");
        PostNotify(WM_APP_COMM_SEND_RESULT, kSendError);
        return;
    }
    if (buffer == nullptr) {
        LTRACE("CFileSharingUtilityThreadForMS::OnCommSend() hSendData == NULL\n");
        PostNotify(WM_APP_COMM_SEND_RESULT, kSendError);
        return;
    }
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (!SplitSendBuffer(*buffer, &bytes, &length)) {
        LTRACE("CFileSharingUtilityThreadForMS::OnCommSend() pSendData == NULL\n");
        PostNotify(WM_APP_COMM_SEND_RESULT, kSendError);
        return;
    }
    plat::bt::IRfcommSocket& socket = *m_sock->socket;
    const int64_t start = plat::NowMs();
    uint32_t done = 0;
    bool ok = false;
    for (;;) {
        const int64_t elapsed = plat::NowMs() - start;
        if (elapsed > kSendTimeoutMs) {
            LTRACE("CFileSharingUtilityThreadForMS::OnCommSend() Send timeout\n");
            break;
        }
        int error = 0;
        const int64_t sent = socket.Send(bytes + done, length - done, &error);
        if (sent < 0) {
            LTRACE("CFileSharingUtilityThreadForMS::OnCommSend() send() = %d\n", error);
            break;
        }
        done += static_cast<uint32_t>(sent);
        if (done >= length) {
            ok = true;
            break;
        }
        if (sent == 0) {
            // No room: wait for it, at most until the time-out is due.
            plat::CPoller poller;
            poller.AddWritable(socket.Fd());
            poller.Wait(kSendTimeoutMs - elapsed + 1);
        }
    }
    PostNotify(WM_APP_COMM_SEND_RESULT, ok ? 0 : kSendError);
}

void CFileSharingUtilityThreadForMS::AddWaitDescriptors(plat::CPoller& poller)
{
    if (m_sock->socket) {
        poller.AddReadable(m_sock->socket->Fd());
    }
}

void CFileSharingUtilityThreadForMS::RecvCommand()
{
    AdoptAcceptedSocket();
    if (!m_sock->socket) {
        return;
    }
    std::unique_ptr<CBluetoothMessage> message;
    // A complete frame already buffered goes first, so that frames that came
    // before the phone closed the link are still handed on.
    bool taken = m_dwReceiveCount > 0 && TakeFrame(&message);
    if (!taken) {
        if (!ReadAvailable()) {
            return; // the link is closed
        }
        taken = m_dwReceiveCount > 0 && TakeFrame(&message);
    }
    if (!taken) {
        // A partial frame waits for the rest without a time limit of its
        // own; a phone that never sent a valid frame has the silent limit.
        CloseIfSilent();
        return;
    }
    if (message->IsDataCorrect()) {
        m_silentDeadline = 0;
        if (!DeliverMessage(std::move(message))) {
            return; // dropped as a flood
        }
    } else {
        LTRACE("CFileSharingUtilityThreadForMS::RecvCommand() pMessage->IsDataCorrect() == FALSE\n");
    }
    if (m_dwReceiveCount > 0) {
        m_bWantImmediateStep = true;
    }
}

bool CFileSharingUtilityThreadForMS::ReadAvailable()
{
    plat::bt::IRfcommSocket& socket = *m_sock->socket;
    const uint32_t room = kReceiveBufferSize - m_dwReceiveCount;
    if (room == 0) {
        if (!plat::IsReadableNow(socket.Fd())) {
            return true;
        }
        // A full buffer that holds no frame can never form one.
        LTRACE("CFileSharingUtilityThreadForMS::RecvCommand() Receive buffer full\n");
        OnCommDisconnect(kDisconnectReason, nullptr);
        return false;
    }
    // The socket never blocks: nothing to read is EAGAIN.
    int error = 0;
    const int64_t got = socket.Recv(m_receiveBuffer + m_dwReceiveCount, room, &error);
    if (got == 0) {
        LTRACE("CFileSharingUtilityThreadForMS::RecvCommand() Detected disconnect\n");
        OnCommDisconnect(kDisconnectReason, nullptr);
        return false;
    }
    if (got < 0) {
        if (error != EAGAIN) {
            LTRACE("CFileSharingUtilityThreadForMS::RecvCommand() recv() = %d\n", error);
        }
        return true;
    }
    m_dwReceiveCount += static_cast<uint32_t>(got);
    CountReceived(static_cast<uint32_t>(got));
    return true;
}

void CFileSharingUtilityThreadForMS::CloseIfSilent()
{
    const int64_t deadline = m_silentDeadline.load();
    if (deadline == 0 || plat::NowMs() < deadline) {
        return;
    }
    LTRACE("CFileSharingUtilityThreadForMS::RecvCommand() No valid frame from the phone in %d s, link closed\n",
           static_cast<int>(kSilentPeerLimitMs / 1000));
    OnCommDisconnect(kDisconnectReason, nullptr);
}

int64_t CFileSharingUtilityThreadForMS::IdleWaitMs() const
{
    const int64_t deadline = m_silentDeadline.load();
    if (deadline == 0) {
        return -1;
    }
    return std::max<int64_t>(deadline - plat::NowMs(), 0);
}

void CFileSharingUtilityThreadForMS::OnThreadEnd()
{
    StopListenThread();
}

void CFileSharingUtilityThreadForMS::ListenThread(std::shared_ptr<ListenState> state)
{
    // A radio that comes or goes ends a wait for the radio.
    plat::bt::IBluetoothHost& host = plat::bt::Host();
    plat::CWaker* radioWaker = &state->radioWaker;
    const uint64_t radioListener = host.AddRadioListener([radioWaker] { radioWaker->Signal(); });
    CListenRetry retry;
    while (!state->stop) {
        state->radioWaker.Drain();
        const ListenOutcome outcome = ListenThreadMain(*state, retry);
        if (outcome == ListenOutcome::Accepted || outcome == ListenOutcome::Stopped) {
            break;
        }
        plat::CPoller poller;
        poller.AddReadable(state->stopWaker.Fd());
        poller.AddReadable(state->radioWaker.Fd());
        if (RadioPresent(host)) {
            poller.Wait(retry.NextDelayMs());
        } else {
            // Nothing to listen on until a radio arrives: wait for it.
            retry.NoteWaitingForRadio();
            poller.Wait(-1);
        }
    }
    host.RemoveRadioListener(radioListener);
    state->finished.Set();
}

CFileSharingUtilityThreadForMS::ListenOutcome
CFileSharingUtilityThreadForMS::ListenThreadMain(ListenState& state, CListenRetry& retry)
{
    plat::bt::IBluetoothHost& host = plat::bt::Host();
    int error = 0;
    auto listener = host.CreateListener(&error);
    if (!listener) {
        if (retry.Failed()) {
            LTRACE("CFileSharingUtilityThreadForMS::ListenThreadMain() socket() = %d\n", error);
        }
        return ListenOutcome::Failed;
    }
    if (!listener->Bind(&error)) {
        if (retry.Failed()) {
            LTRACE("CFileSharingUtilityThreadForMS::ListenThreadMain() bind() = %d\n", error);
        }
        return ListenOutcome::Failed;
    }
    const auto channel = listener->Channel(&error);
    if (!channel) {
        if (retry.Failed()) {
            LTRACE("CFileSharingUtilityThreadForMS::ListenThreadMain() getsockname() = %d\n", error);
        }
        return ListenOutcome::Failed;
    }
    auto record = host.PublishService(LumatraServiceClass(), LumatraServiceInstanceName(), *channel, &error);
    if (!record) {
        if (retry.Failed()) {
            LTRACE("CFileSharingUtilityThreadForMS::ListenThreadMain() WSASetService() = %d\n", error);
        }
        return ListenOutcome::Failed;
    }
    if (!listener->Listen(1, &error)) {
        record->Withdraw(nullptr);
        if (retry.Failed()) {
            LTRACE("CFileSharingUtilityThreadForMS::ListenThreadMain() listen() = %d\n", error);
        }
        return ListenOutcome::Failed;
    }
    retry.Listening();
    ListenOutcome outcome = ListenOutcome::Stopped;
    while (!state.stop) {
        plat::CPoller poller;
        poller.AddReadable(listener->Fd());
        poller.AddReadable(state.stopWaker.Fd());
        // Setting the stop flag also signals the waker, so the wait needs no
        // period of its own: a pending listen costs nothing while no phone comes.
        poller.Wait(-1);
        if (state.stop || !poller.IsReady(listener->Fd())) {
            continue;
        }
        auto socket = listener->Accept(&error);
        if (!socket) {
            // Out of descriptors or memory, or the host dropped the
            // connection: withdraw the service and listen afresh after a
            // pause, so that the next phone can still connect.
            if (retry.Failed()) {
                LTRACE("CFileSharingUtilityThreadForMS::ListenThreadMain() accept() = %d, listening again\n",
                       error);
            }
            outcome = ListenOutcome::Failed;
        } else {
            LTRACE("CFileSharingUtilityThreadForMS::ListenThreadMain() Connectted Smartphone\n");
            retry.Accepted();
            std::lock_guard guard(state.lock);
            state.accepted = std::move(socket);
            if (state.notify) {
                state.notify();
            }
            outcome = ListenOutcome::Accepted;
        }
        break;
    }
    record->Withdraw(nullptr);
    return outcome;
}

std::unique_ptr<CFileSharingUtilityThreadBase> CreateFileSharingUtilityThread(bool serialVariant)
{
    if (serialVariant) {
        return std::make_unique<CFileSharingUtilityThread>();
    }
    return std::make_unique<CFileSharingUtilityThreadForMS>();
}
