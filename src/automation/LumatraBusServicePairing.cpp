// The automation interface's pairing: the setup wizard, opened as the main
// window's "new profile" menu opens it (or the one the program shows when
// the user has no profile), answered with the caller's inputs by the
// wizard's pilot and followed to its end.
#include "automation/LumatraBusService.h"

#include "platform/MessageBox.h"
#include "resources/StringTable.h"
#include "shell/AppMessageBox.h"
#include "shell/CtrlWndServices.h"
#include "shell/Trace.h"
#include "ui/FelioraLauncher.h"
#include "ui/LumatraInitDlg.h"
#include "ui/WizPages.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QRegularExpression>
#include <QTimer>

#include <utility>

namespace {

// The wizard's own texts: its end after page 107 and its cancellation.
constexpr int IDS_SETUP_DONE = 6124;
constexpr int IDS_SETUP_CANCELLED = 2007;
// The wizard's question before it pairs a phone that has a profile already.
constexpr int IDS_REPLACE_REGISTERED = 5045;

} // namespace

void CLumatraBusService::StartPairing(const QString& address, const QString& name, const QString& folder,
                                      const QString& password)
{
    StartPairingWithOptions(address, name, folder, password, {});
}

void CLumatraBusService::StartPairingWithOptions(const QString& address, const QString& name, const QString& folder,
                                                 const QString& password, const QVariantMap& options)
{
    LTRACE("CLumatraBusService::StartPairing\n");
    for (auto option = options.constBegin(); option != options.constEnd(); ++option) {
        if (option.key() != QLatin1String("replace") || option.value().typeId() != QMetaType::Bool) {
            Refuse(automation::kErrorInvalidArgument,
                   QStringLiteral("the one pairing option is \"replace\" (a boolean)"));
            return;
        }
    }
    if (!CheckPairingInputs(address, name, folder, password) || !RefusePairingNow()) {
        return;
    }
    m_bPairingReplaces = options.value(QStringLiteral("replace")).toBool();
    m_strPairingAddress = address.toUpper();
    m_strPairingName = name;
    m_pairingKnownProfiles.clear();
    for (const QVariantMap& profile : ListProfiles()) {
        m_pairingKnownProfiles << profile.value(QStringLiteral("uuid")).toString();
    }
    m_pairingInputs = CWizardAutopilot::Script{m_strPairingAddress, name, folder, {password}};
    if (m_pWizard) {
        PilotWizard(); // the wizard the program shows waits on its first page
        return;
    }
    // What the user does: the main window's menu "new profile" (the control
    // window's command when there is no main window yet).
    CFelioraLauncher* window = m_mainWindow ? m_mainWindow() : nullptr;
    if (QAction* menu = window ? window->MenuAction(CFelioraLauncher::ID_PROFILE_NEW) : nullptr) {
        menu->trigger();
    } else {
        plat::PostMessage(m_hCtrlWnd, plat::WM_COMMAND, CFelioraLauncher::ID_PROFILE_NEW);
    }
    // The control window may still decline (with its own message): then no
    // wizard has taken the inputs once the command ran, and the caller hears so.
    const QDBusMessage call = DeferReply();
    QTimer::singleShot(0, this, [this, call] {
        const bool opened = !m_pairingInputs;
        if (!opened) {
            m_pairingInputs.reset();
            m_bPairingReplaces = false;
            LTRACE("CLumatraBusService::StartPairing no wizard opened\n");
        }
        if (call.type() == QDBusMessage::MethodCallMessage) {
            QDBusConnection::sessionBus().send(
                opened ? call.createReply()
                       : call.createErrorReply(automation::kErrorNotAvailable,
                                              QStringLiteral("the setup wizard did not open (see lumatra's message)")));
        }
    });
}

bool CLumatraBusService::CheckPairingInputs(const QString& address, const QString& name, const QString& folder,
                                            const QString& password)
{
    static const QRegularExpression addressForm(QStringLiteral("^([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}$"));
    QString problem;
    if (!addressForm.match(address).hasMatch()) {
        problem = QStringLiteral("the device address is six hexadecimal pairs: 11:22:33:44:55:66");
    } else if (name.isEmpty() || name.size() > CWizPage040SyncConf1::kMaxProfileName) {
        problem = QStringLiteral("the profile name has 1 to %1 characters").arg(CWizPage040SyncConf1::kMaxProfileName);
    } else if (!QDir::isAbsolutePath(folder) || folder.size() > CWizPage040SyncConf1::kMaxFolder) {
        problem = QStringLiteral("the folder is an absolute path of at most %1 characters")
                      .arg(CWizPage040SyncConf1::kMaxFolder);
    } else if (password.isEmpty() || password.size() > CWizPasswordPage::kMaxPassword) {
        problem = QStringLiteral("the password has 1 to %1 characters").arg(CWizPasswordPage::kMaxPassword);
    }
    return problem.isEmpty() || Refuse(automation::kErrorInvalidArgument, problem);
}

bool CLumatraBusService::RefusePairingNow()
{
    if (RefuseWhenExiting()) {
        return false;
    }
    // A wizard the program shows may be taken over on its first page only.
    const bool wizardWaits = m_pWizard && !m_pPilot && m_pWizard->CurrentPage() &&
                             m_pWizard->CurrentPage()->DialogId() == 100;
    const uint32_t mask = BusyMask();
    if (mask != 0 || m_pairingInputs || (FeatureRunsHere() && !wizardWaits)) {
        return RefuseBusy(mask, StartedFrom::ControlWindow);
    }
    // The menu is disabled while tethering is on.
    CFelioraLauncher* window = m_mainWindow ? m_mainWindow() : nullptr;
    const QAction* menu = window ? window->MenuAction(CFelioraLauncher::ID_PROFILE_NEW) : nullptr;
    if (!m_pWizard && menu && !menu->isEnabled()) {
        return RefuseBusy(mask, StartedFrom::ControlWindow);
    }
    return true;
}

void CLumatraBusService::FollowWizard(CLumatraInitDlg* wizard)
{
    m_pWizard = wizard;
    connect(wizard, &QDialog::finished, this, [this] { EndPairing(); });
    if (m_pairingInputs) {
        PilotWizard();
    }
}

void CLumatraBusService::PilotWizard()
{
    m_pPilot = new CWizardAutopilot(m_pWizard, std::move(*m_pairingInputs));
    m_pairingInputs.reset();
    if (m_bPairingReplaces) {
        // The caller asked for the re-pairing: the wizard's question whether
        // to replace the phone's profile is answered yes; any other box is
        // shown as usual.
        const QString question = res::LoadString(IDS_REPLACE_REGISTERED);
        shell::SetMessageBoxAnswerer([question](const QString& text, plat::UINT) -> std::optional<int> {
            return text == question ? std::optional<int>(plat::IDYES) : std::nullopt;
        });
    }
    connect(m_pPilot, &CWizardAutopilot::PasswordWanted, this, [this] { Q_EMIT PasswordRequested(); });
    Q_EMIT Started(shell::FEATURE_WIZARD);
}

void CLumatraBusService::EndPairing()
{
    const bool piloted = m_pPilot != nullptr;
    const QString gaveUp = piloted ? m_pPilot->GaveUpReason() : QString();
    m_pWizard = nullptr;
    m_pPilot = nullptr;
    if (std::exchange(m_bPairingReplaces, false)) {
        shell::SetMessageBoxAnswerer(nullptr);
    }
    if (!piloted) {
        return; // the user's own wizard
    }
    // Paired when the user now has a new profile of this name for this phone.
    bool saved = false;
    for (const QVariantMap& profile : ListProfiles()) {
        saved = saved || (!m_pairingKnownProfiles.contains(profile.value(QStringLiteral("uuid")).toString()) &&
                          profile.value(QStringLiteral("name")).toString() == m_strPairingName &&
                          profile.value(QStringLiteral("phoneAddress")).toString() == m_strPairingAddress);
    }
    if (saved) {
        ReportEnd(CTRLWND_RESULT_OK, res::LoadString(IDS_SETUP_DONE));
    } else {
        ReportEnd(static_cast<uint32_t>(CTRLWND_RESULT_ERROR_CANCELED),
                  gaveUp.isEmpty() ? res::LoadString(IDS_SETUP_CANCELLED) : gaveUp);
    }
}
