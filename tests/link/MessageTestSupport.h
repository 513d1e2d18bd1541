#pragma once

// What the link message tests share: parsing a frame with the outcome the
// parser reports, and the trace captured while a test runs.

#include "link/BluetoothMessage.h"
#include "shell/Trace.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace linktest {

struct ParseOutcome {
    int result;
    uint32_t consumed;
    bool valid;
};

inline ParseOutcome Parse(CBluetoothMessage& message, const QByteArray& bytes, int version = 2)
{
    uint32_t consumed = 0xDEAD;
    const int result = message.ParseFrame(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                          static_cast<uint32_t>(bytes.size()), &consumed, version);
    return {result, consumed, message.IsDataCorrect()};
}

// Captures the trace while alive.
class TraceCapture {
public:
    TraceCapture()
    {
        shell::SetTraceSink([this](const QString& line) { m_text += line; });
        shell::TraceSettings settings;
        settings.enabled = true;
        shell::ConfigureTrace(settings);
    }
    ~TraceCapture()
    {
        shell::ConfigureTrace(shell::TraceSettings{});
        shell::SetTraceSink(nullptr);
    }
    const QString& Text() const { return m_text; }

private:
    QString m_text;
};

} // namespace linktest
