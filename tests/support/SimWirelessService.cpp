/*
 * Fakes the wireless service client behind a single mutex. Tests script results, reply delay and
 * radio state through the setters, and the engine's requests count themselves and wait in
 * WaitReply as the real channel would. Tethering requests take the lock only around the
 * bookkeeping, never across the wait, so a test can read counters or change settings while a
 * request is pending. Reset restores the default results and clears the counters.
 */
#include "support/SimWirelessService.h"

#include "platform/Clock.h"
#include "platform/Event.h"
#include "shell/Trace.h"

#include <algorithm>

CSimWirelessService::Wait CSimWirelessService::WaitReply(int64_t timeoutMs, plat::CEvent* stop)
{
    int64_t delay;
    {
        std::lock_guard guard(m_lock);
        // Read once, so a delay changed during the wait does not affect this request.
        delay = m_delayMs;
    }
    // A reply comes only if its delay fits the time-out. With delay 200 and timeout 90000, the
    // wait lasts 200 ms and ends Replied. With kNoReply, or with a delay of 95000, the wait runs
    // the full 90000 and ends NoReply.
    const bool replies = delay != kNoReply && delay <= timeoutMs;
    const int64_t waitMs = replies ? delay : timeoutMs;
    // In 100 ms steps like the pipe client; a set stop event ends the wait at once.
    const int64_t start = plat::NowMs();
    plat::CEvent never;
    // Without a stop event the loop waits on a local event nobody sets, which only sleeps each
    // step.
    plat::CEvent& waitOn = stop ? *stop : never;
    for (;;) {
        if (stop && stop->IsSet()) {
            // The request went out; the service acts on it, but its reply is
            // no longer read.
            return replies ? Wait::Cut : Wait::NoReply;
        }
        const int64_t elapsed = plat::NowMs() - start;
        if (elapsed >= waitMs) {
            break;
        }
        waitOn.Wait(std::min<int64_t>(100, waitMs - elapsed));
    }
    return replies ? Wait::Replied : Wait::NoReply;
}

ResultCode CSimWirelessService::RequestTetheringOn(const QString& ssid, const QString& key,
                                                   const QString& authentication, const QString& cipher,
                                                   QString* address, plat::CEvent* stop)
{
    Q_UNUSED(key);
    Q_UNUSED(authentication);
    Q_UNUSED(cipher);
    {
        std::lock_guard guard(m_lock);
        ++m_counters.tetheringOn;
        m_counters.lastSsid = ssid;
    }
    const Wait wait = WaitReply(kOnTimeoutMs, stop);
    std::lock_guard guard(m_lock);
    // Joined on Replied or Cut when the scripted result is success, because a cut request still
    // reached the service.
    if (wait != Wait::NoReply && m_onResult == 0) {
        m_counters.joined = true;
    }
    if (wait != Wait::Replied) {
        LTRACE("CSimWirelessService::RequestTetheringOn no reply\n");
        return CTRLWND_RESULT_ERROR_WLAN_SETTING;
    }
    // The address is filled only for a reply, and only when the caller passed a pointer.
    if (address) {
        *address = m_address;
    }
    return m_onResult;
}

ResultCode CSimWirelessService::RequestTetheringOff(plat::CEvent* stop)
{
    {
        std::lock_guard guard(m_lock);
        ++m_counters.tetheringOff;
    }
    const Wait wait = WaitReply(kOffTimeoutMs, stop);
    std::lock_guard guard(m_lock);
    // Joined is cleared on Replied or Cut with a success result; any other outcome keeps it.
    if (wait != Wait::NoReply && m_offResult == 0) {
        m_counters.joined = false;
    }
    return wait == Wait::Replied ? m_offResult : CTRLWND_RESULT_ERROR_WLAN_RESTORE;
}

void CSimWirelessService::RequestDeleteTetheringProfile(plat::CEvent* stop)
{
    Q_UNUSED(stop);
    std::lock_guard guard(m_lock);
    ++m_counters.deleteProfile;
}

bool CSimWirelessService::GetRadioState(bool* on, plat::CEvent* /*stop*/)
{
    std::lock_guard guard(m_lock);
    ++m_counters.radioQueries;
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
