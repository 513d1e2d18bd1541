/*
 * Drives the setup wizard from a script. Load parses the script file into a Script, and the
 * constructor starts a 100 ms timer. On each tick the wizard's current page is compared with the
 * last page answered, and a new page is handed to Act, which fills the page's fields and posts a
 * Next press. Act's return value says whether the page counts as answered; false, as when the
 * chosen phone is not listed yet, makes the next tick try again. m_bDone stops all further action
 * after the finish page or when the passwords run out.
 */
#include "ui/WizardAutopilot.h"

#include "shell/Trace.h"
#include "ui/LumatraInitDlg.h"
#include "ui/WizPages.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

// Values already in the script are kept unless the file sets them; a repeated phone, profile or
// folder line replaces the earlier one, while each password line is appended in file order.
bool CWizardAutopilot::Load(const QString& path, Script* script)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Lines with no "=", or with "=" as their first character, are skipped.
        if (eq <= 0) {
            continue;
        }
        const QString key = line.left(eq).trimmed();
        // Only the key is trimmed, so "password= x" gives " x" with its leading space.
        const QString value = line.mid(eq + 1);
        if (key == QLatin1String("phone")) {
            script->phone = value;
        } else if (key == QLatin1String("profile")) {
            script->profile = value;
        } else if (key == QLatin1String("folder")) {
            script->folder = value;
        } else if (key == QLatin1String("password")) {
            script->passwords << value;
        }
    }
    return !script->phone.isEmpty();
}

CWizardAutopilot::CWizardAutopilot(CLumatraInitDlg* wizard, Script script)
    : QObject(wizard), m_pWizard(wizard), m_script(std::move(script)), m_pTimer(new QTimer(this))
{
    // A look at the page on screen every tenth of a second: each page is
    // answered once, when it is ready for it.
    connect(m_pTimer, &QTimer::timeout, this, [this] { Tick(); });
    m_pTimer->start(100);
}

void CWizardAutopilot::Tick()
{
    CBasePage* page = m_pWizard->CurrentPage();
    if (page == nullptr || m_bDone) {
        return;
    }
    const int id = page->DialogId();
    // Only a change of page triggers an action, so 104, 105, 106, 105 answers 106 once, and a
    // later return to 104 after another page would be answered again.
    if (id == m_nLastPage) {
        return;
    }
    if (Act(id)) {
        m_nLastPage = id;
    }
}

bool CWizardAutopilot::Act(int page)
{
    switch (page) {
    case 101: {
        auto* devices = dynamic_cast<CWizPage020Explain*>(m_pWizard->PageById(101));
        const auto& rows = devices->Rows();
        // The phone is matched by exact name; until a row with that name appears, false keeps the
        // page unanswered so the next tick searches again.
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].name == m_script.phone) {
                LTRACE("CWizardAutopilot: page 101 chooses %s\n", qUtf8Printable(m_script.phone));
                devices->SelectRow(static_cast<int>(i));
                m_pWizard->PostPressButton(WIZBUTTON_NEXT);
                return true;
            }
        }
        return false; // not found yet
    }
    case 103: {
        auto* profile = dynamic_cast<CWizPage040SyncConf1*>(m_pWizard->PageById(103));
        if (!m_script.profile.isEmpty()) {
            profile->NameEdit()->setText(m_script.profile);
            // setText does not emit textEdited, so the signal is emitted by hand to make the page
            // update the folder as if the name had been typed; the folder is set afterwards, so a
            // scripted folder wins.
            Q_EMIT profile->NameEdit()->textEdited(m_script.profile);
        }
        if (!m_script.folder.isEmpty()) {
            profile->FolderEdit()->setText(m_script.folder);
        }
        break;
    }
    case 104:
    case 106: {
        // With no password left the pilot stops and leaves the page as it is, waiting for a
        // person.
        if (m_script.passwords.isEmpty()) {
            LTRACE("CWizardAutopilot: no password left for page %d\n", page);
            m_bDone = true;
            return true;
        }
        // The first password line serves page 104, and each later one serves one visit of page
        // 106.
        const QString password = m_script.passwords.takeFirst();
        if (page == 104) {
            dynamic_cast<CWizPage041SyncConf2*>(m_pWizard->PageById(104))->PasswordEdit()->setText(password);
        } else {
            dynamic_cast<CWizPage051Retry*>(m_pWizard->PageById(106))->PasswordEdit()->setText(password);
        }
        break;
    }
    case 107:
        LTRACE("CWizardAutopilot: page 107 finishes\n");
        // The Finish button is clicked directly rather than through a posted press, and the pilot
        // stops afterwards.
        m_pWizard->FinishButton()->click();
        m_bDone = true;
        return true;
    case 100:
        break;
    default:
        // Pages such as 102 and 105 press Next themselves from their notifications, so they need
        // no input.
        return true; // pages that move on by themselves
    }
    LTRACE("CWizardAutopilot: page %d answered\n", page);
    // The press is posted rather than made at once, so it happens after the fields set above are
    // in place.
    m_pWizard->PostPressButton(WIZBUTTON_NEXT);
    return true;
}
