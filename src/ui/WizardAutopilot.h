#pragma once

// Answers the setup wizard's pages from a script, for demonstrations of the
// simulated platform without a person at the screen (the program runs
// headless). Only the simulated platform takes a script.
//
// The script is a file of "key=value" lines: phone=NAME (the device to
// choose), profile=NAME and folder=PATH (page 103; the page's defaults when
// left out), password=TEXT (page 104, then one more line for each time the
// phone asks again). Its folder should be private: it holds a password.

#include <QObject>
#include <QString>
#include <QStringList>

class CLumatraInitDlg;
class QTimer;

class CWizardAutopilot : public QObject {
    Q_OBJECT
public:
    struct Script {
        QString phone;
        QString profile;
        QString folder;
        QStringList passwords;
    };
    // Reads a script; false when the file cannot be read or names no phone.
    static bool Load(const QString& path, Script* script);

    // Drives the wizard (which owns the pilot) until it closes.
    CWizardAutopilot(CLumatraInitDlg* wizard, Script script);

private:
    void Tick();
    bool Act(int page);

    CLumatraInitDlg* m_pWizard;
    Script m_script;
    QTimer* m_pTimer;
    int m_nLastPage = -1;
    bool m_bDone = false;
};
