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

namespace {

// Message numbers of the transport thread's folder watch.
constexpr plat::WPARAM THREAD_REQUEST_FOLDER_WPARAM = 2;
constexpr plat::LPARAM THREAD_REQUEST_FOLDER_LPARAM_REGISTER = 1;
constexpr plat::LPARAM THREAD_REQUEST_FOLDER_LPARAM_UNREGISTER = 2;


} // namespace

CEngineServices CEngineServices::Default()
{
    return shell::EngineServicesFor(plat::CurrentPlatform());
}

CBluetoothCommunication::CBluetoothCommunication(CEngineServices services) : m_services(std::move(services))
{
    m_tPendingAction.type = ACT_RESET;
}

CBluetoothCommunication::~CBluetoothCommunication()
{
    if (m_worker.joinable()) {
        m_bStop = true;
        if (m_pStopEvent) {
            m_pStopEvent->Set();
        }
        {
            std::lock_guard guard(m_queueLock);
        }
        m_queueChanged.notify_all();
        // A handler may be inside a call to this window right now: keep
        // serving the messages sent to this thread while waiting.
        plat::WaitServing(*m_pExitedEvent, -1);
        m_worker.join();
    }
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
    AttachForTest(controlWindow, transportWindow, transportThread);
    m_bStop = false;
    m_pStopEvent = std::make_unique<plat::CEvent>(true, false);
    m_pExitedEvent = std::make_unique<plat::CEvent>(true, false);
    {
        // The start-up steps of the worker count as work in progress.
        std::lock_guard guard(m_queueLock);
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
    if (GetSafeHwnd() == 0) {
        Create();
    }
    m_hCtrlWnd = controlWindow;
    m_pBtWnd = transportWindow;
    m_hBtWnd = transportWindow ? transportWindow->GetSafeHwnd() : 0;
    m_dwTransportThread = transportThread;
}

void CBluetoothCommunication::Action(const CActionRecord& record)
{
    {
        std::lock_guard guard(m_queueLock);
        m_queue.push_back(record);
        if (record.message) {
            ++m_nQueuedFrames;
        }
    }
    m_queueChanged.notify_all();
}

bool CBluetoothCommunication::QueueReceivedFrame(const CActionRecord& record)
{
    {
        std::lock_guard guard(m_queueLock);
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
    std::lock_guard guard(m_queueLock);
    return m_queue.empty() && !m_bHandlerRunning;
}

std::vector<CEventRecord> CBluetoothCommunication::GetEventList() const
{
    std::lock_guard guard(m_queueLock);
    return m_eventList;
}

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
    return action != ACT_NONE && action != ACT_RECV_REQUEST_DISCONNECT && action != ACT_RECV_EVENT_SMS &&
           action != ACT_RECV_EVENT_PHONE && action != ACT_RECV_EVENT_SPMODEMAIL;
}

void CBluetoothCommunication::OnReceiveMessage(const CBluetoothMessage& message)
{
    if (message.GetCategory() <= SETTING) {
        message.Dump("SP->PC");
    }
    const int action = ActionForMessage(message.GetCategory(), message.GetCommand());
    if (action == ACT_NONE) {
        return;
    }
    if (StopsReceiveTimer(action)) {
        StopReceiveTimer();
    }
    CActionRecord record;
    record.type = action;
    record.message = std::make_shared<const CBluetoothMessage>(message);
    if (QueueReceivedFrame(record)) {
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
        plat::SendMessage(GetSafeHwnd(), WM_APP_ENGINE_DISCONNECT);
    }
}

void CBluetoothCommunication::OnConnectResult(plat::WPARAM side, plat::LPARAM result)
{
    if (side != 1) {
        return;
    }
    CActionRecord record = CActionRecord::Of(ACT_PC_CONNECT);
    record.transportResult = static_cast<uint64_t>(result);
    Action(record);
}

void CBluetoothCommunication::OnDisconnected(plat::WPARAM side, plat::LPARAM result)
{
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
    if (m_nPendingDisconnect.load() != 0) {
        Queue(ACT_PC_DISCONNECT);
        return;
    }
    if (result != 0) {
        StopReceiveTimer();
        CActionRecord record = CActionRecord::Of(ACT_PC_ERROR_BLUETOOTH_SEND);
        record.errorCode = static_cast<uint64_t>(result);
        Action(record);
    }
}

void CBluetoothCommunication::StopReceiveTimer()
{
    if (GetSafeHwnd() != 0) {
        plat::SendMessage(GetSafeHwnd(), WM_APP_ENGINE_STOP_RECEIVE_TIMER, 0, static_cast<plat::LPARAM>(TIMER_MAIN));
    }
}

ResultCode CBluetoothCommunication::CheckWireless()
{
    if (!m_services.wirelessUtility || !m_services.wirelessService) {
        return CTRLWND_RESULT_ERROR_WLAN_OFF;
    }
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
        const uint64_t* address = msg.PayloadAs<uint64_t>();
        if (!address || !TransportUsable() || m_bStop.load()) {
            return 0;
        }
        return m_pBtWnd->CreateCOMM_Client(*address) ? 1 : 0;
    }
    case WM_APP_ENGINE_DISCONNECT:
        if (!TransportUsable()) {
            return 0;
        }
        return m_pBtWnd->DestroyCOMM_Client() ? 1 : 0;
    case WM_APP_ENGINE_REMOTE_ADDRESS:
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
        const auto bottom = static_cast<uint32_t>(area.y() + area.height());
        const auto right = static_cast<uint32_t>(area.x() + area.width());
        return static_cast<plat::LRESULT>((uint64_t{bottom} << 32) | right);
    }
    case plat::WM_TIMER: {
        const auto id = static_cast<plat::TimerIdT>(msg.wParam);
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
    StopBluetoothServer();
    StartBluetoothServer();
}

bool CBluetoothCommunication::IsProfilePhoneOnLink(const QString& profileName, bool anyUser)
{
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
    if (m_services.wirelessService) {
        m_services.wirelessService->RequestDeleteTetheringProfile(m_pStopEvent.get());
    }
    if (m_services.makeWifiSetting) {
        m_pWifiSetting = m_services.makeWifiSetting(m_pStopEvent.get());
    }
    StartBluetoothServer();
    while (!m_pStopEvent->IsSet()) {
        CActionRecord record;
        {
            std::unique_lock guard(m_queueLock);
            m_bHandlerRunning = false;
            m_queueChanged.wait(guard, [this] { return m_bStop.load() || !m_queue.empty(); });
            if (m_bStop.load()) {
                break;
            }
            record = std::move(m_queue.front());
            m_queue.pop_front();
            if (record.message) {
                --m_nQueuedFrames;
            }
            m_bHandlerRunning = true;
        }
        Dispatch(record);
        {
            std::lock_guard guard(m_queueLock);
            m_bHandlerRunning = false;
        }
        m_queueChanged.notify_all();
    }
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

// ---------------------------------------------------------------------------
// Shared operations (worker thread)

void CBluetoothCommunication::SetStatus(int status)
{
    LTRACE("CBluetoothCommunication::SetStatus( %s )\n", STATUS_NAME(status));
    m_nStatus = status;
}

void CBluetoothCommunication::SetSequenceType(int type)
{
    LTRACE("<<<<<   CBluetoothCommunication::SetSequenceType  %s->%s   >>>>>\n",
           Utf8(SequenceTypeName(m_nSequenceType.load())).constData(), Utf8(SequenceTypeName(type)).constData());
    m_nSequenceType = type;
}

void CBluetoothCommunication::SetBtLastError(ResultCode code)
{
    LTRACE(">>>>>   CBluetoothCommunication::SetBtLastError  %08X->%08X   <<<<<\n",
           static_cast<unsigned>(m_nLastError.load()), static_cast<unsigned>(code));
    m_nLastError = code;
}

void CBluetoothCommunication::StartTimer(uint64_t id, int timeoutMs)
{
    if (id == TIMER_MAIN) {
        LTRACE("CBluetoothCommunication::SendBluetoothMessage CreateTimer( TIMER_MAIN: %dsec )\n", timeoutMs / 1000);
    }
    plat::SendMessage(GetSafeHwnd(), WM_APP_ENGINE_START_RECEIVE_TIMER, static_cast<plat::WPARAM>(timeoutMs),
                      static_cast<plat::LPARAM>(id));
}

void CBluetoothCommunication::StopTimer(uint64_t id)
{
    plat::SendMessage(GetSafeHwnd(), WM_APP_ENGINE_STOP_RECEIVE_TIMER, 0, static_cast<plat::LPARAM>(id));
}

void CBluetoothCommunication::SendBluetoothMessage(const CBluetoothMessage& message, int timeoutMs)
{
    if (m_dwTransportThread == 0) {
        return;
    }
    message.Dump("PC->SP");
    QByteArray buffer = message.ToSendBuffer();
    if (!buffer.isEmpty()) {
        plat::PostThreadMessage(m_dwTransportThread, WM_APP_COMM_SEND, 0, 0, plat::MakePayload(std::move(buffer)));
    }
    if (timeoutMs > 0) {
        StartTimer(TIMER_MAIN, timeoutMs);
    }
}

ResultCode CBluetoothCommunication::StartBluetoothServer()
{
    LTRACE("CBluetoothCommunication::StartBluetoothServer()\n");
    return static_cast<ResultCode>(plat::SendMessage(GetSafeHwnd(), WM_APP_ENGINE_START_SERVER));
}

void CBluetoothCommunication::StopBluetoothServer()
{
    LTRACE("CBluetoothCommunication::StopBluetoothServer()\n");
    plat::SendMessage(GetSafeHwnd(), WM_APP_ENGINE_STOP_SERVER);
}

bool CBluetoothCommunication::ConnectToPhone(uint64_t address)
{
    if (m_pBtWnd == nullptr) {
        return false;
    }
    StopBluetoothServer();
    return plat::SendMessage(GetSafeHwnd(), WM_APP_ENGINE_CONNECT, 0, 0, plat::MakePayload(address)) != 0;
}

ResultCode CBluetoothCommunication::CloseLink()
{
    // Every end of a link: the next connection negotiates afresh.
    m_bReoffered = false;
    m_nRefusal = 0;
    SetLinkProtocolVersion(LINK_PROTOCOL_VERSION_DEFAULT);
    if (m_pBtWnd == nullptr) {
        return CTRLWND_RESULT_ERROR_THREAD;
    }
    StopTimer(TIMER_MAIN);
    const bool disconnected = plat::SendMessage(GetSafeHwnd(), WM_APP_ENGINE_DISCONNECT) != 0;
    StopBluetoothServer();
    const ResultCode started = StartBluetoothServer();
    return disconnected && started == 0 ? 0 : CTRLWND_RESULT_ERROR_THREAD;
}

void CBluetoothCommunication::PostToControl(plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam,
                                            plat::PayloadPtr payload)
{
    if (m_hCtrlWnd != 0 && plat::IsWindow(m_hCtrlWnd)) {
        plat::PostMessage(m_hCtrlWnd, message, wParam, lParam, std::move(payload));
    }
}

void CBluetoothCommunication::PostProgress(int percent)
{
    PostToControl(WM_APP_CTRLWND_PROGRESS, static_cast<plat::WPARAM>(percent), m_nSequenceType.load());
}

void CBluetoothCommunication::EndSequence(ResultCode result)
{
    PostToControl(WM_APP_CTRLWND_FINISHED, result, m_nSequenceType.load());
    SetSequenceType(SQT_NONE);
    SetBtLastError(0);
    m_bResetPending = false;
    m_bSessionDisconnected = false;
    m_nRdpMode = 0;
    m_bEventHandled = false;
    // A refusal that ended otherwise (time-out, lost link) must not end the
    // next connection when its first frame has been sent.
    m_nPendingDisconnect = 0;
    m_nRefusal = 0;
    SetStatus(STS_IDLE);
    if (m_dwTransportThread != 0) {
        plat::PostThreadMessage(m_dwTransportThread, WM_APP_FOLDER_NOTIFY, THREAD_REQUEST_FOLDER_WPARAM,
                                THREAD_REQUEST_FOLDER_LPARAM_REGISTER);
    }
    if (linkdata::ResumeState() >= CONF_RESUME_SP_WORKING) {
        linkdata::SetResumeState(CONF_RESUME_NONE);
        if (m_services.criticalSuspend) {
            m_services.criticalSuspend->ForceSleep();
        }
    }
}

void CBluetoothCommunication::FinishSequence(ResultCode result)
{
    const ResultCode closed = CloseLink();
    EndSequence(result != 0 ? result : closed);
}

void CBluetoothCommunication::EndWithRestore(ResultCode result)
{
    CloseLink();
    RestoreWifi();
    EndSequence(result);
}

ResultCode CBluetoothCommunication::TetheringEndResult(ResultCode restored) const
{
    const ResultCode last = m_nLastError.load();
    return last == CTRLWND_RESULT_OK_TETHERING_OFF && restored != 0 ? CTRLWND_RESULT_ERROR_TETHERING_STOPPED : last;
}

void CBluetoothCommunication::EndWaitDisconnect(ResultCode otherResult)
{
    CloseLink();
    const ResultCode r = RestoreWifi();
    EndSequence(m_nSequenceType.load() == SQT_TETHERING ? TetheringEndResult(r) : otherResult);
}

void CBluetoothCommunication::ReportBusy()
{
    PostToControl(WM_APP_CTRLWND_FINISHED, CTRLWND_RESULT_ERROR_BUSY, m_nSequenceType.load());
}

void CBluetoothCommunication::Unexpected()
{
    Queue(ACT_RECV_UNEXPECTED_MESSAGE);
}

void CBluetoothCommunication::QueuePendingAction()
{
    m_tPendingAction.message.reset();
    CActionRecord rerun = m_tPendingAction;
    rerun.fromPending = true;
    Action(rerun);
}

bool CBluetoothCommunication::BeginUserStart(const CActionRecord& record, int sequenceType, bool needsVersion2,
                                             const std::function<bool()>& prepare)
{
    const int status = m_nStatus.load();
    if (status == STS_IDLE) {
        SetSequenceType(sequenceType);
        PostToControl(WM_APP_CTRLWND_START, 0, sequenceType);
        if (prepare && !prepare()) {
            return false;
        }
        if (!ConnectFirst(record)) {
            FinishSequence(CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT);
        }
        return false;
    }
    if (!IsAuthenticatedRerun(record, status)) {
        ReportBusy();
        return false;
    }
    if (needsVersion2 && !AtVersion2()) {
        // Authentication ended at version 1, which does not offer the feature.
        FinishSequence(CTRLWND_RESULT_ERROR_UNSUPPORTED);
        return false;
    }
    return true;
}

bool CBluetoothCommunication::ConnectFirst(const CActionRecord& record)
{
    SetStatus(STS_WAIT_CONNECT);
    if (!ConnectToPhone(record.phoneAddress)) {
        return false;
    }
    m_tPendingAction = record;
    m_tPendingAction.message.reset();
    m_tPendingAction.fromPending = false;
    return true;
}

ResultCode CBluetoothCommunication::SetWifi(int mode)
{
    const int64_t resumed = linkdata::LastResumeTime();
    // The resume moment as a local date and time, for the trace.
    const QDateTime resumedAt = QDateTime::currentDateTime().addMSecs(resumed - plat::NowMs());
    LTRACE("CBluetoothCommunication::SetWifi( %s ) ResumeTimer( %s )\n",
           mode == NETWORK_MYWIFI ? "NETWORK_MYWIFI" : "NETWORK_TETHERING",
           Utf8(resumed != 0 ? resumedAt.toString(Qt::TextDate) : QString()).constData());
    m_nWifiMode = mode;
    if (resumed != 0) {
        const int64_t d = (plat::NowMs() - resumed) / 1000;
        if (d >= 0 && d <= 8) {
            const int64_t wait = d == 8 ? 1 : 8 - d;
            LTRACE("CBluetoothCommunication::SetWifi ResumeTimer -> %d Sec\n", static_cast<int>(wait));
            // On the process clock; the engine's stop cuts it short, and a
            // stopping engine changes no Wi-Fi any more.
            if (m_pStopEvent) {
                if (m_pStopEvent->Wait(wait * 1000)) {
                    LTRACE("CBluetoothCommunication::SetWifi stopped during the resume wait\n");
                    return CTRLWND_RESULT_ERROR_CANCELED;
                }
            } else {
                plat::CEvent never;
                never.Wait(wait * 1000);
            }
        }
    }
    const ResultCode available = CheckWireless();
    if (available != 0) {
        return available;
    }
    if (mode == NETWORK_MYWIFI) {
        return m_pWifiSetting ? m_pWifiSetting->SetMyWifiMode(true) : CTRLWND_RESULT_ERROR_NETWORK;
    }
    if (mode == NETWORK_TETHERING) {
        if (m_bTetheringActive.load()) {
            return 0;
        }
        if (m_pWifiSetting) {
            m_pWifiSetting->StopAndSaveMyWifiMode();
        }
        if (!m_services.wirelessService) {
            return CTRLWND_RESULT_ERROR_WLAN_SETTING;
        }
        const linkdata::NetworkStrings network = linkdata::PhoneNetwork();
        QString address;
        const ResultCode result = m_services.wirelessService->RequestTetheringOn(
            network.ssid, network.key, network.authentication, network.cipher, &address, m_pStopEvent.get());
        if (!address.isEmpty()) {
            linkdata::SetPcIpAddress(address);
        }
        return result;
    }
    return CTRLWND_RESULT_ERROR_THREAD;
}

ResultCode CBluetoothCommunication::RestoreWifi()
{
    LTRACE("CBluetoothCommunication::RestoreWifi( %s )\n",
           m_nWifiMode == NETWORK_MYWIFI ? "NETWORK_MYWIFI" : "NETWORK_TETHERING");
    ResultCode outcome = 0;
    if (m_nWifiMode == NETWORK_MYWIFI) {
        outcome = m_pWifiSetting ? m_pWifiSetting->SetMyWifiMode(false) : CTRLWND_RESULT_ERROR_NETWORK;
    } else if (m_nWifiMode == NETWORK_TETHERING) {
        if (m_bTetheringActive.load()) {
            return 0;
        }
        outcome = m_services.wirelessService ? m_services.wirelessService->RequestTetheringOff(m_pStopEvent.get())
                                             : CTRLWND_RESULT_ERROR_WLAN_RESTORE;
        if (outcome == 0 && m_pWifiSetting) {
            outcome = m_pWifiSetting->StopAndSaveMyWifiMode();
        }
    }
    return outcome != 0 ? CTRLWND_RESULT_ERROR_WLAN_RESTORE : 0;
}

// ---------------------------------------------------------------------------
// Message builders. A build failure sends nothing but still arms the timer, so
// the step ends by time-out.

void CBluetoothCommunication::SendBuilt(const CBluetoothMessage& message, bool built, int timeoutMs)
{
    if (built) {
        SendBluetoothMessage(message, timeoutMs);
    } else if (timeoutMs > 0) {
        StartTimer(TIMER_MAIN, timeoutMs);
    }
}

void CBluetoothCommunication::SendPayload(uint32_t category, uint32_t command, bool encipher,
                                          const CPayloadWriter& payload, int timeoutMs)
{
    CBluetoothMessage message;
    SendBuilt(message, message.BuildFrameFromPayload(category, command, encipher, payload.Bytes()), timeoutMs);
}

void CBluetoothCommunication::SendSimple(uint32_t category, uint32_t command, int timeoutMs)
{
    SendPayload(category, command, false, CPayloadWriter(), timeoutMs);
}

void CBluetoothCommunication::SendSync(uint32_t command, int timeoutMs)
{
    CPayloadWriter payload;
    payload.UInt32(CONNECT_SYNC_WORD1).UInt32(CONNECT_SYNC_WORD2);
    SendPayload(CONNECT, command, false, payload, timeoutMs);
}

void CBluetoothCommunication::SendCertifyNg(uint8_t reason, ResultCode pendingResult)
{
    m_nPendingDisconnect = pendingResult;
    m_nRefusal = pendingResult;
    CPayloadWriter payload;
    payload.Byte(reason);
    SendPayload(CONNECT, CONNECT_CERTIFY_NG, false, payload, kCertifyNgTimeout);
}

void CBluetoothCommunication::SendConnectCertify(bool retry)
{
    QString nonce = linkdata::OwnNonce();
    if (!retry || nonce.isEmpty()) {
        nonce = linkauth::MakeNonce().value_or(QString());
    }
    CBluetoothMessage message;
    bool built = false;
    if (!nonce.isEmpty()) {
        const QString challenge = linkauth::PcIdentity() + nonce;
        linkdata::SetOwnChallenge(challenge);
        linkdata::SetOwnNonce(nonce);
        CPayloadWriter payload;
        payload.String(challenge).UInt32(linkdata::OfferedVersion());
        built = message.BuildFrameFromPayload(CONNECT, CONNECT_CERTIFY, true, payload.Bytes());
    }
    SendBuilt(message, built, kCertifyTimeout);
    SetStatus(STS_WAIT_CONNECT_CERTIFY_ACK1);
}

void CBluetoothCommunication::SendFileSyncCancel(uint8_t reason, int timeoutMs)
{
    CPayloadWriter payload;
    payload.Byte(reason);
    SendPayload(FILESYNC, FILESYNC_CANCEL, false, payload, timeoutMs);
}

void CBluetoothCommunication::SendLoginInfoAck(uint8_t result, bool remember, const QString& user,
                                               const QString& password, int timeoutMs)
{
    CPayloadWriter payload;
    payload.Byte(result).Byte(remember ? 1 : 0).String(user).String(password);
    SendPayload(FILESYNC, FILESYNC_GET_LOGININFO_ACK, true, payload, timeoutMs);
}

