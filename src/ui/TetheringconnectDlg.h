#pragma once

// The tethering window: while the PC joins the phone's access point or
// leaves it again, a one-page wizard window shows the moving icon between
// the PC and the phone and closes when the sequence ends, with the message
// of its result when that is a failure.
//
// Rules kept: progress above 100 leaves the icon where it is; any
// notification other than a step is the end of the sequence (the window
// unregisters and closes); whether tethering is on is told to the main
// window by the control window, never by this window.

#include "shell/ResultCodes.h"
#include "ui/BasePage.h"
#include "ui/LumatraPropertySheetBase.h"

class CMovingIcon;
class QLabel;

// The message shown at the end of a tethering sequence; 0 for none.
int TetheringResultMessage(ResultCode result);

class CTetheringConnect : public CBasePage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 118;
    enum Control {
        IDC_HEADER = 29001,
        IDC_PC_ICON = 29002,
        IDC_MOVING_ICON = 29003,
        IDC_PHONE_ICON = 29004,
        IDC_STEP = 29005,
        IDC_PC_NAME = 29006,
        IDC_PHONE_NAME = 29007,
    };
    // 0xA202 lParam of a step of the sequence.
    static constexpr plat::LPARAM NOTIFY_STEP = 11;

    // start: the window was opened to switch tethering on (kept; the texts
    // are the same for both).
    explicit CTetheringConnect(bool start);

    bool IsStart() const { return m_bStart; }
    QString StepText() const;
    CMovingIcon* Icon() const { return m_pIcon; }

    void OnSetActive() override;

Q_SIGNALS:
    // The sequence ended with this result (before its message, if any, shows).
    void ResultReceived(quint32 result);

protected:
    void OnNotify(plat::WPARAM wParam, plat::LPARAM lParam, plat::MSG& msg) override;

private:
    bool m_bStart;
    QLabel* m_pStep = nullptr;
    CMovingIcon* m_pIcon = nullptr;
};

class CTetheringconnectDlg : public CLumatraPropertySheetBase {
    Q_OBJECT
public:
    CTetheringconnectDlg(bool start, plat::HWND controlWindow, QWidget* parent = nullptr);
    CTetheringConnect* Page() const { return m_pPage; }

private:
    CTetheringConnect* m_pPage;
};
