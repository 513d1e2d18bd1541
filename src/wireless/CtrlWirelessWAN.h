#pragma once

#include "wireless/ServiceProtocol.h"
#include "wireless/ServiceSocket.h"

#include <QString>

#include <array>
#include <cstdint>

// The main program's client of the service's command channel. Each
// operation opens the channel, sends one request, reads one reply and
// closes again; the object holds nothing but an optional stop condition, so
// any thread may use it. Results are the service's result codes, or
// LUMATRA_SERVICE_RESULT_TRANSPORT (9) when the exchange failed.
class CCtrlWirelessWAN {
public:
    // Transport statuses of SendCommandToService.
    static constexpr uint32_t kTransportOk = 0;
    static constexpr uint32_t kServiceUnreachable = 1053; // no service answered the connection
    static constexpr uint32_t kWriteFailed = 29;
    static constexpr uint32_t kReadFailed = 30;
    static constexpr uint32_t kStopped = 1223;            // the caller's stop condition ended a wait

    static constexpr int kOpenAttempts = 6;
    static constexpr int64_t kOpenRetryMs = 500;
    static constexpr int64_t kWriteTimeoutMs = 1000;
    static constexpr int64_t kReadTimeoutMs = 90000;

    // stopped (may be empty) cuts every wait short within 100 ms.
    explicit CCtrlWirelessWAN(svc::StopCheck stopped = {});

    // One exchange: the transport status; on 0 *result is the reply's code
    // and *value the text after its first comma (cleared first).
    uint32_t SendCommandToService(const QString& request, uint32_t* result, QString* value) const;

    uint32_t Initialize() const;
    uint32_t Uninitialize() const;
    uint32_t GetAdapterState(bool* state) const;
    uint32_t GetRadioState(bool* on) const;
    uint32_t SetRadioState(bool on) const;
    uint32_t GetIpV4(std::array<uint8_t, 4>* octets) const;
    uint32_t GetPassword(QString* key) const;
    uint32_t GetSSID(QString* ssid) const;
    uint32_t CreateProfile(uint64_t parameter) const;
    uint32_t ActiveProfile(bool on) const;

private:
    enum class Exchange { Done, Busy, WriteFailed, ReadFailed, Stopped };
    Exchange ExchangeOnce(const QByteArray& request, QByteArray* reply) const;
    uint32_t Call(const char* name, const QString& request, QString* value, bool secret = false) const;
    uint32_t GetFlag(const char* name, int command, bool* flag) const;

    svc::StopCheck m_stopped;
};

// The process's client without a stop condition.
CCtrlWirelessWAN& theWifi();
