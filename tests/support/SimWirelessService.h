#pragma once

#include "wireless/WirelessServiceClient.h"

#include <mutex>

// A test fake of the wireless service's client, for tests that run the
// engine without a wireless service: it keeps whether the PC is joined to the
// phone's access point, answers with the results a test sets, and waits like
// the real channel (a reply delay, or no reply at all until the request's
// time-out), in 100 ms steps that end as soon as the stop flag is set.
class CSimWirelessService : public IWirelessServiceClient {
public:
    static constexpr int64_t kOnTimeoutMs = 90000;
    static constexpr int64_t kOffTimeoutMs = 30000;
    static constexpr int64_t kNoReply = -1;

    ResultCode RequestTetheringOn(const QString& ssid, const QString& key, const QString& authentication,
                                  const QString& cipher, QString* address, plat::CEvent* stop) override;
    ResultCode RequestTetheringOff(plat::CEvent* stop) override;
    void RequestDeleteTetheringProfile(plat::CEvent* stop) override;
    bool GetRadioState(bool* on, plat::CEvent* stop) override;

    // Scripting.
    void SetTetheringOnResult(ResultCode result, const QString& address = QStringLiteral("192.168.43.20"));
    void SetTetheringOffResult(ResultCode result);
    // Reply delay of the tethering requests in ms, or kNoReply.
    void SetReplyDelay(int64_t delayMs);
    void SetRadio(bool queryWorks, bool on);

    struct Counters {
        int tetheringOn = 0;
        int tetheringOff = 0;
        int deleteProfile = 0;
        int radioQueries = 0;
        bool joined = false;
        QString lastSsid;
    };
    Counters GetCounters() const;
    void Reset();

    // The process's instance.
    static CSimWirelessService& Instance();

private:
    enum class Wait { Replied, NoReply, Cut };
    // Waits for the reply: Replied, NoReply (time-out), or Cut by the stop event.
    Wait WaitReply(int64_t timeoutMs, plat::CEvent* stop);

    mutable std::mutex m_lock;
    ResultCode m_onResult = 0;
    QString m_address = QStringLiteral("192.168.43.20");
    ResultCode m_offResult = 0;
    int64_t m_delayMs = 0;
    bool m_radioQueryWorks = true;
    bool m_radioOn = true;
    Counters m_counters;
};
