// The control window's commands: menus, help, profiles, the copy start view
// and the feature dialogs.
#include "shell/FileSharingUtilityCtrlWnd.h"

#include "shell/CtrlWndInternal.h"

#include "link/BluetoothMessage.h"
#include "link/IBluetoothCommunication.h"
#include "resources/StringTable.h"
#include "shell/AppMessageBox.h"
#include "shell/AppMessages.h"
#include "shell/Trace.h"
#include "shell/UserManual.h"
#include "transport/BtWndBase.h"


using namespace shell;
using namespace ctrlwnd_detail;

// ---------------------------------------------------------------- commands

void CFileSharingUtilityCtrlWnd::OnCommand(plat::WPARAM command)
{
    // The three open commands share one path: during an exit they show the generic error; an
    // already visible program window is raised instead of opening another; otherwise the
    // environment check must pass before Open runs. STOP marks the program as stopping before the
    // exit so that ExitApplication sees it. VERSION is posted back as a menu command.
    LTRACE("CFileSharingUtilityCtrlWnd::OnCommand( %d )\n", static_cast<int>(command));
    switch (command) {
    case CTRLWND_COMMAND_OPEN:
    case CTRLWND_COMMAND_OPEN_STARTUP:
    case CTRLWND_COMMAND_OPEN_DBOARD: {
        if (m_bExiting) {
            ShowAppMessageBoxId(kGenericErrorMessage);
            return;
        }
        // The updated flag that OnReceive sets on a folder change is cleared as the user opens the
        // program, but only while the transport is ready; otherwise it stays set.
        if (m_pBtWnd && m_pBtWnd->IsReady()) {
            m_deps.store->SetSharedFolderUpdated(false);
        }
        // A raise counts as handled, so the environment check and Open are skipped and no second
        // window is ever stacked on a visible one.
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
        // The stopping flag is cleared only when ExitApplication neither began the exit nor
        // destroyed the window.
        if (!m_bExiting && !m_bDestroyed) {
            // Refused (a remote-desktop session runs): the program goes on,
            // and its message boxes are shown and answered again.
            SetApplicationStopping(false);
        }
        return;
    case CTRLWND_COMMAND_VERSION:
        // Posted rather than called, so the version box runs from OnMenuCommand's ID_APP_VERSION
        // case once this command has returned.
        plat::PostMessage(GetSafeHwnd(), plat::WM_COMMAND, ID_APP_VERSION, 0);
        return;
    case CTRLWND_COMMAND_SHOW:
        // Unlike the open commands, SHOW skips the exiting message and the environment check; Open
        // still returns early during an exit.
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
    // Priority order: a copy started by the phone gets its dialog back, no profiles at all starts
    // the wizard, otherwise the main window is asked for the copy start view. With no main window
    // the last case opens nothing.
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

// Checked in a fixed order: a feature dialog other than the settings dialog, the settings dialog
// (tracked by its own flag), the remote viewer, the main window, then the copy start view. The
// first match wins.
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
    // IsVisible also counts m_bViewShown, so the shown state without a view object returns true
    // with nothing to raise.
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
    // The result is used as a message box owner: 0 means no visible window.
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
    // A transport that exists but is not ready gives 5014 before the wireless state is read.
    // Without a transport this step passes.
    if (m_pBtWnd && !m_pBtWnd->IsReady()) {
        return 5014;
    }
    // A missing wireless check counts as 0, i.e. passed. The WLAN 11a result maps to 5020, and any
    // other non-zero result maps to 5019.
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
        // Left stores 0 and right stores 1. The store receives the value only when StartCopy runs.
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
        // Cleared with the view so that IsVisible, BringFirstVisibleToFront and FirstVisibleWindow
        // no longer count the view; the main window comes back in its place.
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
    // Without a program-directory provider, an empty path is passed to the manual opener.
    OpenManualPage(m_deps.programDir ? m_deps.programDir() : QString(), ManualPage::Contents, m_deps.openDocument);
}

void CFileSharingUtilityCtrlWnd::OpenProfileFolder()
{
    // Needs both a selection in the main window and a current profile in the store. A false answer
    // from openFolder is only traced.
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
    // The copy goes on only when the settings dialog returns 1. Busy is checked after it closes,
    // so the mask is the one current at that moment.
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
    // The share server is started only when nothing is busy. Its answer goes through the same
    // IsBusy check, which accepts a mask or a result code.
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
    // Here the share server is tried first, and the busy mask is read only when the server
    // answered 0.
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
    // Checked again because the confirmation box is modal and a sequence can start while it waits.
    if (IsBusy(GetBusyMask())) {
        return;
    }
    if (m_deps.deleteShare) {
        // The profile's share, named by the prefix plus the profile uuid, is removed before the
        // profile leaves the store. The save's result is not checked.
        m_deps.deleteShare(QStringLiteral("LUMATRA_") + profile->uuid);
    }
    m_deps.store->DeleteProfile(profile->uuid);
    m_deps.store->SaveProfiles();
    ShowAppMessageBox(res::FormatString(505, {profile->profileName}));
    PostShowCopy();
}

void CFileSharingUtilityCtrlWnd::PostShowCopy()
{
    // Without a main window the request comes back to this window, where OnShowCopy handles it.
    plat::PostMessage(m_pMainWnd ? m_pMainWnd->GetHwnd() : GetSafeHwnd(), WM_APP_CTRLWND_SHOWCOPY);
}


// ---------------------------------------------------------------- views

void CFileSharingUtilityCtrlWnd::OnShowCopy()
{
    if (m_bExiting) {
        return; // a request queued before the exit shows nothing after it
    }
    // The version offered to the profile's phone is the engine's to set when
    // it calls the phone (the version agreed at setup).
    const auto profile = m_deps.store->CurrentProfile();
    // The view is filled even when the store has no current profile. m_bViewShown is set in any
    // case, so IsVisible reports true without a view object.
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
        // The settings dialog is cancelled through its own flag rather than m_nRunningDialog,
        // matching how DoFeatureDialog records it.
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

// Runs one feature dialog at a time and returns its result, or 0 when refused. A request made
// while another dialog runs raises that dialog instead; with raise set and an engine present, the
// result window first gets (0, 1).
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
    // The range relies on the FEATURE_ values from WIZARD to VNC being contiguous.
    if (type < FEATURE_WIZARD || type > FEATURE_VNC) {
        return 0;
    }
    if (type == FEATURE_VNC) {
        // Cleared only here, after the busy-dialog return above. So a VNC request refused because
        // a dialog runs leaves the flag set, and that dialog opens VNC when it ends.
        m_bRemoteAfter = false;
    }
    // Without a dialog to run, the folder watch stays as it is: nothing
    // would register it again afterwards.
    if (!m_deps.dialogs) {
        LTRACE("CFileSharingUtilityCtrlWnd::DoFeatureDialog no dialog for type %d\n", type);
        return 0;
    }
    // The wizard and the PC copy pause the folder watch; OnFinished registers it again at the end
    // of the setup, PC copy or tethering sequence.
    if ((type == FEATURE_WIZARD || type == FEATURE_SYNC_BY_PC) && m_pThread) {
        plat::PostThreadMessage(m_pThread->GetThreadId(), WM_APP_FOLDER_NOTIFY, 2, FOLDER_UNREGISTER);
    }
    // Owner choice: the settings dialog has none; the wizard, tethering and VNC dialogs are owned
    // by the main window when it exists; the others are owned by this window.
    plat::HWND owner = GetSafeHwnd();
    if (type == FEATURE_CONFIG) {
        owner = 0;
    } else if ((type == FEATURE_WIZARD || type == FEATURE_TETHERING || type == FEATURE_VNC) && m_pMainWnd) {
        owner = m_pMainWnd->GetHwnd();
    }
    // Set before Run and reset after it, so anything handled while the dialog runs sees it as
    // running.
    m_nRunningDialog = type;
    m_bSettingsDialogRunning = type == FEATURE_CONFIG;
    const int result = m_deps.dialogs->Run(type, owner, raise, tetheringStart);
    m_nRunningDialog = -1;
    m_bSettingsDialogRunning = false;

    // Where the user left the wizard, read before another window runs.
    const int wizardPage = type == FEATURE_WIZARD ? m_deps.store->LastWizardPage() : 0;
    if (type == FEATURE_WIZARD) {
        RemoveSetupShareAfterWizard();
    }
    if (type == FEATURE_VNC && !m_deps.dialogs->IsRemoteViewerRunning() && m_pMainWnd) {
        plat::PostMessage(m_pMainWnd->GetHwnd(), WM_APP_MAIN_VIEWER_CLOSED);
    }
    // An exit that began during the dialog skips the follow-up VNC dialog and the wizard message.
    if (m_bExiting) {
        return result;
    }
    if (m_bRemoteAfter) {
        m_bRemoteAfter = false;
        DoFeatureDialog(FEATURE_VNC, false, false);
    }
    // A wizard left on pages 102 to 106 shows message 2007.
    if (wizardPage >= 102 && wizardPage <= 106) {
        ShowAppMessageBoxId(2007);
    }
    return result;
}

void CFileSharingUtilityCtrlWnd::RemoveSetupShareAfterWizard()
{
    // The setup's share is made on the engine's worker thread: while the
    // setup sequence runs it may not be recorded yet. Its end (the wizard's
    // cancel resets it) comes after the share was made or given up.
    if (m_pComm && m_pComm->GetSequenceType() == SQT_INIT_SETTING) {
        m_bSetupShareAtEnd = true;
        return;
    }
    RemoveSetupShare();
}

void CFileSharingUtilityCtrlWnd::RemoveSetupShare()
{
    // The flag is cleared first, and the stored name is cleared even when it was empty or no
    // delete function exists.
    m_bSetupShareAtEnd = false;
    const QString share = m_deps.store->SetupShareName();
    if (!share.isEmpty() && m_deps.deleteShare) {
        m_deps.deleteShare(share);
    }
    m_deps.store->ClearSetupShareName();
}
