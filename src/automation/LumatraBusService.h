#pragma once

// The running program's automation interface on the user's session bus:
// scripts and lumatra-cli list and choose profiles, start a file copy or the
// remote smartphone view, pair a phone through the setup wizard, delete a
// profile, answer the password request, cancel, switch tethering on and off,
// show the main window, the version dialog or the manual, end the program,
// and follow the feature, the battery level and the phone's events through
// signals. It adds no behaviour of its own: every request goes the way of the
// main window's controls, the tray menu and the copy windows (the same
// control-window commands, busy rules and profile list), and is refused with
// a D-Bus error where the window would refuse it. The password passes through
// to the copy window and is never traced.

#include "automation/BusNames.h"
#include "automation/WizardAutopilot.h"
#include "link/EngineTypes.h"
#include "platform/Message.h"
#include "shell/AutomationHooks.h"
#include "shell/ResultCodes.h"

#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CDataBase;
class CFelioraLauncher;
class CLumatraInitDlg;
class CLumatraSyncDlg;
class CTetheringconnectDlg;
class CVncconnectDlg;
class QAbstractButton;
class QDialog;

class CLumatraBusService : public QObject, protected QDBusContext, public shell::IAutomation {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.quillmark.Lumatra1")
    Q_PROPERTY(QVariantMap Status READ GetStatus)
public:
    // controlWindow: where the requests go; store: the process's store;
    // mainWindow: the main window once made (null before).
    CLumatraBusService(plat::HWND controlWindow, CDataBase& store, std::function<CFelioraLauncher*()> mainWindow);
    ~CLumatraBusService() override;

    // Exports the object and takes the well-known name on the session bus;
    // false (with a trace line) when there is no session bus or the name is
    // taken.
    bool Register();

    // A feature dialog was made and is about to run (the dialog runner's hook):
    // answers the conflict dialog of a copy started here and follows the copy
    // window, the tethering window, the view's progress window and the setup
    // wizard.
    void OnDialog(int type, QDialog* dialog) override;

    // Tells whether the program is exiting (then no feature starts).
    void SetExitingQuery(std::function<bool()> exiting) { m_exiting = std::move(exiting); }
    // What the control window told the main window and the tray: the
    // tethering state, the phone's battery level, the phone's new events.
    void OnTetheringShown(bool on) override;
    void OnBatteryShown(int percent) override;
    void OnPhoneEvents(const std::vector<CEventRecord>& events) override;
    // What the control window told the tray of a copy the phone started: its
    // progress (the share shown) and its end with the engine's result. Such
    // a copy ends with the engine, not with its window, which closes as soon
    // as the copy runs (the program's windows are hidden then).
    void OnPhoneCopyProgress(int percent) override;
    void OnPhoneCopyEnded(ResultCode result) override;

public Q_SLOTS:
    // The user's profiles, sorted by name: uuid, name, phoneName,
    // phoneAddress ("11:22:33:44:55:66"), protocolVersion (u), current (b).
    QList<QVariantMap> ListProfiles();
    // Makes the user's profile with this UUID or name the current one.
    void SelectProfile(const QString& profile);
    // Deletes the user's profile with this UUID or name as the main window's
    // menu "delete profile" does: the profile is chosen as SelectProfile
    // chooses it, the control window runs its command (its share goes with
    // it) and its question is answered yes, since the caller asked for the
    // deletion. The reply is the text the window shows once it is done.
    QString DeleteProfile(const QString& profile);
    // Does what the tray menu does: "main" (Open: the main window, or the
    // window the program shows instead), "version" (the version dialog),
    // "help" (the manual through the desktop's opener).
    void ShowWindow(const QString& what);
    // The tray menu's Exit: the program ends (asking first, as it does for
    // the tray, when a feature runs).
    void Exit();
    // Starts a copy of the current profile: direction 0 from the PC to the
    // phone, 1 from the phone to the PC; policy 0 replace, 1 keep, 2 keep both.
    void StartCopy(uint direction, uint policy);
    // Answers the copy window's password request, or the setup wizard's
    // when the phone asks again during a pairing.
    void AnswerPassword(const QString& password);
    // Cancels the running copy or pairing, as the Cancel button of its
    // window does; otherwise closes the running viewer as StopViewer does.
    void Cancel();
    // Starts the remote smartphone view of the current profile, as the main
    // window's button for it does.
    void StartViewer();
    // Closes the running viewer as closing its window does.
    void StopViewer();
    // Pairs the phone of this address ("11:22:33:44:55:66") through the
    // setup wizard, as a person answering its pages with these inputs: the
    // wizard the program shows (it opens one when the user has no profile)
    // or the one its "new profile" menu opens. The password is never traced.
    void StartPairing(const QString& address, const QString& name, const QString& folder, const QString& password);
    // StartPairing with options: "replace" (b) answers yes to the wizard's
    // question whether to replace the existing profile of the phone (its
    // re-pairing); without it the question's default (no) ends the pairing.
    void StartPairingWithOptions(const QString& address, const QString& name, const QString& folder,
                                 const QString& password, const QVariantMap& options);
    // Switches tethering on or off as the main window's tethering switch
    // does (the tethering window follows, reported by Started(4) and
    // Finished). False when tethering already is in that state: nothing
    // is done.
    bool SetTethering(bool on);
    // state ("idle", "copying", "password", "tethering": its window is
    // open, "viewer", "pairing"), busyMask (u), progress (u), lastResult (u), lastResultText (s),
    // mainWindow (b: the main window is shown),
    // profile (s, the current profile's name), tethering (b: on), battery
    // (i: the phone's level in percent while tethering is on, -1 unknown).
    QVariantMap GetStatus() const;

Q_SIGNALS:
    // A feature window opened (2: a copy started on the PC, 3: a copy
    // started by the phone, 4: the tethering window, 5: the remote
    // smartphone view, 0: the setup wizard of a pairing started here).
    void Started(uint feature);
    void Progress(uint percent);
    void PasswordRequested();
    // The feature ended with this result (0 success; 9 tethering on, 10
    // off) and its user text: a copy or tethering when its window closed,
    // the view when the viewer ended or its start failed, a pairing when its
    // wizard closed.
    void Finished(uint result, const QString& text);
    void TetheringState(bool on);
    void Battery(uint level);
    // A phone event (0 short message, 1 call, 2 carrier mail): the sender,
    // the message text as received (plain text; empty for a call) and the
    // phone's time ("YYYY/MM/DD hh:mm:ss", or as received).
    void PhoneEvent(uint kind, const QString& sender, const QString& text, const QString& time);

private:
    bool Refuse(const QString& error, const QString& text);
    // Where the user starts a feature, and so whose busy message he sees:
    // the main window (its buttons and profile list) or the control window's
    // own commands (new and deleted profiles, the tethering switch).
    enum class StartedFrom { MainWindow, ControlWindow };
    // Refuses a start as busy with the text the user is shown for this busy
    // mask when starting it from there (false, as Refuse).
    bool RefuseBusy(uint32_t mask, StartedFrom from);
    // Refuses (true) while the program is exiting.
    bool RefuseWhenExiting();
    // The user's profile with this UUID (any case) or name.
    std::optional<QVariantMap> FindOwnProfile(const QString& profile);
    // Chooses it in the main window as the user would and gives its entry;
    // refuses (nothing) when the window's list is disabled or has no such
    // profile.
    std::optional<QVariantMap> ChooseOwnProfile(CFelioraLauncher* window, const QString& profile);
    // Holds the method's reply back until the control window has run the
    // command the method posted: the call to answer then (none when the
    // method was not called over the bus).
    QDBusMessage DeferReply();
    uint32_t BusyMask() const;
    // The main window when a feature may start from it now: not exiting,
    // nothing busy, an own current profile and the window's button for it
    // enabled (and shown, when visible). Otherwise the refusal is sent and
    // the result is null.
    CFelioraLauncher* WindowForFeature(int button, bool visible, QAbstractButton** control);
    // A feature started or followed here has not ended yet.
    bool FeatureRunsHere() const;
    void FollowCopyWindow(int type, CLumatraSyncDlg* dialog);
    // Reports the end of a followed copy the phone started once its window
    // has closed and the engine has ended it.
    void EndPhoneCopyWhenDone();
    void FollowTetheringWindow(CTetheringconnectDlg* window);
    void FollowViewerWindow(CVncconnectDlg* dialog);
    void OnViewerEnded(int code);
    // Reports the end of a viewer session with the viewer's end code.
    void FinishViewerEnd(int code);
    void FinishViewer(ResultCode result, const QString& text);
    // The refusal of a pairing's inputs (false after sending it).
    bool CheckPairingInputs(const QString& address, const QString& name, const QString& folder,
                            const QString& password);
    bool RefusePairingNow();
    void FollowWizard(CLumatraInitDlg* wizard);
    void PilotWizard();
    void EndPairing();
    // Whether the current profile is one of the running user's.
    bool HasOwnCurrentProfile() const;
    // The end of a followed window: the status keeps the result and
    // Finished reports it.
    void ReportEnd(uint32_t result, const QString& text);

    plat::HWND m_hCtrlWnd;
    CDataBase& m_store;
    std::function<CFelioraLauncher*()> m_mainWindow;
    bool m_bRegistered = false;
    // A copy started over the bus waits for its conflict dialog with this policy.
    int m_nPendingPolicy = -1;
    QPointer<CLumatraSyncDlg> m_pCopyWindow;
    bool m_bPasswordRequested = false;
    // A copy the phone started whose window was followed here: it ends when
    // its window has closed and the engine has reported its end.
    bool m_bPhoneCopyFollowed = false;
    std::optional<ResultCode> m_phoneCopyEnd;
    int m_nCopyStatus = -1;
    qint64 m_nResult = -1;
    uint32_t m_nLastResult = 0;
    QString m_strLastResultText;
    std::function<bool()> m_exiting;
    QPointer<CTetheringconnectDlg> m_pTetheringWindow;
    qint64 m_nTetheringResult = -1;
    bool m_bTethering = false;
    int m_nBattery = -1;
    // The remote smartphone view: 1 while its progress window runs, 2 while
    // the viewer shows the screen; the failure the window received and the
    // viewer's end code when they came before the window closed.
    int m_nViewerPhase = 0;
    ResultCode m_nViewerResult = 0;
    int m_nViewerEnd = -1;
    QPointer<CFelioraLauncher> m_pViewerOwner;
    // The wizard on screen, the inputs of a pairing waiting for it and the
    // pilot that answers it.
    QPointer<CLumatraInitDlg> m_pWizard;
    std::optional<CWizardAutopilot::Script> m_pairingInputs;
    QPointer<CWizardAutopilot> m_pPilot;
    QString m_strPairingAddress;
    QString m_strPairingName;
    bool m_bPairingReplaces = false; // the wizard's question to replace the phone's profile is answered yes
    QStringList m_pairingKnownProfiles; // the user's profile UUIDs before it
};

namespace automation {

// The program's automation interface on the session bus, registered; null
// when there is no session bus or the name is taken.
std::unique_ptr<shell::IAutomation> CreateBusService(const shell::CAutomationContext& context);

} // namespace automation
