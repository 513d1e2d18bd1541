#pragma once

#include "wireless/WirelessServiceClient.h"

// The session engine's client of the wireless service: the three requests
// of the tethering channel (one record per connection) and the radio state
// through the command channel. Every wait ends within 100 ms once the
// engine's stop event is set. A service that is not running (or not root)
// is a failure of the request, never a success.
class CTetheringClient : public IWirelessServiceClient {
public:
    static constexpr int64_t kWriteTimeoutMs = 1000;
    static constexpr int64_t kOnReadTimeoutMs = 90000;
    static constexpr int64_t kOffReadTimeoutMs = 30000;

    ResultCode RequestTetheringOn(const QString& ssid, const QString& key, const QString& authentication,
                                  const QString& cipher, QString* address, plat::CEvent* stop) override;
    ResultCode RequestTetheringOff(plat::CEvent* stop) override;
    void RequestDeleteTetheringProfile(plat::CEvent* stop) override;
    bool GetRadioState(bool* on, plat::CEvent* stop) override;

    // The process's instance.
    static CTetheringClient& Instance();
};
