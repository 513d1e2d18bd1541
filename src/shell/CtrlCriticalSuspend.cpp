/*
 * Implements the power controller around a single embedded-controller request helper. With a
 * driver, the critical state and the temperatures come from embedded-controller calls; without
 * one, the critical state is an in-memory flag and heat comes from the thermal sensor. SetWindow
 * has to come before StartCountdown for the timers to be armed, and the dialog it makes is what
 * ForceSleep requires. ForceSleep moves its work onto the UI thread through a private window, and
 * Release, run by the destructor, tears down the timers and the dialog.
 */
#include "shell/CtrlCriticalSuspend.h"

#include "driver/MiscCommon.h"
#include "platform/PowerSession.h"
#include "platform/Thermal.h"
#include "shell/Trace.h"
#include "store/DataBase.h"
#include "store/DataValue.h"
#include "ui/ReSleepConfirmDlg.h"

#include <QWidget>

namespace {

// The UI-thread request of ForceSleep (to the controller's own window).
constexpr plat::UINT WM_FORCE_SLEEP = 0x0400 + 0x33;

constexpr uint8_t kCriticalBit = 0x04; // bit 2 of o2

} // namespace

CCtrlCriticalSuspend::CCtrlCriticalSuspend(CCriticalSuspendServices services) : m_services(std::move(services))
{
    // The window replies 1 only for WM_FORCE_SLEEP when the sleep request went through, so the
    // waiting caller in ForceSleep reads every other outcome as failure.
    m_pUiWindow = std::make_unique<plat::CFunctionWindow>([this](plat::MSG& msg) -> plat::LRESULT {
        return msg.message == WM_FORCE_SLEEP && ForceSleepHere() ? 1 : 0;
    });
}

CCtrlCriticalSuspend::~CCtrlCriticalSuspend()
{
    Release();
}

bool CCtrlCriticalSuspend::EcRequest(uint8_t subfunction, uint8_t p1, uint8_t p2, uint8_t o[4])
{
    // Status starts at 0xFF so that a call which leaves it unwritten reads as failure; a null o is
    // pointed at a local scratch buffer.
    uint8_t status = 0xFF;
    uint8_t local[4] = {0, 0, 0, 0};
    uint8_t* out = o ? o : local;
    const int result = m_services.driver->CallEmbeddedController(subfunction, p1, p2, &status, out);
    return result == MiscCommon::MISC_RESULT_OK && status == 0;
}

void CCtrlCriticalSuspend::SetWindow(plat::HWND window)
{
    m_hWindow = window;
    // The dialog is made once, on the first call with withDialog set; later calls only change the
    // window. Its callbacks capture the registry flag by value and this controller by pointer, and
    // the controller owns the dialog.
    if (!m_pDialog && m_services.withDialog) {
        CReSleepConfirmDlg::Services services;
        const bool registry = m_services.useRegistry;
        services.readReSleepCanceled = [registry] { return ReadReSleepCanceled(registry); };
        services.writeReSleepCanceled = [registry](uint32_t value) { WriteReSleepCanceled(value, registry); };
        services.resumeState = [] {
            CDataBase* store = CDataBase::Instance();
            return store ? store->GetAppData().m_byResumeState.Get() : CONF_RESUME_NONE;
        };
        services.resumeTimeMs = [] {
            CDataBase* store = CDataBase::Instance();
            return store ? store->GetResumeTime() : int64_t{0};
        };
        services.cancelCriticalSuspend = [this] { CancelControlCriticalSuspend(); };
        m_pDialog = std::make_unique<CReSleepConfirmDlg>(std::move(services));
        m_pDialog->hide();
    }
}

bool CCtrlCriticalSuspend::IsCriticalSuspend()
{
    if (!m_services.driver) {
        return m_bCritical.load();
    }
    uint8_t o[4] = {0, 0, 0, 0};
    // The critical flag is bit 2 of the second output byte: for o[1] = 0x06, 0x06 & 0x04 is
    // nonzero, so the PC is critical; a failed request reads as not critical.
    return EcRequest(MiscCommon::EC_SUB_CRITICAL_SUSPEND, 0, 0, o) && (o[1] & kCriticalBit) != 0;
}

void CCtrlCriticalSuspend::KillResume10sec()
{
    // exchange(0) clears the id and tells whether a timer was running in one step, so KillTimer
    // runs at most once per arming.
    if (m_uiResume10sec.exchange(0) != 0) {
        plat::KillTimer(m_hWindow, TIMER_RESUME_10SEC);
    }
}

void CCtrlCriticalSuspend::KillResume3min()
{
    if (m_uiResume3min.exchange(0) != 0) {
        plat::KillTimer(m_hWindow, TIMER_RESUME_3MIN);
    }
}

void CCtrlCriticalSuspend::StartCountdown()
{
    KillResume10sec();
    KillResume3min();
    // Timers are armed only after SetWindow has given a window; even without one, the cancellation
    // is still cleared and the dialog shown.
    if (m_hWindow != 0) {
        plat::SetTimer(m_hWindow, TIMER_RESUME_10SEC, kResume10secMs);
        m_uiResume10sec = TIMER_RESUME_10SEC;
        plat::SetTimer(m_hWindow, TIMER_RESUME_3MIN, kResume3minMs);
        m_uiResume3min = TIMER_RESUME_3MIN;
    }
    WriteReSleepCanceled(0, m_services.useRegistry);
    if (m_pDialog) {
        m_pDialog->show();
    }
}

bool CCtrlCriticalSuspend::DoBeforeSuspend()
{
    LTRACE("CCtrlCriticalSuspend::DoBeforeSuspend\n");
    KillResume10sec();
    KillResume3min();
    if (m_pDialog) {
        m_pDialog->hide();
    }
    if (!m_services.driver) {
        return true;
    }
    // Sends 3 as the second parameter when the critical bit is set and 1 otherwise; 1, 1 is the
    // same request that CancelControlCriticalSuspend sends.
    const uint8_t keep = IsCriticalSuspend() ? 3 : 1;
    return EcRequest(MiscCommon::EC_SUB_CRITICAL_SUSPEND, 1, keep, nullptr);
}

bool CCtrlCriticalSuspend::CancelControlCriticalSuspend()
{
    if (!m_services.driver) {
        m_bCritical = false;
        return true;
    }
    LTRACE("CCtrlCriticalSuspend::CancelControlCriticalSuspend\n");
    return EcRequest(MiscCommon::EC_SUB_CRITICAL_SUSPEND, 1, 1, nullptr);
}

bool CCtrlCriticalSuspend::ForceSleep()
{
    const plat::HWND ui = m_pUiWindow->GetSafeHwnd();
    if (plat::GetWindowThreadId(ui) == plat::GetCurrentThreadId()) {
        return ForceSleepHere();
    }
    // The timers and the dialog belong to the UI thread: the work runs there
    // and this thread waits for its answer.
    return plat::SendMessage(ui, WM_FORCE_SLEEP) != 0;
}

bool CCtrlCriticalSuspend::ForceSleepHere()
{
    KillResume10sec();
    KillResume3min();
    // Without a dialog (withDialog false), ForceSleep always refuses, as it does while the user's
    // cancellation is stored; either way the critical state is cancelled before returning false.
    if (!m_pDialog || ReadReSleepCanceled(m_services.useRegistry) != 0) {
        LTRACE("CCtrlCriticalSuspend::ForceSleep Canceled by Registory\n");
        CancelControlCriticalSuspend();
        return false;
    }
    // The Wi-Fi profile is released and the countdown stopped before the sleep request, so both
    // happen even when that request then fails.
    if (m_services.deactivateWifiProfile) {
        m_services.deactivateWifiProfile();
    }
    DoBeforeSuspend();
    // Without a power session, the request counts as not supported and ForceSleep returns false.
    const int error = m_services.power ? m_services.power->RequestSuspend() : plat::POWER_ERROR_NOT_SUPPORTED;
    if (error != plat::POWER_OK) {
        LTRACE("CCtrlCriticalSuspend::ForceSleep SetSuspendState Failed %d\n", error);
        return false;
    }
    LTRACE("CCtrlCriticalSuspend::ForceSleep SetSuspendState\n");
    return true;
}

// One temperature value of the embedded controller (o3 × 256 + o2); a failed
// call and a refusing status are told apart in the trace.
std::optional<int> CCtrlCriticalSuspend::ReadTemperature(uint8_t subfunction, const char* callFailed,
                                                         const char* statusFailed)
{
    uint8_t o[4] = {0, 0, 0, 0};
    uint8_t status = 0;
    if (m_services.driver->CallEmbeddedController(subfunction, 255, 255, &status, o) != MiscCommon::MISC_RESULT_OK) {
        LTRACE("CCtrlCriticalSuspend::IsHighTemperatureStatus %s\n", callFailed);
        return std::nullopt;
    }
    if (status != 0) {
        LTRACE("CCtrlCriticalSuspend::IsHighTemperatureStatus %s\n", statusFailed);
        return std::nullopt;
    }
    // For o[2] = 0x01 and o[1] = 0x2C, the value is 256 + 44 = 300.
    return o[2] * 256 + o[1];
}

bool CCtrlCriticalSuspend::IsHighTemperatureStatus()
{
    if (!m_services.driver) {
        // Without a driver, only a crossed trip point of the thermal sensor counts; with no
        // sensor, the PC is never hot.
        const auto trip = m_services.thermal ? m_services.thermal->CrossedTripPoint() : std::nullopt;
        if (!trip) {
            return false;
        }
        LTRACE("CCtrlCriticalSuspend::IsHighTemperatureStatus TRUE[%s %s %d >= %s %d]\n",
               qUtf8Printable(trip->zone), qUtf8Printable(trip->zoneType), trip->temperature,
               qUtf8Printable(trip->tripType), trip->tripTemperature);
        return true;
    }
    // The limit is read first; if either read fails, the result is not hot and nothing further is
    // tried.
    const auto limit = ReadTemperature(MiscCommon::EC_SUB_TEMPERATURE_LIMIT, "FALSE[NG:2]", "FALSE[NG:1]");
    if (!limit) {
        return false;
    }
    const auto reading = ReadTemperature(MiscCommon::EC_SUB_TEMPERATURE, "FALSE[NG:4]", "FALSE[NG:3]");
    if (!reading) {
        return false;
    }
    // With the driver, hot means the reading is below the limit value while the critical bit is
    // set: for a limit of 300 and a reading of 280 with the bit set, this returns true.
    if (*reading < *limit && IsCriticalSuspend()) {
        LTRACE("CCtrlCriticalSuspend::IsHighTemperatureStatus TRUE\n");
        return true;
    }
    LTRACE("CCtrlCriticalSuspend::IsHighTemperatureStatus FALSE\n");
    return false;
}

void CCtrlCriticalSuspend::ClearReSleepCancel()
{
    if (m_pDialog) {
        WriteReSleepCanceled(0, m_services.useRegistry);
    }
}

void CCtrlCriticalSuspend::Release()
{
    // Timers are killed before the window is forgotten because KillTimer uses m_hWindow; the
    // cancellation is cleared only while the dialog still exists.
    KillResume10sec();
    KillResume3min();
    m_hWindow = 0;
    if (m_pDialog) {
        WriteReSleepCanceled(0, m_services.useRegistry);
        m_pDialog.reset();
    }
}
