/*
 * Builds the setup wizard on the shared property sheet. It fills a desktop set of page services,
 * adds the eight pages in display order, and wipes the typed password from the password pages and
 * from the store's link data. The wipe runs both when a modal run ends and when the wizard is
 * destroyed.
 */
#include "ui/LumatraInitDlg.h"

#include "resources/StringTable.h"
#include "store/DataBase.h"
#include "ui/VersionProtcolErrorDlg.h"
#include "ui/WizPages.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QStandardPaths>
#include <QUrl>

CWizardServices CWizardServices::Desktop()
{
    CWizardServices services;
    // Elevation is reported as ready on every call, so with these services page 100 never asks for
    // it.
    services.isElevationReady = [] { return true; };
    services.openDocument = [](const QString& file) { return QDesktopServices::openUrl(QUrl::fromLocalFile(file)); };
    services.programDir = [] { return QCoreApplication::applicationDirPath(); };
    services.documentsDir = [] { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); };
    services.pickFolder = [](const QString& start) {
        return QFileDialog::getExistingDirectory(nullptr, QString(), start, QFileDialog::ShowDirsOnly);
    };
    services.showProtocolError = [] {
        CVersionProtcolErrorDlg dialog;
        dialog.exec();
    };
    return services;
}

CLumatraInitDlg::CLumatraInitDlg(plat::HWND controlWindow, CWizardServices services, QWidget* parent)
    : CLumatraPropertySheetBase(res::LoadString(57344), controlWindow, parent), m_services(std::move(services))
{
    AddPage(new CWizPage010Start(this));
    AddPage(new CWizPage020Explain(this));
    AddPage(new CWizPage030Connect(this));
    AddPage(new CWizPage040SyncConf1(this));
    AddPage(new CWizPage041SyncConf2(this));
    AddPage(new CWizPage050Confirm(this));
    AddPage(new CWizPage051Retry(this));
    AddPage(new CWizPage060Finish(this));
    resize(560, 420);
}

CLumatraInitDlg::~CLumatraInitDlg()
{
    ClearPassword();
}

int CLumatraInitDlg::Run()
{
    // Clearing right after the modal run empties the password at once, even if the wizard object
    // lives on; the destructor covers a wizard that is never run.
    const int result = RunModal();
    ClearPassword();
    return result;
}

void CLumatraInitDlg::ClearPassword()
{
    // Only pages 104 and 106 are cleared; dynamic_cast skips an id that is absent or whose page is
    // not a CWizPasswordPage.
    for (int id : {104, 106}) {
        if (auto* page = dynamic_cast<CWizPasswordPage*>(PageById(id))) {
            page->ClearPassword();
        }
    }
    ClearLinkPassword();
}
