/*
 * Holds the two pages of the copy wizard and the window that hosts them. The progress page posts a
 * start request to the control window when it becomes active, then handles WM_APP_CTRLWND_FILESYNC
 * notifications as (wParam, lParam) pairs. Progress pairs read byte counters from the link data
 * into the bar, the percent text and the moving icon, and persist the whole percent as
 * CurrentProgress. A copy-end pair stores the final progress, and any other lParam is a result
 * code. When the engine asks for the password, the progress page steps back to the password page.
 * That page's Next stores the password in the link data, flags the progress page not to post a new
 * start, and posts the password request. The window clears the password after the modal run and on
 * destruction.
 */
#include "share/LumatraSyncDlg.h"

#include "resources/StringTable.h"
#include "shell/AppMessageBox.h"
#include "shell/AppMessages.h"
#include "shell/Trace.h"
#include "store/DataBase.h"
#include "store/DataValue.h"
#include "ui/MovingIcon.h"
#include "ui/UiFields.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

namespace {

// 0xA204 requests and the 0xA202 pairs of a copy.
constexpr plat::LPARAM FILESYNC_REQUEST_START = 1;
constexpr plat::LPARAM FILESYNC_REQUEST_PASSWORD = 2;
constexpr plat::LPARAM NOTIFY_PASSWORD = 1; // (0, 1): the engine asks for the password
constexpr plat::LPARAM NOTIFY_PROGRESS = 2; // (percent, 2)
constexpr plat::LPARAM NOTIFY_COPY_END = 3; // (phone status, 3)

// CurrentProgress at the end of a copy.
constexpr uint32_t PROGRESS_DONE = 100;
constexpr uint32_t PROGRESS_CANCELLED = 101;
constexpr uint32_t PROGRESS_FAILED = 0xFFFFFFFF;

constexpr int kBarRange = 1000;

// The labels of the user name and password fields ("User name:", "Password:").
constexpr int kUserNameLabel = 6119;
constexpr int kPasswordLabel = 6120;

// A copy started by the phone gets kind 2, any other type gets 1. The value is passed to
// CBasePage.
int PageKind(int type)
{
    return type == SYNC_DIALOG_BY_SP ? 2 : 1;
}

CDataBase& Store()
{
    // A function-local default store is used when no instance exists, so the pages never
    // dereference null.
    static CDataBase fallback;
    CDataBase* store = CDataBase::Instance();
    return store ? *store : fallback;
}

// The names the progress page shows: the work profile's for a copy started
// by the phone (the engine loaded it by the name the phone sent), the
// current profile's otherwise.
std::pair<QString, QString> RadioNames(int type)
{
    CDataBase& store = Store();
    std::lock_guard guard(store.GetLock());
    CDataSetProfile* profile = type == SYNC_DIALOG_BY_SP ? store.GetWorkProfile() : store.GetCurrentProfile();
    if (!profile) {
        return {};
    }
    return {profile->PC_BluetoothID.Get(), profile->SP_BluetoothID.Get()};
}

QLabel* NewLabel(int id, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::number(id));
    return label;
}

// Only the top bit decides: 0x84000001 is a failure, while 0 and codes below 0x80000000 are not.
bool IsResultFailure(ResultCode result)
{
    return (result & 0x80000000u) != 0;
}

} // namespace

int SyncResultMessage(ResultCode result)
{
    // 0 means no message box. Each unlisted code gets the generic 5031, and several codes share
    // one message (e.g. WLAN_JOIN, SP_WLAN and WLAN_CONNECT all give 5068).
    switch (result) {
    case CTRLWND_RESULT_ERROR_BUSY: return 5059;
    case CTRLWND_RESULT_ERROR_PASSWORD: return 5027;
    case CTRLWND_RESULT_ERROR_RDP_CONNECTED: return 5060;
    case CTRLWND_RESULT_ERROR_HIGH_TEMPERATURE: return 5069;
    case CTRLWND_RESULT_ERROR_CERTIFY: return 5049;
    case CTRLWND_RESULT_ERROR_NO_RESPONSE: return 5044;
    case CTRLWND_RESULT_ERROR_CANCELED: return 2011;
    case CTRLWND_RESULT_ERROR_ECO_MODE: return 2012;
    case CTRLWND_RESULT_ERROR_AIRPLANE: return 5066;
    case CTRLWND_RESULT_ERROR_SP_BUSY: return 5047;
    case CTRLWND_RESULT_ERROR_SP_WLAN:
    case CTRLWND_RESULT_ERROR_WLAN_CONNECT: return 5068;
    case CTRLWND_RESULT_ERROR_TETHERING_DENIED: return 5067;
    case CTRLWND_RESULT_ERROR_VERSION: return 5050;
    case CTRLWND_RESULT_ERROR_VERSION2: return 5051;
    case CTRLWND_RESULT_ERROR_COPY: return 5029;
    case CTRLWND_RESULT_ERROR_FILE_LIMIT: return 5030;
    case CTRLWND_RESULT_ERROR_DISK_FULL: return 5028;
    case CTRLWND_RESULT_OK_NOTHING_UPDATED: return 2010;
    case CTRLWND_RESULT_OK_SOME_NOT_UPDATED: return 2009;
    case CTRLWND_RESULT_ERROR_NO_SDCARD: return 5078;
    case CTRLWND_RESULT_ERROR_BLUETOOTH_POWER_OFF:
    case CTRLWND_RESULT_ERROR_BLUETOOTH_SUSPEND: return 5016;
    case CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT:
    case CTRLWND_RESULT_ERROR_BLUETOOTH_SEND:
    case CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT: return 5071;
    case CTRLWND_RESULT_ERROR_NETWORK:
    case CTRLWND_RESULT_ERROR_NETWORK2: return 5021;
    case CTRLWND_RESULT_ERROR_WLAN_OFF: return 5019;
    case CTRLWND_RESULT_ERROR_WLAN_11A: return 5020;
    case CTRLWND_RESULT_ERROR_WLAN_SETTING: return 5055;
    case CTRLWND_RESULT_ERROR_WLAN_NO_DEVICE: return 5065;
    case CTRLWND_RESULT_ERROR_WLAN_JOIN: return 5068;
    case CTRLWND_RESULT_ERROR_WLAN_RESTORE: return 5079;
    case CTRLWND_RESULT_OK:
    case CTRLWND_RESULT_OK_SLEEP: return 0;
    default: return 5031;
    }
}

// ---------------------------------------------------------------- page 113

CSyncPage010Progress::CSyncPage010Progress(int type)
    : CBasePage(kDialogId, res::LoadString(IDC_HEADER), PageKind(type)), m_nType(type)
{
    auto* layout = new QVBoxLayout(this);
    QLabel* header = NewLabel(IDC_HEADER, res::LoadString(IDC_HEADER), this);
    MakeHeader(header);
    layout->addWidget(header);
    m_pStep = NewLabel(IDC_STEP, QString(), this);
    layout->addWidget(m_pStep);
    m_pIcon = new CMovingIcon(CMovingIcon::OverRange::Ignore, this);
    layout->addWidget(m_pIcon, 0, Qt::AlignHCenter);
    const auto [pcName, phoneName] = RadioNames(type);
    auto* names = new QHBoxLayout;
    names->addWidget(NewLabel(IDC_PC_NAME, res::FormatString(501, {pcName}), this));
    names->addStretch(1);
    names->addWidget(NewLabel(IDC_PHONE_NAME, res::FormatString(501, {phoneName}), this));
    layout->addLayout(names);
    m_pBar = new QProgressBar(this);
    m_pBar->setObjectName(QString::number(IDC_PROGRESS));
    // A range of 0..1000 lets the bar move in tenths of a percent while the text shows whole
    // percents.
    m_pBar->setRange(0, kBarRange);
    m_pBar->setValue(0);
    m_pBar->setTextVisible(false);
    layout->addWidget(m_pBar);
    m_pPercent = NewLabel(IDC_PERCENT, QStringLiteral("0%"), this);
    m_pPercent->setAlignment(Qt::AlignRight);
    layout->addWidget(m_pPercent);
    layout->addStretch(1);
}

void CSyncPage010Progress::OnSetActive()
{
    // A phone-started copy offers Close; a PC-started copy offers no buttons while it runs.
    SetButtons(m_nType == SYNC_DIALOG_BY_SP ? WIZBUTTONS_CLOSE : WIZBUTTONS_NONE);
    m_pStep->setText(res::LoadString(506));
    m_bFirstProgress = true;
    Register();
    // After the password is entered this page is re-entered with the flag set: the password
    // request was already posted, so no second start goes out.
    if (!m_bPasswordRequested) {
        plat::PostMessage(ControlWindow(), WM_APP_CTRLWND_FILESYNC, static_cast<plat::WPARAM>(Kind()),
                          FILESYNC_REQUEST_START);
    }
    // The flag is cleared so the next activation posts a start again.
    m_bPasswordRequested = false;
}

void CSyncPage010Progress::OnNotify(plat::WPARAM wParam, plat::LPARAM lParam, plat::MSG&)
{
    // The switch looks at lParam first. lParam 1..3 are notification kinds, and any other lParam
    // is a result code, acted on only when wParam is 0.
    switch (lParam) {
    case NOTIFY_PROGRESS:
        OnProgress();
        return;
    case NOTIFY_COPY_END:
        OnCopyEnded(static_cast<uint8_t>(wParam));
        return;
    case NOTIFY_PASSWORD:
        // A (non-zero, 1) pair is ignored. Only (0, 1) sends the user back to the password page.
        if (wParam == 0) {
            m_bPasswordRequested = true;
            OnWizardBack();
        }
        return;
    default:
        if (wParam == 0) {
            OnResult(static_cast<ResultCode>(lParam));
        }
        return;
    }
}

void CSyncPage010Progress::OnProgress()
{
    CDataSetLink& link = Store().GetLinkData();
    // Direction 1 is treated as phone to PC. It picks the step text and mirrors the icon marker.
    const bool toPc = link.m_byCopyDirection.Get() == 1;
    if (m_bFirstProgress) {
        m_pStep->setText(res::LoadString(toPc ? 509 : 508));
        m_bFirstProgress = false;
    }
    const uint64_t total = link.m_qwTotalBytes.Get();
    const uint64_t done = link.m_qwTotalBytesDone.Get();
    // Through long double: total bytes done × 1000 cannot overflow.
    const auto overall = total == 0 ? 0
                                    : static_cast<uint32_t>(std::min<long double>(
                                          kBarRange, static_cast<long double>(done) * kBarRange / total));
    m_pPercent->setText(QStringLiteral("%1 %").arg(overall / 10));
    m_pBar->setValue(static_cast<int>(overall));
    // The registry is written and the signal sent only when the whole percent differs from the
    // stored one.
    if (overall / 10 != Store().GetAppData().CurrentProgress.GetUnsigned()) {
        LTRACE("CSyncPage010Progress::OnProgress( %u %% )\n", overall / 10);
        StoreProgress(overall / 10);
        Q_EMIT ProgressChanged(static_cast<int>(overall / 10));
    }
    const uint64_t size = link.m_qwFileSize.Get();
    const uint64_t fileDone = link.m_qwFileBytesDone.Get();
    // Example: 300 of 1200 bytes gives 25, and a copy to the PC turns it into 75. A size of 0
    // gives 0.
    int file = size == 0 ? 0
                         : static_cast<int>(std::min<long double>(100, static_cast<long double>(fileDone) * 100 / size));
    // A copy from the phone moves the marker from the phone towards the PC.
    if (toPc) {
        file = 100 - file;
    }
    m_pIcon->SetProgress(file);
}

void CSyncPage010Progress::OnCopyEnded(uint8_t status)
{
    LTRACE("CSyncPage010Progress::OnCopyEnded( %d )\n", status);
    Q_EMIT CopyEnded(status);
    m_pStep->clear();
    if (status == 0) {
        m_pIcon->Reset();
        m_pPercent->setText(QStringLiteral("100%"));
        m_pBar->setValue(kBarRange);
        if (m_nType == SYNC_DIALOG_BY_PC) {
            shell::ShowAppMessageBoxId(2008);
        }
    }
    // Status 0 or 245 stores 100, status 254 stores 101, and every other status stores 0xFFFFFFFF.
    StoreProgress(status == 0 || status == 245 ? PROGRESS_DONE
                  : status == 254              ? PROGRESS_CANCELLED
                                               : PROGRESS_FAILED);
    // Only a successful copy closes the wizard here. For other statuses the page stays open,
    // waiting for a result notification.
    if (status == 0) {
        PressButton(WIZBUTTON_CANCEL);
    }
}

void CSyncPage010Progress::OnResult(ResultCode result)
{
    LTRACE("CSyncPage010Progress::OnResult( %08X )\n", static_cast<unsigned>(result));
    Q_EMIT ResultReceived(static_cast<quint32>(result));
    // A copy started by the phone shows nothing: the tray reports it.
    if (m_nType == SYNC_DIALOG_BY_PC) {
        // OK and OK_SLEEP map to 0 and show nothing.
        if (const int message = SyncResultMessage(result)) {
            shell::ShowAppMessageBoxId(message);
        }
    }
    // A failure code closes the wizard. Non-failure results leave it open.
    if (IsResultFailure(result)) {
        PressButton(WIZBUTTON_CANCEL);
    }
}

void CSyncPage010Progress::StoreProgress(uint32_t percent)
{
    CDataBase& store = Store();
    store.GetAppData().CurrentProgress.Set(percent);
    // A failed write is only traced. The in-memory value is already set.
    if (!store.GetAppData().CurrentProgress.Write(plat::HKEY_LOCAL_MACHINE, kLumatraKeyPath,
                                                  QStringLiteral("CurrentProgress"), store.UseRegistry())) {
        LTRACE("CSyncPage010Progress::StoreProgress CurrentProgress not written\n");
    }
}

// ---------------------------------------------------------------- page 114

CSyncPage020Password::CSyncPage020Password(int type, bool raise)
    : CBasePage(kDialogId, res::LoadString(IDC_HEADER), PageKind(type)), m_nType(type), m_bRaise(raise)
{
    auto* layout = new QVBoxLayout(this);
    QLabel* header = NewLabel(IDC_HEADER, res::LoadString(IDC_HEADER), this);
    MakeHeader(header);
    layout->addWidget(header);
    auto* user = new QLineEdit(Store().GetAppData().m_strUserName.Get(), this);
    user->setObjectName(QString::number(IDC_USER));
    ui::ShowAsReadOnly(user);
    m_pPassword = new QLineEdit(this);
    m_pPassword->setObjectName(QString::number(IDC_PASSWORD));
    // The field holds at most kMaxPassword characters.
    m_pPassword->setMaxLength(kMaxPassword);
    m_pPassword->setEchoMode(QLineEdit::Password);
    // Labelled as the setup wizard's password page labels the same fields.
    auto* fields = new QFormLayout;
    fields->addRow(res::LoadString(kUserNameLabel), user);
    fields->addRow(res::LoadString(kPasswordLabel), m_pPassword);
    layout->addLayout(fields);
    layout->addStretch(1);
}

void CSyncPage020Password::OnSetActive()
{
    // The history starts with this page; unless the engine is already
    // asking for the password the window goes on to the progress page
    // first, so that Back from it returns here.
    if (!m_bShown && !m_bRaise) {
        m_bShown = true;
        SetNextPage(CSyncPage010Progress::kDialogId, true);
        GoNext();
        return;
    }
    m_bShown = true;
    SetButtons(m_nType == SYNC_DIALOG_BY_SP ? WIZBUTTONS_CLOSE_NEXT : WIZBUTTONS_NEXT);
    // The field is emptied on every showing, so a rejected password is never offered again.
    m_pPassword->clear();
    Register();
    Q_EMIT Activated();
}

void CSyncPage020Password::OnWizardNext()
{
    // The field is emptied as soon as its text is in the link data. The progress page is flagged
    // so its next activation does not post a second start.
    Store().GetLinkData().m_strPassword.Set(m_pPassword->text());
    m_pPassword->clear();
    // If the progress page cannot be found, the flag is not set.
    if (auto* progress = qobject_cast<CSyncPage010Progress*>(Sheet()->PageById(CSyncPage010Progress::kDialogId))) {
        progress->SetPasswordRequested(true);
    }
    SetNextPage(CSyncPage010Progress::kDialogId, true);
    plat::PostMessage(ControlWindow(), WM_APP_CTRLWND_FILESYNC, static_cast<plat::WPARAM>(Kind()),
                      FILESYNC_REQUEST_PASSWORD);
    GoNext();
}

void CSyncPage020Password::OnNotify(plat::WPARAM wParam, plat::LPARAM lParam, plat::MSG&)
{
    // Progress pairs and a repeated request find the page waiting for the
    // user: nothing to show.
    if (wParam != 0 || lParam == NOTIFY_PASSWORD || lParam == NOTIFY_PROGRESS || lParam == NOTIFY_COPY_END) {
        return;
    }
    // Unlisted codes get 5031. BUSY gives 5047 here, while SyncResultMessage gives it 5059.
    int message = 5031;
    switch (static_cast<ResultCode>(lParam)) {
    case CTRLWND_RESULT_ERROR_BUSY: message = 5047; break;
    case CTRLWND_RESULT_ERROR_NO_RESPONSE: message = 5044; break;
    case CTRLWND_RESULT_ERROR_ECO_MODE: message = 2012; break;
    // The phone withdrew while the password was asked for.
    case CTRLWND_RESULT_ERROR_CANCELED: message = 2011; break;
    case CTRLWND_RESULT_ERROR_BLUETOOTH_POWER_OFF:
    case CTRLWND_RESULT_ERROR_BLUETOOTH_SUSPEND: message = 5016; break;
    case CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT: message = 5071; break;
    default: break;
    }
    if (m_nType == SYNC_DIALOG_BY_PC) {
        shell::ShowAppMessageBoxId(message);
    }
    // Every result that gets this far closes the wizard, including on a phone-started copy, which
    // shows no message.
    PressButton(WIZBUTTON_CANCEL);
}

// ---------------------------------------------------------------- window

CLumatraSyncDlg::CLumatraSyncDlg(int type, bool raise, plat::HWND controlWindow, QWidget* parent)
    : CLumatraPropertySheetBase(res::LoadString(57344), controlWindow, parent),
      m_nType(type),
      m_pProgress(new CSyncPage010Progress(type)),
      m_pPasswordPage(new CSyncPage020Password(type, raise))
{
    // The password page is added first so it starts the history. Its first activation moves on to
    // the progress page, which makes Back return to it.
    AddPage(m_pPasswordPage);
    AddPage(m_pProgress);
    // Closing is disabled only for a copy started by the phone.
    SetCloseDisabled(type == SYNC_DIALOG_BY_SP);
    setMinimumSize(480, 330);
}

CLumatraSyncDlg::~CLumatraSyncDlg()
{
    // Clearing here covers a window destroyed without Run finishing.
    ClearPassword();
}

int CLumatraSyncDlg::Run()
{
    // The password is cleared as soon as the modal loop ends, before the result is returned.
    const int result = RunModal();
    ClearPassword();
    return result;
}

void CLumatraSyncDlg::ClearPassword()
{
    m_pPasswordPage->PasswordField()->clear();
    ClearLinkPassword();
}

// The text goes into the field and a Next press is posted, so the password takes the same
// OnWizardNext path as a user's entry.
void CLumatraSyncDlg::EnterPassword(const QString& password)
{
    m_pPasswordPage->PasswordField()->setText(password);
    PostPressButton(WIZBUTTON_NEXT);
}
