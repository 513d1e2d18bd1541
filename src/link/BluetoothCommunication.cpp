/*
 * Runs the Bluetooth link engine. Transport notices, received frames and timer ticks are turned
 * into action records and queued, and one worker thread started by Initialize takes them one at a
 * time and dispatches each to its Act_ handler. m_queueLock guards the queue, the count of queued
 * received frames, the handler-running flag and the event list, and m_queueChanged wakes the
 * worker. The worker never calls the transport window itself: it sends messages to this engine's
 * own window, whose WindowProc runs on the user-interface thread and first checks that the
 * transport window still exists. The destructor stops the worker and waits for it before
 * destroying the window.
 */
#include "link/BluetoothCommunication.h"
#include "link/EngineSequences.h"

#include "link/BluetoothMessage.h"
#include "link/LinkAuth.h"
#include "link/LinkCodes.h"
#include "link/LinkProtocol.h"
#include "link/LinkSessionData.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/WinVersion.h"
#include "platform/WirelessUtility.h"
#include "share/LumatraCtrlMisc.h"
#include "shell/AppMessages.h"
#include "shell/CriticalSuspend.h"
#include "shell/ServiceFactory.h"
#include "shell/SessionControl.h"
#include "shell/Trace.h"
#include "transport/BtWndBase.h"
#include "wireless/WirelessAvailability.h"
#include "wireless/WirelessServiceClient.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>

#include <system_error>

using namespace engine_seq;

// Builds the service set for the current platform. A null member is tolerated later: CheckWireless
// reports the wireless as off, and ThreadMain skips that step.
CEngineServices CEngineServices::Default()
{
    return shell::EngineServicesFor(plat::CurrentPlatform());
}

CBluetoothCommunication::CBluetoothCommunication(CEngineServices services) : m_services(std::move(services))
{
    // The pending-action slot starts with the reset type rather than a request.
    m_tPendingAction.type = ACT_RESET;
}

CBluetoothCommunication::~CBluetoothCommunication()
{
    // Only a started worker needs stopping. m_bStop ends the worker's wait, and the stop event
    // reaches the service calls that were handed it.
    if (m_worker.joinable()) {
        m_bStop = true;
        if (m_pStopEvent) {
            m_pStopEvent->Set();
        }
        {
            // Taking and releasing the lock orders the m_bStop store before the notify, so a
            // worker between its predicate check and its wait cannot miss the wake-up.
            std::lock_guard guard(m_queueLock);
        }
        m_queueChanged.notify_all();
        // A handler may be inside a call to this window right now: keep
        // serving the messages sent to this thread while waiting.
        plat::WaitServing(*m_pExitedEvent, -1);
        // The join comes after the exited event, which ThreadMain sets as its very last step.
        m_worker.join();
    }
    // The window is destroyed only once the worker has exited, so no handler can still send to it;
    // the records left over are cleared under the lock.
    Destroy();
    std::lock_guard guard(m_queueLock);
    m_queue.clear();
    m_eventList.clear();
}

// ---------------------------------------------------------------------------
// Entry points (user-interface thread unless said otherwise)

ResultCode CBluetoothCommunication::Initialize(plat::HWND controlWindow,
                                               CFileSharingUtilityBtWndBase* transportWindow,
                                               plat::ThreadId transportThread)
{
    // The window is created and the transport handles are recorded before the worker exists, so
    // its first StartBluetoothServer can already reach the transport.
    AttachForTest(controlWindow, transportWindow, transportThread);
    m_bStop = false;
    // Each Initialize makes fresh events: ThreadMain's loop tests the stop event, and the
    // destructor waits on the exited event.
    m_pStopEvent = std::make_unique<plat::CEvent>(true, false);
    m_pExitedEvent = std::make_unique<plat::CEvent>(true, false);
    {
        // The start-up steps of the worker count as work in progress.
        std::lock_guard guard(m_queueLock);
        // The flag is set before the thread starts, so IsQuiet reports busy during the worker's
        // start-up steps instead of quiet with an empty queue.
        m_bHandlerRunning = true;
    }
    try {
        m_worker = std::thread([this] { ThreadMain(); });
    } catch (const std::system_error&) {
        LTRACE("CBluetoothCommunication::Initialize() _beginthreadex() = NULL\n");
        std::lock_guard guard(m_queueLock);
        m_bHandlerRunning = false;
        return CTRLWND_RESULT_ERROR_THREAD;
    }
    return 0;
}

void CBluetoothCommunication::AttachForTest(plat::HWND controlWindow, CFileSharingUtilityBtWndBase* transportWindow,
                                            plat::ThreadId transportThread)
{
    // The window is created only once; a second call just replaces the recorded handles.
    if (GetSafeHwnd() == 0) {
        Create();
    }
    m_hCtrlWnd = controlWindow;
    m_pBtWnd = transportWindow;
    // The transport window's handle is cached so that TransportUsable can later test whether that
    // window still exists.
    m_hBtWnd = transportWindow ? transportWindow->GetSafeHwnd() : 0;
    m_dwTransportThread = transportThread;
}

// A record that carries a message counts toward the frame limit here too, but unlike
// QueueReceivedFrame this method never refuses a record.
void CBluetoothCommunication::Action(const CActionRecord& record)
{
    {
        std::lock_guard guard(m_queueLock);
        m_queue.push_back(record);
        if (record.message) {
            ++m_nQueuedFrames;
        }
    }
    // The notify comes after the lock is released, so the woken worker does not block on it at
    // once.
    m_queueChanged.notify_all();
}

bool CBluetoothCommunication::QueueReceivedFrame(const CActionRecord& record)
{
    {
        std::lock_guard guard(m_queueLock);
        // Only received frames are capped. Once kMaxQueuedFrames are waiting, the frame is refused
        // and OnReceiveMessage treats the link as flooded.
        if (m_nQueuedFrames >= kMaxQueuedFrames) {
            return false;
        }
        m_queue.push_back(record);
        ++m_nQueuedFrames;
    }
    m_queueChanged.notify_all();
    return true;
}

void CBluetoothCommunication::Queue(int type, uint64_t phoneAddress)
{
    Action(CActionRecord::Of(type, phoneAddress));
}

// Emptying the queue and zeroing the frame count in one step keeps the count equal to the number
// of queued records that carry a message.
std::vector<CActionRecord> CBluetoothCommunication::TakeQueuedForTest()
{
    std::lock_guard guard(m_queueLock);
    std::vector<CActionRecord> taken(m_queue.begin(), m_queue.end());
    m_queue.clear();
    m_nQueuedFrames = 0;
    return taken;
}

bool CBluetoothCommunication::IsQuiet() const
{
    // Quiet means nothing is queued and no handler is running. The worker sets the flag in the
    // same critical section as the pop, so a record that has been taken but not yet dispatched
    // still counts as busy.
    std::lock_guard guard(m_queueLock);
    return m_queue.empty() && !m_bHandlerRunning;
}

std::vector<CEventRecord> CBluetoothCommunication::GetEventList() const
{
    std::lock_guard guard(m_queueLock);
    // A copy is returned, so the caller reads it without holding the lock.
    return m_eventList;
}

// Maps a frame's category and command to an action. ACT_NONE means the frame is ignored, while a
// category not listed here gives ACT_RESET. Example: (CONNECT, CONNECT_SYNC) gives
// ACT_RECV_CONNECT_SYNC, and CONNECT with an unlisted command gives ACT_NONE.
int CBluetoothCommunication::ActionForMessage(uint32_t category, uint32_t command)
{
    switch (category) {
    case CONNECT:
        switch (command) {
        case CONNECT_SYNC: return ACT_RECV_CONNECT_SYNC;
        case CONNECT_SYNC_ACK1: return ACT_RECV_CONNECT_SYNC_ACK1;
        case CONNECT_SYNC_ACK2: return ACT_RECV_CONNECT_SYNC_ACK2;
        case CONNECT_SYNC_ACK3: return ACT_RECV_CONNECT_SYNC_ACK3;
        case CONNECT_CERTIFY: return ACT_RECV_CONNECT_CERTIFY;
        case CONNECT_CERTIFY_ACK1: return ACT_RECV_CONNECT_CERTIFY_ACK1;
        case CONNECT_CERTIFY_ACK2: return ACT_RECV_CONNECT_CERTIFY_ACK2;
        case CONNECT_CERTIFY_ACK3: return ACT_RECV_CONNECT_CERTIFY_ACK3;
        case CONNECT_CERTIFY_NG: return ACT_RECV_CONNECT_CERTIFY_NG;
        case CONNECT_BLUETOOTH_DISCONNECT: return ACT_RECV_REQUEST_DISCONNECT;
        default: return ACT_NONE;
        }
    case MYWIFI:
        return command == MYWIFI_INITIAL_SETTING_ACK ? ACT_RECV_MYWIFI_INITIAL_SETTING_ACK : ACT_NONE;
    case FILESYNC:
        switch (command) {
        case FILESYNC_INITIAL_SETTING_ACK: return ACT_RECV_FILESYNC_INITIAL_SETTING_ACK;
        case FILESYNC_SETTING_CONFIRM_ACK: return ACT_RECV_FILESYNC_SETTING_CONFIRM_ACK;
        case FILESYNC_GET_LOGININFO: return ACT_RECV_FILESYNC_GET_LOGININFO;
        case FILESYNC_START_ACK: return ACT_RECV_FILESYNC_START_ACK;
        case FILESYNC_START_CONFIRM: return ACT_RECV_FILESYNC_START_CONFIRM;
        case FILESYNC_START_INFO: return ACT_RECV_FILESYNC_START_INFO;
        case FILESYNC_PROGRESS_INFO: return ACT_RECV_FILESYNC_PROGRESS_INFO;
        case FILESYNC_FINISH_INFO: return ACT_RECV_FILESYNC_FINISH_INFO;
        default: return ACT_NONE;
        }
    case RDP:
        // RDP_CANCEL maps to the stop action; any other RDP command is ignored.
        return command == RDP_START ? ACT_RECV_RDP_START : command == RDP_CANCEL ? ACT_RECV_RDP_STOP : ACT_NONE;
    case NOTIFY_PC:
        return command == PC_SLEEP_ACK ? ACT_RECV_PC_SLEEP_ACK : ACT_NONE;
    case TETHERING:
        return command == TETHERING_START_ACK ? ACT_RECV_TETHRING_START_ACK
               : command == TETHERING_EVENT   ? ACT_RECV_TETHRING_STATUS
                                              : ACT_NONE;
    case VNC:
        return command == VNC_START_ACK ? ACT_RECV_VNC_START_ACK : ACT_NONE;
    case EVENT:
        switch (command) {
        case EVENT_SMS_RECEIVE: return ACT_RECV_EVENT_SMS;
        case EVENT_PHONE_RECEIVE: return ACT_RECV_EVENT_PHONE;
        case EVENT_SPMODEMAIL_RECEIVE: return ACT_RECV_EVENT_SPMODEMAIL;
        default: return ACT_NONE;
        }
    case SETTING:
        return command == SETTING_NETWORK_CONFIRM ? ACT_RECV_NETWORK_CONFIRM : ACT_NONE;
    default:
        // Category 3, category 9 and unknown categories reset the engine.
        return ACT_RESET;
    }
}

bool CBluetoothCommunication::StopsReceiveTimer(int action)
{
    // Frames that answer the engine stop the main receive timer. An ignored frame, a disconnect
    // request and the phone's event notices leave it running; ACT_RESET from an unknown category
    // does stop it.
    return action != ACT_NONE && action != ACT_RECV_REQUEST_DISCONNECT && action != ACT_RECV_EVENT_SMS &&
           action != ACT_RECV_EVENT_PHONE && action != ACT_RECV_EVENT_SPMODEMAIL;
}

void CBluetoothCommunication::OnReceiveMessage(const CBluetoothMessage& message)
{
    // Only categories up to SETTING are dumped to the trace.
    if (message.GetCategory() <= SETTING) {
        message.Dump("SP->PC");
    }
    const int action = ActionForMessage(message.GetCategory(), message.GetCommand());
    if (action == ACT_NONE) {
        return;
    }
    // The timer is stopped before the frame is queued, so no timeout is queued after a reply that
    // has already arrived.
    if (StopsReceiveTimer(action)) {
        StopReceiveTimer();
    }
    CActionRecord record;
    record.type = action;
    // The frame is held as a shared const object, so copying the record through the queue does not
    // copy the message.
    record.message = std::make_shared<const CBluetoothMessage>(message);
    if (QueueReceivedFrame(record)) {
        // A frame accepted again clears the flood flag, so a later flood closes the link again.
        m_bFlooded = false;
        return;
    }
    // The phone sends faster than the handlers take its frames: the link is
    // dropped once, and its loss ends whatever ran on it. Frames still on
    // their way are dropped until the queue has room again.
    if (!m_bFlooded) {
        m_bFlooded = true;
        LTRACE("CBluetoothCommunication::OnReceiveMessage %d frames queued, link closed as a flood\n",
               static_cast<int>(kMaxQueuedFrames));
        // This goes through the engine window's DISCONNECT case, which does nothing when the
        // transport window is gone.
        plat::SendMessage(GetSafeHwnd(), WM_APP_ENGINE_DISCONNECT);
    }
}

void CBluetoothCommunication::OnConnectResult(plat::WPARAM side, plat::LPARAM result)
{
    // Only side 1 queues the connect action; the transport's result travels in the record to its
    // handler.
    if (side != 1) {
        return;
    }
    CActionRecord record = CActionRecord::Of(ACT_PC_CONNECT);
    record.transportResult = static_cast<uint64_t>(result);
    Action(record);
}

void CBluetoothCommunication::OnDisconnected(plat::WPARAM side, plat::LPARAM result)
{
    // Side 0 is ignored. Any other side stops the receive timer before the disconnect is queued,
    // so no timeout follows the loss.
    if (side == 0) {
        return;
    }
    StopReceiveTimer();
    CActionRecord record = CActionRecord::Of(ACT_DISCONNECT);
    record.transportResult = static_cast<uint64_t>(result);
    Action(record);
}

void CBluetoothCommunication::OnSendResult(plat::LPARAM result)
{
    // While a disconnect is pending, any send completion, success or failure, queues the PC-side
    // disconnect instead of being checked.
    if (m_nPendingDisconnect.load() != 0) {
        Queue(ACT_PC_DISCONNECT);
        return;
    }
    // A successful send queues nothing. A failed one stops the receive timer, since no reply will
    // come, and queues the error with its code.
    if (result != 0) {
        StopReceiveTimer();
        CActionRecord record = CActionRecord::Of(ACT_PC_ERROR_BLUETOOTH_SEND);
        record.errorCode = static_cast<uint64_t>(result);
        Action(record);
    }
}

void CBluetoothCommunication::StopReceiveTimer()
{
    // Only the main timer is stopped; the tethering timer keeps running.
    StopTimer(TIMER_MAIN);
}

ResultCode CBluetoothCommunication::CheckWireless()
{
    // A missing wireless utility or service is treated as the wireless being off.
    if (!m_services.wirelessUtility || !m_services.wirelessService) {
        return CTRLWND_RESULT_ERROR_WLAN_OFF;
    }
    // The check is handed the stop event of the running engine.
    return CheckWirelessAvailability(*m_services.wirelessUtility, *m_services.wirelessService, m_pStopEvent.get());
}

// ---------------------------------------------------------------------------
// The engine's window (user-interface thread)

bool CBluetoothCommunication::TransportUsable() const
{
    // The transport window may be destroyed before the engine (Bluetooth
    // loss): its handle then no longer names a window.
    return m_pBtWnd != nullptr && plat::IsWindow(m_hBtWnd);
}

plat::LRESULT CBluetoothCommunication::OnStartReceiveTimer(plat::WPARAM ms, plat::LPARAM id)
{
    // Killing before setting means a restart with the same id replaces the deadline instead of
    // adding a second timer; wParam holds the milliseconds and lParam the id.
    plat::KillTimer(GetSafeHwnd(), static_cast<plat::TimerIdT>(id));
    plat::SetTimer(GetSafeHwnd(), static_cast<plat::TimerIdT>(id), static_cast<int64_t>(ms), true);
    LTRACE("CBluetoothCommunication::OnStartReceiveTimer() Timer id = %d\n", static_cast<int>(id));
    return 0;
}

plat::LRESULT CBluetoothCommunication::OnStopReceiveTimer(plat::LPARAM id)
{
    plat::KillTimer(GetSafeHwnd(), static_cast<plat::TimerIdT>(id));
    LTRACE("CBluetoothCommunication::OnStopReceiveTimer() Timer id = %d\n", static_cast<int>(id));
    return 0;
}

plat::LRESULT CBluetoothCommunication::WindowProc(plat::MSG& msg)
{
    // Runs on the user-interface thread and is the worker's only way to reach the transport. Each
    // transport case first checks TransportUsable, and the cases that start something also refuse
    // once m_bStop is set.
    switch (msg.message) {
    case WM_APP_ENGINE_START_RECEIVE_TIMER:
        return OnStartReceiveTimer(msg.wParam, msg.lParam);
    case WM_APP_ENGINE_STOP_RECEIVE_TIMER:
        return OnStopReceiveTimer(msg.lParam);
    case WM_APP_ENGINE_START_SERVER:
        // Nothing new is started once the engine is being destroyed.
        if (!TransportUsable() || m_bStop.load() || !m_pBtWnd->CreateCOMM_Server()) {
            return static_cast<plat::LRESULT>(CTRLWND_RESULT_ERROR_THREAD);
        }
        return 0;
    case WM_APP_ENGINE_STOP_SERVER:
        if (TransportUsable()) {
            m_pBtWnd->DestroyCOMM_Server();
        }
        return 0;
    case WM_APP_ENGINE_CONNECT: {
        // The phone address travels as the message payload; without one, nothing is connected and
        // the result is 0.
        const uint64_t* address = msg.PayloadAs<uint64_t>();
        if (!address || !TransportUsable() || m_bStop.load()) {
            return 0;
        }
        // The result is 1 when the client connection was created and 0 otherwise.
        return m_pBtWnd->CreateCOMM_Client(*address) ? 1 : 0;
    }
    case WM_APP_ENGINE_DISCONNECT:
        if (!TransportUsable()) {
            return 0;
        }
        return m_pBtWnd->DestroyCOMM_Client() ? 1 : 0;
    case WM_APP_ENGINE_REMOTE_ADDRESS:
        // A gone transport gives 0, which IsProfilePhoneOnLink never accepts as a match.
        return TransportUsable() ? static_cast<plat::LRESULT>(m_pBtWnd->GetRemoteAddress()) : 0;
    case WM_APP_ENGINE_SERVING:
        return TransportUsable() && m_pBtWnd->IsServingPhone() ? 1 : 0;
    case WM_APP_ENGINE_WORK_AREA: {
        // The primary screen's work area (the screen without the task bar),
        // or the whole screen: bottom edge in the high half, right edge in the
        // low half; 0 without a screen.
        const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                    ? QGuiApplication::primaryScreen()
                                    : nullptr;
        if (!screen) {
            return 0;
        }
        QRect area = screen->availableGeometry();
        if (area.isEmpty()) {
            area = screen->geometry();
        }
        // Example: a 1920x1080 screen at the origin with a 40-pixel task bar at the bottom has an
        // available area of 1920x1040, so bottom=1040, right=1920, and the result is
        // (1040<<32)|1920.
        const auto bottom = static_cast<uint32_t>(area.y() + area.height());
        const auto right = static_cast<uint32_t>(area.x() + area.width());
        return static_cast<plat::LRESULT>((uint64_t{bottom} << 32) | right);
    }
    case plat::WM_TIMER: {
        const auto id = static_cast<plat::TimerIdT>(msg.wParam);
        // Every timer is killed on its first tick, so each start queues at most one timeout.
        plat::KillTimer(GetSafeHwnd(), id);
        if (id == TIMER_MAIN) {
            Queue(ACT_RECV_TIMEOUT);
        } else if (id == TIMER_TETHERING) {
            // Queued even without a current profile: the handler needs no
            // address to end tethering.
            Queue(ACT_RECV_TIMEOUT_TETHERING, linkdata::CurrentProfilePhoneAddress().value_or(0));
        }
        return 0;
    }
    default:
        return 0;
    }
}

// The question goes through the window, so the transport is only touched on the user-interface
// thread.
uint64_t CBluetoothCommunication::RemoteAddress()
{
    return static_cast<uint64_t>(plat::SendMessage(GetSafeHwnd(), WM_APP_ENGINE_REMOTE_ADDRESS));
}

void CBluetoothCommunication::RelistenAfterLostLink()
{
    // The notice may be late: when the engine closed the link itself (the
    // phone asked to disconnect and hung up) the server was restarted already,
    // and a phone may have connected in since. Restarting again would cut it off.
    if (plat::SendMessage(GetSafeHwnd(), WM_APP_ENGINE_SERVING) != 0) {
        LTRACE("CBluetoothCommunication::Act_Disconnect server already serving\n");
        return;
    }
    // Stopping, then starting, makes the server listen for a phone afresh.
    StopBluetoothServer();
    StartBluetoothServer();
}

bool CBluetoothCommunication::IsProfilePhoneOnLink(const QString& profileName, bool anyUser)
{
    // True only when the profile has a phone address, the link reports a nonzero remote address
    // and the two are equal; anyUser is passed on to the profile lookup.
    const auto expected = linkdata::ProfilePhoneAddress(profileName, anyUser);
    const uint64_t remote = RemoteAddress();
    if (!expected || remote == 0 || *expected != remote) {
        LTRACE("CBluetoothCommunication::IsProfilePhoneOnLink the phone on the link is not the profile's\n");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Worker thread

void CBluetoothCommunication::ThreadMain()
{
    LTRACE("CBluetoothCommunication::ThreadMain() in Thread ID = %08X\n", plat::GetCurrentThreadId());
    // Start-up, before the first action: an old tethering profile is asked to be deleted, the
    // Wi-Fi setting object is made when a factory is given, and the server starts listening.
    if (m_services.wirelessService) {
        m_services.wirelessService->RequestDeleteTetheringProfile(m_pStopEvent.get());
    }
    if (m_services.makeWifiSetting) {
        m_pWifiSetting = m_services.makeWifiSetting(m_pStopEvent.get());
    }
    StartBluetoothServer();
    // The loop also ends when m_bStop is seen under the lock, which is what the destructor causes;
    // the stop event is tested between records.
    while (!m_pStopEvent->IsSet()) {
        CActionRecord record;
        {
            std::unique_lock guard(m_queueLock);
            // The flag is cleared before waiting; the first pass here ends the busy state that
            // Initialize set for start-up.
            m_bHandlerRunning = false;
            m_queueChanged.wait(guard, [this] { return m_bStop.load() || !m_queue.empty(); });
            if (m_bStop.load()) {
                break;
            }
            // The pop, the frame-count decrement and the busy flag share one critical section, so
            // IsQuiet and the frame limit never see a half-taken record.
            record = std::move(m_queue.front());
            m_queue.pop_front();
            if (record.message) {
                --m_nQueuedFrames;
            }
            m_bHandlerRunning = true;
        }
        // Handlers run without the lock, so new records can be queued while one runs.
        Dispatch(record);
        {
            std::lock_guard guard(m_queueLock);
            m_bHandlerRunning = false;
        }
        // The notify comes after the flag is cleared, so other waiters on the condition see the
        // handler finished.
        m_queueChanged.notify_all();
    }
    // The Wi-Fi setting object is released and tethering is asked off before the exited event is
    // set, so the destructor's wait covers these steps.
    m_pWifiSetting.reset();
    if (m_services.wirelessService) {
        m_services.wirelessService->RequestTetheringOff(m_pStopEvent.get());
    }
    LTRACE("CBluetoothCommunication::ThreadMain() out\n");
    m_pExitedEvent->Set();
}

void CBluetoothCommunication::Dispatch(const CActionRecord& record)
{
    LTRACE("CBluetoothCommunication::Action() action = %s, status = %s\n", Utf8(ActionName(record.type)).constData(),
           STATUS_NAME(m_nStatus.load()));
    // The pending request runs again only in the status the handshake ended
    // in: a reset or a lost link that came between has cancelled it.
    if (record.fromPending && !IsAuthenticatedRerun(record, m_nStatus.load())) {
        LTRACE("CBluetoothCommunication::Action() cancelled request dropped\n");
        return;
    }
    if (m_nRefusal != 0 && IsRequestAfterRefusal(record)) {
        // The PC has refused this phone: nothing it asks for is served, and
        // the sequence ends with the refusal's result at once.
        LTRACE("CBluetoothCommunication::Action() the phone was refused, its request ends the sequence\n");
        FinishSequence(m_nRefusal);
        return;
    }
    // Each action type has its own handler, except the three phone-event notices, which share
    // Act_RecvEvent; an unknown type is dropped silently.
    switch (record.type) {
    case ACT_PC_CONNECT: Act_PcConnect(record); break;
    case ACT_RECV_CONNECT_SYNC_ACK1: Act_RecvConnectSyncAck1(record, false); break;
    case ACT_RECV_CONNECT_SYNC_ACK2: Act_RecvConnectSyncAck2(record); break;
    case ACT_RECV_CONNECT_SYNC_ACK3: Act_RecvConnectSyncAck3(record); break;
    case ACT_RECV_CONNECT_CERTIFY_ACK1: Act_RecvConnectCertifyAck1(record); break;
    case ACT_RECV_CONNECT_CERTIFY_ACK2: Act_RecvConnectCertifyAck2(record); break;
    case ACT_RECV_CONNECT_CERTIFY_ACK3: Act_RecvConnectCertifyAck3(record); break;
    case ACT_RECV_CONNECT_CERTIFY_NG: Act_RecvConnectCertifyNG(record); break;
    case ACT_RECV_CONNECT_SYNC: Act_RecvConnectSync(record); break;
    case ACT_RECV_CONNECT_CERTIFY: Act_RecvConnectCertify(record); break;
    case ACT_RESET: Act_Reset(record); break;
    case ACT_PC_ERROR_BLUETOOTH_SEND: Act_PcErrorBluetoothSend(record); break;
    case ACT_RECV_UNEXPECTED_MESSAGE: Act_RecvUnexpectedMessage(record); break;
    case ACT_RECV_TIMEOUT: Act_RecvTimeout(record); break;
    case ACT_DISCONNECT: Act_Disconnect(record); break;
    case ACT_RECV_REQUEST_DISCONNECT: Act_RecvRequestDisconnect(record); break;
    case ACT_RECV_PC_SLEEP_ACK: Act_RecvPcSleepAck(record); break;
    case ACT_PC_HIGH_TEMP_CANCEL: Act_HighTempCancel(record); break;
    case ACT_PC_RECREATE_SERVER: Act_PcRecreateServer(record); break;
    case ACT_USER_START_FILESYNC: Act_UserStartFileSync(record); break;
    case ACT_RECV_FILESYNC_START_ACK: Act_RecvFileSyncStartAck(record); break;
    case ACT_RECV_FILESYNC_START_CONFIRM: Act_RecvFileSyncStartConfirm(record); break;
    case ACT_RECV_FILESYNC_GET_LOGININFO: Act_RecvFileSyncGetLoginInfo(record); break;
    case ACT_PC_INPUT_PASSWORD: Act_PcInputPassword(record); break;
    case ACT_RECV_FILESYNC_START_INFO: Act_RecvFileSyncStartInfo(record); break;
    case ACT_RECV_FILESYNC_PROGRESS_INFO: Act_RecvFileSyncProgressInfo(record); break;
    case ACT_RECV_FILESYNC_FINISH_INFO: Act_RecvFileSyncFinishInfo(record); break;
    case ACT_USER_FILESYNC_CANCEL: Act_UserFileSyncCancel(record); break;
    case ACT_USER_START_INITIAL_SETTING: Act_UserStartInitialSetting(record); break;
    case ACT_PC_INPUT_SHARE_FOLDER: Act_PcInputShareFolder(record); break;
    case ACT_RECV_MYWIFI_INITIAL_SETTING_ACK: Act_RecvMyWiFiInitialSettingAck(record); break;
    case ACT_RECV_FILESYNC_INITIAL_SETTING_ACK: Act_RecvFileSyncInitialSettingAck(record); break;
    case ACT_RECV_NETWORK_CONFIRM: Act_RecvNetworkConfirm(record); break;
    case ACT_RECV_FILESYNC_SETTING_CONFIRM_ACK: Act_RecvFileSyncSettingConfirmAck(record); break;
    case ACT_USER_START_VNC: Act_UserStartVnc(record); break;
    case ACT_RECV_VNC_START_ACK: Act_RecvVncStartAck(record); break;
    case ACT_USER_VNC_STOP: Act_UserVncStop(record); break;
    case ACT_USER_START_TETHRING: Act_UserStartTethering(record); break;
    case ACT_RECV_TETHRING_START_ACK: Act_RecvTetheringStartAck(record); break;
    case ACT_USER_TETHRING_CANCEL: Act_UserTetheringCancel(record); break;
    case ACT_RECV_TETHRING_STATUS: Act_RecvTetheringStatus(record); break;
    case ACT_RECV_TIMEOUT_TETHERING: Act_RecvTimeoutTethering(record); break;
    case ACT_RECV_RDP_START: Act_RecvRdpStart(record); break;
    case ACT_PC_RDP_CONNECT: Act_RdpConnect(record); break;
    case ACT_RECV_RDP_STOP: Act_RecvRdpStop(record); break;
    case ACT_PC_RDP_DISCNNECT: Act_PcRdpDisconnect(record); break;
    case ACT_PC_RDP_DISCNNECT_V1: Act_PcRdpDisconnectV1(record); break;
    case ACT_RECV_EVENT_SMS:
    case ACT_RECV_EVENT_PHONE:
    case ACT_RECV_EVENT_SPMODEMAIL: Act_RecvEvent(record); break;
    case ACT_PC_DISCONNECT: Act_PcDisconnect(record); break;
    default: break;
    }
}
