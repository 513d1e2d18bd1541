#pragma once

// What the session engine needs of the power controller: putting the PC back
// to sleep after a phone-started sequence, and the high-temperature state.
// Both may be called from the engine's worker thread.
class ICriticalSuspend {
public:
    virtual ~ICriticalSuspend() = default;
    // True when the sleep request was made; false when sleep was cancelled by
    // the user or refused by the system.
    virtual bool ForceSleep() = 0;
    virtual bool IsHighTemperatureStatus() = 0;
};
