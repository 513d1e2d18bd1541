#pragma once

// The remote smartphone progress window (dialog 117, one page): shown while
// the PC connects to the phone and the phone starts its screen server. It
// follows the engine's steps, closes once the viewer shows the phone's screen
// (result 8) and otherwise shows why the start failed before it closes. It
// has no buttons: the sequence or the viewer ends it.

#include "shell/ResultCodes.h"
#include "ui/BasePage.h"
#include "ui/LumatraPropertySheetBase.h"

class CMovingIcon;
class QLabel;

// The message a result of the remote smartphone start shows (0: none; -1:
// the protocol-version error dialog).
int VncResultMessage(ResultCode result);

class CVncconnect : public CBasePage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 117;
    enum Id : int {
        IDC_SMALL_ICON = 28000,
        IDC_HEADER = 28003,
        IDC_STEP = 28004,
        IDC_PC_NAME = 28005,
        IDC_PHONE_NAME = 28006,
    };
    // Notifications of the control window (0xA202 lParam) besides results.
    static constexpr plat::LPARAM NOTIFY_RAISE = 1;
    static constexpr plat::LPARAM NOTIFY_VIEWER_RUNNING = 8;
    static constexpr plat::LPARAM NOTIFY_STEP = 11;

    CVncconnect();

    void OnSetActive() override;

Q_SIGNALS:
    // A result of the start reached the window (before it shows its message).
    void ResultReceived(quint64 result);

protected:
    void OnNotify(plat::WPARAM wParam, plat::LPARAM lParam, plat::MSG& msg) override;

private:
    void OnResult(ResultCode result);
    void CloseSheet(bool finished);

    QLabel* m_pStep = nullptr;
    CMovingIcon* m_pIcon = nullptr;
};

class CVncconnectDlg : public CLumatraPropertySheetBase {
    Q_OBJECT
public:
    explicit CVncconnectDlg(plat::HWND controlWindow, QWidget* parent = nullptr);

    CVncconnect* Page() const { return m_pPage; }

private:
    CVncconnect* m_pPage;
};
