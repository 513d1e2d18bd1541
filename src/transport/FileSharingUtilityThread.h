#pragma once

// The link I/O thread: owns the byte stream to the phone (a serial port of
// the vendor stack or an RFCOMM socket of the in-box stack), writes the frames
// the engine builds, cuts received bytes into link frames and reports every
// outcome to its notify window. It also watches the share folders of the
// current user's profiles.
//
// Requests (thread messages posted to GetThreadId()):
//   WM_APP_THREAD_SETWINDOW 0xA301  lParam = notify window (HWND)
//   WM_APP_THREAD_SETEVENT  0xA302  wParam = link side (0); payload = StopEventPtr
//   WM_APP_COMM_CONNECT     0xA303  wParam 0 = connect out, nonzero = wait for the phone;
//                                   lParam: serial variant the port number, socket variant the
//                                   phone's address value (outgoing; ignored for incoming)
//   WM_APP_COMM_DISCONNECT  0xA304  wParam = reason passed on in 0xA402; payload = optional
//                                   StopEventPtr signalled when the link is closed
//   WM_APP_COMM_SEND        0xA305  payload = QByteArray from CBluetoothMessage::ToSendBuffer
//   WM_APP_FOLDER_NOTIFY    0xA306  lParam 1 = register, 2 = unregister
// Notifications (posted to the notify window, wParam = link side):
//   0xA401 lParam 0 / 0x82000002, 0xA402 lParam = reason, 0xA403 lParam 0 / 0x82000003,
//   0xA501 payload = CBluetoothMessage (a value owned by the message: msg.PayloadAs<CBluetoothMessage>()),
//   0xA502 lParam 0.
//
// Typical use by the control window:
//   auto thread = CreateFileSharingUtilityThread(serialVariant);
//   if (!thread->StartThread()) ...;
//   PostThreadMessage(thread->GetThreadId(), WM_APP_THREAD_SETEVENT, 0, 0, MakePayload(stopEvent));
//   PostThreadMessage(thread->GetThreadId(), WM_APP_THREAD_SETWINDOW, 0, hwnd);
//   ... at exit: stopEvent->Set(); thread->Join(); thread.reset();

#include "platform/Event.h"
#include "platform/Message.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class CBluetoothMessage;
class CListenRetry;

namespace plat {
class CFolderWatch;
class CPoller;
class CWaker;
}

// wParam of the notifications: which way the current link was made.
constexpr plat::WPARAM THREAD_LINK_SIDE_NONE = 0;
constexpr plat::WPARAM THREAD_LINK_SIDE_OUTGOING = 1;
constexpr plat::WPARAM THREAD_LINK_SIDE_INCOMING = 2;

// lParam of WM_APP_FOLDER_NOTIFY.
constexpr plat::LPARAM THREAD_REQUEST_FOLDER_LPARAM_REGISTER = 1;
constexpr plat::LPARAM THREAD_REQUEST_FOLDER_LPARAM_UNREGISTER = 2;

// The events handed to the thread (stop event, disconnect completion).
using StopEventPtr = std::shared_ptr<plat::CEvent>;

// One profile as the folder watch sees it: whose it is and which folder it shares.
struct CWatchedProfile {
    QString userSid;    // PC_UserSID
    QString folderPath; // PC_FolderPath
};

// Common part of both variants: the thread, the request loop, reassembly of
// received frames, notifications and folder watches.
class CFileSharingUtilityThreadBase {
public:
    static constexpr uint32_t kReceiveBufferSize = 1024;
    static constexpr int64_t kIdleWaitMs = 100;
    // Received frames posted to the notify window that it may hold untaken
    // before the link is closed as a flood.
    static constexpr int kMaxFramesInFlight = 64;

    virtual ~CFileSharingUtilityThreadBase();
    CFileSharingUtilityThreadBase(const CFileSharingUtilityThreadBase&) = delete;
    CFileSharingUtilityThreadBase& operator=(const CFileSharingUtilityThreadBase&) = delete;

    // Starts the thread; false when it could not be started. The thread's
    // message queue exists when this returns true.
    bool StartThread();
    // The thread's queue id (0 before StartThread succeeded).
    plat::ThreadId GetThreadId() const { return m_threadId.load(); }
    // Waits for the thread to end (it ends when its stop event is signalled).
    void Join();
    // Ends the thread even without a stop event (teardown, tests) and joins it.
    void StopAndJoin();

    // The address value of the phone on the current link of the I/O thread
    // with that id: 0 when there is no link or the peer is an unknown device.
    static uint64_t GetRemoteAddress(plat::ThreadId thread);

    // Posts a request to wait for the phone (0xA303, wParam 1) to the I/O
    // thread with that id, and counts it as serving until the thread has
    // handled it. False when the thread is gone.
    static bool PostListenRequest(plat::ThreadId thread);
    // True while the I/O thread with that id holds a link, waits for a phone,
    // or has a request to wait for one queued. A disconnect notice that
    // arrives while this holds belongs to an earlier link.
    static bool IsServing(plat::ThreadId thread);

    // Where the folder watch finds the profiles and the user running the
    // program. The default reads the process-wide store.
    using ProfileSource = std::function<std::vector<CWatchedProfile>()>;
    void SetProfileSource(ProfileSource profiles, QString currentUserSid);

    // How long an idle step may wait when nothing happens (-1: until
    // something does). Everything the socket variant waits for wakes the
    // wait, so it needs no period; the serial variant keeps the 100 ms step
    // that its discard rule and hung-up lines are measured by.
    virtual int64_t IdleWaitMs() const { return kIdleWaitMs; }

    // Tests: the idle waits begun so far, and whether the thread sits in one.
    uint64_t IdleStepCount() const { return m_idleSteps.load(); }
    // Tests: the bytes taken from the stream so far.
    uint64_t ReceivedByteCount() const { return m_receivedBytes.load(); }
    // Tests: the requests handled so far.
    uint64_t HandledRequestCount() const { return m_handledRequests.load(); }
    bool IsWaiting() const { return m_waiting.load(); }

protected:
    CFileSharingUtilityThreadBase();

    // Variant operations, run on the I/O thread.
    virtual void OnCommConnect(plat::WPARAM wParam, plat::LPARAM lParam) = 0;
    virtual void OnCommDisconnect(plat::WPARAM reason, const StopEventPtr& done) = 0;
    virtual void OnCommSend(const QByteArray* buffer) = 0;
    virtual void RecvCommand() = 0;
    // Descriptors the idle wait wakes on (stream readable, listen thread done).
    virtual void AddWaitDescriptors(plat::CPoller& poller) = 0;
    // Called once when the loop has ended (before the final disconnect).
    virtual void OnThreadEnd() {}
    // Whether a link is open or a phone is awaited (see IsServing).
    virtual bool HasLinkOrListen() = 0;

    // Helpers for the variants.
    void PostNotify(plat::UINT message, plat::LPARAM lParam, plat::PayloadPtr payload = nullptr);
    bool HasNotifyWindow() const { return m_hNotifyWnd != 0; }
    // Takes one frame from the front of the receive buffer, dropping junk
    // before it (transport/FrameReassembly.h). True when a frame was taken;
    // *message then holds it.
    bool TakeFrame(std::unique_ptr<CBluetoothMessage>* message);
    // The frame in a send buffer (a uint32 length in host byte order, then
    // the frame); false when the block is too short for the length it gives.
    static bool SplitSendBuffer(const QByteArray& block, const uint8_t** frame, uint32_t* length);
    // Hands a taken, valid message to the notify window (or drops it when
    // there is none). False when the window has not yet taken
    // kMaxFramesInFlight frames posted before: the phone floods the link
    // faster than the program serves it, and the link has been closed.
    bool DeliverMessage(std::unique_ptr<CBluetoothMessage> message);
    // Forgets every buffered byte and the activity stamp (open and close).
    void ClearReceiveState();
    // Frame dump of the raw bytes, with the payload of every frame that
    // carries a Wi-Fi key or a password left out, enciphered or not.
    void DumpRaw(const uint8_t* bytes, size_t length, const char* label) const;
    void SetRemoteAddress(uint64_t address);
    // Publishes HasLinkOrListen for IsServing. Done before every notification
    // and after every request and idle step, so that whoever acts on a
    // notification sees the state that came with it.
    void PublishServing();
    // Wakes the idle wait from any thread.
    void Wake();

    plat::WPARAM m_nLinkSide = THREAD_LINK_SIDE_NONE;
    uint8_t m_receiveBuffer[kReceiveBufferSize] = {};
    uint32_t m_dwReceiveCount = 0;
    uint32_t m_dwActivityStamp = 0; // serial variant: tick of the last frame or discard
    bool m_bTrafficSeen = false;    // serial variant
    bool m_bWantImmediateStep = false;
    std::unique_ptr<plat::CWaker> m_waker;

private:
    void ThreadMain();
    void HandleRequest(plat::MSG& msg);
    void OnIdle();
    void OnFolderNotify(plat::LPARAM lParam);
    void CloseFolderWatches();

    std::thread m_thread;
    std::atomic<plat::ThreadId> m_threadId{0};
    plat::HWND m_hNotifyWnd = 0;
    StopEventPtr m_stopEvent;
    uint64_t m_stopListener = 0;
    bool m_bTerminated = false;
    std::atomic<bool> m_bForceStop{false};
    std::vector<std::unique_ptr<plat::CFolderWatch>> m_folderWatches;
    ProfileSource m_profileSource;
    QString m_currentUserSid;
    bool m_bProfileSourceSet = false;

    std::atomic<uint64_t> m_idleSteps{0};
    std::atomic<uint64_t> m_handledRequests{0};
    std::atomic<bool> m_waiting{false};
    // Posted received frames the notify window has not released yet; shared
    // with the frames, which may outlive the thread.
    std::shared_ptr<std::atomic<int>> m_framesInFlight = std::make_shared<std::atomic<int>>(0);

protected:
    // Counts bytes appended to the receive buffer (ReceivedByteCount).
    void CountReceived(uint32_t bytes) { m_receivedBytes += bytes; }

private:
    std::atomic<uint64_t> m_receivedBytes{0};
};

// Serial-port variant (vendor stack): the link is a serial port, chosen by
// its port number (see platform/SerialPort.h for the port-number mapping).
class CFileSharingUtilityThread : public CFileSharingUtilityThreadBase {
public:
    CFileSharingUtilityThread();
    ~CFileSharingUtilityThread() override;

    // Input that has not formed a frame this long after the last frame, the
    // last discard or its own first bytes (whichever is latest) is dropped.
    static constexpr uint32_t kPendingLimitMs = 3000;
    // A write that finds no room in the port's output queue for this long fails.
    static constexpr int64_t kWriteTimeoutMs = 10000;

protected:
    void OnCommConnect(plat::WPARAM wParam, plat::LPARAM lParam) override;
    void OnCommDisconnect(plat::WPARAM reason, const StopEventPtr& done) override;
    void OnCommSend(const QByteArray* buffer) override;
    void RecvCommand() override;
    void AddWaitDescriptors(plat::CPoller& poller) override;
    bool HasLinkOrListen() override;

private:
    struct PortState;
    std::unique_ptr<PortState> m_port;
};

// Socket variant (in-box stack): the link is an RFCOMM stream socket of the
// Bluetooth host layer, made by listening (with the service published) or by
// connecting out to a paired phone.
class CFileSharingUtilityThreadForMS : public CFileSharingUtilityThreadBase {
public:
    CFileSharingUtilityThreadForMS();
    ~CFileSharingUtilityThreadForMS() override;

    static constexpr int64_t kSendTimeoutMs = 10000;
    // How long a disconnect or a new listen waits for the listen thread.
    static constexpr int64_t kListenJoinLimitMs = 5000;
    // A phone that connected in and sent no valid frame this long after it
    // was accepted is cut off, so that the next phone can connect.
    static constexpr int64_t kSilentPeerLimitMs = 30000;

    // No period: until the silent limit of a phone that connected in, or
    // until something happens.
    int64_t IdleWaitMs() const override;

protected:
    void OnCommConnect(plat::WPARAM wParam, plat::LPARAM lParam) override;
    void OnCommDisconnect(plat::WPARAM reason, const StopEventPtr& done) override;
    void OnCommSend(const QByteArray* buffer) override;
    void RecvCommand() override;
    void AddWaitDescriptors(plat::CPoller& poller) override;
    void OnThreadEnd() override;
    bool HasLinkOrListen() override;

private:
    struct SocketState;
    struct ListenState;
    enum class ListenOutcome { Accepted, Stopped, Failed };
    void ConnectIncoming();
    void ConnectOutgoing(uint64_t addressValue);
    bool Authenticate(uint64_t osAddress);
    void AdoptAcceptedSocket();
    // Reads what the socket holds into the receive buffer; false when the
    // link closed (the phone hung up, or the buffer can never form a frame).
    bool ReadAvailable();
    // Closes a link whose phone has not sent a valid frame in time.
    void CloseIfSilent();
    void StopListenThread();
    void CloseSocket(plat::WPARAM reason, bool notify);
    static void ListenThread(std::shared_ptr<ListenState> state);
    // One attempt: publish the service, listen, accept one phone.
    static ListenOutcome ListenThreadMain(ListenState& state, CListenRetry& retry);

    std::unique_ptr<SocketState> m_sock;
    std::shared_ptr<ListenState> m_listen;
    // When the accepted phone's time to send a valid frame runs out (process
    // clock); 0 while no limit runs. Read by IdleWaitMs from other threads.
    std::atomic<int64_t> m_silentDeadline{0};
};

// The variant of the stack: the serial one for the vendor stack (PC-model
// classification bit 0 set), the socket one for the in-box stack.
std::unique_ptr<CFileSharingUtilityThreadBase> CreateFileSharingUtilityThread(bool serialVariant);
