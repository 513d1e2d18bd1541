/*
 * Builds the one-page tethering wizard and maps each end result to a message. When the page
 * becomes active it resets its text and registers. Step notifications move the icon. The first
 * other notification is taken as the result: the page emits ResultReceived, shows the message
 * TetheringResultMessage picks, unregisters and presses Cancel to close the sheet. The dialog
 * class only wraps the page in the property sheet and sets its size.
 */
#include "ui/TetheringconnectDlg.h"

#include "resources/StringTable.h"
#include "shell/AppMessageBox.h"
#include "shell/Trace.h"
#include "store/DataBase.h"
#include "ui/MovingIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <mutex>

namespace {

QLabel* NewLabel(int id, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::number(id));
    // Plain text, so Bluetooth names taken from the profile are never read as markup; the object
    // name is the label's control id.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The current profile's Bluetooth names of the PC and the phone.
std::pair<QString, QString> RadioNames()
{
    CDataBase* store = CDataBase::Instance();
    if (!store) {
        return {};
    }
    // The profile is read under the store's lock; no store or no current profile gives two empty
    // names.
    std::lock_guard guard(store->GetLock());
    CDataSetProfile* profile = store->GetCurrentProfile();
    if (!profile) {
        return {};
    }
    return {profile->PC_BluetoothID.Get(), profile->SP_BluetoothID.Get()};
}

} // namespace

int TetheringResultMessage(ResultCode result)
{
    switch (result) {
    case CTRLWND_RESULT_OK:
    case CTRLWND_RESULT_OK_TETHERING_ON:
    case CTRLWND_RESULT_OK_TETHERING_OFF:
    // Success and a cancel show nothing. Several results share one message: SP_NG and WLAN_SETTING
    // both give 5055, and SP_WLAN and WLAN_JOIN both give 5068. Any result not listed gives 5031.
    case CTRLWND_RESULT_ERROR_CANCELED: return 0;
    case CTRLWND_RESULT_ERROR_SP_NG: return 5055;
    case CTRLWND_RESULT_ERROR_NO_RESPONSE: return 5044;
    case CTRLWND_RESULT_ERROR_ECO_MODE: return 2012;
    case CTRLWND_RESULT_ERROR_AIRPLANE: return 5066;
    case CTRLWND_RESULT_ERROR_SP_BUSY: return 5047;
    case CTRLWND_RESULT_ERROR_SP_WLAN: return 5068;
    case CTRLWND_RESULT_ERROR_TETHERING_DENIED: return 5067;
    case CTRLWND_RESULT_ERROR_VERSION: return 5050;
    case CTRLWND_RESULT_ERROR_VERSION2: return 5051;
    case CTRLWND_RESULT_ERROR_UNSUPPORTED: return 5072;
    case CTRLWND_RESULT_ERROR_BLUETOOTH_POWER_OFF:
    case CTRLWND_RESULT_ERROR_BLUETOOTH_SUSPEND: return 5016;
    case CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT:
    case CTRLWND_RESULT_ERROR_BLUETOOTH_SEND:
    case CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT: return 5071;
    case CTRLWND_RESULT_ERROR_WLAN_OFF: return 5019;
    case CTRLWND_RESULT_ERROR_WLAN_11A: return 5020;
    case CTRLWND_RESULT_ERROR_WLAN_SETTING: return 5055;
    case CTRLWND_RESULT_ERROR_WLAN_NO_DEVICE: return 5065;
    case CTRLWND_RESULT_ERROR_WLAN_JOIN: return 5068;
    case CTRLWND_RESULT_ERROR_WLAN_RESTORE:
    case CTRLWND_RESULT_ERROR_TETHERING_STOPPED: return 5079;
    default: return 5031;
    }
}

CTetheringConnect::CTetheringConnect(bool start)
    : CBasePage(kDialogId, res::LoadString(6201), PAGE_KIND_WIZARD), m_bStart(start)
{
    auto* layout = new QVBoxLayout(this);
    QLabel* header = NewLabel(IDC_HEADER, res::LoadString(15000), this);
    MakeHeader(header);
    layout->addWidget(header);
    m_pStep = NewLabel(IDC_STEP, QString(), this);
    layout->addWidget(m_pStep);
    m_pIcon = new CMovingIcon(CMovingIcon::OverRange::Ignore, this);
    layout->addWidget(m_pIcon, 0, Qt::AlignHCenter);
    // The names are read once, when the page is built, not each time it becomes active.
    const auto [pcName, phoneName] = RadioNames();
    auto* names = new QHBoxLayout;
    names->addWidget(NewLabel(IDC_PC_NAME, res::FormatString(501, {pcName}), this));
    names->addStretch(1);
    names->addWidget(NewLabel(IDC_PHONE_NAME, res::FormatString(501, {phoneName}), this));
    layout->addLayout(names);
    layout->addStretch(1);
}

QString CTetheringConnect::StepText() const
{
    return m_pStep->text();
}

void CTetheringConnect::OnSetActive()
{
    // Only Cancel is offered while the sequence runs, and the step text goes back to its first
    // string on every activation.
    SetButtons(WIZBUTTONS_CANCEL_ONLY);
    m_pStep->setText(res::LoadString(524));
    Register();
}

void CTetheringConnect::OnNotify(plat::WPARAM wParam, plat::LPARAM lParam, plat::MSG&)
{
    if (lParam == NOTIFY_STEP) {
        // wParam 100 still moves the icon to its end; 101 or more is dropped.
        if (wParam <= 100) {
            m_pIcon->SetProgress(static_cast<int>(wParam));
        }
        return;
    }
    const auto result = static_cast<ResultCode>(lParam);
    LTRACE("CTetheringConnect::OnNotify result<%08X>\n", static_cast<unsigned>(result));
    Q_EMIT ResultReceived(result);
    // A zero message means no box; the box comes after the signal, so listeners learn the result
    // before any message is shown.
    if (const int message = TetheringResultMessage(result)) {
        shell::ShowAppMessageBoxId(message);
    }
    // The page unregisters before it closes the sheet through its own Cancel button.
    Register(false);
    PressButton(WIZBUTTON_CANCEL);
}

CTetheringconnectDlg::CTetheringconnectDlg(bool start, plat::HWND controlWindow, QWidget* parent)
    : CLumatraPropertySheetBase(res::LoadString(57344), controlWindow, parent), m_pPage(new CTetheringConnect(start))
{
    AddPage(m_pPage);
    // Keeps the sheet from shrinking below 480 by 300 pixels.
    setMinimumSize(480, 300);
}
