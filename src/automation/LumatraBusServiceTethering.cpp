// The automation interface's tethering, battery and phone events: the
// tethering switch of the main window, the tethering window it opens, and
// what the control window tells the main window and the tray.
#include "automation/LumatraBusService.h"

#include "resources/StringTable.h"
#include "share/LumatraSyncDlg.h"
#include "shell/CtrlWndServices.h"
#include "shell/FileSharingUtilityCtrlWnd.h"
#include "shell/LumatraTaskTray.h"
#include "shell/ResultCodes.h"
#include "shell/Trace.h"
#include "ui/FelioraLauncher.h"
#include "ui/TetheringconnectDlg.h"

#include <QAbstractButton>
#include <QApplication>

namespace {

// The main window's tethering captions, the user text of the two good ends.
constexpr int IDS_TETHERING_OFF = 533;
constexpr int IDS_TETHERING_ON = 534;

// The user text of a tethering window's result: its message when it shows one.
QString TetheringText(ResultCode result)
{
    if (result == CTRLWND_RESULT_OK_TETHERING_ON) {
        return res::LoadString(IDS_TETHERING_ON);
    }
    if (result == CTRLWND_RESULT_OK_TETHERING_OFF) {
        return res::LoadString(IDS_TETHERING_OFF);
    }
    const int message = TetheringResultMessage(result);
    return message != 0 ? res::LoadString(message) : ResultMessage(result);
}

} // namespace

bool CLumatraBusService::SetTethering(bool on)
{
    LTRACE("CLumatraBusService::SetTethering( %d )\n", on ? 1 : 0);
    CFelioraLauncher* window = m_mainWindow ? m_mainWindow() : nullptr;
    if (!window) {
        return Refuse(automation::kErrorNotAvailable, QStringLiteral("the main window does not exist yet"));
    }
    if (RefuseWhenExiting()) {
        return false;
    }
    // The control window's busy rule, with the message it would show.
    if (const uint32_t mask = BusyMask(); mask != 0) {
        return RefuseBusy(mask, StartedFrom::ControlWindow);
    }
    // A window that waits for the user keeps the main window's switch out of reach.
    const QWidget* modal = QApplication::activeModalWidget();
    if (FeatureRunsHere() || (modal && modal != window)) {
        return Refuse(automation::kErrorBusy, QStringLiteral("another window of lumatra is open"));
    }
    if (!HasOwnCurrentProfile()) {
        return Refuse(automation::kErrorNoProfile, QStringLiteral("no profile is selected"));
    }
    auto* button = qobject_cast<QAbstractButton*>(window->Control(CFelioraLauncher::IDC_TETHERING));
    if (!button || button->isHidden() || !button->isEnabled()) {
        return Refuse(automation::kErrorNotAvailable,
                      QStringLiteral("the main window offers no tethering for this profile"));
    }
    // The switch turns tethering the other way: pressed only for a change.
    if (window->IsTetheringOn() == on) {
        return false;
    }
    button->click();
    return true;
}

void CLumatraBusService::FollowTetheringWindow(CTetheringconnectDlg* window)
{
    m_pTetheringWindow = window;
    m_nTetheringResult = -1;
    connect(window->Page(), &CTetheringConnect::ResultReceived, this,
            [this](quint32 result) { m_nTetheringResult = result; });
    connect(window, &QDialog::finished, this, [this] {
        // Closed without a result: the user cancelled it.
        const auto result = m_nTetheringResult >= 0 ? static_cast<ResultCode>(m_nTetheringResult)
                                                    : CTRLWND_RESULT_ERROR_CANCELED;
        m_pTetheringWindow = nullptr;
        ReportEnd(static_cast<uint32_t>(result), TetheringText(result));
    });
    Q_EMIT Started(static_cast<uint>(shell::FEATURE_TETHERING));
}

void CLumatraBusService::OnTetheringShown(bool on)
{
    // The main window blanks its battery line at each change of state.
    m_bTethering = on;
    m_nBattery = -1;
    Q_EMIT TetheringState(on);
}

void CLumatraBusService::OnBatteryShown(int percent)
{
    m_nBattery = percent;
    Q_EMIT Battery(static_cast<uint>(percent));
}

void CLumatraBusService::OnPhoneEvents(const std::vector<CEventRecord>& events)
{
    for (const CEventRecord& event : events) {
        if (event.kind < CEventRecord::SHORT_MESSAGE || event.kind > CEventRecord::CARRIER_MAIL) {
            continue;
        }
        Q_EMIT PhoneEvent(static_cast<uint>(event.kind), event.peer, event.content,
                          Lumatra_TaskTray::FormatPhoneTime(event.dateTime));
    }
}
