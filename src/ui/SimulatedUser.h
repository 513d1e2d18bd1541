#pragma once

// The person at the PC on the simulated platform, for demonstrations without
// a display: LUMATRA_SIM_USER_SCRIPT names what they do. With "copy" the
// user, once the main window shows, presses its file-copy button, turns the
// direction to "from the phone to the PC" and starts the copy in the copy
// start view, takes the default conflict choice, and types
// the simulated system's password (LUMATRA_SIM_PASSWORD_FILE) whenever the
// copy window asks for it. Every step is a trace line; the password is not.

#include "platform/Message.h"

#include <QObject>

#include <memory>

class CFelioraLauncher;
class QDialog;

class CSimulatedUser : public QObject {
    Q_OBJECT
public:
    // The user the environment asks for; null on the real platform or
    // without a script.
    static std::unique_ptr<CSimulatedUser> FromEnvironment();

    // Watches the main window; controlWindow takes the copy start view's commands.
    void AttachMainWindow(CFelioraLauncher* window, plat::HWND controlWindow);
    // A feature dialog was made and is about to run (the dialog runner's hook).
    void OnDialog(int type, QDialog* dialog);

private:
    CSimulatedUser() = default;
    void StartCopy(CFelioraLauncher* window);

    plat::HWND m_hControl = 0;
    bool m_bCopyStarted = false;
};
