#pragma once

// The invisible owner of a running remote smartphone viewer: it starts the
// viewer onto the phone's server, follows it (connecting, its window up,
// failure, closing, the end of the process) and tells the main window two
// things: that the viewer's window is up (0x8067, wParam 3) and that the
// session is over (0x806A, wParam the end code: 0 a normal close, 1 an error
// while the phone's screen was shown, 3 the viewer never showed it).
//
// Rules it keeps: the end is posted exactly once for every viewer that was
// started, also when the viewer dies before it reported anything; a viewer
// that is not up within 10 seconds, or does not show the screen within 30
// seconds, is ended (its end then reports 3). Everything runs on the
// user-interface thread; the viewer's events come from the platform layer on
// that thread, so there is no watcher thread to stop.

#include "platform/Message.h"
#include "platform/RemoteViewer.h"

#include <cstdint>
#include <memory>
#include <optional>

class CVncStealthDlg : public plat::CWindow {
public:
    // End codes posted with 0x806A.
    static constexpr plat::WPARAM END_CLOSED = 0;
    static constexpr plat::WPARAM END_ERROR_WHILE_RUNNING = 1;
    static constexpr plat::WPARAM END_NOT_STARTED = 3;
    // Timer ids and their times (ms).
    static constexpr plat::TimerIdT TIMER_START = 1;
    static constexpr int64_t kStartTimeoutMs = 30000;
    static constexpr plat::TimerIdT TIMER_UP = 2;
    static constexpr int64_t kUpTimeoutMs = 10000;

    // mainWindow: where the viewer's events go.
    CVncStealthDlg(plat::HWND mainWindow, std::unique_ptr<plat::IRemoteViewer> viewer);
    ~CVncStealthDlg() override;

    // Starts the viewer onto host:port: 0, or the viewer's error
    // (plat::VIEWER_E_INVALIDARG, VIEWER_E_FAIL), after which nothing is posted.
    uint32_t StartVnc(const QString& host, uint32_t port);
    // Asks the viewer to close (the end follows as for a close by the user).
    void CloseViewer();

    bool IsViewerWindowUp() const { return m_bViewerWindow; }

protected:
    plat::LRESULT WindowProc(plat::MSG& msg) override;

private:
    void OnViewerEvent(plat::ViewerEvent event);
    void OnTimer(plat::TimerIdT id);
    void PostEnd(plat::WPARAM code);

    plat::HWND m_hMainWnd;
    std::unique_ptr<plat::IRemoteViewer> m_pViewer;
    bool m_bViewerWindow = false;       // the viewer showed the phone's screen
    bool m_bIntermediateWindow = false; // it was connecting
    std::optional<plat::WPARAM> m_result; // the failure it reported
    bool m_bEndPosted = false;
};
