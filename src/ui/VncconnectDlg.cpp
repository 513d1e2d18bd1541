/*
 * Builds the one-page progress window for the remote smartphone start and turns the control
 * window's notifications into its display and its end. OnNotify splits each notification three
 * ways: step progress moves the icon, a raise request brings the sheet forward, and anything else
 * with wParam 0 goes to OnResult as a result. OnResult reports it through ResultReceived and waits
 * on the two intermediate successes. It accepts the sheet when the viewer is running, and
 * otherwise shows the mapped message or the version dialog and rejects the sheet.
 */
#include "ui/VncconnectDlg.h"

#include "resources/StringTable.h"
#include "shell/AppMessageBox.h"
#include "shell/Trace.h"
#include "store/DataBase.h"
#include "ui/MovingIcon.h"
#include "ui/VersionProtcolErrorDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <mutex>
#include <utility>

namespace {

// Sentinel returned by VncResultMessage for the version errors; it cannot clash with 0 (no
// message) or a string id, so OnResult opens the version dialog instead of a message box.
constexpr int kVersionDialog = -1;

// The control id is kept as the label's object name in decimal text, so IDC_STEP becomes "28004".
QLabel* NewLabel(int id, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::number(id));
    return label;
}

// The Bluetooth names of the PC and the phone of the current profile.
std::pair<QString, QString> RadioNames()
{
    CDataBase* store = CDataBase::Instance();
    // Without a store or a current profile both names are empty, and the page still builds with
    // the formatted text around empty names.
    if (!store) {
        return {};
    }
    std::lock_guard guard(store->GetLock());
    CDataSetProfile* profile = store->GetCurrentProfile();
    if (!profile) {
        return {};
    }
    return {profile->PC_BluetoothID.Get(), profile->SP_BluetoothID.Get()};
}

} // namespace

// Several results share one message (the three busy codes, both Bluetooth power codes), the three
// success codes show nothing, and any code not listed falls back to 5031.
int VncResultMessage(ResultCode result)
{
    switch (result) {
    case CTRLWND_RESULT_OK:
    case CTRLWND_RESULT_OK_VNC_READY:
    case CTRLWND_RESULT_OK_VNC_ENDED: return 0;
    case CTRLWND_RESULT_ERROR_BUSY:
    case CTRLWND_RESULT_ERROR_SP_BUSY:
    case CTRLWND_RESULT_ERROR_SP_BUSY2: return 5047;
    case CTRLWND_RESULT_ERROR_CERTIFY: return 5049;
    case CTRLWND_RESULT_ERROR_NO_RESPONSE: return 5044;
    case CTRLWND_RESULT_ERROR_ECO_MODE: return 2012;
    case CTRLWND_RESULT_ERROR_AIRPLANE: return 5066;
    case CTRLWND_RESULT_ERROR_VNC_SERVER: return 5070;
    case CTRLWND_RESULT_ERROR_SP_WLAN:
    case CTRLWND_RESULT_ERROR_WLAN_JOIN: return 5068;
    case CTRLWND_RESULT_ERROR_TETHERING_DENIED: return 5067;
    case CTRLWND_RESULT_ERROR_VERSION:
    case CTRLWND_RESULT_ERROR_VERSION2: return kVersionDialog;
    case CTRLWND_RESULT_ERROR_UNSUPPORTED: return 5072;
    case CTRLWND_RESULT_ERROR_VNC_NOT_INSTALLED: return 5073;
    case CTRLWND_RESULT_ERROR_BLUETOOTH_POWER_OFF:
    case CTRLWND_RESULT_ERROR_BLUETOOTH_SUSPEND: return 5016;
    case CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT:
    case CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT: return 5071;
    case CTRLWND_RESULT_ERROR_WLAN_OFF: return 5019;
    case CTRLWND_RESULT_ERROR_WLAN_11A: return 5020;
    case CTRLWND_RESULT_ERROR_WLAN_SETTING: return 5055;
    case CTRLWND_RESULT_ERROR_WLAN_NO_DEVICE: return 5065;
    case CTRLWND_RESULT_ERROR_WLAN_RESTORE: return 5079;
    default: return 5031;
    }
}

CVncconnect::CVncconnect() : CBasePage(kDialogId, res::LoadString(532), PAGE_KIND_WIZARD)
{
    auto* layout = new QVBoxLayout(this);
    QLabel* header = NewLabel(IDC_HEADER, res::LoadString(532), this);
    MakeHeader(header);
    layout->addWidget(header);
    m_pStep = NewLabel(IDC_STEP, QString(), this);
    layout->addWidget(m_pStep);
    m_pIcon = new CMovingIcon(CMovingIcon::OverRange::Ignore, this);
    m_pIcon->setObjectName(QString::number(IDC_SMALL_ICON));
    layout->addWidget(m_pIcon, 0, Qt::AlignHCenter);
    const auto [pcName, phoneName] = RadioNames();
    auto* names = new QHBoxLayout;
    names->addWidget(NewLabel(IDC_PC_NAME, res::FormatString(501, {pcName}), this));
    names->addStretch(1);
    names->addWidget(NewLabel(IDC_PHONE_NAME, res::FormatString(501, {phoneName}), this));
    layout->addLayout(names);
    layout->addStretch(1);
}

void CVncconnect::OnSetActive()
{
    SetButtons(WIZBUTTONS_HIDDEN);
    m_pStep->setText(res::LoadString(525));
    Register();
}

void CVncconnect::OnNotify(plat::WPARAM wParam, plat::LPARAM lParam, plat::MSG&)
{
    // Progress arrives in wParam; values above 100 are dropped rather than clamped, so 150 leaves
    // the icon where it was.
    if (lParam == NOTIFY_STEP) {
        if (wParam <= 100) {
            m_pIcon->SetProgress(static_cast<int>(wParam));
        }
        return;
    }
    if (wParam != 0) {
        return;
    }
    if (lParam == NOTIFY_RAISE) {
        if (Sheet()) {
            Sheet()->raise();
            Sheet()->activateWindow();
        }
        return;
    }
    OnResult(static_cast<ResultCode>(lParam));
}

void CVncconnect::OnResult(ResultCode result)
{
    LTRACE("CVncconnect::OnResult( %08X )\n", static_cast<unsigned>(result));
    // Emitted before any filtering, so listeners also see the intermediate successes and the
    // viewer-running notification.
    Q_EMIT ResultReceived(result);
    switch (result) {
    case CTRLWND_RESULT_OK_VNC_READY:
    case CTRLWND_RESULT_OK_VNC_ENDED:
        return; // the viewer is being started
    case NOTIFY_VIEWER_RUNNING:
        CloseSheet(true);
        return;
    default:
        break;
    }
    // A plain CTRLWND_RESULT_OK maps to 0: no message is shown, yet the sheet still closes as
    // rejected below.
    const int message = VncResultMessage(result);
    if (message == kVersionDialog) {
        // Runs modally, so the sheet closes only after the user dismisses the version dialog.
        CVersionProtcolErrorDlg dialog(this);
        dialog.exec();
    } else if (message != 0) {
        shell::ShowAppMessageBoxId(message);
    }
    CloseSheet(false);
}

void CVncconnect::CloseSheet(bool finished)
{
    if (Sheet()) {
        Sheet()->done(finished ? QDialog::Accepted : QDialog::Rejected);
    }
}

CVncconnectDlg::CVncconnectDlg(plat::HWND controlWindow, QWidget* parent)
    : CLumatraPropertySheetBase(res::LoadString(532), controlWindow, parent), m_pPage(new CVncconnect)
{
    SetCloseDisabled(true);
    AddPage(m_pPage);
}
