#include "shell/FileSharingUtilityCtrlWnd.h"

#include "link/BluetoothMessage.h"
#include "link/IBluetoothCommunication.h"
#include "resources/StringTable.h"
#include "shell/AppMessageBox.h"
#include "shell/AppMessages.h"
#include "shell/Trace.h"
#include "transport/BtWndBase.h"

#include <QFileInfo>

using namespace shell;

namespace {

// Link I/O thread requests that the control window posts.
constexpr plat::LPARAM FOLDER_REGISTER = 1;
constexpr plat::LPARAM FOLDER_UNREGISTER = 2;
constexpr plat::UINT WM_APP_MAIN_VIEWER_CLOSED = 0x806A;

constexpr int64_t kResumeBluetoothMs = 12000;
// How long an engine dropped with the Bluetooth stack may take for its reset.
constexpr int64_t kRetireLimitMs = 10000;
constexpr int kMaxProfiles = 10;

unsigned PointerText(const void* pointer)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer));
}

} // namespace

int CFileSharingUtilityCtrlWnd::s_nTetheringCancelCount = 0;

uint32_t BusyMaskOf(int sequenceType)
{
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
    if (GetSafeHwnd() != 0) {
        OnDestroy();
        Destroy();
    }
}

bool CFileSharingUtilityCtrlWnd::CreateCtrlWnd()
{
    if (Create() == 0) {
        return false;
    }
    OnInitDialog();
    return true;
}

bool CFileSharingUtilityCtrlWnd::IsVendorStack() const
{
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
    if (!m_pThread || !m_pThread->Start()) {
        LTRACE("CFileSharingUtilityCtrlWnd::OnInitDialog CreateThread() failed\n");
        m_pThread.reset();
        plat::PostMessage(self, WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_EXIT, 0);
        return;
    }
    m_bThreadStarted = true;
    const plat::ThreadId thread = m_pThread->GetThreadId();
    plat::PostThreadMessage(thread, WM_APP_THREAD_SETEVENT, 0, 0, plat::MakePayload(m_stopEvent));
    plat::PostThreadMessage(thread, WM_APP_THREAD_SETWINDOW, 0, static_cast<plat::LPARAM>(self));

    m_pBtWnd = m_deps.createTransport ? m_deps.createTransport(vendor) : nullptr;
    if (m_pBtWnd && m_pBtWnd->GetSafeHwnd() == 0) {
        m_pBtWnd->Create();
    }
    if (!m_pBtWnd || m_pBtWnd->GetSafeHwnd() == 0) {
        LTRACE("CFileSharingUtilityCtrlWnd::OnInitDialog transport window failed\n");
        m_pBtWnd.reset();
        plat::PostMessage(self, WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_EXIT, 0);
        return;
    }
    m_pBtWnd->Start(thread, thread);
    plat::PostThreadMessage(thread, WM_APP_FOLDER_NOTIFY, 2, FOLDER_REGISTER);

    if (m_deps.createTray) {
        m_pTray = m_deps.createTray();
    }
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
        if (m_firstBluetoothHook) {
            auto hook = std::move(m_firstBluetoothHook);
            m_firstBluetoothHook = nullptr;
            hook(GetSafeHwnd());
        }
        OnBluetooth();
        return 0;
    case WM_APP_CTRLWND_START:
        LTRACE("CFileSharingUtilityCtrlWnd::OnStart\n");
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
        if (msg.lParam == SQT_TETHERING && m_pMainWnd) {
            m_pMainWnd->ShowBattery(static_cast<int>(msg.wParam));
        }
        return 0;
    case WM_APP_CTRLWND_POWEROFF:
        OnPowerOff(static_cast<uint64_t>(msg.lParam));
        return 0;
    case WM_APP_CTRLWND_GETBUSY:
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

// ---------------------------------------------------------------- commands

void CFileSharingUtilityCtrlWnd::OnCommand(plat::WPARAM command)
{
    LTRACE("CFileSharingUtilityCtrlWnd::OnCommand( %d )\n", static_cast<int>(command));
    switch (command) {
    case CTRLWND_COMMAND_OPEN:
    case CTRLWND_COMMAND_OPEN_STARTUP:
    case CTRLWND_COMMAND_OPEN_DBOARD: {
        if (m_bExiting) {
            ShowAppMessageBoxId(kGenericErrorMessage);
            return;
        }
        if (m_pBtWnd && m_pBtWnd->IsReady()) {
            m_deps.store->SetSharedFolderUpdated(false);
        }
        if (BringFirstVisibleToFront()) {
            return;
        }
        const int message = CheckEnvironment();
        if (message != 0) {
            ShowAppMessageBoxId(message);
            return;
        }
        Open();
        return;
    }
    case CTRLWND_COMMAND_EXIT:
        ExitApplication(1);
        return;
    case CTRLWND_COMMAND_STOP:
        SetApplicationStopping(true);
        ExitApplication(1);
        return;
    case CTRLWND_COMMAND_VERSION:
        plat::PostMessage(GetSafeHwnd(), plat::WM_COMMAND, ID_APP_VERSION, 0);
        return;
    case CTRLWND_COMMAND_SHOW:
        if (!BringFirstVisibleToFront()) {
            Open();
        }
        return;
    case CTRLWND_COMMAND_HELP:
        Help();
        return;
    default:
        return;
    }
}

void CFileSharingUtilityCtrlWnd::Open()
{
    if (m_bExiting) {
        return; // the exit hides every window and opens none
    }
    if (m_pComm && m_pComm->GetSequenceType() == SQT_FILE_SYNC_BY_SP) {
        DoFeatureDialog(FEATURE_SYNC_BY_SP, false, false);
    } else if (m_deps.store->UserProfileCount() == 0) {
        DoFeatureDialog(FEATURE_WIZARD, false, false);
    } else if (m_pMainWnd) {
        plat::PostMessage(m_pMainWnd->GetHwnd(), WM_APP_CTRLWND_SHOWCOPY);
    }
}

bool CFileSharingUtilityCtrlWnd::IsVisible() const
{
    return m_deps.copyStartView ? m_deps.copyStartView->IsVisible() : m_bViewShown;
}

bool CFileSharingUtilityCtrlWnd::BringFirstVisibleToFront()
{
    IDialogs* dialogs = m_deps.dialogs;
    if (dialogs && m_nRunningDialog >= 0 && m_nRunningDialog != FEATURE_CONFIG &&
        dialogs->IsRunning(m_nRunningDialog)) {
        dialogs->BringToFront(m_nRunningDialog);
        return true;
    }
    if (dialogs && m_bSettingsDialogRunning && dialogs->IsRunning(FEATURE_CONFIG)) {
        dialogs->BringToFront(FEATURE_CONFIG);
        return true;
    }
    if (dialogs && dialogs->IsRemoteViewerRunning()) {
        dialogs->RaiseRemoteViewer();
        return true;
    }
    if (m_pMainWnd && m_pMainWnd->IsVisible()) {
        m_pMainWnd->BringToFront();
        return true;
    }
    if (IsVisible()) {
        if (m_deps.copyStartView) {
            m_deps.copyStartView->BringToFront();
        }
        return true;
    }
    return false;
}

plat::HWND CFileSharingUtilityCtrlWnd::FirstVisibleWindow() const
{
    if (m_nRunningDialog >= 0 || m_bSettingsDialogRunning) {
        return GetSafeHwnd(); // the modal dialogs are owned by the program's windows
    }
    if (IsVisible()) {
        return GetSafeHwnd();
    }
    if (m_pMainWnd && m_pMainWnd->IsVisible()) {
        return m_pMainWnd->GetHwnd();
    }
    return 0;
}

int CFileSharingUtilityCtrlWnd::CheckEnvironment()
{
    if (m_pBtWnd && !m_pBtWnd->IsReady()) {
        return 5014;
    }
    const ResultCode wireless = m_deps.wirelessStateCheck ? m_deps.wirelessStateCheck() : 0;
    if (wireless == CTRLWND_RESULT_ERROR_WLAN_11A) {
        return 5020;
    }
    if (wireless != 0) {
        return 5019;
    }
    return 0;
}

void CFileSharingUtilityCtrlWnd::OnMenuCommand(plat::WPARAM id)
{
    switch (id) {
    case ID_PROFILE_NEW:
        ProfileNew();
        return;
    case ID_PROFILE_DELETE:
        ProfileDelete();
        return;
    case ID_HELP_MANUAL:
        Help();
        return;
    case ID_APP_VERSION:
        if (m_deps.dialogs) {
            m_deps.dialogs->ShowVersion();
        }
        return;
    case IDC_DIRECTION_LEFT:
    case IDC_DIRECTION_RIGHT:
        m_nCopyDirection = id == IDC_DIRECTION_LEFT ? 0 : 1;
        if (m_deps.copyStartView) {
            m_deps.copyStartView->ShowDirection(m_nCopyDirection);
        }
        return;
    case IDC_START_COPY:
        StartCopy();
        return;
    case IDC_FOLDER_LINK:
        OpenProfileFolder();
        return;
    case IDCANCEL_BUTTON:
        if (m_deps.copyStartView) {
            m_deps.copyStartView->Hide();
        }
        m_bViewShown = false;
        if (m_pMainWnd) {
            m_pMainWnd->Show();
        }
        return;
    default: // OK does nothing
        return;
    }
}

void CFileSharingUtilityCtrlWnd::Help()
{
    const QString dir = m_deps.programDir ? m_deps.programDir() : QString();
    const QString file = dir + QStringLiteral("/manual/index.hta");
    const bool opened = !dir.isEmpty() && QFileInfo(file).isFile() && m_deps.openDocument &&
                        m_deps.openDocument(file);
    if (!opened) {
        ShowAppMessageBoxId(5046);
    }
}

void CFileSharingUtilityCtrlWnd::OpenProfileFolder()
{
    if (!m_pMainWnd || !m_pMainWnd->HasProfileSelection()) {
        return;
    }
    const auto profile = m_deps.store->CurrentProfile();
    if (!profile || !m_deps.openFolder) {
        return;
    }
    if (!m_deps.openFolder(profile->pcFolderPath)) {
        LTRACE("CFileSharingUtilityCtrlWnd::OpenProfileFolder not a folder\n");
    }
}

void CFileSharingUtilityCtrlWnd::StartCopy()
{
    m_deps.store->SetCopyDirection(m_nCopyDirection);
    if (DoFeatureDialog(FEATURE_CONFIG, false, false) != 1) {
        return;
    }
    if (IsBusy(GetBusyMask())) {
        return;
    }
    DoFeatureDialog(FEATURE_SYNC_BY_PC, false, false);
}

void CFileSharingUtilityCtrlWnd::ProfileNew()
{
    // The limit is on the profiles the store holds, of every user of the PC.
    if (m_deps.store->ProfileCount() >= kMaxProfiles) {
        ShowAppMessageBoxId(5043);
        return;
    }
    if (!m_deps.store->SaveProfiles()) {
        ShowAppMessageBoxId(5005);
        return;
    }
    uint64_t busy = GetBusyMask();
    if (busy == 0 && m_deps.startShareServer) {
        busy = m_deps.startShareServer(FirstVisibleWindow());
    }
    if (IsBusy(busy)) {
        return;
    }
    DoFeatureDialog(FEATURE_WIZARD, false, false);
}

void CFileSharingUtilityCtrlWnd::ProfileDelete()
{
    if (!m_deps.store->SaveProfiles()) {
        ShowAppMessageBoxId(5004);
        return;
    }
    uint64_t busy = m_deps.startShareServer ? m_deps.startShareServer(FirstVisibleWindow()) : 0;
    if (busy == 0) {
        busy = GetBusyMask();
    }
    if (IsBusy(busy)) {
        return;
    }
    const auto profile = m_deps.store->CurrentProfile();
    if (!profile) {
        return;
    }
    const int answer = ShowAppMessageBox(res::FormatString(504, {profile->profileName}),
                                         plat::MB_YESNO | plat::MB_ICONQUESTION | plat::MB_DEFBUTTON2);
    if (answer != plat::IDYES) {
        return;
    }
    if (IsBusy(GetBusyMask())) {
        return;
    }
    if (m_deps.deleteShare) {
        m_deps.deleteShare(QStringLiteral("LUMATRA_") + profile->uuid);
    }
    m_deps.store->DeleteProfile(profile->uuid);
    m_deps.store->SaveProfiles();
    ShowAppMessageBox(res::FormatString(505, {profile->profileName}));
    PostShowCopy();
}

void CFileSharingUtilityCtrlWnd::PostShowCopy()
{
    plat::PostMessage(m_pMainWnd ? m_pMainWnd->GetHwnd() : GetSafeHwnd(), WM_APP_CTRLWND_SHOWCOPY);
}

// ---------------------------------------------------------------- busy rules

uint32_t CFileSharingUtilityCtrlWnd::GetBusyMask() const
{
    return m_pComm ? BusyMaskOf(m_pComm->GetSequenceType()) : 0;
}

bool CFileSharingUtilityCtrlWnd::IsBusy(uint64_t value)
{
    const int message = BusyMessageOf(value);
    if (message == 0) {
        return false;
    }
    if (message > 0) {
        ShowAppMessageBoxId(message);
    }
    return true;
}

// ---------------------------------------------------------------- requests

std::optional<uint64_t> CFileSharingUtilityCtrlWnd::CurrentPhoneAddress() const
{
    const auto profile = m_deps.store->CurrentProfile();
    if (!profile) {
        return std::nullopt;
    }
    return profile->spAddress;
}

void CFileSharingUtilityCtrlWnd::QueueAction(int type, uint64_t address, bool report)
{
    if (!m_pComm) {
        return;
    }
    // Once the exit runs, its reset and tethering stop must not meet a new
    // feature that a request queued before the exit would start.
    if (m_bExiting && (type == ACT_USER_START_FILESYNC || type == ACT_USER_START_INITIAL_SETTING ||
                       type == ACT_USER_START_VNC || type == ACT_USER_START_TETHRING)) {
        LTRACE("CFileSharingUtilityCtrlWnd::QueueAction %s refused while exiting\n", qUtf8Printable(ActionName(type)));
        return;
    }
    CActionRecord record = CActionRecord::Of(type, address);
    record.reportOnCompletion = report;
    m_pComm->Action(record);
}

void CFileSharingUtilityCtrlWnd::OnWizardRequest(plat::LPARAM request)
{
    switch (request) {
    case 1: {
        const bool started = m_pBtWnd && m_pBtWnd->EnumSmartPhone(m_hResultWnd);
        PostToResultWindow(CTRLWND_NOTIFY_SEARCH_START, started ? 0 : CTRLWND_RESULT_ERROR_BLUETOOTH_SEARCH);
        return;
    }
    case 0x8001:
        if (m_pBtWnd) {
            m_pBtWnd->StopEnumSmartPhone();
        }
        return;
    case 2:
        QueueAction(ACT_USER_START_INITIAL_SETTING, m_deps.store->WizardPhoneAddress());
        return;
    case 3:
        QueueAction(ACT_PC_INPUT_SHARE_FOLDER);
        return;
    case 4:
        QueueAction(ACT_PC_INPUT_PASSWORD);
        return;
    case 0x1005:
        QueueAction(ACT_RESET);
        return;
    default:
        return;
    }
}

void CFileSharingUtilityCtrlWnd::OnFileSync(plat::WPARAM flag, plat::LPARAM request)
{
    if (request == 1 && flag == 1) {
        // A copy needs the current profile's phone: without one nothing starts.
        if (const auto address = CurrentPhoneAddress()) {
            QueueAction(ACT_USER_START_FILESYNC, *address);
        }
    } else if (request == 2) {
        QueueAction(ACT_PC_INPUT_PASSWORD);
    }
}

void CFileSharingUtilityCtrlWnd::OnUserInput(int sequenceType)
{
    switch (sequenceType) {
    case SQT_INIT_SETTING:
        DoFeatureDialog(FEATURE_WIZARD, true, false);
        return;
    case SQT_FILE_SYNC_BY_PC:
        DoFeatureDialog(FEATURE_SYNC_BY_PC, true, false);
        return;
    case SQT_FILE_SYNC_BY_SP:
        DoFeatureDialog(FEATURE_SYNC_BY_SP, true, false);
        return;
    default:
        return;
    }
}

void CFileSharingUtilityCtrlWnd::OnVnc(plat::LPARAM request)
{
    switch (request) {
    case 1:
        HideAllWindows();
        if (m_pComm) {
            const auto address = CurrentPhoneAddress();
            if (!address) {
                return;
            }
            QueueAction(ACT_USER_START_VNC, *address);
        }
        m_bRemoteAfter = true;
        DoFeatureDialog(FEATURE_VNC, false, false);
        return;
    case 3:
        PostToResultWindow(0, 8);
        return;
    case 4:
        PostToResultWindow(0, 0);
        return;
    case 5:
        QueueAction(ACT_USER_VNC_STOP);
        return;
    default:
        return;
    }
}

void CFileSharingUtilityCtrlWnd::OnTethering(plat::LPARAM request)
{
    if (IsBusy(GetBusyMask())) {
        return;
    }
    if (request != 1 && request != 2) {
        return;
    }
    if (m_pComm) {
        const auto address = CurrentPhoneAddress();
        if (!address) {
            return;
        }
        QueueAction(request == 1 ? ACT_USER_START_TETHRING : ACT_USER_TETHRING_CANCEL, *address);
    }
    DoFeatureDialog(FEATURE_TETHERING, false, request == 1);
}

// ---------------------------------------------------------------- engine

void CFileSharingUtilityCtrlWnd::OnBluetooth()
{
    LTRACE("CFileSharingUtilityCtrlWnd::OnBluetooth\n");
    if (m_uiResumeBluetooth != 0) {
        plat::KillTimer(GetSafeHwnd(), m_uiResumeBluetooth);
        m_uiResumeBluetooth = 0;
    }
    if (m_pRetiringComm) {
        FinishRetiringEngine();
    }
    if (m_pComm) {
        QueueAction(ACT_PC_RECREATE_SERVER);
        return;
    }
    if (m_bExiting || !m_deps.createEngine) {
        return;
    }
    m_pComm = m_deps.createEngine();
    if (!m_pComm) {
        LTRACE("CFileSharingUtilityCtrlWnd::OnBluetooth engine not created\n");
        return;
    }
    const ResultCode result =
        m_pComm->Initialize(GetSafeHwnd(), m_pBtWnd.get(), m_pThread ? m_pThread->GetThreadId() : 0);
    if (result != 0) {
        // An engine without its worker thread would take actions and never run
        // them: drop it, so that the program reports no engine instead.
        LTRACE("CFileSharingUtilityCtrlWnd::OnBluetooth Initialize() = %08X\n",
               static_cast<unsigned>(result));
        LTRACE("CFileSharingUtilityCtrlWnd::SAFTY_DELETE[%s] :0x%08X\n", "m_tCtrlPC.lpComm",
               PointerText(m_pComm.get()));
        m_pComm.reset();
    }
}

IBluetoothCommunication* CFileSharingUtilityCtrlWnd::RoutingEngine() const
{
    return m_pComm ? m_pComm.get() : m_pRetiringComm.get();
}

void CFileSharingUtilityCtrlWnd::OnReceive(plat::MSG& msg)
{
    IBluetoothCommunication* engine = RoutingEngine();
    switch (msg.message) {
    case WM_APP_COMM_CONNECT_RESULT:
        if (msg.wParam == 1 && engine) {
            engine->OnConnectResult(msg.wParam, msg.lParam);
        }
        return;
    case WM_APP_COMM_DISCONNECTED:
        if (msg.wParam != 0 && engine) {
            engine->OnDisconnected(msg.wParam, msg.lParam);
        }
        return;
    case WM_APP_COMM_SEND_RESULT:
        if (engine) {
            engine->OnSendResult(msg.lParam);
        }
        return;
    case WM_APP_COMM_RECEIVE: {
        // The message owns the received frame; it is freed here once the
        // engine has copied what it needs.
        if (const auto* message = msg.PayloadAs<CBluetoothMessage>()) {
            if (engine) {
                engine->OnReceiveMessage(*message);
            }
            LTRACE("CFileSharingUtilityCtrlWnd::SAFTY_DELETE[%s] :0x%08X\n", "pMessage", PointerText(message));
        }
        msg.payload.reset();
        return;
    }
    case WM_APP_FOLDER_CHANGED:
        if (m_pTray) {
            m_pTray->OnSharedFolderChanged();
        }
        m_deps.store->SetSharedFolderUpdated(true);
        return;
    default:
        return;
    }
}

void CFileSharingUtilityCtrlWnd::PostToResultWindow(plat::WPARAM wParam, plat::LPARAM lParam)
{
    if (m_hResultWnd != 0 && plat::IsWindow(m_hResultWnd)) {
        plat::PostMessage(m_hResultWnd, WM_APP_CTRLWND_RESULT, wParam, lParam);
    }
}

void CFileSharingUtilityCtrlWnd::OnFinished(ResultCode result, int sequenceType)
{
    LTRACE("CFileSharingUtilityCtrlWnd::OnFinished\n");
    if (m_pRetiringComm && !m_pComm) {
        // The reset of an engine whose Bluetooth stack went away has run.
        const bool relay = m_bRetiringWasBusy;
        FinishRetiringEngine();
        if (m_bExiting) {
            ExitApplication(5);
            return;
        }
        if (!relay) {
            return;
        }
    }

    if (sequenceType == SQT_VNC && result == CTRLWND_RESULT_OK_VNC_READY) {
        if (m_pMainWnd) {
            m_pMainWnd->StartRemoteViewer();
        }
    } else if (sequenceType == SQT_TETHERING && result == CTRLWND_RESULT_OK_TETHERING_ON) {
        if (m_pMainWnd) {
            m_pMainWnd->ShowTethering(true);
        }
    } else if (result == CTRLWND_RESULT_OK_TETHERING_OFF || result == CTRLWND_RESULT_ERROR_TETHERING_LOST ||
               result == CTRLWND_RESULT_ERROR_TETHERING_STOPPED) {
        if (m_bExiting) {
            ExitApplication(5);
            return;
        }
        if (m_pMainWnd) {
            m_pMainWnd->ShowTethering(false);
        }
    } else if (sequenceType == SQT_FILE_SYNC_BY_SP && m_pTray) {
        m_pTray->OnPhoneCopyFinished();
    }

    if (m_bExiting) {
        ExitApplication(4);
        return;
    }
    if (m_nOverwriteResult != 0) {
        result = m_nOverwriteResult;
    }
    PostToResultWindow(0, static_cast<plat::LPARAM>(result));
    if (result == CTRLWND_RESULT_OK_RESLEEP || result == CTRLWND_RESULT_OK_SLEEP) {
        if (result == CTRLWND_RESULT_OK_RESLEEP && m_deps.clearReSleepCancel) {
            m_deps.clearReSleepCancel();
        }
        if (m_deps.forceSleep) {
            m_deps.forceSleep();
        }
    }
    m_nOverwriteResult = 0;

    if (sequenceType == SQT_INIT_SETTING || sequenceType == SQT_FILE_SYNC_BY_PC || sequenceType == SQT_TETHERING) {
        if (m_pThread) {
            plat::PostThreadMessage(m_pThread->GetThreadId(), WM_APP_FOLDER_NOTIFY, 2, FOLDER_REGISTER);
        }
        const bool toSelf = !m_pMainWnd || IsVisible();
        plat::PostMessage(toSelf ? GetSafeHwnd() : m_pMainWnd->GetHwnd(), WM_APP_CTRLWND_SHOWCOPY);
    }
}

void CFileSharingUtilityCtrlWnd::OnProgress(int percent, int sequenceType)
{
    switch (sequenceType) {
    case SQT_INIT_SETTING:
        PostToResultWindow(static_cast<plat::WPARAM>(percent), 0);
        return;
    case SQT_FILE_SYNC_BY_PC:
        PostToResultWindow(0, 2);
        if (percent == 100) {
            PostToResultWindow(m_deps.store->PhoneResultCode(), 3);
        }
        return;
    case SQT_FILE_SYNC_BY_SP: {
        if (!m_pTray) {
            return;
        }
        if (percent == 0) {
            HideAllWindows(); // the phone's copy runs in the background
        }
        const int shown = m_pTray->OnPhoneCopyProgress(percent);
        PostToResultWindow(static_cast<plat::WPARAM>(shown), 2);
        if (percent == 100) {
            PostToResultWindow(m_deps.store->PhoneResultCode(), 3);
        }
        return;
    }
    case SQT_VNC:
    case SQT_TETHERING:
        PostToResultWindow(static_cast<plat::WPARAM>(percent), 11);
        return;
    default:
        return;
    }
}

void CFileSharingUtilityCtrlWnd::OnEvent(plat::MSG& msg)
{
    // The message owns its copy of the event records; the engine's own list
    // is never read from here.
    auto events = msg.TakePayload<std::vector<CEventRecord>>();
    if (events && m_pTray) {
        m_pTray->OnPhoneEvents(*events);
    }
}

void CFileSharingUtilityCtrlWnd::OnPowerOff(uint64_t code)
{
    LTRACE("CFileSharingUtilityCtrlWnd::OnPowerOff LP<%08X>\n", static_cast<unsigned>(code));
    if (code == CTRLWND_RESULT_ERROR_BLUETOOTH_LOST) {
        if (!m_pComm) {
            if (m_pBtWnd) {
                m_pBtWnd->Stop();
            }
            DestroyTransport();
            return;
        }
        if (m_pRetiringComm) {
            FinishRetiringEngine();
        }
        // The engine keeps running until its reset has ended the sequence and
        // restored the Wi-Fi; the transport it refers to lives until then.
        m_bRetiringWasBusy = m_pComm->GetSequenceType() != SQT_NONE;
        QueueAction(ACT_RESET, 0, true);
        if (m_pBtWnd) {
            m_pBtWnd->Stop();
        }
        m_pRetiringComm = std::move(m_pComm);
        m_pRetiringBtWnd = std::move(m_pBtWnd);
        plat::SetTimer(GetSafeHwnd(), TIMER_RETIRE_ENGINE, kRetireLimitMs, true);
        return;
    }
    if (!m_pComm) {
        return;
    }
    if (m_pComm->GetSequenceType() != SQT_NONE && code == CTRLWND_RESULT_ERROR_BLUETOOTH_POWER_OFF) {
        LTRACE("CFileSharingUtilityCtrlWnd::OnPowerOff m_nOverwriteResult = "
               "CTRLWND_RESULT_ERROR_BLUETOOTH_POWER_OFF\n");
        m_nOverwriteResult = CTRLWND_RESULT_ERROR_BLUETOOTH_POWER_OFF;
    }
    QueueAction(ACT_RESET);
}

void CFileSharingUtilityCtrlWnd::FinishRetiringEngine()
{
    plat::KillTimer(GetSafeHwnd(), TIMER_RETIRE_ENGINE);
    if (m_pRetiringComm) {
        LTRACE("CFileSharingUtilityCtrlWnd::SAFTY_DELETE[%s] :0x%08X\n", "m_tCtrlPC.lpComm",
               PointerText(m_pRetiringComm.get()));
        m_pRetiringComm.reset();
    }
    if (m_pRetiringBtWnd) {
        m_pRetiringBtWnd->Destroy();
        m_pRetiringBtWnd.reset();
    }
    m_bRetiringWasBusy = false;
}

void CFileSharingUtilityCtrlWnd::DeleteEngine()
{
    LTRACE("CFileSharingUtilityCtrlWnd::SAFTY_DELETE[%s] :0x%08X\n", "m_tCtrlPC.lpComm",
           PointerText(m_pComm.get()));
    m_pComm.reset();
    FinishRetiringEngine();
}

void CFileSharingUtilityCtrlWnd::DestroyTransport()
{
    if (m_pBtWnd) {
        m_pBtWnd->Destroy();
        m_pBtWnd.reset();
    }
}

void CFileSharingUtilityCtrlWnd::OnTimer(plat::TimerIdT id)
{
    if (id == TIMER_RESUME_BLUETOOTH) {
        LTRACE("CFileSharingUtilityCtrlWnd::OnTimer m_uiResumeBluetooth\n");
        plat::KillTimer(GetSafeHwnd(), id);
        m_uiResumeBluetooth = 0;
        plat::PostMessage(GetSafeHwnd(), WM_APP_CTRLWND_BLUETOOTH);
    } else if (id == TIMER_RETIRE_ENGINE) {
        LTRACE("CFileSharingUtilityCtrlWnd::OnTimer retiring engine did not report\n");
        FinishRetiringEngine();
        if (m_bExiting) {
            ExitApplication(5);
        }
    }
}

// ---------------------------------------------------------------- views

void CFileSharingUtilityCtrlWnd::OnShowCopy()
{
    if (m_bExiting) {
        return; // a request queued before the exit shows nothing after it
    }
    const auto profile = m_deps.store->CurrentProfile();
    if (profile) {
        m_deps.store->SetNegotiatedProtocolVersion(profile->protocolVersion);
    }
    if (m_deps.copyStartView) {
        m_deps.copyStartView->Fill(profile);
        m_deps.copyStartView->Show();
    }
    m_bViewShown = true;
}

void CFileSharingUtilityCtrlWnd::HideAllWindows()
{
    if (m_deps.copyStartView) {
        m_deps.copyStartView->Hide();
    }
    m_bViewShown = false;
    if (m_deps.dialogs) {
        if (m_nRunningDialog >= 0 && m_nRunningDialog != FEATURE_CONFIG) {
            m_deps.dialogs->Cancel(m_nRunningDialog);
        }
        if (m_bSettingsDialogRunning) {
            m_deps.dialogs->Cancel(FEATURE_CONFIG);
        }
    }
    if (m_pMainWnd) {
        m_pMainWnd->Hide();
    }
}

int CFileSharingUtilityCtrlWnd::DoFeatureDialog(int type, bool raise, bool tetheringStart)
{
    LTRACE("CFileSharingUtilityCtrlWnd::DoFeatureDialog( %d )\n", type);
    if (m_bExiting) {
        return 0;
    }
    if (m_nRunningDialog >= 0) {
        if (raise && m_pComm && m_hResultWnd != 0 && plat::IsWindow(m_hResultWnd)) {
            plat::PostMessage(m_hResultWnd, WM_APP_CTRLWND_RESULT, 0, 1);
        }
        if (m_deps.dialogs) {
            m_deps.dialogs->BringToFront(m_nRunningDialog);
        }
        return 0;
    }
    if (type < FEATURE_WIZARD || type > FEATURE_VNC) {
        return 0;
    }
    if (type == FEATURE_VNC) {
        m_bRemoteAfter = false;
    }
    // Without a dialog to run, the folder watch stays as it is: nothing
    // would register it again afterwards.
    if (!m_deps.dialogs) {
        LTRACE("CFileSharingUtilityCtrlWnd::DoFeatureDialog no dialog for type %d\n", type);
        return 0;
    }
    if ((type == FEATURE_WIZARD || type == FEATURE_SYNC_BY_PC) && m_pThread) {
        plat::PostThreadMessage(m_pThread->GetThreadId(), WM_APP_FOLDER_NOTIFY, 2, FOLDER_UNREGISTER);
    }
    plat::HWND owner = GetSafeHwnd();
    if (type == FEATURE_CONFIG) {
        owner = 0;
    } else if ((type == FEATURE_WIZARD || type == FEATURE_TETHERING || type == FEATURE_VNC) && m_pMainWnd) {
        owner = m_pMainWnd->GetHwnd();
    }
    m_nRunningDialog = type;
    m_bSettingsDialogRunning = type == FEATURE_CONFIG;
    const int result = m_deps.dialogs->Run(type, owner, raise, tetheringStart);
    m_nRunningDialog = -1;
    m_bSettingsDialogRunning = false;

    if (type == FEATURE_WIZARD) {
        const QString share = m_deps.store->SetupShareName();
        if (!share.isEmpty() && m_deps.deleteShare) {
            m_deps.deleteShare(share);
        }
        m_deps.store->ClearSetupShareName();
    }
    if (type == FEATURE_VNC && !m_deps.dialogs->IsRemoteViewerRunning() && m_pMainWnd) {
        plat::PostMessage(m_pMainWnd->GetHwnd(), WM_APP_MAIN_VIEWER_CLOSED);
    }
    if (m_bExiting) {
        return result;
    }
    if (m_bRemoteAfter) {
        m_bRemoteAfter = false;
        DoFeatureDialog(FEATURE_VNC, false, false);
    }
    if (type == FEATURE_WIZARD) {
        const int page = m_deps.store->LastWizardPage();
        if (page >= 102 && page <= 106) {
            ShowAppMessageBoxId(2007);
        }
    }
    return result;
}

// ---------------------------------------------------------------- exit

void CFileSharingUtilityCtrlWnd::ExitApplication(int stage)
{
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
        if (!m_deps.store->IsStopRequested()) {
            const uint32_t mask = GetBusyMask();
            int question = 0;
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
        if (s_nTetheringCancelCount > 0) {
            --s_nTetheringCancelCount;
            if (const auto address = CurrentPhoneAddress()) {
                QueueAction(ACT_USER_TETHRING_CANCEL, *address, true);
                return;
            }
        }
    }
    if (m_pBtWnd) {
        m_pBtWnd->Stop();
    }
    OnDestroy();
    Destroy();
}

void CFileSharingUtilityCtrlWnd::OnDestroy()
{
    if (m_bDestroyed) {
        return;
    }
    m_bDestroyed = true;
    LTRACE("CFileSharingUtilityCtrlWnd::OnDestroy\n");
    if (m_uiResumeBluetooth != 0) {
        plat::KillTimer(GetSafeHwnd(), m_uiResumeBluetooth);
        m_uiResumeBluetooth = 0;
    }
    DeleteEngine();
    DestroyTransport();
    m_pTray.reset();
    m_pMainWnd.reset();
    m_stopEvent->Set();
    if (m_pThread && m_bThreadStarted) {
        m_pThread->Join();
    }
    m_pThread.reset();
    if (m_deps.onDestroyed) {
        m_deps.onDestroyed();
    }
}
