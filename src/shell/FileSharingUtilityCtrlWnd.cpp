// The control window: the hub that creates the link I/O thread, the transport
// and the engine, dispatches its messages, keeps the busy rules and stages the
// exit.
#include "shell/FileSharingUtilityCtrlWnd.h"

#include "shell/CtrlWndInternal.h"

#include "link/BluetoothMessage.h"
#include "link/IBluetoothCommunication.h"
#include "resources/StringTable.h"
#include "shell/AppMessageBox.h"
#include "shell/AppMessages.h"
#include "shell/Trace.h"
#include "transport/BtWndBase.h"

#include <QFileInfo>

using namespace shell;
using namespace ctrlwnd_detail;

// Shared by every instance. It is set to 3 when an exit reaches stage 2 or lower, and each
// tethering cancel queued at stage 4 uses one, so one exit queues at most three cancels.
int CFileSharingUtilityCtrlWnd::s_nTetheringCancelCount = 0;

uint32_t BusyMaskOf(int sequenceType)
{
    // SQT_NONE, SQT_EVENT and any unlisted value give 0, which callers read as not busy.
    switch (sequenceType) {
    case SQT_UNKNOWN:
        return BUSY_UNKNOWN;
    case SQT_INIT_SETTING:
        return BUSY_INIT_SETTING;
    case SQT_FILE_SYNC_BY_PC:
        return BUSY_FILE_SYNC_BY_PC;
    case SQT_VNC:
        return BUSY_VNC;
    case SQT_TETHERING:
        return BUSY_TETHERING;
    case SQT_FILE_SYNC_BY_SP:
        return BUSY_FILE_SYNC_BY_SP;
    case SQT_RDP:
        return BUSY_RDP;
    default: // SQT_NONE, SQT_EVENT
        return 0;
    }
}

int BusyMessageOf(uint64_t value)
{
    // Takes either a busy mask or a CTRLWND_RESULT_ERROR_* code, matched exactly; anything
    // unlisted gives 0 (not busy). -1 means busy but with no message to show.
    switch (value) {
    case BUSY_UNKNOWN:
        return 5047;
    case BUSY_INIT_SETTING:
        return 5062;
    case BUSY_FILE_SYNC_BY_PC:
        return 5061;
    case BUSY_VNC:
        return 5063;
    case BUSY_TETHERING:
        return 5064;
    case BUSY_FILE_SYNC_BY_SP:
        return 5059;
    case BUSY_RDP:
        return 5060;
    case CTRLWND_RESULT_ERROR_BUSY:
        return 5059;
    case CTRLWND_RESULT_ERROR_RDP_CONNECTED:
        return 5060;
    case CTRLWND_RESULT_ERROR_ELEVATION_POLICY:
        return 5011;
    case CTRLWND_RESULT_ERROR_ELEVATION_ACCESS:
        return 5012;
    case CTRLWND_RESULT_ERROR_ELEVATION_NO_AGENT:
        return 5104;
    case CTRLWND_RESULT_ERROR_ELEVATION_FAILED:
        return -1;
    default:
        return 0;
    }
}

CFileSharingUtilityCtrlWnd::CFileSharingUtilityCtrlWnd(CCtrlWndDeps deps)
    : m_deps(std::move(deps)), m_stopEvent(std::make_shared<plat::CEvent>(false, false))
{
}

CFileSharingUtilityCtrlWnd::~CFileSharingUtilityCtrlWnd()
{
    // A window still alive at destruction goes through the same teardown as an exit. OnDestroy's
    // m_bDestroyed guard keeps that teardown to one run.
    if (GetSafeHwnd() != 0) {
        OnDestroy();
        Destroy();
    }
}

bool CFileSharingUtilityCtrlWnd::CreateCtrlWnd()
{
    // OnInitDialog posts messages to this window, so it runs only once Create has produced a
    // handle.
    if (Create() == 0) {
        return false;
    }
    OnInitDialog();
    return true;
}

bool CFileSharingUtilityCtrlWnd::IsVendorStack() const
{
    // Bit 0 of the PC-model class selects the vendor stack for both the I/O thread and the
    // transport. Without a store it is false.
    return m_deps.store && (m_deps.store->PcModelClass() & 1) != 0;
}

void CFileSharingUtilityCtrlWnd::OnInitDialog()
{
    const plat::HWND self = GetSafeHwnd();
    m_nCopyDirection = 0;
    if (m_deps.copyStartView) {
        m_deps.copyStartView->ShowDirection(0);
    }

    const bool vendor = IsVendorStack();
    m_pThread = m_deps.createLinkThread ? m_deps.createLinkThread(vendor) : nullptr;
    // Failures here do not tear anything down directly. They post an EXIT command, so the exit
    // runs from the message loop.
    if (!m_pThread || !m_pThread->Start()) {
        LTRACE("CFileSharingUtilityCtrlWnd::OnInitDialog CreateThread() failed\n");
        m_pThread.reset();
        plat::PostMessage(self, WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_EXIT, 0);
        return;
    }
    // Set only after Start succeeds, so OnDestroy joins only a thread that was started.
    m_bThreadStarted = true;
    const plat::ThreadId thread = m_pThread->GetThreadId();
    plat::PostThreadMessage(thread, WM_APP_THREAD_SETEVENT, 0, 0, plat::MakePayload(m_stopEvent));
    plat::PostThreadMessage(thread, WM_APP_THREAD_SETWINDOW, 0, static_cast<plat::LPARAM>(self));

    m_pBtWnd = m_deps.createTransport ? m_deps.createTransport(vendor) : nullptr;
    // A factory may return an already created window; only one without a handle is created here.
    // If it still has no handle after that, the start fails.
    if (m_pBtWnd && m_pBtWnd->GetSafeHwnd() == 0) {
        m_pBtWnd->Create();
    }
    if (!m_pBtWnd || m_pBtWnd->GetSafeHwnd() == 0) {
        LTRACE("CFileSharingUtilityCtrlWnd::OnInitDialog transport window failed\n");
        m_pBtWnd.reset();
        plat::PostMessage(self, WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_EXIT, 0);
        return;
    }
    // Both thread arguments receive the link I/O thread.
    m_pBtWnd->Start(thread, thread);
    plat::PostThreadMessage(thread, WM_APP_FOLDER_NOTIFY, 2, FOLDER_REGISTER);

    // The tray and main window are optional. Without their factories the control window runs
    // without them.
    if (m_deps.createTray) {
        m_pTray = m_deps.createTray();
    }
    StartPowerEvents();
    if (m_deps.createMainWindow) {
        m_pMainWnd = m_deps.createMainWindow(self);
    }
}

plat::LRESULT CFileSharingUtilityCtrlWnd::WindowProc(plat::MSG& msg)
{
    switch (msg.message) {
    case WM_APP_CTRLWND_COMMAND:
        OnCommand(msg.wParam);
        return 0;
    case WM_APP_CTRLWND_SETRESULTWND:
        // Once exiting, new result windows are ignored, so the handle that stage 2 of
        // ExitApplication cleared stays cleared.
        if (!m_bExiting) {
            m_hResultWnd = static_cast<plat::HWND>(msg.lParam);
        }
        return 0;
    case WM_APP_CTRLWND_WIZARD:
        OnWizardRequest(msg.lParam);
        return 0;
    case WM_APP_CTRLWND_FILESYNC:
        OnFileSync(msg.wParam, msg.lParam);
        return 0;
    case WM_APP_CTRLWND_BLUETOOTH:
        // The start-up hook runs only once. It is moved out and cleared before the call, so a
        // later Bluetooth notice finds it empty. It runs before OnBluetooth.
        if (m_firstBluetoothHook) {
            auto hook = std::move(m_firstBluetoothHook);
            m_firstBluetoothHook = nullptr;
            hook(GetSafeHwnd());
        }
        OnBluetooth();
        return 0;
    case WM_APP_CTRLWND_START:
        LTRACE("CFileSharingUtilityCtrlWnd::OnStart\n");
        OnStart(static_cast<int>(msg.lParam));
        return 0;
    case WM_APP_CTRLWND_FINISHED:
        OnFinished(msg.wParam, static_cast<int>(msg.lParam));
        return 0;
    case WM_APP_CTRLWND_PROGRESS:
        OnProgress(static_cast<int>(msg.wParam), static_cast<int>(msg.lParam));
        return 0;
    case WM_APP_CTRLWND_EVENT:
        OnEvent(msg);
        return 0;
    case WM_APP_CTRLWND_USERINPUT:
        OnUserInput(static_cast<int>(msg.lParam));
        return 0;
    case WM_APP_CTRLWND_VNC:
        OnVnc(msg.lParam);
        return 0;
    case WM_APP_CTRLWND_TETHERING:
        OnTethering(msg.lParam);
        return 0;
    case WM_APP_CTRLWND_BATTERY:
        // Battery levels are shown only when they come from a tethering sequence and the main
        // window exists.
        if (msg.lParam == SQT_TETHERING && m_pMainWnd) {
            m_pMainWnd->ShowBattery(static_cast<int>(msg.wParam));
        }
        return 0;
    case WM_APP_CTRLWND_POWEROFF:
        OnPowerOff(static_cast<uint64_t>(msg.lParam));
        return 0;
    case WM_APP_CTRLWND_GETBUSY:
        // The busy mask itself is the message result, so a sender learns what sequence runs.
        return GetBusyMask();
    case WM_APP_CTRLWND_SHOWCOPY:
        OnShowCopy();
        return 0;
    case WM_APP_COMM_CONNECT_RESULT:
    case WM_APP_COMM_DISCONNECTED:
    case WM_APP_COMM_SEND_RESULT:
    case WM_APP_COMM_RECEIVE:
    case WM_APP_FOLDER_CHANGED:
        OnReceive(msg);
        return 0;
    case plat::WM_COMMAND:
        OnMenuCommand(msg.wParam);
        return 0;
    case plat::WM_TIMER:
        OnTimer(msg.wParam);
        return 0;
    default:
        return 0;
    }
}


// ---------------------------------------------------------------- busy rules

uint32_t CFileSharingUtilityCtrlWnd::GetBusyMask() const
{
    // With no engine nothing runs, so the mask is 0.
    return m_pComm ? BusyMaskOf(m_pComm->GetSequenceType()) : 0;
}

bool CFileSharingUtilityCtrlWnd::IsBusy(uint64_t value)
{
    // 0 returns false without a box; -1 returns true without a box.
    const int message = BusyMessageOf(value);
    if (message == 0) {
        return false;
    }
    if (message > 0) {
        ShowAppMessageBoxId(message);
    }
    return true;
}


// ---------------------------------------------------------------- exit

void CFileSharingUtilityCtrlWnd::ExitApplication(int stage)
{
    // Runs from the given stage on. Stage 1 asks the user, stage 2 commits the exit and hides the
    // windows, stage 3 resets the engine, and stage 4 cancels tethering. After that the transport
    // stops and the window is destroyed. Stages 3 and 4 return after queuing an action, whose
    // report continues the exit.
    LTRACE("CFileSharingUtilityCtrlWnd::ExitApplication( %d )\n", stage);
    // A second exit request while one is under way (or after the window is
    // gone) changes nothing: the first one's stages run to the end.
    if (m_bDestroyed || (stage <= 2 && m_bExiting)) {
        return;
    }
    if (stage <= 2) {
        s_nTetheringCancelCount = 3;
    }
    if (stage <= 1) {
        // With the store's Stop setting (program removal) no question is asked, and a running
        // sequence does not hold the exit back.
        if (!m_deps.store->IsStopRequested()) {
            const uint32_t mask = GetBusyMask();
            int question = 0;
            // The busy mask picks the question; BUSY_TETHERING, for example, asks 2020. A BUSY_RDP
            // sequence refuses with 5060, and the exit does not start.
            switch (mask) {
            case BUSY_INIT_SETTING:
                question = 2017;
                break;
            case BUSY_FILE_SYNC_BY_PC:
            case BUSY_FILE_SYNC_BY_SP:
                question = 2018;
                break;
            case BUSY_VNC:
                question = 2019;
                break;
            case BUSY_TETHERING:
                question = 2020;
                break;
            case BUSY_RDP:
                ShowAppMessageBoxId(5060);
                return;
            default:
                break;
            }
            // A box answered unseen while stopping says OK, which goes on.
            if (question != 0 &&
                ShowAppMessageBoxId(question, plat::MB_YESNO | plat::MB_ICONQUESTION | plat::MB_DEFBUTTON2) ==
                    plat::IDNO) {
                return;
            }
            if (m_bExiting || m_bDestroyed) {
                return; // an exit ran while the question was open
            }
        }
    }
    if (stage <= 2) {
        // The exit is now committed. m_bExiting turns later stage-1 and stage-2 requests, and new
        // result windows, into no-ops.
        m_bExiting = true;
        m_hResultWnd = 0;
        HideAllWindows();
        m_pTray.reset();
    }
    if (stage <= 3) {
        if (m_pComm) {
            QueueAction(ACT_RESET, 0, true);
            return;
        }
        if (m_pRetiringComm) {
            return; // its reset is queued already; its report continues the exit
        }
    }
    if (stage <= 4 && m_pComm) {
        // Reached with an engine only at stage 4, because lower stages returned above while one
        // existed. Each pass uses one cancel; with none left or no phone address, the teardown
        // follows.
        if (s_nTetheringCancelCount > 0) {
            --s_nTetheringCancelCount;
            if (const auto address = CurrentPhoneAddress()) {
                QueueAction(ACT_USER_TETHRING_CANCEL, *address, true);
                return;
            }
        }
    }
    if (m_pBtWnd) {
        // The transport stops before OnDestroy deletes it.
        m_pBtWnd->Stop();
    }
    OnDestroy();
    Destroy();
}

void CFileSharingUtilityCtrlWnd::OnDestroy()
{
    // Runs once, whether called from ExitApplication, the destructor or both.
    if (m_bDestroyed) {
        return;
    }
    m_bDestroyed = true;
    LTRACE("CFileSharingUtilityCtrlWnd::OnDestroy\n");
    StopPowerEvents();
    if (m_uiResumeBluetooth != 0) {
        plat::KillTimer(GetSafeHwnd(), m_uiResumeBluetooth);
        m_uiResumeBluetooth = 0;
    }
    DeleteEngine();
    DestroyTransport();
    m_pTray.reset();
    m_pMainWnd.reset();
    // The stop event is set before the join because Join waits without a limit and the thread ends
    // only after this event.
    m_stopEvent->Set();
    if (m_pThread && m_bThreadStarted) {
        m_pThread->Join();
    }
    m_pThread.reset();
    // Called last, after the thread has ended; it ends the message loop that Run is waiting in.
    if (m_deps.onDestroyed) {
        m_deps.onDestroyed();
    }
}
