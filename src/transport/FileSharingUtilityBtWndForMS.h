#pragma once

#include "transport/BtWndBase.h"

#include <QString>

#include <atomic>
#include <functional>
#include <thread>

// The transport window of the in-box Bluetooth stack: finds the local radio,
// searches for smartphones for the setup wizard, and turns the engine's
// server, connect and disconnect requests into requests to the link I/O
// thread (socket variant), which makes the links itself. Once started it
// follows the radio: when the radio goes the control window is told that
// Bluetooth was switched off (WM_APP_CTRLWND_POWEROFF), when it comes back
// Start runs again (WM_APP_CTRLWND_BLUETOOTH). The pairing question of the
// host is put to the user in a message box.
class CFileSharingUtilityBtWndForMS : public CFileSharingUtilityBtWndBase {
public:
    // parent: the control window, which receives WM_APP_CTRLWND_BLUETOOTH
    // (also settable later, before Start).
    explicit CFileSharingUtilityBtWndForMS(plat::HWND parent = 0);
    void SetParentWindow(plat::HWND parent) { m_hParent = parent; }
    ~CFileSharingUtilityBtWndForMS() override;

    void Start(plat::ThreadId serverThread, plat::ThreadId clientThread) override;
    bool IsReady() const override { return m_bReady; }
    void Stop() override;
    bool EnumSmartPhone(plat::HWND searchWindow) override;
    void StopEnumSmartPhone() override;
    bool DiscoverSmartPhone(uint64_t address, bool flag) override;
    bool CreateCOMM_Server() override;
    bool DestroyCOMM_Server() override;
    bool CreateCOMM_Client(uint64_t address) override;
    bool DestroyCOMM_Client() override;
    uint64_t GetRemoteAddress() const override;
    bool IsServingPhone() const override;

    // The radio's name as Start found it (empty when there is no radio).
    QString GetRadioName() const { return m_strRadioName; }
    // Where Start stores the radio's name and address value (the PC's
    // Bluetooth name and address of the runtime settings); by default the
    // process-wide store.
    void SetRadioSink(std::function<void(const QString& name, uint64_t address)> sink)
    {
        m_radioSink = std::move(sink);
    }

protected:
    plat::LRESULT WindowProc(plat::MSG& msg) override;

private:
    bool Disconnect(plat::ThreadId thread);
    // The radio came, went or changed: tells the control window.
    void OnRadioChanged();
    static void SearchThread(CFileSharingUtilityBtWndForMS* self);

    plat::HWND m_hParent;
    plat::ThreadId m_serverThread = 0;
    plat::ThreadId m_clientThread = 0;
    bool m_bReady = false;
    bool m_bStarted = false;
    uint64_t m_radioListener = 0;
    QString m_strRadioName;
    std::function<void(const QString&, uint64_t)> m_radioSink;

    std::thread m_searchThread;
    std::atomic<bool> m_bSearchStop{false};
    std::atomic<plat::HWND> m_hWndEnumSmartPhone{0};
};
