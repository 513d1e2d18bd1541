/*
 * Implements the shell's dialog interface with Qt dialogs. Run makes the dialog for the feature
 * type on the stack. RunDialog records it as the running one, hands it to the hook and runs it to
 * completion. IsRunning, BringToFront and Cancel act on that record, and only when the type
 * matches. The version dialog lives outside this record and is made on the first request.
 */
#include "ui/UiDialogs.h"

#include "share/LumatraConfigDlg.h"
#include "share/LumatraSyncDlg.h"
#include "shell/Trace.h"
#include "ui/TetheringconnectDlg.h"
#include "ui/VersionDlg.h"
#include "ui/VncconnectDlg.h"

CUiDialogs::CUiDialogs(std::function<plat::HWND()> controlWindow, CWizardServices wizardServices)
    : m_controlWindow(std::move(controlWindow)), m_wizardServices(std::move(wizardServices))
{
}

CUiDialogs::~CUiDialogs() = default;

int CUiDialogs::Run(int type, plat::HWND, bool raise, bool tetheringStart)
{
    // Any running dialog, whatever its type, makes another Run return 0 at once.
    if (m_pRunning) {
        return 0;
    }
    // The handle is asked for on every run, since the control window may exist only later; without
    // a provider it is 0.
    const plat::HWND control = m_controlWindow ? m_controlWindow() : 0;
    int result = 0;
    switch (type) {
    case shell::FEATURE_WIZARD: {
        CLumatraInitDlg wizard(control, m_wizardServices);
        result = RunDialog(type, &wizard, [&wizard] { return wizard.Run(); });
        break;
    }
    case shell::FEATURE_CONFIG: {
        // 1 when a policy was chosen: the copy may start.
        CLumatraConfigDlg config;
        result = RunDialog(type, &config, [&config] { return config.exec() == QDialog::Accepted ? 1 : 0; });
        break;
    }
    case shell::FEATURE_SYNC_BY_PC:
    case shell::FEATURE_SYNC_BY_SP: {
        CLumatraSyncDlg sync(type, raise, control);
        result = RunDialog(type, &sync, [&sync] { return sync.Run(); });
        break;
    }
    case shell::FEATURE_VNC: {
        CVncconnectDlg remote(control);
        result = RunDialog(type, &remote, [&remote] { return remote.RunModal(); });
        break;
    }
    case shell::FEATURE_TETHERING: {
        CTetheringconnectDlg window(tetheringStart, control);
        result = RunDialog(type, &window, [&window] { return window.RunModal(); });
        break;
    }
    default:
        // Unknown types return 0 here without the result trace below.
        LTRACE("CUiDialogs::Run( %d ) no such dialog\n", type);
        return 0;
    }
    LTRACE("CUiDialogs::Run( %d ) = %d\n", type, result);
    return result;
}

int CUiDialogs::RunDialog(int type, QDialog* dialog, const std::function<int()>& run)
{
    // The record is set before the hook runs, so the hook already sees IsRunning true for this
    // type; it is cleared once run returns.
    m_pRunning = dialog;
    m_nRunningType = type;
    if (m_hook) {
        m_hook(type, dialog);
    }
    const int result = run();
    m_pRunning = nullptr;
    m_nRunningType = -1;
    return result;
}

bool CUiDialogs::IsRunning(int type) const
{
    // m_pRunning is a QPointer, so it reads null if the dialog object is destroyed.
    return m_pRunning && m_nRunningType == type;
}

void CUiDialogs::BringToFront(int type)
{
    if (IsRunning(type)) {
        m_pRunning->raise();
        m_pRunning->activateWindow();
    }
}

void CUiDialogs::Cancel(int type)
{
    if (IsRunning(type)) {
        m_pRunning->reject();
    }
}

void CUiDialogs::ShowVersion()
{
    // Made lazily and kept, so later requests reuse the same window.
    if (!m_pVersion) {
        m_pVersion = std::make_unique<CVersionDlg>();
    }
    m_pVersion->ShowVersion();
}
