#pragma once

// How the listen thread retries a listen that failed: a back-off from 10 ms
// doubling to 1 s, and a quiet trace. A run of failures lasts until a phone
// is accepted; only its first failure, the wait for a radio and the first
// successful listen after it are traced, so a PC without a radio or out of
// descriptors does not fill its log with one line per attempt.

#include <cstdint>

class CListenRetry {
public:
    static constexpr int64_t kFirstDelayMs = 10;
    static constexpr int64_t kLongestDelayMs = 1000;

    // Counts a failed attempt; true when it is the first of its run, the one
    // the caller traces.
    bool Failed();
    // How long to wait before the next attempt, after the failures so far.
    int64_t NextDelayMs() const;
    // The attempt waits for a radio to arrive instead of retrying; traced
    // once per run.
    void NoteWaitingForRadio();
    // The service is published and listens; traced when failures came before.
    void Listening();
    // A phone was accepted: the run of failures is over.
    void Accepted();

    int FailureCount() const { return m_nFailures; }

private:
    int m_nFailures = 0;
    bool m_bRadioWaitTraced = false;
    bool m_bRecoveryTraced = false;
};
