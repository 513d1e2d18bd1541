/*
 * Runs the remote viewer without a window of its own and reports its life to the main window.
 * StartVnc arms two deadlines and starts the viewer with OnViewerEvent as its callback. The events
 * clear the deadlines, track whether the viewer window appeared and post the end code to the main
 * window once. A deadline that passes terminates the viewer.
 */
#include "ui/VncStealthDlg.h"

#include "shell/Trace.h"
#include "ui/FelioraLauncher.h"

CVncStealthDlg::CVncStealthDlg(plat::HWND mainWindow, std::unique_ptr<plat::IRemoteViewer> viewer)
    : m_hMainWnd(mainWindow), m_pViewer(std::move(viewer))
{
    Create();
}

CVncStealthDlg::~CVncStealthDlg()
{
    // The viewer ends with its object; no event reaches this window any more.
    m_pViewer.reset();
    Destroy();
}

uint32_t CVncStealthDlg::StartVnc(const QString& host, uint32_t port)
{
    if (!m_pViewer) {
        LTRACE("CVncStealthDlg::StartVnc() invalied install folder\n");
        return plat::VIEWER_E_FAIL;
    }
    // Both deadlines are armed before Start, so an event raised during Start already finds them to
    // clear; a failed start clears them again.
    plat::SetTimer(GetSafeHwnd(), TIMER_START, kStartTimeoutMs, true);
    plat::SetTimer(GetSafeHwnd(), TIMER_UP, kUpTimeoutMs, true);
    const uint32_t result =
        m_pViewer->Start(host, port, plat::CRemoteViewerOptions(), [this](plat::ViewerEvent e) { OnViewerEvent(e); });
    if (result != plat::VIEWER_OK) {
        plat::KillTimer(GetSafeHwnd(), TIMER_START);
        plat::KillTimer(GetSafeHwnd(), TIMER_UP);
        LTRACE("CVncStealthDlg::StartVnc() failed m_cVncviewermgr.RunVncviewer()= %08X\n", result);
    }
    return result;
}

void CVncStealthDlg::CloseViewer()
{
    plat::KillTimer(GetSafeHwnd(), TIMER_START);
    if (m_pViewer && m_pViewer->Close() != plat::VIEWER_OK) {
        LTRACE("CVncStealthDlg::CloseViewer() no viewer\n");
    }
}

void CVncStealthDlg::OnViewerEvent(plat::ViewerEvent event)
{
    using plat::ViewerEvent;
    switch (event) {
    case ViewerEvent::Started:
        // Started clears only TIMER_UP; TIMER_START stays until the viewer window runs, fails,
        // closes or exits.
        plat::KillTimer(GetSafeHwnd(), TIMER_UP);
        break;
    case ViewerEvent::Connecting:
        LTRACE("CVncStealthDlg::OnVncNotify connecting\n");
        m_bIntermediateWindow = true;
        break;
    case ViewerEvent::Running:
        LTRACE("CVncStealthDlg::OnVncNotify viewer window\n");
        plat::KillTimer(GetSafeHwnd(), TIMER_START);
        m_bIntermediateWindow = false;
        m_bViewerWindow = true;
        plat::PostMessage(m_hMainWnd, CFelioraLauncher::WM_APP_VIEWER_EVENT, 3);
        break;
    case ViewerEvent::Failed:
        plat::KillTimer(GetSafeHwnd(), TIMER_START);
        // The failure is only recorded here and posted with Closing: a failure after Running gives
        // END_ERROR_WHILE_RUNNING, one before it END_NOT_STARTED.
        m_result = m_bViewerWindow ? END_ERROR_WHILE_RUNNING : END_NOT_STARTED;
        LTRACE("CVncStealthDlg::OnVncNotify result %d\n", static_cast<int>(*m_result));
        break;
    case ViewerEvent::Closing:
        plat::KillTimer(GetSafeHwnd(), TIMER_START);
        m_bIntermediateWindow = false;
        // Without a recorded failure the code is END_CLOSED if the viewer window had appeared and
        // END_NOT_STARTED otherwise.
        PostEnd(m_result.value_or(m_bViewerWindow ? END_CLOSED : END_NOT_STARTED));
        m_bViewerWindow = false;
        break;
    case ViewerEvent::Exited:
        plat::KillTimer(GetSafeHwnd(), TIMER_START);
        plat::KillTimer(GetSafeHwnd(), TIMER_UP);
        LTRACE("CVncStealthDlg::OnVncNotify viewer process ended\n");
        // A viewer that dies before it said anything still ends the session,
        // or the main window would never come back.
        PostEnd(m_bViewerWindow ? END_ERROR_WHILE_RUNNING : END_NOT_STARTED);
        break;
    }
}

void CVncStealthDlg::OnTimer(plat::TimerIdT id)
{
    plat::KillTimer(GetSafeHwnd(), id);
    LTRACE("CVncStealthDlg::OnTimer( %d ) the viewer did not report in time\n", static_cast<int>(id));
    // Ending the viewer reports its end.
    if (m_pViewer) {
        m_pViewer->Terminate();
    }
}

void CVncStealthDlg::PostEnd(plat::WPARAM code)
{
    // Keeps the main window from getting a second end when both Closing and Exited arrive.
    if (m_bEndPosted) {
        return;
    }
    m_bEndPosted = true;
    plat::PostMessage(m_hMainWnd, CFelioraLauncher::WM_APP_VIEWER_CLOSED, code);
}

plat::LRESULT CVncStealthDlg::WindowProc(plat::MSG& msg)
{
    if (msg.message == plat::WM_TIMER) {
        // Only timer messages are handled; every message returns 0.
        OnTimer(msg.wParam);
    }
    return 0;
}
