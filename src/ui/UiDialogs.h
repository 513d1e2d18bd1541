#pragma once

// The control window's dialog runner: makes and runs the feature dialogs
// (the setup wizard, the conflict-policy dialog and the copy window) and
// keeps the one version dialog. One feature dialog runs at a time; a type
// without a window here runs nothing and returns 0.

#include "shell/CtrlWndServices.h"
#include "ui/LumatraInitDlg.h"

#include <QPointer>

#include <functional>
#include <memory>

class CVersionDlg;
class QDialog;

class CUiDialogs : public shell::IDialogs {
public:
    // controlWindow: the handle the wizard pages talk to (the control
    // window's, known once it exists).
    CUiDialogs(std::function<plat::HWND()> controlWindow, CWizardServices wizardServices);
    ~CUiDialogs() override;

    int Run(int type, plat::HWND owner, bool raise, bool tetheringStart) override;
    bool IsRunning(int type) const override;
    void BringToFront(int type) override;
    void Cancel(int type) override;
    void ShowVersion() override;
    bool IsRemoteViewerRunning() const override { return m_viewerRunning && m_viewerRunning(); }
    void RaiseRemoteViewer() override {}
    // Where the runner learns whether a remote smartphone viewer runs (the
    // main window knows).
    void SetRemoteViewerQuery(std::function<bool()> running) { m_viewerRunning = std::move(running); }

    // Called with each feature dialog once it is made, before it runs
    // (the scripted demonstration and tests drive it from here).
    void SetDialogHook(std::function<void(int type, QDialog* dialog)> hook) { m_hook = std::move(hook); }
    // The version dialog, once made.
    CVersionDlg* VersionDialog() const { return m_pVersion.get(); }

private:
    // Registers the dialog as the running one, hands it to the hook, runs it
    // and returns what run returned.
    int RunDialog(int type, QDialog* dialog, const std::function<int()>& run);

    std::function<plat::HWND()> m_controlWindow;
    CWizardServices m_wizardServices;
    std::function<void(int, QDialog*)> m_hook;
    std::function<bool()> m_viewerRunning;
    int m_nRunningType = -1;
    QPointer<QDialog> m_pRunning;
    std::unique_ptr<CVersionDlg> m_pVersion;
};
