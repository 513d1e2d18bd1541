#pragma once

// The setup wizard: pairs one phone with the running user and ends with a
// saved profile and the network share of its folder. Eight pages (100..107);
// the pages never talk to the phone themselves: they post requests to the
// control window, which runs the engine's initial setting, and take its
// progress and results back.
//
// The password typed in the wizard lives only in its fields and in the link
// data the engine sends it from; both are emptied when the wizard closes.

#include "shell/ResultCodes.h"
#include "ui/LumatraPropertySheetBase.h"

#include <QString>

#include <functional>

// What the pages need from outside the store and the control window.
struct CWizardServices {
    // Whether creating a share needs no elevation prompt (page 100's shield).
    std::function<bool()> isElevationReady;
    // Starts the share server, owned by the page window: 0 or a result code
    // (0x85000002 policy, 0x85000003 access).
    std::function<ResultCode(plat::HWND owner)> startShareServer;
    // The wireless check before the network is touched: 0, 0x83000010 or 0x83000011.
    std::function<ResultCode()> wirelessStateCheck;
    // Opens a file with the desktop's opener; false on failure.
    std::function<bool(const QString& file)> openDocument;
    // The folder that holds the program (the help files are below it).
    std::function<QString()> programDir;
    // The user's Documents folder.
    std::function<QString()> documentsDir;
    // The folder picker starting at start; empty when the user cancels.
    std::function<QString(const QString& start)> pickFolder;
    // Shows the protocol-version error dialog modally.
    std::function<void()> showProtocolError;

    // The services of the running program (desktop opener, Qt folder
    // picker, the version dialog); startShareServer and wirelessStateCheck
    // are left for the caller to give.
    static CWizardServices Desktop();
};

class CLumatraInitDlg : public CLumatraPropertySheetBase {
    Q_OBJECT
public:
    CLumatraInitDlg(plat::HWND controlWindow, CWizardServices services, QWidget* parent = nullptr);
    ~CLumatraInitDlg() override;

    const CWizardServices& Services() const { return m_services; }

    // Runs the wizard modally; the password is cleared when it ends.
    int Run();

private:
    void ClearPassword();

    CWizardServices m_services;
};
