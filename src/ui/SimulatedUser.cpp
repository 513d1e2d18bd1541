/*
 * Drives the main window and the feature dialogs as a scripted user would. FromEnvironment creates
 * the object only on the simulated platform with the "copy" script. AttachMainWindow then waits
 * for the main window to show and starts the copy. The dialog runner's hook passes each new dialog
 * to OnDialog, which answers the conflict dialog and the copy window's password page. Each action
 * is deferred to the event loop, so it runs after the window or page has finished its own setup.
 */
#include "ui/SimulatedUser.h"

#include "platform/Paths.h"
#include "share/LumatraConfigDlg.h"
#include "share/LumatraSyncDlg.h"
#include "shell/CtrlWndServices.h"
#include "shell/Trace.h"
#include "ui/CopyStartView.h"
#include "ui/FelioraLauncher.h"

#include <QCommandLinkButton>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

namespace {

// Reads only the first line, at most 1024 bytes, and drops one trailing newline; a file that
// cannot be opened gives an empty password.
QString SimulatedPassword()
{
    QFile file(qEnvironmentVariable("LUMATRA_SIM_PASSWORD_FILE"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QString first = QString::fromUtf8(file.readLine(1024));
    return first.endsWith(QLatin1Char('\n')) ? first.chopped(1) : first;
}

} // namespace

std::unique_ptr<CSimulatedUser> CSimulatedUser::FromEnvironment()
{
    if (plat::CurrentPlatform() != plat::PlatformKind::Sim ||
        qEnvironmentVariable("LUMATRA_SIM_USER_SCRIPT") != QLatin1String("copy")) {
        return nullptr;
    }
    return std::unique_ptr<CSimulatedUser>(new CSimulatedUser());
}

void CSimulatedUser::AttachMainWindow(CFelioraLauncher* window, plat::HWND controlWindow)
{
    m_hControl = controlWindow;
    connect(window, &CFelioraLauncher::Shown, this, [this, window] {
        // The flag makes any later Shown, for example after the window is hidden and shown again,
        // start nothing a second time.
        if (!m_bCopyStarted) {
            m_bCopyStarted = true;
            QTimer::singleShot(0, this, [this, window] { StartCopy(window); });
        }
    });
}

void CSimulatedUser::StartCopy(CFelioraLauncher* window)
{
    LTRACE("CSimulatedUser: presses the file copy button\n");
    if (auto* copy = qobject_cast<QToolButton*>(window->Control(CFelioraLauncher::IDC_COPY))) {
        copy->click();
    }
    LTRACE("CSimulatedUser: turns the direction to \"from the phone to the PC\"\n");
    // The right arrow (shown while the copy goes to the phone) turns it round.
    plat::PostMessage(m_hControl, plat::WM_COMMAND, CCopyStartView::IDC_DIRECTION_RIGHT);
    LTRACE("CSimulatedUser: presses \"コピーを開始する\"\n");
    // Posted after the direction command, so the control window handles the direction change
    // before the copy starts.
    plat::PostMessage(m_hControl, plat::WM_COMMAND, CCopyStartView::IDC_START_COPY);
}

void CSimulatedUser::OnDialog(int type, QDialog* dialog)
{
    if (type == shell::FEATURE_CONFIG) {
        auto* config = qobject_cast<CLumatraConfigDlg*>(dialog);
        QTimer::singleShot(0, config, [config] {
            LTRACE("CSimulatedUser: chooses \"コピーして置き換える\"\n");
            config->Choice(CLumatraConfigDlg::IDC_REPLACE)->click();
        });
        return;
    }
    auto* sync = qobject_cast<CLumatraSyncDlg*>(dialog);
    if (!sync) {
        return;
    }
    CSyncPage020Password* page = sync->PasswordPage();
    // The password is typed on every activation of the page, not only the first, and the Next
    // press waits for the event loop so the page has finished activating.
    connect(page, &CSyncPage020Password::Activated, this, [sync, page] {
        QTimer::singleShot(0, page, [sync, page] {
            LTRACE("CSimulatedUser: types the password and presses Next\n");
            page->PasswordField()->setText(SimulatedPassword());
            sync->PostPressButton(WIZBUTTON_NEXT);
        });
    });
}
