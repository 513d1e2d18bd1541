#pragma once

// The transport window of the vendor Bluetooth stack: opens the stack's API
// (retried every second), follows the Bluetooth module's state, makes the
// serial port the phone connects to and publishes its service record, makes
// and connects the port through which the PC calls the phone, searches for
// smartphones for the setup wizard and looks up their names. The link I/O
// thread (serial variant) carries the link over the ports it makes.
//
// Rules it keeps: it only ever touches ports it made itself (a port another
// program holds is left alone); results the stack posts are taken only for
// blocks this window handed out, so a late or stray result changes nothing;
// blocks the stack fills are read within their bounds. Everything runs on
// the user-interface thread; the only waits are the disconnect requests to
// the I/O thread (at most about 5 s each).

#include "platform/Event.h"
#include "transport/BtWndBase.h"
#include "transport/VndBtLibrary.h"

#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class CFileSharingUtilityBtWnd : public CFileSharingUtilityBtWndBase {
public:
    // Module states.
    static constexpr uint8_t kModuleUndetermined = 255;
    static constexpr uint8_t kModuleOff = 0;
    static constexpr uint8_t kModuleOn = 1;
    static constexpr uint8_t kModuleSettling = 2;

    // Window timers.
    static constexpr plat::TimerIdT kApiTimer = 2100;
    static constexpr plat::TimerIdT kLocalInfoTimer = 2200;
    static constexpr plat::TimerIdT kSettleTimer = 2300;
    static constexpr int64_t kApiRetryMs = 1000;
    static constexpr int64_t kLocalInfoRetryMs = 1000;
    static constexpr int64_t kSettleMs = 5000;

    // Port ranges ("COM%d").
    static constexpr int kFirstServerPort = 60;
    static constexpr int kLastServerPort = 64;
    static constexpr int kFirstClientPort = 55;
    static constexpr int kLastClientPort = 59;

    // Messages the stack posts back.
    static constexpr plat::UINT WM_APP_NOTIFYEVENT = 0xA00F;
    static constexpr plat::UINT WM_APP_DISCOVERDEVICE2 = 0xA010;
    static constexpr plat::UINT WM_APP_DISCOVERNAME = 0xA002;
    static constexpr plat::UINT WM_APP_CONNECTSDP = 0xA005;
    static constexpr plat::UINT WM_APP_SSA2 = 0xA014;
    static constexpr plat::UINT WM_APP_CONNECTCOMM = 0xA004;
    static constexpr plat::UINT WM_APP_NOTIFYCOMM = 0xA00B;

    // parent: the control window. libraryPath: the stack's library (empty or
    // unusable: every call fails and the API is retried every second).
    CFileSharingUtilityBtWnd(plat::HWND parent, QString libraryPath);
    ~CFileSharingUtilityBtWnd() override;

    void Start(plat::ThreadId serverThread, plat::ThreadId clientThread) override;
    bool IsReady() const override { return m_bReady && m_byModuleState == kModuleOn; }
    void Stop() override;
    bool EnumSmartPhone(plat::HWND searchWindow) override;
    void StopEnumSmartPhone() override;
    // A name query whose result updates the runtime settings and the current
    // profile (flag set) or goes to the search window (flag clear).
    bool DiscoverSmartPhone(uint64_t address, bool flag) override;
    bool CreateCOMM_Server() override;
    bool DestroyCOMM_Server() override;
    bool CreateCOMM_Client(uint64_t address) override;
    bool DestroyCOMM_Client() override;
    // The phone on the link: the one called, or the one the stack says is
    // connected to the server port; 0 when none or unknown.
    uint64_t GetRemoteAddress() const override;

    // Devices other than smartphones pass the search too (diagnostic switch).
    void SetAllowAllDevices(bool allow) { m_bAllowAllDevices = allow; }
    // Where the PC's and the phone's Bluetooth names and the PC's address
    // value go (default: the process-wide store), and what registers the phones for wake on
    // Bluetooth once the stack is usable (default: the store's pass).
    void SetLocalNameSink(std::function<void(const QString&)> sink) { m_localNameSink = std::move(sink); }
    void SetLocalAddressSink(std::function<void(uint64_t)> sink) { m_localAddressSink = std::move(sink); }
    void SetPhoneNameSink(std::function<void(const QString&)> sink) { m_phoneNameSink = std::move(sink); }
    void SetWakeUpdate(std::function<void()> update) { m_wakeUpdate = std::move(update); }

    // State, for the control window's trace and tests.
    uint8_t GetModuleState() const { return m_byModuleState; }
    int GetServerPort() const { return m_nServerPort; }
    int GetClientPort() const { return m_nClientPort; }
    uint8_t GetServerChannel() const { return m_byServerScn; }

protected:
    plat::LRESULT WindowProc(plat::MSG& msg) override;

private:
    // FileSharingUtilityBtWnd.cpp: API, module state, events, the server side.
    void OnTimer(plat::TimerIdT id);
    bool OpenApi();
    void CloseApi(const char* operation);
    void ReadLocalInfo();
    void RefreshLocalName();
    void OnAppNotifyEvent(plat::WPARAM wParam, plat::LPARAM lParam);
    void OnModuleState(uint32_t state);
    void OnCommPortEvent(uint32_t value);
    void OnServerPortCreated(int port);
    bool AddServiceRecord();
    bool FindOwnPort(int port);
    bool WaitDisconnect(plat::ThreadId thread, const std::shared_ptr<plat::CEvent>& stop);
    void MapPortDevice(int port);
    void ExeNotifyCOMM(uint32_t mode, int port, bool repeat);
    void OnAppNotifyCom(plat::WPARAM code, plat::LPARAM lParam);
    void FreeBlocks();

    // FileSharingUtilityBtWndClient.cpp: the outgoing side.
    bool ConnectCOMM_Client();
    bool ConnectSSA();
    bool ConnectCOMM2();
    void OnAppConnectSDP(plat::WPARAM code, plat::LPARAM lParam);
    void OnAppSSA2(plat::WPARAM code, plat::LPARAM lParam);
    void OnAppConnectComm(plat::WPARAM code, plat::LPARAM lParam);
    void PostLinkLoss(plat::LPARAM reason);

    // FileSharingUtilityBtWndSearch.cpp: device search and names.
    bool DiscoverName(uint64_t address, bool update, bool last);
    void OnAppDiscoverDevice2(plat::WPARAM code, plat::LPARAM lParam);
    void OnSearchFound(const VndBtRequestBlock& block);
    void OnAppDiscoverName(plat::WPARAM code, plat::LPARAM lParam);
    void PostSearch(plat::WPARAM kind, plat::LPARAM lParam, plat::PayloadPtr payload = nullptr);

    // Posts START, ERROR (or the given result) and END of a request that did
    // not start to this window, so its own handlers finish it.
    void PostFailedRequest(plat::UINT message, uint32_t start, uint32_t result, uint32_t end, const void* block);

    plat::HWND m_hParent;
    QString m_strLibraryPath;
    QByteArray m_appName; // the creator name of our ports in the stack
    mutable CVndBtLibrary m_api; // GetRemoteAddress asks the stack
    bool m_bApiOpen = false;
    bool m_bAllowAllDevices = false;
    std::function<void(const QString&)> m_localNameSink;
    std::function<void(uint64_t)> m_localAddressSink;
    std::function<void(const QString&)> m_phoneNameSink;
    std::function<void()> m_wakeUpdate;

    plat::ThreadId m_serverThread = 0;
    plat::ThreadId m_clientThread = 0;
    uint8_t m_byModuleState = kModuleUndetermined;
    bool m_bReady = false;
    std::array<uint8_t, 6> m_localAddress{};
    plat::HWND m_hWndEnumSmartPhone = 0;

    // Incoming side.
    int m_nServerPort = 0;
    uint8_t m_byServerScn = 0;
    int m_nConnectedServerPort = 0;
    uint32_t m_dwRecordHandle = 0;
    bool m_bRecord = false;
    std::shared_ptr<plat::CEvent> m_serverStop;

    // Outgoing side.
    int m_nClientPort = 0;
    int m_nConnectedClientPort = 0;
    uint64_t m_qwPhoneAddress = 0;
    uint8_t m_byRemoteScn = 0;
    uint32_t m_dwSdpConnection = 0;
    bool m_bSdp = false;
    std::shared_ptr<plat::CEvent> m_clientStop;
    VndBtRequestBlock m_sdpBlock{};
    VndBtRequestBlock m_ssaBlock{};
    VndBtRequestBlock m_connectBlock{};

    // Blocks handed to the stack and not yet ended.
    std::vector<std::unique_ptr<VndBtNotifyBlock>> m_pendingNotify;
    std::vector<VndBtRequestBlock*> m_searchBlocks; // stack memory
    std::vector<std::unique_ptr<VndBtNameBlock>> m_nameBlocks;
};

// "COM%d".
QByteArray VndBtPortName(int port);

// Whether a port lies in the client or the server range.
inline bool IsVndBtLinkPort(int port)
{
    return port >= CFileSharingUtilityBtWnd::kFirstClientPort && port <= CFileSharingUtilityBtWnd::kLastServerPort;
}
