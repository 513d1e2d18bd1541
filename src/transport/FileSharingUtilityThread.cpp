#include "transport/FileSharingUtilityThread.h"

#include "link/BluetoothMessage.h"
#include "platform/Clock.h"
#include "platform/FolderWatch.h"
#include "platform/Poller.h"
#include "platform/SerialPort.h"
#include "shell/AppMessages.h"
#include "shell/ResultCodes.h"
#include "shell/Trace.h"
#include "transport/FrameReassembly.h"
#include "transport/ProfileFolders.h"

#include <QFileInfo>
#include <QSet>

#include <cstring>
#include <future>
#include <map>

namespace {

// What other threads may ask of an I/O thread, by its id (under g_stateLock):
// the phone on its link, whether it holds a link or awaits a phone, and how
// many requests to await one are queued for it.
struct LinkState {
    uint64_t remoteAddress = 0;
    bool serving = false;
    int queuedListens = 0;
};
std::mutex g_stateLock;
std::map<plat::ThreadId, LinkState>& LinkStates()
{
    static auto* map = new std::map<plat::ThreadId, LinkState>;
    return *map;
}

constexpr uint32_t kHeaderSize = 16;

// A received frame on its way to the notify window, counted while it exists:
// the receiver releases it once the engine has taken what it needs.
class CReceivedFrame : public plat::TPayload<CBluetoothMessage> {
public:
    CReceivedFrame(CBluetoothMessage message, std::shared_ptr<std::atomic<int>> inFlight)
        : TPayload(std::move(message)), m_inFlight(std::move(inFlight))
    {
        ++*m_inFlight;
    }
    ~CReceivedFrame() override { --*m_inFlight; }
    CReceivedFrame(const CReceivedFrame&) = delete;
    CReceivedFrame& operator=(const CReceivedFrame&) = delete;

private:
    std::shared_ptr<std::atomic<int>> m_inFlight;
};

uint32_t ReadBigEndian32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The watch of path among watches, re-armed, taken out of the list; null when
// there is none or it cannot be re-armed.
std::unique_ptr<plat::CFolderWatch> TakeRearmedWatch(std::vector<std::unique_ptr<plat::CFolderWatch>>& watches,
                                                     const QString& path)
{
    for (auto it = watches.begin(); it != watches.end(); ++it) {
        if (*it && (*it)->Path() == path) {
            std::unique_ptr<plat::CFolderWatch> watch = std::move(*it);
            watches.erase(it);
            return watch->Rearm() ? std::move(watch) : nullptr;
        }
    }
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Common part

CFileSharingUtilityThreadBase::CFileSharingUtilityThreadBase() : m_waker(std::make_unique<plat::CWaker>()) {}

CFileSharingUtilityThreadBase::~CFileSharingUtilityThreadBase()
{
    StopAndJoin();
}

bool CFileSharingUtilityThreadBase::StartThread()
{
    if (m_thread.joinable() || !m_waker->IsValid()) {
        return false;
    }
    std::promise<plat::ThreadId> started;
    auto future = started.get_future();
    try {
        m_thread = std::thread([this, &started] {
            m_threadId = plat::GetCurrentThreadId();
            plat::CWaker* waker = m_waker.get();
            plat::SetThreadWakeCallback([waker] { waker->Signal(); });
            started.set_value(m_threadId.load());
            ThreadMain();
        });
    } catch (const std::system_error&) {
        return false;
    }
    future.wait();
    return true;
}

void CFileSharingUtilityThreadBase::Join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();
    }
}

void CFileSharingUtilityThreadBase::StopAndJoin()
{
    m_bForceStop = true;
    Wake();
    Join();
}

void CFileSharingUtilityThreadBase::Wake()
{
    m_waker->Signal();
}

uint64_t CFileSharingUtilityThreadBase::GetRemoteAddress(plat::ThreadId thread)
{
    std::lock_guard guard(g_stateLock);
    auto it = LinkStates().find(thread);
    return it == LinkStates().end() ? 0 : it->second.remoteAddress;
}

bool CFileSharingUtilityThreadBase::PostListenRequest(plat::ThreadId thread)
{
    {
        std::lock_guard guard(g_stateLock);
        ++LinkStates()[thread].queuedListens;
    }
    if (plat::PostThreadMessage(thread, WM_APP_COMM_CONNECT, 1, 1)) {
        return true;
    }
    std::lock_guard guard(g_stateLock);
    LinkStates().erase(thread);
    return false;
}

bool CFileSharingUtilityThreadBase::IsServing(plat::ThreadId thread)
{
    std::lock_guard guard(g_stateLock);
    auto it = LinkStates().find(thread);
    return it != LinkStates().end() && (it->second.serving || it->second.queuedListens > 0);
}

void CFileSharingUtilityThreadBase::PublishServing()
{
    const bool serving = HasLinkOrListen();
    std::lock_guard guard(g_stateLock);
    LinkStates()[m_threadId.load()].serving = serving;
}

void CFileSharingUtilityThreadBase::SetRemoteAddress(uint64_t address)
{
    std::lock_guard guard(g_stateLock);
    LinkStates()[m_threadId.load()].remoteAddress = address;
}

void CFileSharingUtilityThreadBase::SetProfileSource(ProfileSource profiles, QString currentUserSid)
{
    // Set before the thread runs its first register request (or from the
    // thread itself); the control window configures it right after creation.
    m_profileSource = std::move(profiles);
    m_currentUserSid = std::move(currentUserSid);
    m_bProfileSourceSet = true;
}

void CFileSharingUtilityThreadBase::ThreadMain()
{
    for (;;) {
        plat::MSG msg;
        bool quit = false;
        while (plat::PeekMessage(msg)) {
            if (msg.message == plat::WM_QUIT) {
                quit = true;
                break;
            }
            HandleRequest(msg);
            PublishServing();
            ++m_handledRequests;
            msg = plat::MSG{};
        }
        if (quit || m_bForceStop) {
            break;
        }
        OnIdle();
        PublishServing();
    }

    if (m_stopEvent && m_stopListener != 0) {
        m_stopEvent->RemoveListener(m_stopListener);
        m_stopListener = 0;
    }
    m_hNotifyWnd = 0;
    CloseFolderWatches();
    OnThreadEnd();
    OnCommDisconnect(0, nullptr);
    {
        std::lock_guard guard(g_stateLock);
        LinkStates().erase(m_threadId.load());
    }
    plat::SetThreadWakeCallback(nullptr);
}

void CFileSharingUtilityThreadBase::HandleRequest(plat::MSG& msg)
{
    switch (msg.message) {
    case WM_APP_THREAD_SETWINDOW:
        if (m_hNotifyWnd == 0 && !m_bTerminated) {
            m_hNotifyWnd = static_cast<plat::HWND>(msg.lParam);
        }
        break;
    case WM_APP_THREAD_SETEVENT:
        if (!m_stopEvent) {
            if (auto* event = msg.PayloadAs<StopEventPtr>(); event && *event) {
                m_stopEvent = *event;
                plat::CWaker* waker = m_waker.get();
                m_stopListener = m_stopEvent->AddListener([waker] { waker->Signal(); });
                if (m_stopEvent->IsSet()) {
                    waker->Signal(); // set before the listener was there
                }
            }
        }
        m_nLinkSide = msg.wParam;
        break;
    case WM_APP_COMM_CONNECT:
        OnCommConnect(msg.wParam, msg.lParam);
        if (msg.wParam != 0) {
            std::lock_guard guard(g_stateLock);
            auto it = LinkStates().find(m_threadId.load());
            if (it != LinkStates().end() && it->second.queuedListens > 0) {
                --it->second.queuedListens;
            }
        }
        break;
    case WM_APP_COMM_DISCONNECT: {
        StopEventPtr done;
        if (auto* event = msg.PayloadAs<StopEventPtr>()) {
            done = *event;
        }
        OnCommDisconnect(msg.wParam, done);
        break;
    }
    case WM_APP_COMM_SEND:
        // The block is released with the message once the handler returns.
        OnCommSend(msg.PayloadAs<QByteArray>());
        break;
    case WM_APP_FOLDER_NOTIFY:
        OnFolderNotify(msg.lParam);
        break;
    default:
        break;
    }
}

void CFileSharingUtilityThreadBase::OnIdle()
{
    if (m_bTerminated) {
        // Only the requests already queued remain; nothing is polled any more.
        plat::CPoller poller;
        poller.AddReadable(m_waker->Fd());
        m_waiting = true;
        poller.Wait(kIdleWaitMs);
        m_waiting = false;
        m_waker->Drain();
        return;
    }

    // Wait up to 100 ms for the stop event; a request, received bytes or a
    // folder change end the wait early.
    plat::CPoller poller;
    poller.AddReadable(m_waker->Fd());
    AddWaitDescriptors(poller);
    for (const auto& watch : m_folderWatches) {
        poller.AddReadable(watch->Fd());
    }
    const int64_t timeout = m_bWantImmediateStep ? 0 : IdleWaitMs();
    m_bWantImmediateStep = false;
    ++m_idleSteps;
    m_waiting = true;
    const int ready = poller.Wait(timeout);
    m_waiting = false;
    // Drained only after the wait: a wake-up (stop, request, accepted phone)
    // that comes at any moment before the wait ends it, and one that comes
    // after this drain ends the next wait. The stop event, the requests and
    // the stream are all looked at after the drain. A waker that was not
    // raised at the wait is left for the next wait to see.
    if (poller.IsReady(m_waker->Fd())) {
        m_waker->Drain();
    }
    if (ready < 0) {
        return;
    }
    if (m_stopEvent && m_stopEvent->TryTake()) {
        LTRACE("CFileSharingUtilityThread::OnIdle THREAD_TERMINATED_START\n");
        m_hNotifyWnd = 0;
        m_bTerminated = true;
        plat::PostQuitMessage(m_threadId.load());
        return;
    }

    RecvCommand();

    for (const auto& watch : m_folderWatches) {
        if (poller.IsReady(watch->Fd()) && watch->IsSignalled()) {
            OnFolderNotify(THREAD_REQUEST_FOLDER_LPARAM_UNREGISTER);
            PostNotify(WM_APP_FOLDER_CHANGED, 0);
            break;
        }
    }
}

void CFileSharingUtilityThreadBase::PostNotify(plat::UINT message, plat::LPARAM lParam, plat::PayloadPtr payload)
{
    PublishServing();
    if (m_hNotifyWnd != 0) {
        plat::PostMessage(m_hNotifyWnd, message, m_nLinkSide, lParam, std::move(payload));
    }
}

bool CFileSharingUtilityThreadBase::TakeFrame(std::unique_ptr<CBluetoothMessage>* message)
{
    return TakeFrameFromBuffer(m_receiveBuffer, &m_dwReceiveCount, message);
}

bool CFileSharingUtilityThreadBase::SplitSendBuffer(const QByteArray& block, const uint8_t** frame, uint32_t* length)
{
    *frame = nullptr;
    *length = 0;
    uint32_t announced = 0;
    if (block.size() < static_cast<qsizetype>(sizeof announced)) {
        return false;
    }
    std::memcpy(&announced, block.constData(), sizeof announced);
    if (uint64_t(announced) > uint64_t(block.size()) - sizeof announced) {
        return false;
    }
    *frame = reinterpret_cast<const uint8_t*>(block.constData()) + sizeof announced;
    *length = announced;
    return true;
}

bool CFileSharingUtilityThreadBase::DeliverMessage(std::unique_ptr<CBluetoothMessage> message)
{
    if (m_hNotifyWnd == 0) {
        return true;
    }
    if (m_framesInFlight->load() >= kMaxFramesInFlight) {
        LTRACE("CFileSharingUtilityThread::RecvCommand() %d frames not yet taken, link closed as a flood\n",
               kMaxFramesInFlight);
        OnCommDisconnect(static_cast<plat::WPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT), nullptr);
        return false;
    }
    PostNotify(WM_APP_COMM_RECEIVE, 0, std::make_unique<CReceivedFrame>(std::move(*message), m_framesInFlight));
    return true;
}

void CFileSharingUtilityThreadBase::ClearReceiveState()
{
    m_dwReceiveCount = 0;
    m_dwActivityStamp = 0;
}

void CFileSharingUtilityThreadBase::DumpRaw(const uint8_t* bytes, size_t length, const char* label) const
{
    if (!shell::IsTraceEnabled() || bytes == nullptr || length == 0) {
        return;
    }
    const int side = static_cast<int>(m_nLinkSide);
    if (length >= kHeaderSize) {
        const uint32_t category = ReadBigEndian32(bytes);
        const uint32_t command = ReadBigEndian32(bytes + 4);
        if (CBluetoothMessage::CarriesSecret(category, command)) {
            // Wi-Fi keys, passwords or the user's texts from the phone travel
            // in this frame, in clear or enciphered with a key anyone can
            // know: show the header and the length only.
            shell::DumpFrame(bytes, kHeaderSize, label, side);
            shell::WriteTraceLine("%s[%d] %u bytes, payload not shown\n", label, side,
                                  static_cast<unsigned>(length));
            return;
        }
    }
    shell::DumpFrame(bytes, length, label, side);
}

void CFileSharingUtilityThreadBase::OnFolderNotify(plat::LPARAM lParam)
{
    if (lParam == THREAD_REQUEST_FOLDER_LPARAM_UNREGISTER) {
        LTRACE("CFileSharingUtilityThread::OnFolderNotify THREAD_REQUEST_FOLDER_LPARAM_UNREGISTER\n");
        CloseFolderWatches();
        return;
    }
    if (lParam != THREAD_REQUEST_FOLDER_LPARAM_REGISTER) {
        return;
    }
    // The watches start afresh. A folder watched already keeps its watch,
    // re-armed: closing a watch blocks this thread for many milliseconds
    // (the system waits for its readers), and a sequence ends with this
    // request every time.
    std::vector<std::unique_ptr<plat::CFolderWatch>> previous = std::move(m_folderWatches);
    m_folderWatches.clear();
    LTRACE("CFileSharingUtilityThread::OnFolderNotify THREAD_REQUEST_FOLDER_LPARAM_REGISTER\n");
    std::vector<CWatchedProfile> profiles;
    QString currentUser;
    if (m_bProfileSourceSet) {
        if (m_profileSource) {
            profiles = m_profileSource();
        }
        currentUser = m_currentUserSid;
    } else {
        profiles = CurrentUserProfileFolders(&currentUser);
    }
    QSet<QString> watched;
    for (const CWatchedProfile& profile : profiles) {
        if (currentUser.isEmpty() || profile.userSid != currentUser || watched.contains(profile.folderPath) ||
            !QFileInfo(profile.folderPath).isDir()) {
            continue;
        }
        auto watch = TakeRearmedWatch(previous, profile.folderPath);
        if (!watch) {
            int error = 0;
            watch = plat::CFolderWatch::Start(profile.folderPath, &error);
        }
        if (!watch) {
            continue;
        }
        watched.insert(profile.folderPath);
        m_folderWatches.push_back(std::move(watch));
    }
}

void CFileSharingUtilityThreadBase::CloseFolderWatches()
{
    m_folderWatches.clear();
}

// ---------------------------------------------------------------------------
// Serial-port variant

struct CFileSharingUtilityThread::PortState {
    std::unique_ptr<plat::CSerialPort> port;
    bool hungUp = false;
};

CFileSharingUtilityThread::CFileSharingUtilityThread() : m_port(std::make_unique<PortState>()) {}

bool CFileSharingUtilityThread::HasLinkOrListen()
{
    return m_port->port != nullptr;
}

CFileSharingUtilityThread::~CFileSharingUtilityThread()
{
    // The thread uses the port state: end it before the state goes.
    StopAndJoin();
}

void CFileSharingUtilityThread::OnCommConnect(plat::WPARAM wParam, plat::LPARAM lParam)
{
    const int portNumber = static_cast<int>(lParam);
    LTRACE("CFileSharingUtilityThread::OnCommConnect<Port:%d>\n", portNumber);
    m_nLinkSide = wParam != 0 ? THREAD_LINK_SIDE_INCOMING : THREAD_LINK_SIDE_OUTGOING;
    if (m_port->port) {
        m_port->port.reset();
        SetRemoteAddress(0);
    }
    // Bytes of an earlier link never become the first frame of this one.
    ClearReceiveState();
    m_bTrafficSeen = false;
    m_port->hungUp = false;
    if (portNumber <= 0) {
        PostNotify(WM_APP_COMM_CONNECT_RESULT, static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT));
        return;
    }
    int error = 0;
    m_port->port = plat::CSerialPort::Open(portNumber, &error);
    if (m_port->port) {
        // Throw away what waits in the input queue, through a scratch buffer.
        uint8_t scratch[kReceiveBufferSize];
        for (;;) {
            uint32_t queued = 0;
            if (!m_port->port->QueuedInput(&queued)) {
                break;
            }
            LTRACE("CFileSharingUtilityThread::OnCommConnect Trush %d bytes\n", static_cast<int>(queued));
            if (queued == 0) {
                break;
            }
            uint32_t got = 0;
            if (!m_port->port->Read(scratch, std::min<uint32_t>(queued, sizeof scratch), &got) || got == 0) {
                break;
            }
        }
    } else {
        LTRACE("CFileSharingUtilityThread::OnCommConnect CreateFile() = INVALID_HANDLE_VALUE, errno = %d\n", error);
    }
    PostNotify(WM_APP_COMM_CONNECT_RESULT,
               m_port->port ? 0 : static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT));
}

void CFileSharingUtilityThread::OnCommDisconnect(plat::WPARAM reason, const StopEventPtr& done)
{
    LTRACE("CFileSharingUtilityThread::OnCommDisconnect\n");
    if (m_port->port) {
        m_port->port.reset();
        SetRemoteAddress(0);
        if (m_bTrafficSeen) {
            PostNotify(WM_APP_COMM_DISCONNECTED, static_cast<plat::LPARAM>(reason));
        }
    }
    ClearReceiveState();
    if (done) {
        done->Set();
    }
    m_bTrafficSeen = false;
}

void CFileSharingUtilityThread::OnCommSend(const QByteArray* buffer)
{
    if (buffer == nullptr) {
        return;
    }
    bool ok = false;
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (!SplitSendBuffer(*buffer, &bytes, &length)) {
        PostNotify(WM_APP_COMM_SEND_RESULT, static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_SEND));
        return;
    }
    DumpRaw(bytes, length, "SendData");
    if (m_port->port && length > 0) {
        uint32_t done = 0;
        ok = true;
        while (done < length) {
            uint32_t written = 0;
            if (!m_port->port->Write(bytes + done, length - done, &written, kWriteTimeoutMs) ||
                written == 0) {
                ok = false;
                break;
            }
            done += written;
        }
    }
    if (ok) {
        m_bTrafficSeen = true;
    }
    if (m_port->port) {
        m_port->port->Flush(kWriteTimeoutMs);
    }
    PostNotify(WM_APP_COMM_SEND_RESULT, ok ? 0 : static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_SEND));
}

void CFileSharingUtilityThread::AddWaitDescriptors(plat::CPoller& poller)
{
    // A line whose far end is gone reports a hang-up at every wait; it is then
    // polled on the idle period only, so the thread does not spin.
    if (m_port->port && !m_port->hungUp && m_dwReceiveCount < kReceiveBufferSize) {
        poller.AddReadable(m_port->port->Fd());
    }
}

void CFileSharingUtilityThread::RecvCommand()
{
    if (!m_port->port) {
        return;
    }
    uint32_t queued = 0;
    if (!m_port->port->QueuedInput(&queued)) {
        // A line whose far end is gone fails the query and reports a hang-up
        // at every wait; from now on it is polled on the idle period only.
        m_port->hungUp = true;
        return;
    }
    // 0 marks "no stamp yet", so a tick of 0 counts as 1.
    const uint32_t now = std::max<uint32_t>(static_cast<uint32_t>(plat::NowMs()), 1);
    if (queued > 0) {
        uint32_t got = 0;
        const uint32_t room = kReceiveBufferSize - m_dwReceiveCount;
        const bool wasEmpty = m_dwReceiveCount == 0;
        if (m_port->port->Read(m_receiveBuffer + m_dwReceiveCount, std::min(queued, room), &got)) {
            m_dwReceiveCount += got;
            CountReceived(got);
            if (got > 0) {
                m_bTrafficSeen = true;
                if (wasEmpty) {
                    // The time limit for a pending frame counts from its first
                    // bytes: a frame that comes in pieces after a quiet spell
                    // is not thrown away at the sight of its first piece.
                    m_dwActivityStamp = now;
                }
            }
        }
    } else if (plat::IsReadableNow(m_port->port->Fd())) {
        m_port->hungUp = true; // readable with nothing queued: the far end hung up
    }
    if (m_dwReceiveCount == 0) {
        return;
    }
    std::unique_ptr<CBluetoothMessage> message;
    if (TakeFrame(&message)) {
        const QByteArray& frame = message->GetFrame();
        const auto* bytes = reinterpret_cast<const uint8_t*>(frame.constData());
        if (message->IsDataCorrect()) {
            DumpRaw(bytes, static_cast<size_t>(frame.size()), "RecvData");
            if (!DeliverMessage(std::move(message))) {
                return; // dropped as a flood: the port is closed
            }
        } else {
            DumpRaw(bytes, static_cast<size_t>(frame.size()), "Invalid ");
        }
        m_dwActivityStamp = now;
        if (m_dwReceiveCount > 0) {
            m_bWantImmediateStep = true; // the next frame may be complete already
        }
        return;
    }
    if (m_dwActivityStamp == 0) {
        m_dwActivityStamp = now;
    } else if (uint32_t(now - m_dwActivityStamp) > kPendingLimitMs) {
        // Bytes that never formed a frame may still hold the payload of one
        // (behind junk): show the first 16 and the count only.
        DumpRaw(m_receiveBuffer, std::min<uint32_t>(m_dwReceiveCount, kHeaderSize), "Unknown ");
        if (m_dwReceiveCount > kHeaderSize) {
            LTRACE("Unknown [%d] %u bytes dropped\n", static_cast<int>(m_nLinkSide),
                   static_cast<unsigned>(m_dwReceiveCount));
        }
        m_dwReceiveCount = 0;
        m_dwActivityStamp = now;
    }
}
