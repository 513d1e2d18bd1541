/*
 * Tracks one run of failed listen attempts. Failed counts each attempt, and NextDelayMs turns that
 * count into a doubling wait. Accepted ends the run by clearing the count and both once-per-run
 * trace flags, so the next run traces again.
 */
#include "transport/ListenRetry.h"

#include "shell/Trace.h"

#include <algorithm>

bool CListenRetry::Failed()
{
    ++m_nFailures;
    return m_nFailures == 1;
}

int64_t CListenRetry::NextDelayMs() const
{
    int64_t delay = kFirstDelayMs;
    // Doubles once per failure after the first and stops early at the cap. With 3 failures the
    // delays are 10, 20 and 40 ms; with 8 failures it reaches 1280, which is cut to 1000.
    for (int i = 1; i < m_nFailures && delay < kLongestDelayMs; ++i) {
        delay *= 2;
    }
    return std::min(delay, kLongestDelayMs);
}

void CListenRetry::NoteWaitingForRadio()
{
    if (!m_bRadioWaitTraced) {
        m_bRadioWaitTraced = true;
        LTRACE("CFileSharingUtilityThreadForMS::ListenThread() no radio, waiting for one\n");
    }
}

void CListenRetry::Listening()
{
    if (m_nFailures > 0 && !m_bRecoveryTraced) {
        m_bRecoveryTraced = true;
        LTRACE("CFileSharingUtilityThreadForMS::ListenThread() listening again after %d failed attempts\n",
               m_nFailures);
    }
}

void CListenRetry::Accepted()
{
    m_nFailures = 0;
    m_bRadioWaitTraced = false;
    m_bRecoveryTraced = false;
}
