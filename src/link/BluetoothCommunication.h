#pragma once

#include "link/IBluetoothCommunication.h"
#include "wireless/WifiSetting.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace plat {
class IWirelessUtility;
class CEvent;
} // namespace plat
class ICriticalSuspend;
class IWirelessServiceClient;
class IShareManager;
class ISessionControl;

// The engine window's own request for the screen's work area (user-interface
// thread only): returns bottom << 32 | right.
constexpr plat::UINT WM_APP_ENGINE_WORK_AREA = 0xAF07;
// The same for the transport window's peer address (0: no link, unknown device).
constexpr plat::UINT WM_APP_ENGINE_REMOTE_ADDRESS = 0xAF08;
// The same for "the transport holds a link or awaits a phone" (1 or 0).
constexpr plat::UINT WM_APP_ENGINE_SERVING = 0xAF09;

// What the engine reaches outside the link: the Wi-Fi switching object (made
// on the worker thread), the wireless service's requests, the power
// controller and the wireless utility. Default() gives the process's ones,
// chosen by platform (shell/ServiceFactory.h).
struct CEngineServices {
    WifiSettingFactory makeWifiSetting;
    IWirelessServiceClient* wirelessService = nullptr;
    ICriticalSuspend* criticalSuspend = nullptr;
    plat::IWirelessUtility* wirelessUtility = nullptr;
    IShareManager* shareManager = nullptr;
    ISessionControl* session = nullptr;

    static CEngineServices Default();
};

// The session engine: a queue of actions taken one at a time by a worker
// thread, a status (the reply it waits for) and a sequence type (the feature
// the conversation serves). It is also a hidden window on the user-interface
// thread, where its reply timers run and its calls into the transport window
// are made; the worker thread reaches both by sending to that window.
class CBluetoothCommunication : public plat::CWindow, public IBluetoothCommunication {
public:
    explicit CBluetoothCommunication(CEngineServices services = CEngineServices::Default());
    ~CBluetoothCommunication() override;

    // IBluetoothCommunication
    ResultCode Initialize(plat::HWND controlWindow, CFileSharingUtilityBtWndBase* transportWindow,
                          plat::ThreadId transportThread) override;
    void Action(const CActionRecord& record) override;
    void OnReceiveMessage(const CBluetoothMessage& message) override;
    void OnConnectResult(plat::WPARAM side, plat::LPARAM result) override;
    void OnDisconnected(plat::WPARAM side, plat::LPARAM result) override;
    void OnSendResult(plat::LPARAM result) override;
    void StopReceiveTimer() override;
    int GetSequenceType() const override { return m_nSequenceType.load(); }
    int GetStatus() const override { return m_nStatus.load(); }
    bool IsTetheringActive() const override { return m_bTetheringActive.load(); }
    std::vector<CEventRecord> GetEventList() const override;
    plat::HWND GetEngineWindow() const override { return GetSafeHwnd(); }

    // The action a received frame is queued as (ACT_NONE: dropped), and
    // whether it stops the reply timer.
    static int ActionForMessage(uint32_t category, uint32_t command);
    static bool StopsReceiveTimer(int action);

    // Most event records the engine keeps.
    static constexpr size_t kMaxEvents = 100;
    // Most received frames waiting in the queue; a phone that sends more
    // before the handlers take them has its link dropped as a flood.
    static constexpr int kMaxQueuedFrames = 256;

    // For tests: whether the queue is empty and no handler runs.
    bool IsQuiet() const;
    int GetSyncRetries() const { return m_nSyncRetries.load(); }
    ResultCode GetBtLastError() const { return m_nLastError.load(); }
    uint64_t GetPendingDisconnectResult() const { return m_nPendingDisconnect.load(); }
    int GetRdpMode() const { return m_nRdpMode.load(); }

    // Test entry: runs one handler on the calling thread as the worker would.
    // Only while the worker thread is not running.
    void RunHandlerForTest(const CActionRecord& record) { Dispatch(record); }
    // Test entry: puts the engine into a status and sequence type directly.
    void SetStateForTest(int status, int sequenceType, ResultCode lastError = 0)
    {
        m_nStatus = status;
        m_nSequenceType = sequenceType;
        m_nLastError = lastError;
    }
    void SetFlagsForTest(bool resetPending, bool eventHandled, int rdpMode, bool tetheringActive)
    {
        m_bResetPending = resetPending;
        m_bEventHandled = eventHandled;
        m_nRdpMode = rdpMode;
        m_bTetheringActive = tetheringActive;
    }
    // Test entry: creates the window and sets the peers without a worker thread.
    void AttachForTest(plat::HWND controlWindow, CFileSharingUtilityBtWndBase* transportWindow,
                       plat::ThreadId transportThread);
    // Test entry: takes the queued actions without running them.
    std::vector<CActionRecord> TakeQueuedForTest();
    const CActionRecord& GetPendingActionForTest() const { return m_tPendingAction; }

    // The wireless availability check with this engine's utility and service.
    ResultCode CheckWireless();

protected:
    plat::LRESULT WindowProc(plat::MSG& msg) override;

private:
    // Worker.
    void ThreadMain();
    void Dispatch(const CActionRecord& record);
    void Queue(int type, uint64_t phoneAddress = 0);
    // Queues a received frame's action; false (nothing queued) when
    // kMaxQueuedFrames frames wait already. User-interface thread.
    bool QueueReceivedFrame(const CActionRecord& record);

    // Shared operations.
    void SetStatus(int status);
    void SetSequenceType(int type);
    void SetBtLastError(ResultCode code);
    void SendBluetoothMessage(const CBluetoothMessage& message, int timeoutMs);
    void StartTimer(uint64_t id, int timeoutMs);
    void StopTimer(uint64_t id);
    ResultCode StartBluetoothServer();
    void StopBluetoothServer();
    bool ConnectToPhone(uint64_t address);
    ResultCode CloseLink();
    void EndSequence(ResultCode result);
    void FinishSequence(ResultCode result); // FIN
    void EndWithRestore(ResultCode result); // END
    // After TETHERING_STOP: the last error, or 0x83000016 when tethering
    // ended normally (10) but the Wi-Fi could not be restored.
    ResultCode TetheringEndResult(ResultCode restored) const;
    // The end of STS_WAIT_DISCONNECT: CloseLink, RestoreWifi, then the
    // tethering result for SQT_TETHERING, otherResult for other sequences.
    void EndWaitDisconnect(ResultCode otherResult);
    // The busy code of a phone request that cannot run now: 250 when the
    // phone of the running sequence asks again, 251 otherwise.
    uint8_t BusyCode(const CBluetoothMessage& request) const;
    void ReportBusy();
    void Unexpected(); // UNEXP
    ResultCode SetWifi(int mode);
    ResultCode RestoreWifi();
    void PostToControl(plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam,
                       plat::PayloadPtr payload = nullptr);
    void PostProgress(int percent);
    void QueuePendingAction();
    void PostAuthenticatedProgress();
    bool ConnectFirst(const CActionRecord& record);
    // The common start of a feature the user asks for (file copy, initial
    // setting, VNC, tethering). Idle: marks the sequence, tells the control
    // window, runs prepare (false: it has ended the sequence itself) and
    // connects to the phone; the request runs again once the phone has
    // authenticated. That re-run returns true and the caller sends the
    // feature's first request; at version 1 a feature that needs version 2
    // ends as unsupported instead. Any other request meets a busy engine.
    bool BeginUserStart(const CActionRecord& record, int sequenceType, bool needsVersion2,
                        const std::function<bool()>& prepare = {});

    // Message builders.
    void SendBuilt(const CBluetoothMessage& message, bool built, int timeoutMs);
    void SendPayload(uint32_t category, uint32_t command, bool encipher, const CPayloadWriter& payload,
                     int timeoutMs);
    void SendSimple(uint32_t category, uint32_t command, int timeoutMs);
    void SendSync(uint32_t command, int timeoutMs);
    void SendCertifyNg(uint8_t reason, ResultCode pendingResult);
    void SendConnectCertify(bool retry);
    void SendFileSyncCancel(uint8_t reason, int timeoutMs);
    void SendLoginInfoAck(uint8_t result, bool remember, const QString& user, const QString& password,
                          int timeoutMs);

    // Handlers.
    void Act_PcConnect(const CActionRecord& record);
    void Act_RecvConnectSyncAck1(const CActionRecord& record, bool retry);
    void Act_RecvConnectSyncAck2(const CActionRecord& record);
    void Act_RecvConnectSyncAck3(const CActionRecord& record);
    void Act_RecvConnectCertifyAck1(const CActionRecord& record);
    void Act_RecvConnectCertifyAck2(const CActionRecord& record);
    void Act_RecvConnectCertifyAck3(const CActionRecord& record);
    void Act_RecvConnectCertifyNG(const CActionRecord& record);
    void Act_RecvConnectSync(const CActionRecord& record);
    void Act_RecvConnectCertify(const CActionRecord& record);
    void Act_Reset(const CActionRecord& record);
    void Act_PcErrorBluetoothSend(const CActionRecord& record);
    void Act_RecvUnexpectedMessage(const CActionRecord& record);
    void Act_RecvTimeout(const CActionRecord& record);
    void Act_Disconnect(const CActionRecord& record);
    void Act_RecvRequestDisconnect(const CActionRecord& record);
    void Act_RecvPcSleepAck(const CActionRecord& record);
    void Act_HighTempCancel(const CActionRecord& record);
    void Act_PcRecreateServer(const CActionRecord& record);
    void Act_UserStartFileSync(const CActionRecord& record);
    void Act_RecvFileSyncStartAck(const CActionRecord& record);
    void Act_RecvFileSyncStartConfirm(const CActionRecord& record);
    void Act_RecvFileSyncGetLoginInfo(const CActionRecord& record);
    void Act_PcInputPassword(const CActionRecord& record);
    void Act_RecvFileSyncStartInfo(const CActionRecord& record);
    void Act_RecvFileSyncProgressInfo(const CActionRecord& record);
    void Act_RecvFileSyncFinishInfo(const CActionRecord& record);
    void Act_UserFileSyncCancel(const CActionRecord& record);
    void Act_UserStartInitialSetting(const CActionRecord& record);
    void Act_PcInputShareFolder(const CActionRecord& record);
    void Act_RecvMyWiFiInitialSettingAck(const CActionRecord& record);
    void Act_RecvFileSyncInitialSettingAck(const CActionRecord& record);
    void Act_RecvNetworkConfirm(const CActionRecord& record);
    void Act_RecvFileSyncSettingConfirmAck(const CActionRecord& record);
    void Act_UserStartVnc(const CActionRecord& record);
    void Act_RecvVncStartAck(const CActionRecord& record);
    void Act_UserVncStop(const CActionRecord& record);
    void Act_UserStartTethering(const CActionRecord& record);
    void Act_RecvTetheringStartAck(const CActionRecord& record);
    void Act_UserTetheringCancel(const CActionRecord& record);
    void Act_RecvTetheringStatus(const CActionRecord& record);
    void Act_RecvTimeoutTethering(const CActionRecord& record);
    void Act_RecvRdpStart(const CActionRecord& record);
    void Act_RdpConnect(const CActionRecord& record);
    void Act_RecvRdpStop(const CActionRecord& record);
    void Act_PcRdpDisconnect(const CActionRecord& record);
    void Act_PcRdpDisconnectV1(const CActionRecord& record);
    void Act_RecvEvent(const CActionRecord& record);
    void Act_PcDisconnect(const CActionRecord& record);

    // Window procedure parts (user-interface thread; the two timer parts also
    // from the engine's thread: the window's timers may be armed from any).
    plat::LRESULT OnStartReceiveTimer(plat::WPARAM ms, plat::LPARAM id);
    plat::LRESULT OnStopReceiveTimer(plat::LPARAM id);
    bool TransportUsable() const;
    // The address value of the phone on the link (worker thread).
    uint64_t RemoteAddress();
    // After a lost link in a status where the phone may connect in: listen
    // again, unless the transport already serves a newer link or listen.
    void RelistenAfterLostLink();
    // Whether the phone on the link is the one of the named profile.
    bool IsProfilePhoneOnLink(const QString& profileName, bool anyUser);
    // Whether this PC can take a remote-desktop client now: the system's
    // edition allows it and the session layer's server is ready.
    bool IsRemoteDesktopAvailable() const;

    CEngineServices m_services;
    plat::HWND m_hCtrlWnd = 0;
    CFileSharingUtilityBtWndBase* m_pBtWnd = nullptr;
    plat::HWND m_hBtWnd = 0;
    plat::ThreadId m_dwTransportThread = 0;

    std::atomic<int> m_nStatus{STS_IDLE};
    std::atomic<int> m_nSequenceType{SQT_NONE};
    CActionRecord m_tPendingAction;
    std::atomic<int> m_nSyncRetries{60};
    std::unique_ptr<IWifiSetting> m_pWifiSetting;
    std::atomic<uint64_t> m_nPendingDisconnect{0};
    std::atomic<bool> m_bTetheringActive{false};
    std::atomic<ResultCode> m_nLastError{0};
    bool m_bResetPending = false;
    int m_nWifiMode = 1;
    bool m_bSessionDisconnected = false;
    std::atomic<int> m_nRdpMode{0};
    bool m_bEventHandled = false;
    bool m_bReoffered = false; // the version was offered again on this connection
    // CONNECT_SYNC frames sent before the first answer whose own answers may
    // still arrive: a slow link answers each of the repeated frames.
    int m_nLateSyncAcks = 0;
    // The result the PC refused the phone on this link with (0: not refused).
    // Once set, every request or answer of the phone ends the sequence.
    ResultCode m_nRefusal = 0;

    mutable std::mutex m_queueLock; // also guards the event list
    std::condition_variable m_queueChanged;
    std::deque<CActionRecord> m_queue;
    int m_nQueuedFrames = 0; // received frames in m_queue
    bool m_bFlooded = false; // user-interface thread: frames are being dropped
    std::vector<CEventRecord> m_eventList;
    bool m_bHandlerRunning = false;

    std::thread m_worker;
    std::atomic<bool> m_bStop{false};
    std::unique_ptr<plat::CEvent> m_pStopEvent;
    std::unique_ptr<plat::CEvent> m_pExitedEvent;
};
