// The automation interface's window actions: the main window's menu "delete
// profile", and the tray menu's Open, Version, Help and Exit, each through
// the control-window command the window or the tray sends.
#include "automation/LumatraBusService.h"

#include "resources/StringTable.h"
#include "shell/AppMessageBox.h"
#include "shell/AppMessages.h"
#include "shell/FileSharingUtilityCtrlWnd.h"
#include "shell/Trace.h"
#include "ui/FelioraLauncher.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QTimer>

#include <memory>

namespace {

// The control window's question before it deletes a profile, and its word
// once it has (both with the profile's name).
constexpr int IDS_DELETE_QUESTION = 504;
constexpr int IDS_DELETE_DONE = 505;

} // namespace

QString CLumatraBusService::DeleteProfile(const QString& profile)
{
    LTRACE("CLumatraBusService::DeleteProfile\n");
    if (RefuseWhenExiting()) {
        return {};
    }
    CFelioraLauncher* window = m_mainWindow ? m_mainWindow() : nullptr;
    QAction* menu = window ? window->MenuAction(CFelioraLauncher::ID_PROFILE_DELETE) : nullptr;
    if (!menu) {
        Refuse(automation::kErrorNotAvailable, QStringLiteral("the main window does not exist yet"));
        return {};
    }
    if (FeatureRunsHere()) {
        RefuseBusy(BusyMask(), StartedFrom::ControlWindow);
        return {};
    }
    // The window's menu item is disabled while tethering is on.
    if (!menu->isEnabled()) {
        Refuse(automation::kErrorBusy, QStringLiteral("profiles are not deleted while tethering is on"));
        return {};
    }
    const std::optional<QVariantMap> chosen = ChooseOwnProfile(window, profile);
    if (!chosen) {
        return {};
    }
    const QString uuid = chosen->value(QStringLiteral("uuid")).toString();
    const QString name = chosen->value(QStringLiteral("name")).toString();

    // The caller asked for the deletion: the control window's question about
    // this profile is answered yes and its closing word OK. Any other box
    // (the control window declining) is shown as usual and its text is the
    // refusal's.
    const QString question = res::FormatString(IDS_DELETE_QUESTION, {name});
    const QString done = res::FormatString(IDS_DELETE_DONE, {name});
    auto declined = std::make_shared<QString>();
    shell::SetMessageBoxAnswerer([question, done, declined](const QString& text, plat::UINT) -> std::optional<int> {
        if (text == question) {
            return plat::IDYES;
        }
        if (text == done) {
            return plat::IDOK;
        }
        *declined = text;
        return std::nullopt;
    });
    menu->trigger();

    // The command runs before the reply: the profile is gone or it is not.
    const QDBusMessage call = DeferReply();
    QTimer::singleShot(0, this, [this, call, uuid, done, declined] {
        shell::SetMessageBoxAnswerer(nullptr);
        const bool deleted = !FindOwnProfile(uuid);
        LTRACE("CLumatraBusService::DeleteProfile %s\n", deleted ? "deleted" : "not deleted");
        if (call.type() != QDBusMessage::MethodCallMessage) {
            return;
        }
        const QString reason = declined->isEmpty() ? QStringLiteral("the profile was not deleted") : *declined;
        QDBusConnection::sessionBus().send(deleted ? call.createReply(done)
                                                   : call.createErrorReply(automation::kErrorNotAvailable, reason));
    });
    return {};
}

void CLumatraBusService::ShowWindow(const QString& what)
{
    LTRACE("CLumatraBusService::ShowWindow( %s )\n", qUtf8Printable(what));
    const plat::WPARAM command = what == QLatin1String("main")      ? CTRLWND_COMMAND_OPEN
                                 : what == QLatin1String("version") ? CTRLWND_COMMAND_VERSION
                                 : what == QLatin1String("help")    ? CTRLWND_COMMAND_HELP
                                                                    : 0;
    if (command == 0) {
        Refuse(automation::kErrorInvalidArgument, QStringLiteral("show main, version or help"));
        return;
    }
    if (!RefuseWhenExiting()) {
        plat::PostMessage(m_hCtrlWnd, WM_APP_CTRLWND_COMMAND, command);
    }
}

void CLumatraBusService::Exit()
{
    LTRACE("CLumatraBusService::Exit\n");
    if (!RefuseWhenExiting()) {
        plat::PostMessage(m_hCtrlWnd, WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_EXIT);
    }
}
