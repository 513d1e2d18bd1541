#pragma once

// The running program's automation interface on the user's session bus:
// scripts and lumatra-cli list and choose profiles, start a file copy,
// answer the password request, cancel, and follow the copy through signals.
// It adds no behaviour of its own: every request goes the way of the main
// window's controls and the copy windows (the same control-window commands,
// busy rules and profile list), and is refused with a D-Bus error where the
// window would refuse it. The password passes through to the copy window and
// is never traced.

#include "platform/Message.h"

#include <QDBusContext>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>

class CDataBase;
class CFelioraLauncher;
class CLumatraSyncDlg;
class QDialog;

namespace automation {

inline const QString kServiceName = QStringLiteral("com.quillmark.Lumatra");
inline const QString kObjectPath = QStringLiteral("/com/quillmark/Lumatra");
inline const QString kInterface = QStringLiteral("com.quillmark.Lumatra1");

// D-Bus error names (kInterface + ".Error." + kind).
inline const QString kErrorBusy = QStringLiteral("com.quillmark.Lumatra1.Error.Busy");
inline const QString kErrorNoProfile = QStringLiteral("com.quillmark.Lumatra1.Error.NoProfile");
inline const QString kErrorInvalidArgument = QStringLiteral("com.quillmark.Lumatra1.Error.InvalidArgument");
inline const QString kErrorNotAvailable = QStringLiteral("com.quillmark.Lumatra1.Error.NotAvailable");
inline const QString kErrorNotWaiting = QStringLiteral("com.quillmark.Lumatra1.Error.NotWaiting");

} // namespace automation

class CLumatraBusService : public QObject, protected QDBusContext {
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
    // answers the conflict dialog of a copy started here and follows the copy window.
    void OnDialog(int type, QDialog* dialog);

public Q_SLOTS:
    // The user's profiles, sorted by name: uuid, name, phoneName,
    // phoneAddress ("11:22:33:44:55:66"), protocolVersion (u), current (b).
    QList<QVariantMap> ListProfiles();
    // Makes the user's profile with this UUID or name the current one.
    void SelectProfile(const QString& profile);
    // Starts a copy of the current profile: direction 0 from the PC to the
    // phone, 1 from the phone to the PC; policy 0 replace, 1 keep, 2 keep both.
    void StartCopy(uint direction, uint policy);
    // Answers the copy window's password request.
    void AnswerPassword(const QString& password);
    // Cancels the running copy, as its Cancel button does.
    void Cancel();
    // state ("idle", "copying", "password"), busyMask (u), progress (u),
    // lastResult (u), lastResultText (s), profile (s, the current profile's name).
    QVariantMap GetStatus() const;

Q_SIGNALS:
    // A copy window opened (2: started on the PC, 3: started by the phone).
    void Started(uint feature);
    void Progress(uint percent);
    void PasswordRequested();
    // The copy window closed with this result (0 success) and its user text.
    void Finished(uint result, const QString& text);

private:
    bool Refuse(const QString& error, const QString& text);
    uint32_t BusyMask() const;
    void FollowCopyWindow(int type, CLumatraSyncDlg* dialog);

    plat::HWND m_hCtrlWnd;
    CDataBase& m_store;
    std::function<CFelioraLauncher*()> m_mainWindow;
    bool m_bRegistered = false;
    // A copy started over the bus waits for its conflict dialog with this policy.
    int m_nPendingPolicy = -1;
    QPointer<CLumatraSyncDlg> m_pCopyWindow;
    bool m_bPasswordRequested = false;
    int m_nCopyStatus = -1;
    qint64 m_nResult = -1;
    uint32_t m_nLastResult = 0;
    QString m_strLastResultText;
};
