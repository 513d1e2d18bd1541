/*
 * Builds the whole program around CFileSharingUtilityApp by filling its service callbacks, which
 * make, wire and destroy every object the program needs. The store is seen by the control window
 * through CShellStoreAdapter, which copies profiles out under the store's lock. The control window
 * receives its dependencies as factories and hooks, among them a tray that also feeds the
 * automation interface, a power controller and the remote-desktop session reports. All of these
 * close over one CProgramObjects by reference, so every hook checks for the objects it needs, and
 * teardown clears the global instances and hooks before it destroys what they point to.
 */
#include "shell/ShellWiring.h"

#include "driver/MiscCommon.h"
#include "link/BluetoothCommunication.h"
#include "platform/Clock.h"
#include "platform/ExitSignals.h"
#include "platform/NotificationArea.h"
#include "platform/PowerSession.h"
#include "platform/Registry.h"
#include "platform/WirelessUtility.h"
#include "platform/SingleInstance.h"
#include "platform/SystemInfo.h"
#include "platform/Thermal.h"
#include "platform/WinVersion.h"
#include "resources/Language.h"
#include "resources/StringTable.h"
#include "share/LumatraCtrlMisc.h"
#include "shell/AppMessageBox.h"
#include "shell/AutomationHooks.h"
#include "shell/FileSharingUtilityApp.h"
#include "shell/FileSharingUtilityCtrlWnd.h"
#include "shell/CriticalSuspend.h"
#include "shell/CtrlCriticalSuspend.h"
#include "shell/LumatraTaskTray.h"
#include "shell/RemoteSessionControl.h"
#include "shell/ServiceFactory.h"
#include "shell/Trace.h"
#include "store/DataBase.h"
#include "store/DataValue.h"
#include "store/MachineStore.h"
#include "transport/CtrlBluetoothVndWakeOnBt.h"
#include "transport/FileSharingUtilityBtWnd.h"
#include "transport/FileSharingUtilityBtWndForMS.h"
#include "transport/FileSharingUtilityThread.h"
#include "ui/CopyStartView.h"
#include "ui/FelioraLauncher.h"
#include "ui/UiDialogs.h"
#include "wireless/WirelessAvailability.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <mutex>

namespace shell {

// ---------------------------------------------------------------- store view

namespace {

// The caller holds the store's lock and passes a non-null profile; the fields are copied, so the
// result stays valid after the lock is released.
CShellProfile ShellProfileOf(CDataSetProfile* current)
{
    CShellProfile profile;
    profile.uuid = current->UUID.Get();
    profile.profileName = current->PC_ProfileName.Get();
    profile.pcBluetoothId = current->PC_BluetoothID.Get();
    profile.spBluetoothId = current->SP_BluetoothID.Get();
    profile.pcFolderPath = current->PC_FolderPath.Get();
    profile.spFolderPath = current->SP_FolderPath.Get();
    profile.spAddress = current->SP_BluetoothMacAddr.Get();
    return profile;
}

} // namespace

std::optional<CShellProfile> CShellStoreAdapter::CurrentProfile() const
{
    std::lock_guard guard(m_store.GetLock());
    CDataSetProfile* current = m_store.GetCurrentProfile();
    if (!current) {
        return std::nullopt;
    }
    return ShellProfileOf(current);
}

// A work profile with an empty UUID counts as no work profile at all, the same test
// RemoteDesktopAction makes.
std::optional<CShellProfile> CShellStoreAdapter::WorkProfile() const
{
    std::lock_guard guard(m_store.GetLock());
    CDataSetProfile* work = m_store.GetWorkProfile();
    if (!work || work->UUID.Get().isEmpty()) {
        return std::nullopt;
    }
    return ShellProfileOf(work);
}

uint8_t CShellStoreAdapter::ResumeState() const
{
    return m_store.GetAppData().m_byResumeState.Get();
}

void CShellStoreAdapter::SetResumeState(uint8_t state)
{
    m_store.GetAppData().m_byResumeState.Set(state);
}

void CShellStoreAdapter::SetResumeTime(int64_t ms)
{
    m_store.SetResumeTime(ms);
}

int CShellStoreAdapter::ProfileCount() const
{
    return m_store.GetProfileCount();
}

int CShellStoreAdapter::UserProfileCount() const
{
    return m_store.GetUserProfileCount();
}

bool CShellStoreAdapter::SaveProfiles()
{
    return m_store.SaveProfiles();
}

// The store's removal gives no result, so this reports true even when no profile had that UUID.
bool CShellStoreAdapter::DeleteProfile(const QString& uuid)
{
    m_store.RemoveProfileByUUID(uuid);
    return true;
}

void CShellStoreAdapter::SetSharedFolderUpdated(bool updated)
{
    m_store.GetAppData().m_byCtrlFlag.Set(updated ? 1 : 0);
}

void CShellStoreAdapter::SetCopyDirection(int direction)
{
    m_store.GetLinkData().m_byCopyDirection.Set(direction);
}

uint64_t CShellStoreAdapter::WizardPhoneAddress() const
{
    return m_store.GetAppData().m_qwPhoneAddress.Get();
}

QString CShellStoreAdapter::SetupShareName() const
{
    return m_store.GetAppData().m_strCreatedShare.Get();
}

void CShellStoreAdapter::ClearSetupShareName()
{
    m_store.GetAppData().m_strCreatedShare.Assign(QString());
}

int CShellStoreAdapter::LastWizardPage() const
{
    return m_store.GetAppData().m_dwDialogId.Get();
}

uint8_t CShellStoreAdapter::PhoneResultCode() const
{
    return m_store.GetLinkData().m_byResult.Get();
}

uint32_t CShellStoreAdapter::PcModelClass() const
{
    return m_store.GetAppData().m_dwPcModel.GetUnsigned();
}

bool CShellStoreAdapter::IsStopRequested() const
{
    return m_store.IsStopRequested();
}

// ---------------------------------------------------------------- folders

bool OpenExistingFolder(const QString& path, const std::function<bool(const QString&)>& opener)
{
    // canonicalFilePath is empty for a path that does not exist and resolves links, so the opener
    // only ever gets the resolved path of an existing directory.
    if (path.isEmpty()) {
        return false;
    }
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isDir()) {
        return false;
    }
    return opener(canonical);
}

bool OpenFolderWithDesktop(const QString& path)
{
    return OpenExistingFolder(path, [](const QString& dir) {
        // A file address of a directory: the desktop shows it, nothing runs.
        return QDesktopServices::openUrl(QUrl::fromLocalFile(dir + QLatin1Char('/')));
    });
}

// ---------------------------------------------------------------- program

namespace {

// A thread that could not be made leaves m_thread null: Start then fails, the thread id is 0 and
// Join does nothing.
class CLinkThreadAdapter : public ILinkThread {
public:
    explicit CLinkThreadAdapter(bool serial) : m_thread(CreateFileSharingUtilityThread(serial)) {}
    bool Start() override { return m_thread && m_thread->StartThread(); }
    plat::ThreadId GetThreadId() const override { return m_thread ? m_thread->GetThreadId() : 0; }
    void Join() override
    {
        if (m_thread) {
            m_thread->Join();
        }
    }

private:
    std::unique_ptr<CFileSharingUtilityThreadBase> m_thread;
};

// Everything the program makes at start-up, destroyed in reverse.
struct CProgramObjects {
    std::unique_ptr<MiscCommon::CMiscCommon> driver;
    std::unique_ptr<CCtrlBluetooth_VndWakeOnBt> wakeOnBluetooth;
    std::unique_ptr<CDataBase> store;
    std::unique_ptr<CShellStoreAdapter> storeView;
    std::unique_ptr<CLumatraCtrlMisc> shareManager;
    std::unique_ptr<CUiDialogs> dialogs;
    std::unique_ptr<CCopyStartView> copyStartView;
    std::unique_ptr<plat::IPowerSession> powerSession;
    std::unique_ptr<plat::IThermalSensor> thermal;
    std::unique_ptr<CCtrlCriticalSuspend> criticalSuspend;
    std::unique_ptr<CFileSharingUtilityCtrlWnd> ctrlWnd;
    // QPointer turns null when the control window deletes the main window, so the hooks that read
    // it never reach a deleted window.
    QPointer<CFelioraLauncher> mainWindow; // owned by the control window
    std::unique_ptr<IAutomation> automation;
};

// The power controller on the platform's power layer; the embedded
// controller on the maker's PCs (classification bit 0), the kernel's thermal
// zones elsewhere. It becomes the program's controller for the engine and
// the control window.
void CreatePowerControl(CProgramObjects& objects, CCtrlWndDeps& deps)
{
    // Bit 0 of the PC classification selects the vendor path: a model of 5 has bit 0 set, so the
    // driver and the registry are used; a model of 4 gets neither.
    const bool vendor = (objects.store->GetAppData().m_dwPcModel.GetUnsigned() & 1) != 0;
    objects.powerSession = plat::CreatePowerSession(plat::CurrentPlatform());
    objects.thermal = plat::CreateThermalSensor(plat::CurrentPlatform());
    CCriticalSuspendServices services;
    services.driver = vendor ? objects.driver.get() : nullptr;
    services.power = objects.powerSession.get();
    services.thermal = objects.thermal.get();
    services.useRegistry = vendor;
    services.deactivateWifiProfile = DeactivateWifiProfile;
    objects.criticalSuspend = std::make_unique<CCtrlCriticalSuspend>(std::move(services));
    // Once installed, CriticalSuspendFor returns this controller in place of the platform default,
    // so the engine and the control window share it.
    InstallCriticalSuspend(objects.criticalSuspend.get());
    deps.criticalSuspend = objects.criticalSuspend.get();
    deps.powerSession = objects.powerSession.get();
    // These hooks reach the objects through the CProgramObjects reference and must not run after
    // destroyControlWindow has reset criticalSuspend.
    deps.forceSleep = [&objects] { return objects.criticalSuspend->ForceSleep(); };
    deps.clearReSleepCancel = [&objects] { objects.criticalSuspend->ClearReSleepCancel(); };
    deps.updateWakeOnBluetooth = [&objects] { objects.store->UpdateWakeOnBluetooth(); };
    deps.deactivateWifiProfile = DeactivateWifiProfile;
}

// The dialog runner with the wizard's services: the desktop's, and the
// control window's wireless check and share server.
CUiDialogs* CreateDialogs(CProgramObjects& objects, const CCtrlWndDeps& deps)
{
    CWizardServices services = CWizardServices::Desktop();
    services.wirelessStateCheck = deps.wirelessStateCheck;
    services.startShareServer = deps.startShareServer;
    // With no share manager yet, elevation counts as ready, so the wizard is not stopped.
    services.isElevationReady = [&objects] {
        return !objects.shareManager || objects.shareManager->IsElevationReady();
    };
    // Before the control window exists, dialogs get a zero owner handle.
    objects.dialogs = std::make_unique<CUiDialogs>(
        [&objects] { return objects.ctrlWnd ? objects.ctrlWnd->GetSafeHwnd() : plat::HWND{0}; }, std::move(services));
    // The automation interface follows the feature windows.
    objects.dialogs->SetDialogHook([&objects](int type, QDialog* dialog) {
        if (objects.automation) {
            objects.automation->OnDialog(type, dialog);
        }
    });
    return objects.dialogs.get();
}

// The tray as the control window sees it: the phone's events and the
// progress and end of a copy the phone started also reach the automation
// interface, when there is one.
class CTrayWithAutomation : public ITrayIcon {
public:
    CTrayWithAutomation(std::unique_ptr<ITrayIcon> tray, CProgramObjects& objects)
        : m_tray(std::move(tray)), m_objects(objects)
    {
    }
    void OnSharedFolderChanged() override { m_tray->OnSharedFolderChanged(); }
    void OnPhoneEvents(const std::vector<CEventRecord>& events) override
    {
        m_tray->OnPhoneEvents(events);
        if (m_objects.automation) {
            m_objects.automation->OnPhoneEvents(events);
        }
    }
    // The automation interface gets the value the tray returned rather than the raw percent, so
    // both report the same progress.
    int OnPhoneCopyProgress(int percent) override
    {
        const int shown = m_tray->OnPhoneCopyProgress(percent);
        if (m_objects.automation) {
            m_objects.automation->OnPhoneCopyProgress(shown);
        }
        return shown;
    }
    void OnPhoneCopyFinished(ResultCode result) override
    {
        m_tray->OnPhoneCopyFinished(result);
        if (m_objects.automation) {
            m_objects.automation->OnPhoneCopyEnded(result);
        }
    }

private:
    std::unique_ptr<ITrayIcon> m_tray;
    CProgramObjects& m_objects;
};

// The tethering state and battery level the control window tells the main
// window also reach the automation interface, when there is one.
void FollowMainWindowForAutomation(CProgramObjects& objects, CFelioraLauncher* window)
{
    QObject::connect(window, &CFelioraLauncher::TetheringShown, window, [&objects](bool on) {
        if (objects.automation) {
            objects.automation->OnTetheringShown(on);
        }
    });
    QObject::connect(window, &CFelioraLauncher::BatteryShown, window, [&objects](int percent) {
        if (objects.automation) {
            objects.automation->OnBatteryShown(percent);
        }
    });
}

// A remote-desktop client of this user connecting and leaving reaches the
// engine as its actions.
void FollowRemoteDesktopClients(CProgramObjects& objects)
{
    SessionControlFor(plat::CurrentPlatform()).FollowRemoteSessions([&objects](bool connected) {
        // Reports that come before the control window has an engine, or after the store is gone,
        // are dropped without an action.
        IBluetoothCommunication* engine = objects.ctrlWnd ? objects.ctrlWnd->GetEngine() : nullptr;
        if (!engine || !objects.store) {
            return;
        }
        if (const auto action = RemoteDesktopAction(connected, *objects.store)) {
            engine->Action(*action);
        }
    });
}

// The machine settings that name the vendor's Bluetooth libraries (full
// paths; unset: the library is absent).
const QString kWakeLibrarySetting = QStringLiteral("VndWakeOnBtAPIPath");
const QString kStackLibrarySetting = QStringLiteral("VndBtAPIPath");

QString VendorLibraryPath(const QString& setting)
{
    QString path;
    // A setting that cannot be read gives an empty path, which stands for an absent library.
    if (!CMachineStore::ReadString(CMachineStore::File::Machine, setting, &path)) {
        return {};
    }
    return path;
}

std::optional<uint32_t> ReadSwitch(const QString& name)
{
    uint32_t value = 0;
    // An unreadable switch gives nullopt, which callers tell apart from a stored 0.
    if (ReadRegistryDWord(name, &value)) {
        return value;
    }
    return std::nullopt;
}

bool IsFutureOsWarningDisabled()
{
    uint32_t type = 0;
    QByteArray data;
    // Only a 4-byte REG_DWORD whose bytes are 01 00 00 00 (the value 1, little-endian) disables
    // the warning; a missing value, another type or another size leaves it enabled.
    if (plat::Registry().QueryValue(plat::HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Quillmark\\Common"),
                                    QStringLiteral("DisableFutureOSWarning"), &type, &data) !=
            plat::REG_ERROR_SUCCESS ||
        type != plat::REG_DWORD || data.size() != 4) {
        return false;
    }
    return static_cast<uint8_t>(data[0]) == 1 && data[1] == 0 && data[2] == 0 && data[3] == 0;
}

// The "/STARTUP" wait: the event loop keeps running, so that a "/STOP" or a
// second start is answered at once and an exit signal is taken.
void SleepServingEvents(int64_t ms)
{
    plat::CTimerService& timers = plat::CTimerService::Instance();
    // Under virtual time the timer service sleeps by itself and no event loop runs; otherwise a
    // local event loop runs until a single-shot timer quits it.
    if (timers.IsVirtual()) {
        timers.Sleep(ms);
        return;
    }
    QEventLoop wait;
    QTimer::singleShot(std::chrono::milliseconds(ms), &wait, &QEventLoop::quit);
    wait.exec();
}

} // namespace

int RunLumatra(const QStringList& arguments, const AutomationFactory& makeAutomation)
{
    // The user's language for every window, the tray and the notifications.
    res::SetLanguage(res::UserLanguage());
    auto system = plat::CreateSystemInfo();
    auto userInstance = plat::CreateUserInstance();
    auto machineLock = plat::CreateMachineLock();
    CProgramObjects objects;
    // Points at the message loop only while runMessageLoop is inside exec, so onDestroyed quits
    // nothing before or after it.
    QEventLoop* loop = nullptr;

    CAppServices services;
    services.system = system.get();
    services.userInstance = userInstance.get();
    services.machineLock = machineLock.get();
    services.readSwitch = ReadSwitch;
    services.osIdentifier = [] { return plat::CWinVersion::GetOsIdentifier(); };
    services.isFutureOsWarningDisabled = IsFutureOsWarningDisabled;
    // Makes the driver, the Wake-on-Bluetooth control, the store and the share manager, and
    // publishes the store and the share manager as global instances, which destroyObjects clears
    // again before freeing them.
    services.createObjects = [&objects] {
        objects.driver = std::make_unique<MiscCommon::CMiscCommon>();
        objects.wakeOnBluetooth =
            std::make_unique<CCtrlBluetooth_VndWakeOnBt>(plat::OpenWakeOnBtLibrary(VendorLibraryPath(kWakeLibrarySetting)));
        objects.store = std::make_unique<CDataBase>();
        objects.store->SetWakeOnBluetooth(objects.wakeOnBluetooth.get());
        CDataBase::SetInstance(objects.store.get());
        objects.storeView = std::make_unique<CShellStoreAdapter>(*objects.store);
        objects.shareManager = std::make_unique<CLumatraCtrlMisc>(CreateShareServerSource());
        CLumatraCtrlMisc::SetInstance(objects.shareManager.get());
        return true;
    };
    services.classifyPc = [&objects, &system] {
        return GetPCModel(*objects.driver, *system, plat::Registry());
    };
    // Only a vendor PC (bit 0 set) registers the driver as the registry client; the model is
    // stored in both cases.
    services.storePcModel = [&objects](uint32_t model) {
        if ((model & 1) != 0) {
            CDriverRegistry::SetClient(objects.driver.get());
        }
        objects.store->SetPcModel(model);
    };
    services.prepareSettings = [](uint32_t model) { PrepareSettingsFile((model & 1) != 0); };
    // Only a failed Initialize stops start-up; profiles that fail to load produce a message box
    // that names the settings file, and start-up goes on.
    services.initializeStore = [&objects] {
        if (!objects.store->Initialize()) {
            return false;
        }
        if (!objects.store->LoadProfiles()) {
            // The program runs without profiles and never writes the file.
            ShowAppMessageBox(res::FormatString(5103, {CSettingsFile::Path()}));
        }
        return true;
    };
    services.userProfileCount = [&objects] { return objects.store->GetUserProfileCount(); };
    services.isStopRequested = [&objects] { return objects.store->IsStopRequested(); };
    services.sleep = SleepServingEvents;
    // Declared before the app, so the signal watcher outlives the app that registered it and lives
    // until RunLumatra returns.
    std::unique_ptr<plat::CExitSignalWatcher> exitSignals;
    services.watchExitSignals = [&exitSignals](std::function<void(int)> onSignal) {
        exitSignals = std::make_unique<plat::CExitSignalWatcher>(std::move(onSignal));
        if (!exitSignals->IsActive()) {
            LTRACE("RunLumatra exit signals are not watched\n");
        }
    };
    services.reportToConsole = [](const QString& text) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    };
    services.createControlWindow = [&objects, &loop, &makeAutomation](
                                       int, std::function<void(plat::HWND)> firstBluetooth) -> plat::HWND {
        // Every dependency is filled before the control window is built, because deps is moved
        // into it; CreatePowerControl and CreateDialogs therefore run first.
        CCtrlWndDeps deps;
        deps.store = objects.storeView.get();
        deps.createLinkThread = [](bool vendor) { return std::make_unique<CLinkThreadAdapter>(vendor); };
        deps.createTransport = [&objects](bool vendor) -> std::unique_ptr<CFileSharingUtilityBtWndBase> {
            if (vendor) {
                // The vendor transport loads the vendor stack library from the machine setting;
                // the debug switch, when set to anything but 0, lets it show every Bluetooth
                // device.
                auto transport = std::make_unique<CFileSharingUtilityBtWnd>(objects.ctrlWnd->GetSafeHwnd(),
                                                                           VendorLibraryPath(kStackLibrarySetting));
                const auto allowAll = ReadSwitch(QStringLiteral("Debug_AllowShowAllBluetoothDevice"));
                transport->SetAllowAllDevices(allowAll.value_or(0) != 0);
                return transport;
            }
            auto transport = std::make_unique<CFileSharingUtilityBtWndForMS>();
            transport->Create();
            transport->SetParentWindow(objects.ctrlWnd->GetSafeHwnd());
            return transport;
        };
        deps.createEngine = [] { return std::make_unique<CBluetoothCommunication>(); };
        deps.startShareServer = [&objects](plat::HWND owner) { return objects.shareManager->StartServer(owner); };
        deps.deleteShare = [&objects](const QString& name) { return objects.shareManager->DeleteShare(name); };
        deps.createTray = [&objects]() -> std::unique_ptr<ITrayIcon> {
            auto tray = std::make_unique<Lumatra_TaskTray>(plat::CreateNotificationArea(plat::CurrentPlatform()),
                                                           objects.ctrlWnd->GetSafeHwnd(), *objects.store);
            // A tray that cannot be created yields null rather than a half-made icon.
            if (!tray->Create()) {
                return nullptr;
            }
            return std::make_unique<CTrayWithAutomation>(std::move(tray), objects);
        };
        deps.createMainWindow = [&objects](plat::HWND controlWindow) -> std::unique_ptr<IMainWindow> {
            auto window = std::make_unique<CFelioraLauncher>(controlWindow, *objects.store);
            objects.mainWindow = window.get();
            FollowMainWindowForAutomation(objects, window.get());
            if (objects.dialogs) {
                // Dialogs can ask whether the main window currently shows a remote viewer; a main
                // window already deleted answers false.
                objects.dialogs->SetRemoteViewerQuery(
                    [&objects] { return objects.mainWindow && objects.mainWindow->HasRemoteViewer(); });
            }
            return window;
        };
        objects.copyStartView = std::make_unique<CCopyStartView>();
        deps.copyStartView = objects.copyStartView.get();
        deps.wirelessStateCheck = [] {
            return CheckWirelessAvailability(plat::WirelessUtility(), WirelessServiceFor(plat::CurrentPlatform()),
                                             nullptr);
        };
        deps.dialogs = CreateDialogs(objects, deps);
        deps.openFolder = OpenFolderWithDesktop;
        deps.openDocument = [](const QString& file) {
            return QDesktopServices::openUrl(QUrl::fromLocalFile(file));
        };
        deps.programDir = [] { return QCoreApplication::applicationDirPath(); };
        CreatePowerControl(objects, deps);
        // Quitting the loop when the control window is destroyed ends runMessageLoop and lets the
        // app go on to teardown.
        deps.onDestroyed = [&loop] {
            if (loop) {
                loop->quit();
            }
        };
        objects.ctrlWnd = std::make_unique<CFileSharingUtilityCtrlWnd>(std::move(deps));
        objects.ctrlWnd->SetFirstBluetoothHook(std::move(firstBluetooth));
        // Message boxes are owned by the control window's first visible window, or by none (0)
        // once the control window is gone.
        SetMessageBoxOwnerProvider([&objects] {
            return objects.ctrlWnd ? objects.ctrlWnd->FirstVisibleWindow() : 0;
        });
        // On failure, 0 is returned before the automation interface or the session reports are set
        // up.
        if (!objects.ctrlWnd->CreateCtrlWnd()) {
            return 0;
        }
        objects.copyStartView->SetControlWindow(objects.ctrlWnd->GetSafeHwnd());
        if (makeAutomation) {
            CAutomationContext context;
            context.controlWindow = objects.ctrlWnd->GetSafeHwnd();
            context.store = objects.store.get();
            context.mainWindow = [&objects] { return objects.mainWindow.data(); };
            context.exiting = [&objects] { return objects.ctrlWnd && objects.ctrlWnd->IsExiting(); };
            objects.automation = makeAutomation(context);
        }
        FollowRemoteDesktopClients(objects);
        return objects.ctrlWnd->GetSafeHwnd();
    };
    services.runMessageLoop = [&objects, &loop] {
        // The control window's handle is checked as well as the pointer, so a window already
        // destroyed does not start a loop that nothing would quit.
        if (!objects.ctrlWnd || !plat::IsWindow(objects.ctrlWnd->GetSafeHwnd())) {
            return; // creation failed and the exit already ran
        }
        QEventLoop eventLoop;
        loop = &eventLoop;
        eventLoop.exec();
        loop = nullptr;
    };
    services.destroyControlWindow = [&objects] {
        // The automation interface goes first and the session reports stop next, so no hook
        // reaches a half-destroyed control window.
        objects.automation.reset();
        SessionControlFor(plat::CurrentPlatform()).FollowRemoteSessions(nullptr);
        SetMessageBoxOwnerProvider(nullptr);
        objects.ctrlWnd.reset();
        // The controller is uninstalled before it is destroyed, so CriticalSuspendFor never hands
        // out a freed object.
        InstallCriticalSuspend(nullptr);
        objects.criticalSuspend.reset();
        objects.thermal.reset();
        objects.powerSession.reset();
        objects.copyStartView.reset();
    };
    services.destroyObjects = [&objects] {
        // Global instances are cleared before their objects are freed; the store goes before the
        // Wake-on-Bluetooth control it points to, and the driver goes last.
        CLumatraCtrlMisc::SetInstance(nullptr);
        objects.shareManager.reset();
        CDataBase::SetInstance(nullptr);
        CDriverRegistry::SetClient(nullptr);
        objects.storeView.reset();
        objects.store.reset();
        objects.wakeOnBluetooth.reset();
        objects.driver.reset();
    };

    // The app is declared after objects, so it is destroyed first and no service lambda outlives
    // the objects it captured.
    CFileSharingUtilityApp app(std::move(services));
    return app.Run(arguments);
}

} // namespace shell
