// The automation interface's remote smartphone view: started as the main
// window's button starts it, followed from its progress window to the end of
// the viewer, and closed as the user closes the viewer's window.
#include "automation/LumatraBusService.h"

#include "resources/StringTable.h"
#include "shell/CtrlWndServices.h"
#include "shell/Trace.h"
#include "ui/FelioraLauncher.h"
#include "ui/VncconnectDlg.h"

#include <QAbstractButton>

namespace {

constexpr int kPhaseStarting = 1;
constexpr int kPhaseShowing = 2;

// The text the progress window shows for a failed start.
QString StartFailureText(ResultCode result)
{
    const int message = VncResultMessage(result);
    return message > 0 ? res::LoadString(message) : ResultMessage(result);
}

} // namespace

void CLumatraBusService::StartViewer()
{
    LTRACE("CLumatraBusService::StartViewer\n");
    // The main window keeps its button for the view hidden; it still takes
    // the click, under the button's own enable rule (the tethering
    // agreement in registry mode).
    QAbstractButton* remote = nullptr;
    if (!WindowForFeature(CFelioraLauncher::IDC_REMOTE, false, &remote)) {
        return;
    }
    remote->click();
}

void CLumatraBusService::StopViewer()
{
    LTRACE("CLumatraBusService::StopViewer\n");
    CFelioraLauncher* window = m_mainWindow ? m_mainWindow() : nullptr;
    if (!window || !window->CloseRemoteViewer()) {
        Refuse(automation::kErrorNotWaiting, QStringLiteral("no viewer runs"));
    }
}

void CLumatraBusService::FollowViewerWindow(CVncconnectDlg* dialog)
{
    m_nViewerPhase = kPhaseStarting;
    m_nViewerResult = 0;
    m_nViewerEnd = -1;
    CFelioraLauncher* owner = m_mainWindow ? m_mainWindow() : nullptr;
    if (owner && owner != m_pViewerOwner) {
        m_pViewerOwner = owner;
        connect(owner, &CFelioraLauncher::RemoteViewerEnded, this, [this](int code) { OnViewerEnded(code); });
    }
    connect(dialog->Page(), &CVncconnect::ResultReceived, this, [this](quint64 result) {
        if (IsFailure(result)) {
            m_nViewerResult = result;
        }
    });
    connect(dialog, &QDialog::finished, this, [this](int shown) {
        if (m_nViewerPhase != kPhaseStarting) {
            return; // a window closed once more
        }
        if (shown == QDialog::Accepted && m_nViewerEnd < 0) {
            m_nViewerPhase = kPhaseShowing;
        } else if (m_nViewerResult != 0) {
            FinishViewer(m_nViewerResult, StartFailureText(m_nViewerResult));
        } else if (m_nViewerEnd >= 0) {
            FinishViewerEnd(m_nViewerEnd);
        } else {
            // Closed with no result of its own: the program hid it.
            FinishViewer(CTRLWND_RESULT_ERROR_CANCELED, ResultMessage(CTRLWND_RESULT_ERROR_CANCELED));
        }
    });
    Q_EMIT Started(shell::FEATURE_VNC);
}

void CLumatraBusService::OnViewerEnded(int code)
{
    if (m_nViewerPhase == kPhaseStarting) {
        m_nViewerEnd = code; // reported once the progress window closed
    } else if (m_nViewerPhase == kPhaseShowing) {
        FinishViewerEnd(code);
    }
    // Otherwise the main window's end after a start that failed already.
}

void CLumatraBusService::FinishViewerEnd(int code)
{
    const int message = CFelioraLauncher::ViewerEndMessage(static_cast<plat::WPARAM>(code));
    FinishViewer(message == 0 ? CTRLWND_RESULT_OK : automation::kViewerFailed,
                 message == 0 ? QString() : res::LoadString(message));
}

void CLumatraBusService::FinishViewer(ResultCode result, const QString& text)
{
    m_nViewerPhase = 0;
    m_nViewerEnd = -1;
    ReportEnd(static_cast<uint32_t>(result), text);
}
