#include "automation/WizardAutopilot.h"

#include "shell/Trace.h"
#include "ui/LumatraInitDlg.h"
#include "ui/WizPages.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {
// Ticks (a tenth of a second each) a page may take to move on after the
// wizard handled the pilot's press of Next, before the pilot takes it as
// refused.
constexpr int kTicksToMoveOn = 10;
} // namespace

CWizardAutopilot::CWizardAutopilot(CLumatraInitDlg* wizard, Script script)
    : QObject(wizard), m_pWizard(wizard), m_script(std::move(script)), m_pTimer(new QTimer(this))
{
    // Every showing of a page is answered once, when the page is ready for
    // it: looked at as soon as the wizard shows it, and every tenth of a
    // second while it waits for something.
    connect(wizard, &CLumatraPropertySheetBase::PageShown, this, [this] {
        m_nAnsweredPage = -1;
        QTimer::singleShot(0, this, [this] { Tick(); });
    });
    connect(m_pTimer, &QTimer::timeout, this, [this] { Tick(); });
    m_pTimer->start(100);
}

void CWizardAutopilot::AnswerPassword(const QString& password)
{
    if (!m_bWaitingPassword) {
        return;
    }
    m_bWaitingPassword = false;
    TypePassword(106, password);
}

void CWizardAutopilot::Tick()
{
    CBasePage* page = m_pWizard->CurrentPage();
    if (page == nullptr || m_bDone) {
        return;
    }
    // A question the wizard asks on screen is the user's to answer.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != m_pWizard) {
        return;
    }
    const int id = page->DialogId();
    if (id == m_nAnsweredPage) {
        JudgeStayingPage(id);
        return;
    }
    if (Act(id)) {
        m_nAnsweredPage = id;
    }
}

void CWizardAutopilot::JudgeStayingPage(int page)
{
    // Pages 101 and 103 move on soon after the press when they take the
    // choice: after the wizard has handled the pilot's press, and then
    // through the wizard's own queue.
    if (page != 101 && page != 103) {
        return;
    }
    if (m_pWizard->PostedPressesHandled() < m_nNextPress || ++m_nTicksAfterPress < kTicksToMoveOn) {
        return;
    }
    if (page == 101) {
        GiveUp(QStringLiteral("the wizard did not take the phone (its profile exists and was not replaced)"));
    } else {
        GiveUp(QStringLiteral("the wizard did not take the profile name or folder"));
    }
}

bool CWizardAutopilot::Act(int page)
{
    switch (page) {
    case 101:
        return ChoosePhone();
    case 103: {
        auto* profile = dynamic_cast<CWizPage040SyncConf1*>(m_pWizard->PageById(103));
        profile->NameEdit()->setText(m_script.profile);
        Q_EMIT profile->NameEdit()->textEdited(m_script.profile);
        profile->FolderEdit()->setText(m_script.folder);
        Q_EMIT profile->FolderEdit()->textEdited(m_script.folder);
        break;
    }
    case 104:
    case 106:
        if (m_script.passwords.isEmpty()) {
            LTRACE("CWizardAutopilot: page %d waits for a password\n", page);
            m_bWaitingPassword = true;
            Q_EMIT PasswordWanted();
            return true;
        }
        TypePassword(page, m_script.passwords.takeFirst());
        return true;
    case 107:
        LTRACE("CWizardAutopilot: page 107 finishes\n");
        m_pWizard->FinishButton()->click();
        m_bDone = true;
        return true;
    case 100:
        break;
    default:
        return true; // pages that move on by themselves
    }
    LTRACE("CWizardAutopilot: page %d answered\n", page);
    PressNext();
    return true;
}

bool CWizardAutopilot::ChoosePhone()
{
    auto* devices = dynamic_cast<CWizPage020Explain*>(m_pWizard->PageById(101));
    const auto& rows = devices->Rows();
    // Only a row with the device's name can be chosen (as on screen).
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].name.isEmpty() &&
            CWizPage020Explain::AddressText(rows[i].address).compare(m_script.address, Qt::CaseInsensitive) == 0) {
            LTRACE("CWizardAutopilot: page 101 chooses %s\n", qUtf8Printable(m_script.address));
            devices->SelectRow(static_cast<int>(i));
            PressNext();
            return true;
        }
    }
    // Not listed yet. The page searches from the moment it shows (again and
    // again while it finds nothing); once its search has ended without the
    // phone, the phone is not in reach.
    if (!devices->IsSearching()) {
        GiveUp(QStringLiteral("the device search did not find %1").arg(m_script.address));
        return true;
    }
    return false;
}

void CWizardAutopilot::TypePassword(int page, const QString& password)
{
    if (auto* fields = dynamic_cast<CWizPasswordPage*>(m_pWizard->PageById(page))) {
        fields->PasswordEdit()->setText(password);
    }
    LTRACE("CWizardAutopilot: page %d answered\n", page);
    PressNext();
}

void CWizardAutopilot::PressNext()
{
    m_nNextPress = m_pWizard->PostPressButton(WIZBUTTON_NEXT);
    m_nTicksAfterPress = 0;
}

void CWizardAutopilot::GiveUp(const QString& reason)
{
    LTRACE("CWizardAutopilot: gives up: %s\n", qUtf8Printable(reason));
    m_strGaveUp = reason;
    m_bDone = true;
    m_pWizard->PostPressButton(WIZBUTTON_CANCEL);
}
