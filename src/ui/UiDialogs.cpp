#include "ui/UiDialogs.h"

#include "shell/Trace.h"
#include "ui/VersionDlg.h"

CUiDialogs::CUiDialogs(std::function<plat::HWND()> controlWindow, CWizardServices wizardServices)
    : m_controlWindow(std::move(controlWindow)), m_wizardServices(std::move(wizardServices))
{
}

CUiDialogs::~CUiDialogs() = default;

int CUiDialogs::Run(int type, plat::HWND, bool, bool)
{
    if (m_pRunning) {
        return 0;
    }
    const plat::HWND control = m_controlWindow ? m_controlWindow() : 0;
    switch (type) {
    case shell::FEATURE_WIZARD: {
        CLumatraInitDlg wizard(control, m_wizardServices);
        m_pRunning = &wizard;
        m_nRunningType = type;
        if (m_hook) {
            m_hook(type, &wizard);
        }
        const int result = wizard.Run();
        m_pRunning = nullptr;
        m_nRunningType = -1;
        LTRACE("CUiDialogs::Run( %d ) = %d\n", type, result);
        return result;
    }
    default:
        return 0;
    }
}

bool CUiDialogs::IsRunning(int type) const
{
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
    if (!m_pVersion) {
        m_pVersion = std::make_unique<CVersionDlg>();
    }
    m_pVersion->ShowVersion();
}
