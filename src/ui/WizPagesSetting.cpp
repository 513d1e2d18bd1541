// The setup wizard's pages after the phone was chosen: the connection (102),
// the profile name and folder (103), the password (104), the confirmation
// (105), the password again (106) and the finish (107).
#include "ui/WizPages.h"

#include "resources/StringTable.h"
#include "shell/AppMessageBox.h"
#include "shell/Trace.h"
#include "store/DataBase.h"
#include "ui/LumatraInitDlg.h"
#include "ui/MovingIcon.h"
#include "ui/UiFields.h"
#include "ui/WizardMessages.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <unistd.h>

namespace {
// Returns the store's application data set, or null while no CDataBase instance exists; each
// caller in this file tests the result, so the pages can be built and shown before the store is
// there.
CDataSetApp* App()
{
    CDataBase* store = CDataBase::Instance();
    return store ? &store->GetAppData() : nullptr;
}

// Link data is the state the pages hand to one another: page 103 writes the profile name and
// folder, pages 104 and 106 write the password and remember box, and page 107 reads them back to
// display and save.
CDataSetLink* Link()
{
    CDataBase* store = CDataBase::Instance();
    return store ? &store->GetLinkData() : nullptr;
}

// Gives an empty string when there is no store, so FormatString then fills its placeholder with
// nothing rather than failing.
QString PhoneName()
{
    return App() ? App()->m_strPhoneName.Get() : QString();
}

QString HostName()
{
    return App() ? App()->m_strHostName.Get() : QString();
}

QLabel* HeaderLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// The two ends of the link under the moving icon: the PC's and the phone's names.
QWidget* EndNames(QLabel** host, QLabel** phone, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    *host = new QLabel(row);
    *phone = new QLabel(row);
    (*phone)->setAlignment(Qt::AlignRight);
    layout->addWidget(*host);
    layout->addStretch(1);
    layout->addWidget(*phone);
    // With the stretch between the two labels, the fixed width keeps the PC name at the left edge
    // and the phone name at the right, whatever their lengths; pages 105 and 107 both use this
    // row.
    row->setFixedWidth(360);
    return row;
}
} // namespace

// ---------------------------------------------------------------- page 102

CWizPage030Connect::CWizPage030Connect(CLumatraInitDlg* wizard)
    : CWizPageBase(102, res::LoadString(6102), wizard)
{
    auto* header = HeaderLabel(res::LoadString(6114), this);
    MakeHeader(header);
    m_pText = new QLabel(this);
    m_pText->setWordWrap(true);
    m_pIcon = new CMovingIcon(CMovingIcon::OverRange::Hide, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(header);
    layout->addSpacing(12);
    layout->addWidget(m_pText);
    layout->addSpacing(12);
    layout->addWidget(m_pIcon, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

// All buttons are off because this page leaves only through OnNotify; the request is posted after
// Register, and its answers arrive as notifications.
void CWizPage030Connect::OnSetActive()
{
    SetButtons(WIZBUTTONS_NONE);
    m_pText->setText(res::FormatString(515, {PhoneName()}));
    m_pIcon->Reset();
    Register();
    PostWizardRequest(2);
}

void CWizPage030Connect::OnWizardNext()
{
    GoNext();
}

// wParam carries the progress shown by the icon and lParam the result code; for example wParam 40
// with result 0 only moves the icon, and wParam 100 with result 0 moves on to page 103.
void CWizPage030Connect::OnNotify(plat::WPARAM wParam, plat::LPARAM lParam, plat::MSG&)
{
    m_pIcon->SetProgress(static_cast<int>(wParam));
    const auto result = static_cast<ResultCode>(lParam);
    if (result != 0) {
        const wizard::ResultMessage message = wizard::ConnectPageMessage(result);
        // For the version results, ConnectPageMessage returns string id 0 with protocolDialog set,
        // so the dialog replaces the text; without a showProtocolError service nothing is shown at
        // all.
        if (message.protocolDialog && Services().showProtocolError) {
            Services().showProtocolError();
        }
        // FailWith runs after the protocol dialog as well, with id 0, so the page fails in the
        // same way on every nonzero result.
        FailWith(message.stringId);
        return;
    }
    if (wParam == 100) {
        SetNextPage(103, false);
        PressButton(WIZBUTTON_NEXT);
    }
}

// ---------------------------------------------------------------- page 103

CWizPage040SyncConf1::CWizPage040SyncConf1(CLumatraInitDlg* wizard)
    : CWizPageBase(103, res::LoadString(6103), wizard)
{
    // The header text is left empty here and set in OnSetActive, because it includes the phone
    // name, which is known only once a phone has been chosen.
    m_pHeader = HeaderLabel(QString(), this);
    MakeHeader(m_pHeader);
    m_pName = new QLineEdit(this);
    m_pName->setMaxLength(kMaxProfileName);
    m_pFolder = new QLineEdit(this);
    auto* browse = new QPushButton(res::LoadString(6117), this);
    connect(browse, &QPushButton::clicked, this, [this] { Browse(); });
    // textEdited fires only on the user's typing, not on setText, so the folder follows the name
    // until the user types in the folder field or picks one with Browse; after that m_bFolderTyped
    // keeps their choice.
    connect(m_pName, &QLineEdit::textEdited, this, [this](const QString& name) {
        if (!m_bFolderTyped) {
            m_pFolder->setText(DefaultFolder(name));
        }
    });
    connect(m_pFolder, &QLineEdit::textEdited, this, [this] { m_bFolderTyped = true; });

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(m_pFolder, 1);
    folderRow->addWidget(browse);
    auto* form = new QFormLayout;
    form->addRow(res::LoadString(6115), m_pName);
    // The folder field with its Browse button: the label names the field.
    auto* folderLabel = new QLabel(res::LoadString(6116), this);
    folderLabel->setBuddy(m_pFolder);
    form->addRow(folderLabel, folderRow);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pHeader);
    layout->addSpacing(12);
    layout->addLayout(form);
    layout->addStretch(1);
}

// The header is refreshed on every activation, while the fields are filled only the first time.
void CWizPage040SyncConf1::OnSetActive()
{
    m_pHeader->setText(res::FormatString(516, {PhoneName()}));
    // Back from the password page keeps what the user entered.
    if (!m_bFilled) {
        m_bFilled = true;
        // The phone name is cut to the name field's limit, and the folder default is derived from
        // the text actually in the field.
        m_pName->setText(PhoneName().left(kMaxProfileName));
        m_pFolder->setText(DefaultFolder(m_pName->text()));
    }
    SetButtons(WIZBUTTONS_NEXT);
    Register();
}

// Uses the documentsDir service when one is set, else the home directory; for example documents
// "/home/u/Documents" and name "Phone" give "/home/u/Documents/Lumatra/Phone", and an empty name
// gives a path ending in "/Lumatra/".
QString CWizPage040SyncConf1::DefaultFolder(const QString& profileName) const
{
    const QString documents = Services().documentsDir ? Services().documentsDir() : QDir::homePath();
    return documents + QStringLiteral("/Lumatra/") + profileName;
}

// Browse does nothing without a pickFolder service; a cancelled pick (empty result) leaves the
// field and m_bFolderTyped unchanged.
void CWizPage040SyncConf1::Browse()
{
    if (!Services().pickFolder) {
        return;
    }
    const QFileInfo current(m_pFolder->text());
    // The dialog opens at the parent of the typed path: "/a/b/c" starts at "/a/b"; an empty field,
    // or a parent that is not an existing directory, starts at the documents folder instead.
    QString start = current.absolutePath();
    if (m_pFolder->text().isEmpty() || !QFileInfo(start).isDir()) {
        start = Services().documentsDir ? Services().documentsDir() : QDir::homePath();
    }
    const QString chosen = Services().pickFolder(start);
    if (!chosen.isEmpty()) {
        m_pFolder->setText(QDir::toNativeSeparators(chosen));
        m_bFolderTyped = true;
    }
}

// Returns the path to use, or an empty string to reject it; the caller treats empty as invalid
// input.
QString CWizPage040SyncConf1::PrepareFolder(const QString& folder)
{
    QString path = folder;
    // Trailing slashes are removed but a lone "/" is kept; "/data/sync//" becomes "/data/sync".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    if (path.isEmpty() || path.size() > kMaxFolder || !QDir::isAbsolutePath(path)) {
        return QString();
    }
    // A missing folder is created together with any missing parents; the path is rejected only
    // when it does not exist and mkpath fails.
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path)) {
        return QString();
    }
    // Only a directory of the running user is shared: the phone logs on as
    // this user and must not reach another user's files through the share.
    const QFileInfo info(path);
    if (!info.isDir() || info.ownerId() != static_cast<uint>(geteuid())) {
        return QString();
    }
    // The canonical form, with symbolic links and "." or ".." resolved, is what gets stored as the
    // folder path.
    return info.canonicalFilePath();
}

// Checks run in field order: empty name, empty folder, unusable folder, name already used; the
// first failure shows its message, focuses the field and stays on the page.
void CWizPage040SyncConf1::OnWizardNext()
{
    const QString name = m_pName->text();
    if (name.isEmpty()) {
        shell::ShowAppMessageBoxId(5001);
        m_pName->setFocus();
        return;
    }
    if (m_pFolder->text().isEmpty()) {
        shell::ShowAppMessageBoxId(5000);
        m_pFolder->setFocus();
        return;
    }
    const QString folder = PrepareFolder(m_pFolder->text());
    if (folder.isEmpty()) {
        shell::ShowAppMessageBoxId(5002);
        m_pFolder->setFocus();
        return;
    }
    CDataBase* store = CDataBase::Instance();
    // With no application data the phone address is 0 for the name check.
    const uint64_t phone = App() ? App()->m_qwPhoneAddress.Get() : 0;
    if (store != nullptr && store->IsProfileNameUsed(name, QString(), phone)) {
        shell::ShowAppMessageBox(res::FormatString(5003, {name}));
        m_pName->setFocus();
        return;
    }
    // Link data is written only after every check has passed, so a rejected entry leaves the
    // earlier values in place.
    if (Link() != nullptr) {
        Link()->m_strProfileName.Set(name);
        Link()->m_strFolderPath.Set(folder);
    }
    SetNextPage(104, true);
    GoNext();
}

void CWizPage040SyncConf1::OnNotify(plat::WPARAM, plat::LPARAM lParam, plat::MSG&)
{
    // Any notification that arrives while the page waits for the user fails the wizard; a code
    // missing from the waiting-page table, 0 included, gives id 5031.
    FailWith(wizard::WaitingPageMessage(static_cast<ResultCode>(lParam)).stringId);
}

// ---------------------------------------------------------------- pages 104, 106

// The user name, the password and the remember-password box of pages 104 and 106.
class CPasswordFields : public QWidget {
public:
    // The user name is shown read-only, and the remember box starts checked; page 106 later
    // overrides it from the link data.
    explicit CPasswordFields(QWidget* parent) : QWidget(parent)
    {
        m_pUser = new QLineEdit(this);
        ui::ShowAsReadOnly(m_pUser);
        m_pPassword = new QLineEdit(this);
        m_pPassword->setMaxLength(CWizPasswordPage::kMaxPassword);
        m_pPassword->setEchoMode(QLineEdit::Password);
        m_pRemember = new QCheckBox(res::LoadString(6121), this);
        m_pRemember->setChecked(true);
        auto* form = new QFormLayout(this);
        form->setContentsMargins(0, 0, 0, 0);
        form->addRow(res::LoadString(6119), m_pUser);
        form->addRow(res::LoadString(6120), m_pPassword);
        form->addRow(QString(), m_pRemember);
    }

    void ShowUser() { m_pUser->setText(App() ? App()->m_strUserName.Get() : QString()); }

    // Hands the password and the box to the link data the engine sends from.
    void Store() const
    {
        // Without link data nothing is stored; the box is kept as 1 or 0.
        if (Link() != nullptr) {
            Link()->m_strPassword.Set(m_pPassword->text());
            Link()->m_byRememberPassword.Set(m_pRemember->isChecked() ? 1 : 0);
        }
    }

    // Overwrites the typed text before letting it go.
    void Clear()
    {
        // Store must run before Clear, because Clear empties the field that Store reads.
        m_pPassword->setText(QString(m_pPassword->text().size(), QLatin1Char(' ')));
        m_pPassword->clear();
    }

    QLineEdit* m_pUser;
    QLineEdit* m_pPassword;
    QCheckBox* m_pRemember;
};

// Pages 104 and 106 share this layout and differ only in dialog id, caption and header string.
CWizPasswordPage::CWizPasswordPage(int dialogId, int captionId, int headerId, CLumatraInitDlg* wizard)
    : CWizPageBase(dialogId, res::LoadString(captionId), wizard)
{
    auto* header = HeaderLabel(res::LoadString(headerId), this);
    MakeHeader(header);
    m_pFields = new CPasswordFields(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(header);
    layout->addSpacing(12);
    layout->addWidget(m_pFields);
    layout->addStretch(1);
}

// Gives outside code such as the autopilot direct access to the password field and the remember
// box.
QLineEdit* CWizPasswordPage::PasswordEdit() const
{
    return m_pFields->m_pPassword;
}

QCheckBox* CWizPasswordPage::RememberBox() const
{
    return m_pFields->m_pRemember;
}

void CWizPasswordPage::ClearPassword()
{
    m_pFields->Clear();
}

CWizPage041SyncConf2::CWizPage041SyncConf2(CLumatraInitDlg* wizard) : CWizPasswordPage(104, 6103, 6118, wizard) {}

void CWizPage041SyncConf2::OnSetActive()
{
    m_pFields->ShowUser();
    SetButtons(WIZBUTTONS_BACK_NEXT);
    Register();
}

// The wireless state is checked before anything is stored: the 11A result shows 5020, any other
// nonzero result shows 5019, and a missing check service counts as 0, which lets the page
// continue.
void CWizPage041SyncConf2::OnWizardNext()
{
    const ResultCode wireless = Services().wirelessStateCheck ? Services().wirelessStateCheck() : 0;
    if (wireless == CTRLWND_RESULT_ERROR_WLAN_11A) {
        shell::ShowAppMessageBoxId(5020);
        return;
    }
    if (wireless != 0) {
        shell::ShowAppMessageBoxId(5019);
        return;
    }
    // The password reaches the link data only once the wireless check has passed, just before
    // moving to page 105.
    m_pFields->Store();
    SetNextPage(105, false);
    GoNext();
}

void CWizPage041SyncConf2::OnNotify(plat::WPARAM, plat::LPARAM lParam, plat::MSG&)
{
    FailWith(wizard::WaitingPageMessage(static_cast<ResultCode>(lParam)).stringId);
}

CWizPage051Retry::CWizPage051Retry(CLumatraInitDlg* wizard) : CWizPasswordPage(106, 6106, 6123, wizard) {}

void CWizPage051Retry::OnSetActive()
{
    SetButtons(WIZBUTTONS_NEXT);
    m_pFields->ShowUser();
    // The box shows what was stored last time, not the default, and the password field is blanked
    // so a retry always starts empty.
    m_pFields->m_pRemember->setChecked(Link() != nullptr && Link()->m_byRememberPassword.Get() != 0);
    m_pFields->Clear();
    Register();
}

void CWizPage051Retry::OnWizardNext()
{
    // The new password and box value are written to the link data before the page leaves through
    // the Back button rather than Next.
    m_pFields->Store();
    PressButton(WIZBUTTON_BACK);
}

void CWizPage051Retry::OnNotify(plat::WPARAM, plat::LPARAM lParam, plat::MSG&)
{
    // RetryPageMessage uses its own busy and eco-mode rows first, then the waiting-page table.
    FailWith(wizard::RetryPageMessage(static_cast<ResultCode>(lParam)).stringId);
}

// ---------------------------------------------------------------- page 105

CWizPage050Confirm::CWizPage050Confirm(CLumatraInitDlg* wizard)
    : CWizPageBase(105, res::LoadString(6105), wizard)
{
    auto* header = HeaderLabel(res::LoadString(6122), this);
    MakeHeader(header);
    m_pIcon = new CMovingIcon(CMovingIcon::OverRange::Hide, this);
    QWidget* names = EndNames(&m_pHost, &m_pPhone, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(header);
    layout->addSpacing(12);
    layout->addWidget(m_pIcon, 0, Qt::AlignHCenter);
    layout->addWidget(names, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

// The host and phone names are set on each activation, since they are known only after the earlier
// pages.
void CWizPage050Confirm::OnSetActive()
{
    m_pHost->setText(res::FormatString(501, {HostName()}));
    m_pPhone->setText(res::FormatString(501, {PhoneName()}));
    SetButtons(WIZBUTTONS_NONE);
    Register();
    // Request 4 is posted once after the phone refused the password, request 3 otherwise; the flag
    // is reset at once, so a later activation without a new refusal posts 3 again.
    PostWizardRequest(m_bRetry ? 4 : 3);
    m_bRetry = false;
}

void CWizPage050Confirm::OnWizardNext()
{
    GoNext();
}

void CWizPage050Confirm::OnNotify(plat::WPARAM wParam, plat::LPARAM lParam, plat::MSG&)
{
    m_pIcon->SetProgress(static_cast<int>(wParam));
    const auto result = static_cast<ResultCode>(lParam);
    // This result is tested first, so it leads to page 106 at any progress value and never reaches
    // the failure test below.
    if (result == CTRLWND_RESULT_OK_NEXT) {
        // The phone refused the password: ask for it again.
        m_bRetry = true;
        SetNextPage(106, true);
        PressButton(WIZBUTTON_NEXT);
        return;
    }
    if (result != 0) {
        // For the user's cancel the table gives id 0, so the wizard fails without a message.
        FailWith(wizard::ConfirmPageMessage(result).stringId);
        return;
    }
    if (wParam == 100) {
        SetNextPage(107, false);
        PressButton(WIZBUTTON_NEXT);
    }
}

// ---------------------------------------------------------------- page 107

CWizPage060Finish::CWizPage060Finish(CLumatraInitDlg* wizard)
    : CWizPageBase(107, res::LoadString(6107), wizard)
{
    auto* header = HeaderLabel(res::LoadString(6124), this);
    MakeHeader(header);
    m_pProfile = new QLabel(this);
    // Each folder on its own line, elided in the middle: a long path never
    // widens the wizard.
    m_pPcFolder = new ui::CElidedLabel(this);
    m_pPhoneFolder = new ui::CElidedLabel(this);
    QWidget* names = EndNames(&m_pHost, &m_pPhone, this);
    auto* icons = new CMovingIcon(CMovingIcon::OverRange::Hide, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(header);
    layout->addSpacing(12);
    layout->addWidget(m_pProfile);
    layout->addWidget(icons, 0, Qt::AlignHCenter);
    layout->addWidget(names, 0, Qt::AlignHCenter);
    layout->addWidget(m_pPcFolder);
    layout->addWidget(m_pPhoneFolder);
    layout->addStretch(1);
}

// Every text comes from the link and application data written on the earlier pages, with empty
// placeholders when the link data is missing.
void CWizPage060Finish::OnSetActive()
{
    CDataSetLink* link = Link();
    m_pProfile->setText(res::FormatString(522, {link ? link->m_strProfileName.Get() : QString()}));
    m_pHost->setText(res::FormatString(501, {HostName()}));
    m_pPcFolder->SetFullText(res::FormatString(518, {link ? link->m_strFolderPath.Get() : QString()}));
    m_pPhone->setText(res::FormatString(501, {PhoneName()}));
    m_pPhoneFolder->SetFullText(res::FormatString(518, {link ? link->m_strSpFolderPath.Get() : QString()}));
    SetButtons(WIZBUTTONS_FINISH);
    Register(false);
    // The profile is saved as soon as the page is shown, before the user presses Finish; on
    // failure the message is shown and m_bSaved stays false.
    m_bSaved = SaveProfile();
    if (!m_bSaved) {
        shell::ShowAppMessageBoxId(5005);
    }
}

// Builds a new profile record from the application and link data, adds it to the store and writes
// all profiles; with no store it returns false and touches nothing.
bool CWizPage060Finish::SaveProfile()
{
    CDataBase* store = CDataBase::Instance();
    if (store == nullptr) {
        return false;
    }
    const CDataSetApp& app = store->GetAppData();
    const CDataSetLink& link = store->GetLinkData();
    CDataSetProfile profile;
    profile.Set(app.m_strUserName.Get());
    profile.PC_UserSID.Set(app.m_strUserSID.Get());
    profile.PC_ProfileName.Set(link.m_strProfileName.Get());
    profile.UUID.Set(app.m_strNewProfileUUID.Get());
    profile.PC_BluetoothID.Set(app.m_strPcRadioName.Get());
    profile.PC_BluetoothMacAddr.Set(app.m_qwPcRadioAddress.Get());
    profile.PC_FolderName.Set(link.m_strFolderName.Get());
    profile.PC_FolderPath.Set(link.m_strFolderPath.Get());
    profile.PC_ProtocolVersion.Set(link.m_dwProtocolVersion.Get());
    profile.SP_BluetoothID.Set(app.m_strPhoneName.Get());
    profile.SP_BluetoothMacAddr.Set(app.m_qwPhoneAddress.Get());
    profile.SP_FolderPath.Set(link.m_strSpFolderPath.Get());
    profile.SP_WLanMacAddr.Set(link.m_qwSpWLanMacAddr.Get());
    store->AddProfile(profile);
    const bool saved = store->SaveProfiles();
    LTRACE("CWizPage060Finish::SaveProfile SaveProfiles = %d\n", saved ? 1 : 0);
    // The wake-on-Bluetooth update runs whether or not saving succeeded; only the save result is
    // returned.
    store->UpdateWakeOnBluetooth();
    return saved;
}
