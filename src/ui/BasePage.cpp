/*
 * Gives each wizard page its link to the sheet and the control window. Requests to the control
 * window go to the handle the sheet gives and are dropped while there is none. Navigation is a
 * message posted to the page's own window; WindowProc handles it by handing the target set by
 * SetNextPage to the sheet.
 */
#include "ui/BasePage.h"

#include "shell/AppMessages.h"
#include "ui/LumatraPropertySheetBase.h"
#include "ui/UiFonts.h"

#include <QLabel>
#include <QPalette>

CBasePage::CBasePage(int dialogId, const QString& caption, int kind, QWidget* parent)
    : QWidget(parent), m_nDialogId(dialogId), m_strCaption(caption), m_nKind(kind)
{
    setFont(ui::WindowFont(9));
    Create();
}

CBasePage::~CBasePage()
{
    Destroy();
}

void CBasePage::OnWizardBack()
{
    plat::PostMessage(GetSafeHwnd(), WM_APP_CTRLWND_PAGE_NAVIGATE, PAGE_NAVIGATE_BACK);
}

void CBasePage::OnQueryCancel()
{
    m_bCancelled = true;
    // While the phone copies files the cancel does not reach its sequence.
    if (CancelReachesPhoneCopy() || QueryBusy() != 16) {
        PostWizardRequest(0x1005);
    }
}

void CBasePage::OnNotify(plat::WPARAM, plat::LPARAM, plat::MSG&) {}

void CBasePage::SetButtons(int mode)
{
    if (m_pSheet) {
        m_pSheet->SetButtons(mode);
    }
}

void CBasePage::SetNextPage(int dialogId, bool keepHistory)
{
    m_nTarget = dialogId;
    m_bKeepHistory = keepHistory;
}

void CBasePage::GoNext()
{
    plat::PostMessage(GetSafeHwnd(), WM_APP_CTRLWND_PAGE_NAVIGATE, PAGE_NAVIGATE_NEXT);
}

void CBasePage::Register(bool withWindow)
{
    const plat::HWND control = ControlWindow();
    if (control != 0) {
        // wParam carries the page kind; lParam is this page's handle, or 0 when registering no
        // window.
        plat::PostMessage(control, WM_APP_CTRLWND_SETRESULTWND, static_cast<plat::WPARAM>(m_nKind),
                          withWindow ? static_cast<plat::LPARAM>(GetSafeHwnd()) : 0);
    }
}

void CBasePage::PostWizardRequest(plat::LPARAM request)
{
    const plat::HWND control = ControlWindow();
    if (control != 0) {
        plat::PostMessage(control, WM_APP_CTRLWND_WIZARD, 0, request);
    }
}

uint32_t CBasePage::QueryBusy() const
{
    const plat::HWND control = ControlWindow();
    // This is a send, not a post, because the mask is needed at once.
    return control != 0 ? static_cast<uint32_t>(plat::SendMessage(control, WM_APP_CTRLWND_GETBUSY)) : 0;
}

void CBasePage::PressButton(int button)
{
    if (m_pSheet) {
        m_pSheet->PostPressButton(button);
    }
}

plat::HWND CBasePage::ControlWindow() const
{
    return m_pSheet ? m_pSheet->ControlWindow() : 0;
}

void CBasePage::MakeHeader(QLabel* label)
{
    label->setFont(ui::WindowFont(12));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 51, 153));
    label->setPalette(palette);
}

plat::LRESULT CBasePage::WindowProc(plat::MSG& msg)
{
    switch (msg.message) {
    case WM_APP_CTRLWND_RESULT:
        OnNotify(msg.wParam, msg.lParam, msg);
        return 0;
    case WM_APP_CTRLWND_PAGE_NAVIGATE:
        if (m_pSheet) {
            // The target is taken and reset to -1 before navigating, so a later 0xA206 without a
            // new SetNextPage carries -1.
            const int target = m_nTarget;
            m_nTarget = -1;
            m_pSheet->Navigate(this, static_cast<int>(msg.wParam), target, m_bKeepHistory);
        }
        return 0;
    default:
        return 0;
    }
}
