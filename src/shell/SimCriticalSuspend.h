#pragma once

#include "shell/CriticalSuspend.h"

#include <atomic>

// The power controller on the simulated platform: sleep requests are counted
// (and refused when the user cancelled the automatic sleep); the temperature
// state is set by tests.
class CSimCriticalSuspend : public ICriticalSuspend {
public:
    bool ForceSleep() override;
    bool IsHighTemperatureStatus() override { return m_hot.load(); }

    void SetHot(bool hot) { m_hot = hot; }
    void SetSleepCanceled(bool canceled) { m_canceled = canceled; }
    int SleepRequests() const { return m_sleeps.load(); }
    void Reset();

    static CSimCriticalSuspend& Instance();

private:
    std::atomic<bool> m_hot{false};
    std::atomic<bool> m_canceled{false};
    std::atomic<int> m_sleeps{0};
};
