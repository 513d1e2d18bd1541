#pragma once

// The copy window: a two-page wizard window that shows a file copy the phone
// carries out through the PC's share. The progress page (113) starts a copy
// started on the PC, follows the phone's progress and shows the result; the
// password page (114) takes the PC user's password when the engine asks for
// it. A copy started by the phone (type 3) shows no message boxes, offers
// only "閉じる" and cannot be closed from the window's frame.
//
// The window talks only to the control window: 0xA201 to register the page
// on screen, 0xA204 with lParam 1 (start) or 2 (the password was entered),
// and it receives the control window's 0xA202 pairs.

#include "shell/ResultCodes.h"
#include "ui/BasePage.h"
#include "ui/LumatraPropertySheetBase.h"

#include <cstdint>

class CMovingIcon;
class QLabel;
class QLineEdit;
class QProgressBar;

// Feature dialog types of the copy window.
constexpr int SYNC_DIALOG_BY_PC = 2;
constexpr int SYNC_DIALOG_BY_SP = 3;

// The message (string number) a copy started on the PC shows for a result;
// 0 for none.
int SyncResultMessage(ResultCode result);

class CSyncPage010Progress : public CBasePage {
    Q_OBJECT
public:
    enum Id : int {
        IDC_HEADER = 15000,
        IDC_STEP = 15001,
        IDC_PC_NAME = 15005,
        IDC_PHONE_NAME = 15006,
        IDC_PROGRESS = 15007,
        IDC_PERCENT = 15008,
    };
    static constexpr int kDialogId = 113;

    explicit CSyncPage010Progress(int type);

    void OnSetActive() override;
    // Set by the password page when it returns here after a request.
    void SetPasswordRequested(bool requested) { m_bPasswordRequested = requested; }

    QLabel* StepText() const { return m_pStep; }
    QLabel* PercentText() const { return m_pPercent; }
    QProgressBar* ProgressBar() const { return m_pBar; }
    CMovingIcon* MovingIcon() const { return m_pIcon; }

Q_SIGNALS:
    // The shown percentage of the copy changed (0..100).
    void ProgressChanged(int percent);
    // The phone's finish code of the copy arrived (0 copied, 245 nothing
    // updated, 254 cancelled, other: failed).
    void CopyEnded(int status);
    // The result of the sequence arrived (0 or a result code).
    void ResultReceived(quint32 result);

protected:
    void OnNotify(plat::WPARAM wParam, plat::LPARAM lParam, plat::MSG& msg) override;

private:
    void OnProgress();
    void OnCopyEnded(uint8_t status);
    void OnResult(ResultCode result);
    void StoreProgress(uint32_t percent);

    int m_nType;
    bool m_bFirstProgress = true;
    bool m_bPasswordRequested = false;
    QLabel* m_pStep = nullptr;
    QLabel* m_pPercent = nullptr;
    QProgressBar* m_pBar = nullptr;
    CMovingIcon* m_pIcon = nullptr;
};

class CSyncPage020Password : public CBasePage {
    Q_OBJECT
public:
    enum Id : int {
        IDC_HEADER = 16000,
        IDC_USER = 16001,
        IDC_PASSWORD = 16002,
    };
    static constexpr int kDialogId = 114;
    static constexpr int kMaxPassword = 127;

    CSyncPage020Password(int type, bool raise);

    void OnSetActive() override;
    void OnWizardNext() override;

    QLineEdit* PasswordField() const { return m_pPassword; }

Q_SIGNALS:
    // The page came on screen waiting for the password.
    void Activated();

protected:
    void OnNotify(plat::WPARAM wParam, plat::LPARAM lParam, plat::MSG& msg) override;
    // On screen the page is what the copy waits for, nothing is copied yet:
    // closing the window ends the wait, also for a copy the phone started.
    bool CancelReachesPhoneCopy() const override { return true; }

private:
    int m_nType;
    bool m_bRaise;
    bool m_bShown = false;
    QLineEdit* m_pPassword = nullptr;
};

class CLumatraSyncDlg : public CLumatraPropertySheetBase {
    Q_OBJECT
public:
    // type: SYNC_DIALOG_BY_PC or SYNC_DIALOG_BY_SP; raise: the engine asked
    // for the password, so the window opens on the password page.
    CLumatraSyncDlg(int type, bool raise, plat::HWND controlWindow, QWidget* parent = nullptr);
    ~CLumatraSyncDlg() override;

    // Runs the window modally; the password typed into it is wiped from the
    // field and the link data when it ends, as the wizard does.
    int Run();

    int Type() const { return m_nType; }
    CSyncPage010Progress* ProgressPage() const { return m_pProgress; }
    CSyncPage020Password* PasswordPage() const { return m_pPasswordPage; }
    // Types the password into the password page and presses Next, as the
    // user does; the page hands it on and clears the field.
    void EnterPassword(const QString& password);

private:
    void ClearPassword();

    int m_nType;
    CSyncPage010Progress* m_pProgress;
    CSyncPage020Password* m_pPasswordPage;
};
