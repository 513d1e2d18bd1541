/*
 * Keeps the simulated power controller's state in one shared instance, which tests clear with
 * Reset between runs.
 */
#include "shell/SimCriticalSuspend.h"

#include "shell/Trace.h"

bool CSimCriticalSuspend::ForceSleep()
{
    // A cancelled sleep is refused and not counted.
    if (m_canceled) {
        LTRACE("CCtrlCriticalSuspend::ForceSleep Canceled by Registory\n");
        return false;
    }
    ++m_sleeps;
    LTRACE("CCtrlCriticalSuspend::ForceSleep SetSuspendState\n");
    return true;
}

void CSimCriticalSuspend::Reset()
{
    m_hot = false;
    m_canceled = false;
    m_sleeps = 0;
}

CSimCriticalSuspend& CSimCriticalSuspend::Instance()
{
    static CSimCriticalSuspend suspend;
    return suspend;
}
