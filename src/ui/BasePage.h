#pragma once

// One page of a wizard window (CLumatraPropertySheetBase): the setup wizard's
// pages and the pages of the copy, tethering and remote-viewer windows.
//
// A page is a widget with a message-layer window handle, so the control
// window can post its notifications (0xA202) to it once the page has
// registered (0xA201). A page never changes the page on screen directly: its
// Next and Back handlers post 0xA206 to the page itself, and the sheet moves
// when that message arrives. Pages run on the user-interface thread only.

#include "platform/Message.h"

#include <QString>
#include <QWidget>

class CLumatraPropertySheetBase;
class QLabel;

// Button modes of SetButtons.
constexpr int WIZBUTTONS_NONE = 0;            // Back and Next disabled; Next hidden
constexpr int WIZBUTTONS_NEXT = 16;           // Next shown and enabled; Back disabled
constexpr int WIZBUTTONS_NEXT_DISABLED = 17;  // Next shown but disabled; Back disabled
constexpr int WIZBUTTONS_NEXT_ELEVATE = 18;   // as 16, Next carries the elevation shield
constexpr int WIZBUTTONS_BACK_NEXT = 48;      // Next shown; Back and Next enabled
constexpr int WIZBUTTONS_FINISH = 64;         // only Finish enabled; Cancel hidden
constexpr int WIZBUTTONS_CLOSE = 128;         // as 0, Cancel reads "閉じる"
constexpr int WIZBUTTONS_CLOSE_NEXT = 144;    // as 16, Cancel reads "閉じる"
constexpr int WIZBUTTONS_HIDDEN = 256;        // no buttons at all, no Close on the window
constexpr int WIZBUTTONS_CANCEL_ONLY = 512;   // Back and Next disabled and hidden

// wParam of 0xA206 (WM_APP_CTRLWND_PAGE_NAVIGATE).
constexpr plat::WPARAM PAGE_NAVIGATE_NEXT = 16;
constexpr plat::WPARAM PAGE_NAVIGATE_BACK = 32;

// Buttons PressButton presses.
constexpr int WIZBUTTON_BACK = 0;
constexpr int WIZBUTTON_NEXT = 1;
constexpr int WIZBUTTON_CANCEL = 5;

// Page kinds of the registration (0xA201 wParam).
constexpr int PAGE_KIND_WIZARD = 1;
constexpr int PAGE_KIND_COPY = 2;

class CBasePage : public QWidget, public plat::CWindow {
    Q_OBJECT
public:
    // dialogId: the page's number (100..107 for the setup wizard); caption:
    // the text the sheet shows as the page's title; kind: the page kind of
    // the registration. The page's children take the 9-point window font.
    CBasePage(int dialogId, const QString& caption, int kind, QWidget* parent = nullptr);
    ~CBasePage() override;

    int DialogId() const { return m_nDialogId; }
    QString Caption() const { return m_strCaption; }
    int Kind() const { return m_nKind; }
    bool IsCancelled() const { return m_bCancelled; }
    CLumatraPropertySheetBase* Sheet() const { return m_pSheet; }

    // The sheet calls these. OnSetActive: the page came on screen.
    // OnWizardNext/OnWizardBack: the user pressed the button; the default
    // Back posts 0xA206 (32), the default Next does nothing. OnWizardFinish:
    // false keeps the sheet open. OnQueryCancel: the user cancels; the
    // default marks the page cancelled and, unless the phone is copying
    // files (and the page does not say otherwise), asks the control window
    // to reset the running sequence.
    virtual void OnSetActive() {}
    virtual void OnWizardNext() {}
    virtual void OnWizardBack();
    virtual bool OnWizardFinish() { return true; }
    virtual void OnQueryCancel();

    // Attaches the page to its sheet (done by the sheet when the page is added).
    void AttachSheet(CLumatraPropertySheetBase* sheet) { m_pSheet = sheet; }

protected:
    // A notification of the control window (0xA202): wParam, lParam and the
    // whole message for a payload (device lists).
    virtual void OnNotify(plat::WPARAM wParam, plat::LPARAM lParam, plat::MSG& msg);

    // The sheet's buttons in one of the WIZBUTTONS_ modes.
    void SetButtons(int mode);
    // Where the next 0xA206 (16) goes; keepHistory keeps the pages visited
    // so far, so Back can return to this page.
    void SetNextPage(int dialogId, bool keepHistory);
    // Posts 0xA206 (16) to this page: the sheet moves to the target.
    void GoNext();
    // Registers with the control window for notifications (0xA201); with
    // withWindow false it registers "no window".
    void Register(bool withWindow = true);
    // Posts a request to the control window (0xA203 lParam).
    void PostWizardRequest(plat::LPARAM request);
    // The control window's busy mask (0xA212, a direct call); 0 without one.
    uint32_t QueryBusy() const;
    // Presses a sheet button later (posted): WIZBUTTON_BACK, _NEXT, _CANCEL.
    void PressButton(int button);
    // The handle of the control window the page talks to.
    plat::HWND ControlWindow() const;

    // Gives a label the 12-point header font and the header colour.
    static void MakeHeader(QLabel* label);

    // Whether a cancel on this page resets the sequence even while the
    // phone copies on its own (busy mask 16); by default it does not.
    virtual bool CancelReachesPhoneCopy() const { return false; }

    plat::LRESULT WindowProc(plat::MSG& msg) override;

private:
    int m_nDialogId;
    QString m_strCaption;
    int m_nKind;
    int m_nTarget = -1;
    bool m_bKeepHistory = false;
    bool m_bCancelled = false;
    CLumatraPropertySheetBase* m_pSheet = nullptr;

    friend class CLumatraPropertySheetBase;
    // Called by the sheet when a new run begins.
    void ResetForRun() { m_bCancelled = false; m_nTarget = -1; }
};
