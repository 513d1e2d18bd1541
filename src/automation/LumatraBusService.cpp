/*
 * Puts the running program on the user's session bus: it lists and selects the user's own
 * profiles, starts a copy by pressing the main window's own controls, answers password prompts,
 * cancels and reports status. Requests that cannot be served go through Refuse, which sends a
 * D-Bus error only when the call came over the bus. OnDialog is told of each dialog the shell
 * opens; it attaches to the copy, tethering, viewer or wizard window and turns their signals into
 * Started, Progress, PasswordRequested and Finished. A phone-started copy whose window closes
 * first is ended once OnPhoneCopyEnded brings its result, whichever of the two comes first. Busy
 * state is asked of the control window by a synchronous message.
 */
#include "automation/LumatraBusService.h"

#include "resources/StringTable.h"
#include "share/LumatraConfigDlg.h"
#include "share/LumatraSyncDlg.h"
#include "shell/AppMessages.h"
#include "shell/CtrlWndServices.h"
#include "shell/FileSharingUtilityCtrlWnd.h"
#include "shell/ResultCodes.h"
#include "shell/Trace.h"
#include "store/DataBase.h"
#include "ui/CopyStartView.h"
#include "ui/FelioraLauncher.h"
#include "ui/LumatraInitDlg.h"
#include "ui/TetheringconnectDlg.h"
#include "ui/VncconnectDlg.h"

#include <QAbstractButton>
#include <QCommandLinkButton>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace {

// The busy mask given when the control window is gone, so callers see busy rather than idle.
constexpr uint32_t kBusyUnknown = 63;
// Text of a copy that ended well (the copy window's own message).
constexpr int IDS_COPY_DONE = 2008;

// "11:22:33:44:55:66" of an address value (its pairs in reverse order).
QString AddressText(uint64_t value)
{
    QStringList pairs;
    for (int i = 0; i < 6; ++i) {
        // Byte i is taken by shifting 8*i, so the lowest byte comes first: 0x665544332211 gives
        // "11:22:33:44:55:66".
        pairs << QStringLiteral("%1").arg((value >> (8 * i)) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    }
    return pairs.join(QLatin1Char(':'));
}

// The user text of a copy's result, as the copy window shows it.
QString ResultText(ResultCode result)
{
    // Zero is success.
    if (result == 0) {
        return res::LoadString(IDS_COPY_DONE);
    }
    const int message = SyncResultMessage(result);
    // A copy-specific message id wins; 0 means none, and the general result text is used.
    return message != 0 ? res::LoadString(message) : ResultMessage(result);
}

} // namespace

CLumatraBusService::CLumatraBusService(plat::HWND controlWindow, CDataBase& store,
                                       std::function<CFelioraLauncher*()> mainWindow)
    : m_hCtrlWnd(controlWindow), m_store(store), m_mainWindow(std::move(mainWindow))
{
}

CLumatraBusService::~CLumatraBusService()
{
    // Only what Register claimed is released, name and object both.
    if (m_bRegistered) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(automation::kServiceName);
        bus.unregisterObject(automation::kObjectPath);
    }
}

bool CLumatraBusService::Register()
{
    // Only an existing session bus of the user: none is ever launched here.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Either an address in the environment or a bus socket under the runtime directory must exist
    // before sessionBus() is touched.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
        (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus")))) {
        LTRACE("CLumatraBusService::Register no session bus\n");
        return false;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        LTRACE("CLumatraBusService::Register no session bus\n");
        return false;
    }
    // The list-of-maps type must be known before export so ListProfiles can be marshalled.
    qDBusRegisterMetaType<QList<QVariantMap>>();
    if (!bus.registerObject(automation::kObjectPath, this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties)) {
        LTRACE("CLumatraBusService::Register the object path is taken\n");
        return false;
    }
    // The object path is claimed first; if the name is taken it is released again, so a failed
    // Register leaves nothing behind.
    if (!bus.registerService(automation::kServiceName)) {
        LTRACE("CLumatraBusService::Register the name is taken\n");
        bus.unregisterObject(automation::kObjectPath);
        return false;
    }
    m_bRegistered = true;
    LTRACE("CLumatraBusService::Register %s\n", qUtf8Printable(automation::kServiceName));
    return true;
}

// ---------------------------------------------------------------- requests

QList<QVariantMap> CLumatraBusService::ListProfiles()
{
    QList<QVariantMap> profiles;
    // The lock is held over the whole walk, since profiles are read by index.
    std::lock_guard guard(m_store.GetLock());
    const QString sid = m_store.GetAppData().m_strUserSID.Get();
    const CDataSetProfile* current = m_store.GetCurrentProfile();
    for (int i = 0; i < m_store.GetProfileCount(); ++i) {
        const CDataSetProfile* profile = m_store.GetProfile(i);
        // Null entries and profiles of other users' SIDs are skipped.
        if (!profile || profile->PC_UserSID.Get() != sid) {
            continue;
        }
        profiles.append({{QStringLiteral("uuid"), profile->UUID.Get()},
                         {QStringLiteral("name"), profile->PC_ProfileName.Get()},
                         {QStringLiteral("phoneName"), profile->SP_BluetoothID.Get()},
                         {QStringLiteral("phoneAddress"), AddressText(profile->SP_BluetoothMacAddr.Get())},
                         {QStringLiteral("protocolVersion"), static_cast<uint>(profile->PC_ProtocolVersion.Get())},
                         {QStringLiteral("current"), profile == current}});
    }
    // Case-insensitive by name; std::sort is not stable, so equal names keep no set order.
    std::sort(profiles.begin(), profiles.end(), [](const QVariantMap& a, const QVariantMap& b) {
        return a.value(QStringLiteral("name")).toString().compare(b.value(QStringLiteral("name")).toString(),
                                                                  Qt::CaseInsensitive) < 0;
    });
    return profiles;
}

void CLumatraBusService::SelectProfile(const QString& profile)
{
    LTRACE("CLumatraBusService::SelectProfile\n");
    // The getter may be empty, or return null before the window exists.
    CFelioraLauncher* window = m_mainWindow ? m_mainWindow() : nullptr;
    if (!window) {
        Refuse(automation::kErrorNotAvailable, QStringLiteral("the main window does not exist yet"));
        return;
    }
    ChooseOwnProfile(window, profile);
}

std::optional<QVariantMap> CLumatraBusService::FindOwnProfile(const QString& profile)
{
    const QList<QVariantMap> profiles = ListProfiles();
    for (const QVariantMap& entry : profiles) {
        // The UUID match, ignoring case, is tried across all own profiles before any exact name
        // match.
        if (entry.value(QStringLiteral("uuid")).toString().compare(profile, Qt::CaseInsensitive) == 0) {
            return entry;
        }
    }
    for (const QVariantMap& entry : profiles) {
        if (entry.value(QStringLiteral("name")).toString() == profile) {
            return entry;
        }
    }
    return std::nullopt;
}

std::optional<QVariantMap> CLumatraBusService::ChooseOwnProfile(CFelioraLauncher* window, const QString& profile)
{
    // The main window's list is disabled while a feature runs.
    if (const uint32_t mask = BusyMask(); mask != 0) {
        // A busy control window refuses before any lookup.
        RefuseBusy(mask, StartedFrom::MainWindow);
        return std::nullopt;
    }
    std::optional<QVariantMap> entry = FindOwnProfile(profile);
    // A false return from the window is also reported as no profile.
    if (!entry || !window->ChooseProfile(entry->value(QStringLiteral("name")).toString())) {
        Refuse(automation::kErrorNoProfile,
               QStringLiteral("no profile of yours is called or numbered \"%1\"").arg(profile));
        return std::nullopt;
    }
    return entry;
}

QDBusMessage CLumatraBusService::DeferReply()
{
    // On a direct call an empty message comes back and no delayed reply is set.
    if (!calledFromDBus()) {
        return {};
    }
    setDelayedReply(true);
    return message();
}

void CLumatraBusService::StartCopy(uint direction, uint policy)
{
    LTRACE("CLumatraBusService::StartCopy( %u, %u )\n", direction, policy);
    // Policy later offsets IDC_REPLACE, so it must stay within 0..2.
    if (direction > 1 || policy > 2) {
        Refuse(automation::kErrorInvalidArgument, QStringLiteral("direction is 0 or 1, policy 0, 1 or 2"));
        return;
    }
    QAbstractButton* copy = nullptr;
    // true: the copy button must be visible as well as enabled.
    if (!WindowForFeature(CFelioraLauncher::IDC_COPY, true, &copy)) {
        return;
    }
    // What the user does: the main window's copy button, the direction in
    // the copy start view, "コピーを開始する"; the conflict dialog that follows
    // is answered with the policy.
    m_nPendingPolicy = static_cast<int>(policy);
    copy->click();
    // Direction is posted before the start command, so the start is handled after the direction is
    // chosen.
    plat::PostMessage(m_hCtrlWnd, plat::WM_COMMAND,
                      direction == 0 ? CCopyStartView::IDC_DIRECTION_LEFT : CCopyStartView::IDC_DIRECTION_RIGHT);
    plat::PostMessage(m_hCtrlWnd, plat::WM_COMMAND, CCopyStartView::IDC_START_COPY);
}

void CLumatraBusService::AnswerPassword(const QString& password)
{
    LTRACE("CLumatraBusService::AnswerPassword\n");
    // The wizard's question goes first; otherwise the copy window must exist, have asked, and
    // still show its password page.
    const bool wizardAsks = m_pPilot && m_pPilot->IsWaitingForPassword();
    if (!wizardAsks && (!m_pCopyWindow || !m_bPasswordRequested ||
                        m_pCopyWindow->CurrentPage() != m_pCopyWindow->PasswordPage())) {
        Refuse(automation::kErrorNotWaiting, QStringLiteral("no password is asked for"));
        return;
    }
    // The copy window's and the wizard's password fields take as much.
    if (password.size() > CSyncPage020Password::kMaxPassword) {
        Refuse(automation::kErrorInvalidArgument, QStringLiteral("the password is too long"));
        return;
    }
    if (wizardAsks) {
        m_pPilot->AnswerPassword(password);
        return;
    }
    // Cleared first, so a second answer is refused until the page asks again.
    m_bPasswordRequested = false;
    m_pCopyWindow->EnterPassword(password);
}

void CLumatraBusService::Cancel()
{
    LTRACE("CLumatraBusService::Cancel\n");
    // Viewer and wizard are cancelled only when no copy window is followed; the copy window comes
    // first.
    if (!m_pCopyWindow && m_nViewerPhase != 0) {
        StopViewer();
        return;
    }
    if (!m_pCopyWindow && m_pPilot) {
        m_pWizard->PostPressButton(WIZBUTTON_CANCEL); // the wizard's Cancel button
        return;
    }
    if (!m_pCopyWindow) {
        Refuse(automation::kErrorNotWaiting, QStringLiteral("no copy is running"));
        return;
    }
    m_pCopyWindow->PostPressButton(WIZBUTTON_CANCEL);
}

QVariantMap CLumatraBusService::GetStatus() const
{
    QString profile;
    {
        // The lock is held only while reading the name.
        std::lock_guard guard(m_store.GetLock());
        if (const CDataSetProfile* current = m_store.GetCurrentProfile()) {
            profile = current->PC_ProfileName.Get();
        }
    }
    const CFelioraLauncher* window = m_mainWindow ? m_mainWindow() : nullptr;
    // The first match wins; a phone copy whose window has closed still reports "copying", since
    // the password flag was cleared then.
    const QString state = m_pTetheringWindow                     ? QStringLiteral("tethering")
                          : m_pPilot                             ? QStringLiteral("pairing")
                          : m_nViewerPhase != 0                  ? QStringLiteral("viewer")
                          : !m_pCopyWindow && !m_bPhoneCopyFollowed ? QStringLiteral("idle")
                          : m_bPasswordRequested                 ? QStringLiteral("password")
                                                                 : QStringLiteral("copying");
    return {{QStringLiteral("state"), state},
            {QStringLiteral("busyMask"), BusyMask()},
            {QStringLiteral("progress"), static_cast<uint>(m_store.GetAppData().CurrentProgress.GetUnsigned())},
            {QStringLiteral("lastResult"), m_nLastResult},
            {QStringLiteral("lastResultText"), m_strLastResultText},
            {QStringLiteral("mainWindow"), window && window->isVisible()},
            {QStringLiteral("profile"), profile},
            {QStringLiteral("tethering"), m_bTethering},
            {QStringLiteral("battery"), m_nBattery}};
}

// ---------------------------------------------------------------- dialogs

void CLumatraBusService::OnDialog(int type, QDialog* dialog)
{
    if (type == shell::FEATURE_CONFIG) {
        auto* config = qobject_cast<CLumatraConfigDlg*>(dialog);
        // Reset to -1 on any config dialog, so a parked policy never answers a later one.
        const int policy = std::exchange(m_nPendingPolicy, -1);
        if (config && policy >= 0) {
            // Run after the current call returns; tied to config, so it is dropped if the dialog
            // goes first.
            QTimer::singleShot(0, config, [config, policy] {
                // Policy 0, 1 and 2 press IDC_REPLACE and the two ids after it.
                config->Choice(CLumatraConfigDlg::IDC_REPLACE + policy)->click();
            });
        }
        return;
    }
    // Each cast is tried on its own rather than as an else chain.
    if (auto* sync = qobject_cast<CLumatraSyncDlg*>(dialog)) {
        FollowCopyWindow(type, sync);
    }
    if (auto* tethering = qobject_cast<CTetheringconnectDlg*>(dialog)) {
        FollowTetheringWindow(tethering);
    }
    if (auto* viewer = qobject_cast<CVncconnectDlg*>(dialog); viewer && type == shell::FEATURE_VNC) {
        FollowViewerWindow(viewer);
    }
    if (auto* wizard = qobject_cast<CLumatraInitDlg*>(dialog); wizard && type == shell::FEATURE_WIZARD) {
        FollowWizard(wizard);
    }
}

void CLumatraBusService::FollowCopyWindow(int type, CLumatraSyncDlg* dialog)
{
    // Every per-copy field is reset so an earlier copy's values never enter this one's result.
    m_pCopyWindow = dialog;
    m_bPasswordRequested = false;
    m_nCopyStatus = -1;
    m_nResult = -1;
    m_bPhoneCopyFollowed = type == shell::FEATURE_SYNC_BY_SP;
    m_phoneCopyEnd.reset();
    CSyncPage010Progress* progress = dialog->ProgressPage();
    connect(progress, &CSyncPage010Progress::ProgressChanged, this,
            [this](int percent) { Q_EMIT Progress(static_cast<uint>(percent)); });
    connect(progress, &CSyncPage010Progress::CopyEnded, this, [this](int status) { m_nCopyStatus = status; });
    connect(progress, &CSyncPage010Progress::ResultReceived, this, [this](quint32 result) { m_nResult = result; });
    connect(dialog->PasswordPage(), &CSyncPage020Password::Activated, this, [this] {
        m_bPasswordRequested = true;
        Q_EMIT PasswordRequested();
    });
    connect(dialog, &QDialog::finished, this, [this] {
        if (m_bPhoneCopyFollowed) {
            // The phone's copy goes on without its window: the engine's end is
            // its result.
            m_pCopyWindow = nullptr;
            m_bPasswordRequested = false;
            EndPhoneCopyWhenDone();
            return;
        }
        // The sequence's result when it came; else the phone's finish code.
        ResultCode result = CTRLWND_RESULT_ERROR_CANCELED;
        // E.g. no result and status 7 gives CTRLWND_RESULT_ERROR_CANCELED; status 245 gives
        // nothing updated.
        if (m_nResult >= 0) {
            result = static_cast<ResultCode>(m_nResult);
        } else if (m_nCopyStatus == 0) {
            result = 0;
        } else if (m_nCopyStatus == 245) {
            result = CTRLWND_RESULT_OK_NOTHING_UPDATED;
        }
        m_pCopyWindow = nullptr;
        m_bPasswordRequested = false;
        ReportEnd(static_cast<uint32_t>(result), ResultText(result));
    });
    // Emitted after the connections are made, so no early signal is missed.
    Q_EMIT Started(static_cast<uint>(type));
}

void CLumatraBusService::OnPhoneCopyProgress(int percent)
{
    // Forwarded only once the window is gone; while it is open its progress page reports, so
    // nothing is sent twice.
    if (m_bPhoneCopyFollowed && !m_pCopyWindow) {
        Q_EMIT Progress(static_cast<uint>(percent)); // the window that would tell is gone
    }
}

void CLumatraBusService::OnPhoneCopyEnded(ResultCode result)
{
    if (!m_bPhoneCopyFollowed) {
        return;
    }
    // Kept so the end is reported whichever comes first, this result or the window closing.
    m_phoneCopyEnd = result;
    EndPhoneCopyWhenDone();
}

void CLumatraBusService::EndPhoneCopyWhenDone()
{
    // Reports only when the window is gone and a result is stored.
    if (m_pCopyWindow || !m_phoneCopyEnd) {
        return;
    }
    const ResultCode result = *m_phoneCopyEnd;
    // Cleared before ReportEnd, so the end is reported once.
    m_bPhoneCopyFollowed = false;
    m_phoneCopyEnd.reset();
    ReportEnd(static_cast<uint32_t>(result), ResultText(result));
}

// ---------------------------------------------------------------- helpers

bool CLumatraBusService::Refuse(const QString& error, const QString& text)
{
    LTRACE("CLumatraBusService refused: %s\n", qUtf8Printable(error));
    // A direct call gets only the false return.
    if (calledFromDBus()) {
        sendErrorReply(error, text);
    }
    return false;
}

bool CLumatraBusService::RefuseBusy(uint32_t mask, StartedFrom from)
{
    // The control window names what keeps it busy; where it shows nothing
    // (no mask: a window of ours is open) the general busy text stands.
    const int own = from == StartedFrom::ControlWindow ? BusyMessageOf(mask) : 0;
    return Refuse(automation::kErrorBusy, res::LoadString(own > 0 ? own : CFelioraLauncher::BusyMessage(mask)));
}

bool CLumatraBusService::RefuseWhenExiting()
{
    // With no query set, lumatra never counts as exiting.
    if (m_exiting && m_exiting()) {
        Refuse(automation::kErrorNotAvailable, QStringLiteral("lumatra is exiting"));
        return true;
    }
    return false;
}

CFelioraLauncher* CLumatraBusService::WindowForFeature(int button, bool visible, QAbstractButton** control)
{
    if (RefuseWhenExiting()) {
        return nullptr;
    }
    CFelioraLauncher* window = m_mainWindow ? m_mainWindow() : nullptr;
    if (!window) {
        Refuse(automation::kErrorNotAvailable, QStringLiteral("the main window does not exist yet"));
        return nullptr;
    }
    // A feature followed here counts as busy even when the mask is 0; RefuseBusy then gets 0.
    if (const uint32_t mask = BusyMask(); mask != 0 || FeatureRunsHere()) {
        RefuseBusy(mask, StartedFrom::MainWindow);
        return nullptr;
    }
    if (!HasOwnCurrentProfile()) {
        Refuse(automation::kErrorNoProfile, QStringLiteral("no profile is selected"));
        return nullptr;
    }
    *control = qobject_cast<QAbstractButton*>(window->Control(button));
    // Hidden refuses only when visibility is asked for; disabled always refuses.
    if (!*control || (visible && (*control)->isHidden()) || !(*control)->isEnabled()) {
        Refuse(automation::kErrorNotAvailable, QStringLiteral("the main window does not offer this for the profile"));
        return nullptr;
    }
    return window;
}

bool CLumatraBusService::FeatureRunsHere() const
{
    return m_pCopyWindow || m_bPhoneCopyFollowed || m_pTetheringWindow || m_nViewerPhase != 0 || m_pWizard ||
           m_pairingInputs;
}

bool CLumatraBusService::HasOwnCurrentProfile() const
{
    std::lock_guard guard(m_store.GetLock());
    const CDataSetProfile* current = m_store.GetCurrentProfile();
    return current && current->PC_UserSID.Get() == m_store.GetAppData().m_strUserSID.Get();
}

void CLumatraBusService::ReportEnd(uint32_t result, const QString& text)
{
    m_nLastResult = result;
    m_strLastResultText = text;
    Q_EMIT Finished(result, text);
}

uint32_t CLumatraBusService::BusyMask() const
{
    // A destroyed control window gives kBusyUnknown rather than a message to a dead handle.
    if (!plat::IsWindow(m_hCtrlWnd)) {
        return kBusyUnknown;
    }
    return static_cast<uint32_t>(plat::SendMessage(m_hCtrlWnd, WM_APP_CTRLWND_GETBUSY));
}

namespace automation {

std::unique_ptr<shell::IAutomation> CreateBusService(const shell::CAutomationContext& context)
{
    auto service = std::make_unique<CLumatraBusService>(context.controlWindow, *context.store, context.mainWindow);
    service->SetExitingQuery(context.exiting);
    // On failure the service is destroyed and null returned, so callers must handle null.
    if (!service->Register()) {
        return nullptr;
    }
    return service;
}

} // namespace automation
