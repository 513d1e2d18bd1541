#pragma once

// Answers the setup wizard's pages with given inputs, as a person at the
// screen would: the automation interface's pairing (the program may run
// headless). It chooses the phone of the given address once the device
// search lists it, types the profile name and folder (page 103) and the
// password (page 104), and clicks Finish on page 107. When the phone asks
// for the password again (page 106) it says so and waits for the answer.
// When the wizard cannot go on with the inputs (the phone is not found, the
// name or folder is refused) it cancels the wizard and says why.

#include <QObject>
#include <QString>
#include <QStringList>

class CLumatraInitDlg;
class QTimer;

class CWizardAutopilot : public QObject {
    Q_OBJECT
public:
    struct Script {
        QString address; // "11:22:33:44:55:66", as the device list shows it
        QString profile;
        QString folder;
        QStringList passwords; // page 104 first, then page 106 each time
    };

    // Drives the wizard (which owns the pilot) until it closes.
    CWizardAutopilot(CLumatraInitDlg* wizard, Script script);

    // Whether page 106 waits for a password no input gave.
    bool IsWaitingForPassword() const { return m_bWaitingPassword; }
    // Types the password on page 106 and goes on.
    void AnswerPassword(const QString& password);
    // Why the pilot cancelled the wizard (empty while it did not).
    QString GaveUpReason() const { return m_strGaveUp; }
    // Looks at the page on screen and answers it once it is ready for that:
    // each time the wizard shows a page (its PageShown), and every tenth of
    // a second while a page waits for something (the device list, a
    // question on screen). Each showing of a page is answered once, even
    // when it is the page shown just before (the phone asking for the
    // password again at once).
    void Tick();

Q_SIGNALS:
    // Page 106 asks for the password again and no input is left.
    void PasswordWanted();

private:
    bool Act(int page);
    // A page already answered is still shown: gives up when it is one that
    // should have moved on by now.
    void JudgeStayingPage(int page);
    bool ChoosePhone();
    void TypePassword(int page, const QString& password);
    // Posts a press of Next and remembers its number.
    void PressNext();
    void GiveUp(const QString& reason);

    CLumatraInitDlg* m_pWizard;
    Script m_script;
    QTimer* m_pTimer;
    // The page answered in its present showing (-1: none yet).
    int m_nAnsweredPage = -1;
    // The number of the pilot's last press of Next (0: none yet).
    int m_nNextPress = 0;
    // Ticks since the wizard handled that press while its page stayed.
    int m_nTicksAfterPress = 0;
    bool m_bWaitingPassword = false;
    bool m_bDone = false;
    QString m_strGaveUp;
};
