/*
 * Simulates the wireless service for tests. Each request increments a counter under m_lock, waits
 * as the configured reply delay dictates, and then returns the result a test stored through the
 * Set methods. WaitReply does all the timing, and Reset restores the defaults. Instance shares one
 * object, so tests and the code under test see the same state.
 */
#include "wireless/SimWirelessService.h"

#include "platform/Clock.h"
#include "platform/Event.h"
#include "shell/Trace.h"

#include <algorithm>

bool CSimWirelessService::WaitReply(int64_t timeoutMs, const std::atomic<bool>* stop)
{
    int64_t delay;
    {
        std::lock_guard guard(m_lock);
        delay = m_delayMs;
    }
    // Worked cases: a delay of 0 replies at once; a delay of 5000 with timeoutMs 90000 waits 5 s
    // and replies; kNoReply, or a delay above timeoutMs, waits the full timeout and returns false,
    // like a service that never answers.
    const bool replies = delay != kNoReply && delay <= timeoutMs;
    const int64_t waitMs = replies ? delay : timeoutMs;
    const int64_t start = plat::NowMs();
    plat::CEvent never;
    for (;;) {
        if (stop && stop->load()) {
            return false;
        }
        const int64_t elapsed = plat::NowMs() - start;
        if (elapsed >= waitMs) {
            break;
        }
        // The event is never set, so Wait acts as a sleep of at most 100 ms, and the stop flag is
        // checked at every step.
        never.Wait(std::min<int64_t>(100, waitMs - elapsed));
    }
    return replies;
}

ResultCode CSimWirelessService::RequestTetheringOn(const QString& ssid, const QString& key,
                                                   const QString& authentication, const QString& cipher,
                                                   QString* address, const std::atomic<bool>* stop)
{
    Q_UNUSED(key);
    Q_UNUSED(authentication);
    Q_UNUSED(cipher);
    {
        std::lock_guard guard(m_lock);
        ++m_counters.tetheringOn;
        m_counters.lastSsid = ssid;
    }
    // With no reply, the stored address and result are left untouched and the WLAN-setting error
    // is returned.
    if (!WaitReply(kOnTimeoutMs, stop)) {
        LTRACE("CSimWirelessService::RequestTetheringOn no reply\n");
        return CTRLWND_RESULT_ERROR_WLAN_SETTING;
    }
    std::lock_guard guard(m_lock);
    if (address) {
        *address = m_address;
    }
    // joined lets tests check for a successful join; RequestTetheringOff clears it when it
    // succeeds.
    if (m_onResult == 0) {
        m_counters.joined = true;
    }
    return m_onResult;
}

ResultCode CSimWirelessService::RequestTetheringOff(const std::atomic<bool>* stop)
{
    {
        std::lock_guard guard(m_lock);
        ++m_counters.tetheringOff;
    }
    if (!WaitReply(kOffTimeoutMs, stop)) {
        return CTRLWND_RESULT_ERROR_WLAN_RESTORE;
    }
    std::lock_guard guard(m_lock);
    if (m_offResult == 0) {
        m_counters.joined = false;
    }
    return m_offResult;
}

void CSimWirelessService::RequestDeleteTetheringProfile(const std::atomic<bool>* stop)
{
    // Deletion waits for nothing, so the stop flag goes unused.
    Q_UNUSED(stop);
    std::lock_guard guard(m_lock);
    ++m_counters.deleteProfile;
}

bool CSimWirelessService::GetRadioState(bool* on)
{
    std::lock_guard guard(m_lock);
    ++m_counters.radioQueries;
    // A failing radio query is still counted.
    if (!m_radioQueryWorks) {
        return false;
    }
    if (on) {
        *on = m_radioOn;
    }
    return true;
}

void CSimWirelessService::SetTetheringOnResult(ResultCode result, const QString& address)
{
    std::lock_guard guard(m_lock);
    m_onResult = result;
    m_address = address;
}

void CSimWirelessService::SetTetheringOffResult(ResultCode result)
{
    std::lock_guard guard(m_lock);
    m_offResult = result;
}

void CSimWirelessService::SetReplyDelay(int64_t delayMs)
{
    std::lock_guard guard(m_lock);
    m_delayMs = delayMs;
}

void CSimWirelessService::SetRadio(bool queryWorks, bool on)
{
    std::lock_guard guard(m_lock);
    m_radioQueryWorks = queryWorks;
    m_radioOn = on;
}

CSimWirelessService::Counters CSimWirelessService::GetCounters() const
{
    std::lock_guard guard(m_lock);
    return m_counters;
}

void CSimWirelessService::Reset()
{
    std::lock_guard guard(m_lock);
    m_onResult = 0;
    m_address = QStringLiteral("192.168.43.20");
    m_offResult = 0;
    m_delayMs = 0;
    m_radioQueryWorks = true;
    m_radioOn = true;
    m_counters = Counters{};
}

CSimWirelessService& CSimWirelessService::Instance()
{
    static CSimWirelessService service;
    return service;
}
