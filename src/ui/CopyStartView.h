#pragma once

// The control window's face: the copy start view. It shows the current
// profile's PC and phone with their folders, the copy direction as an arrow
// the user toggles, and the button that starts a copy. It decides nothing:
// every button is a WM_COMMAND to the control window, which keeps the
// direction and answers with ShowDirection, Fill and Show.

#include "platform/Message.h"
#include "shell/CtrlWndServices.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QToolButton;

class CCopyStartView : public QDialog, public shell::ICopyStartView {
    Q_OBJECT
public:
    enum Id : int {
        IDC_DIRECTION_LEFT = 10003,  // shown while the copy goes from the phone to the PC
        IDC_DIRECTION_RIGHT = 10004, // shown while the copy goes from the PC to the phone
        IDC_PC_NAME = 11001,
        IDC_PC_FOLDER = 11002, // a link: opens the PC folder
        IDC_PHONE_NAME = 11004,
        IDC_PHONE_FOLDER = 11005,
        IDC_START_COPY = 11010,
        IDC_CANCEL = 2,
    };

    CCopyStartView();
    // The control window the buttons talk to.
    void SetControlWindow(plat::HWND controlWindow) { m_hCtrlWnd = controlWindow; }

    // shell::ICopyStartView
    void Fill(const std::optional<shell::CShellProfile>& profile) override;
    void Show() override;
    void Hide() override { hide(); }
    bool IsVisible() const override { return isVisible(); }
    void BringToFront() override;
    void ShowDirection(int direction) override;

    QWidget* Control(int id) const;

protected:
    void reject() override;

private:
    void Post(int command);

    plat::HWND m_hCtrlWnd = 0;
    QLabel* m_pcFolder = nullptr;
};
