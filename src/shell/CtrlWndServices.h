#pragma once

// What the control window works with, as small interfaces: the link I/O
// thread, the transport window, the engine, the store, the windows of the user
// interface and a few services. The program wires the real objects in
// (shell/ShellWiring.h); tests give fakes. A window or service that does not
// exist yet is simply absent: the control window runs without it.

#include "link/EngineTypes.h"
#include "platform/Event.h"
#include "platform/Message.h"
#include "shell/ResultCodes.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class IBluetoothCommunication;
class CFileSharingUtilityBtWndBase;
class CCtrlCriticalSuspend;
namespace plat {
class IPowerSession;
}

namespace shell {

// The link I/O thread as the control window drives it.
class ILinkThread {
public:
    virtual ~ILinkThread() = default;
    // Starts the thread; false when it could not be started.
    virtual bool Start() = 0;
    virtual plat::ThreadId GetThreadId() const = 0;
    // Waits (without a limit) for the thread to end after its stop event.
    virtual void Join() = 0;
};

// A pairing profile, as far as the control window reads it.
struct CShellProfile {
    QString uuid;
    QString profileName;    // PC_ProfileName
    QString pcBluetoothId;  // PC_BluetoothID
    QString spBluetoothId;  // SP_BluetoothID
    QString pcFolderPath;   // PC_FolderPath
    QString spFolderPath;   // SP_FolderPath
    uint64_t spAddress = 0; // SP_BluetoothMacAddr
};

// The process-wide store, as the control window uses it.
class IShellStore {
public:
    virtual ~IShellStore() = default;
    virtual std::optional<CShellProfile> CurrentProfile() const = 0;
    // Profiles of every user of the PC, and those of the running user.
    virtual int ProfileCount() const = 0;
    virtual int UserProfileCount() const = 0;
    virtual bool SaveProfiles() = 0;
    virtual bool DeleteProfile(const QString& uuid) = 0;

    // Runtime settings.
    virtual void SetSharedFolderUpdated(bool updated) = 0;
    virtual void SetCopyDirection(int direction) = 0;
    virtual uint64_t WizardPhoneAddress() const = 0;
    virtual QString SetupShareName() const = 0;
    virtual void ClearSetupShareName() = 0;
    virtual int LastWizardPage() const = 0;
    virtual uint8_t PhoneResultCode() const = 0;
    virtual uint32_t PcModelClass() const = 0;
    // The `Stop` setting: the program is being removed.
    virtual bool IsStopRequested() const = 0;

    // Power: the resume state (CONF_RESUME_*), the moment of the last
    // automatic resume (process clock) and the work profile of a sequence
    // the phone started.
    virtual uint8_t ResumeState() const = 0;
    virtual void SetResumeState(uint8_t state) = 0;
    virtual void SetResumeTime(int64_t ms) = 0;
    virtual std::optional<CShellProfile> WorkProfile() const = 0;
};

// The tray icon (its texts and kinds are its own business).
class ITrayIcon {
public:
    virtual ~ITrayIcon() = default;
    virtual void OnSharedFolderChanged() = 0;
    virtual void OnPhoneEvents(const std::vector<CEventRecord>& events) = 0;
    // A copy started on the phone: progress 0..100; returns the percentage
    // shown (copied / total of the runtime settings).
    virtual int OnPhoneCopyProgress(int percent) = 0;
    // That copy ended with this result (the one its window is told).
    virtual void OnPhoneCopyFinished(ResultCode result) = 0;
};

// The main window.
class IMainWindow {
public:
    virtual ~IMainWindow() = default;
    virtual plat::HWND GetHwnd() const = 0;
    virtual bool IsVisible() const = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual void BringToFront() = 0;
    virtual void ShowTethering(bool on) = 0;
    virtual void StartRemoteViewer() = 0;
    virtual void ShowBattery(int percent) = 0;
    virtual bool HasProfileSelection() const = 0;
};

// The copy start view (the control window's own face when shown).
class ICopyStartView {
public:
    virtual ~ICopyStartView() = default;
    // Fills the view from the profile (none: the profile controls hidden).
    virtual void Fill(const std::optional<CShellProfile>& profile) = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual bool IsVisible() const = 0;
    virtual void BringToFront() = 0;
    virtual void ShowDirection(int direction) = 0;
};

// Feature dialog types.
enum FeatureDialog : int {
    FEATURE_WIZARD = 0,
    FEATURE_CONFIG = 1,      // conflict policy
    FEATURE_SYNC_BY_PC = 2,
    FEATURE_SYNC_BY_SP = 3,
    FEATURE_TETHERING = 4,
    FEATURE_VNC = 5,
};

// The modal dialogs and the version dialog.
class IDialogs {
public:
    virtual ~IDialogs() = default;
    // Runs the dialog modally (the caller's loop keeps serving messages);
    // returns its result. Unknown types return 0 without showing anything.
    virtual int Run(int type, plat::HWND owner, bool raise, bool tetheringStart) = 0;
    // The running modal dialog (feature or settings dialog), if any.
    virtual bool IsRunning(int type) const = 0;
    virtual void BringToFront(int type) = 0;
    // Presses Cancel on the running dialog of that type.
    virtual void Cancel(int type) = 0;
    virtual void ShowVersion() = 0;
    virtual bool IsRemoteViewerRunning() const = 0;
    // Brings the remote viewer forward (a minimised one is only restored).
    virtual void RaiseRemoteViewer() = 0;
};

// Everything the control window is given.
struct CCtrlWndDeps {
    IShellStore* store = nullptr; // required

    // The I/O thread and transport window of the stack (vendorStack: PC-model
    // classification bit 0). Null results mean "could not be made".
    std::function<std::unique_ptr<ILinkThread>(bool vendorStack)> createLinkThread;
    std::function<std::unique_ptr<CFileSharingUtilityBtWndBase>(bool vendorStack)> createTransport;
    std::function<std::unique_ptr<IBluetoothCommunication>()> createEngine;

    // User interface (later issues); each may be absent.
    std::function<std::unique_ptr<ITrayIcon>()> createTray;
    std::function<std::unique_ptr<IMainWindow>(plat::HWND controlWindow)> createMainWindow;
    ICopyStartView* copyStartView = nullptr;
    IDialogs* dialogs = nullptr;

    // Services.
    // The wireless state check: 0, 0x83000010 or 0x83000011.
    std::function<ResultCode()> wirelessStateCheck;
    // Share manager: start the elevated share server (0 or a result code) and
    // delete a share by name.
    std::function<ResultCode(plat::HWND owner)> startShareServer;
    std::function<ResultCode(const QString& shareName)> deleteShare;
    // Opens a file with its associated program (help); false on failure.
    std::function<bool(const QString& file)> openDocument;
    // Opens an existing directory in the file manager; false on failure.
    std::function<bool(const QString& directory)> openFolder;
    // The folder that holds the program file.
    std::function<QString()> programDir;
    // Power: put the PC to sleep, clear the stored re-sleep cancellation.
    std::function<bool()> forceSleep;
    std::function<void()> clearReSleepCancel;
    // The power controller and the power and session events it follows
    // (either may be absent: the program runs without them).
    CCtrlCriticalSuspend* criticalSuspend = nullptr;
    plat::IPowerSession* powerSession = nullptr;
    // Registers the running user's phones for wake on Bluetooth and
    // unregisters the others (before sleep and after a resume).
    std::function<void()> updateWakeOnBluetooth;
    // Asks the wireless service to let go of its Wi-Fi profile when this
    // user is back on the console (may be absent).
    std::function<void()> deactivateWifiProfile;
    // Called when the control window has been destroyed (ends the loop).
    std::function<void()> onDestroyed;
};

} // namespace shell
