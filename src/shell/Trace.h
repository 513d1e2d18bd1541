#pragma once

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

// The diagnostic log. One function writes every trace line; the switch is read
// once at start-up and, when off, a trace costs one test of a flag.

namespace shell {

struct TraceSettings {
    bool enabled = false;
    QString tag = QStringLiteral("Lumatra"); // "[tag] hh:mm:ss.mmm --- message"
    QString logFile;                          // also appended here when not empty
};

void ConfigureTrace(const TraceSettings& settings);
// Replaces the standard-error sink (tests); null restores it.
void SetTraceSink(std::function<void(const QString& line)> sink);

extern std::atomic<bool> g_traceEnabled;
inline bool IsTraceEnabled()
{
    return g_traceEnabled.load(std::memory_order_relaxed);
}

// Formats (printf conventions; %s takes UTF-8) and writes one line when the
// switch is on. The message is cut to 1040 characters, as is the whole line.
void WriteTraceLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes text that is already formatted (frame dumps) through the same sink,
// without the line prefix and never to the log file.
void WriteTraceRaw(const QString& text);

// The I/O thread's frame dump: rows of 16 bytes, "%s[%d] 0x%04X" then " %02X"
// per byte, padded to 68 characters, then the printable characters.
void DumpFrame(const uint8_t* bytes, size_t length, const char* label, int side);

} // namespace shell

// Skips the evaluation of the arguments too when tracing is off.
#define LTRACE(...)                                \
    do {                                           \
        if (::shell::IsTraceEnabled()) {           \
            ::shell::WriteTraceLine(__VA_ARGS__);  \
        }                                          \
    } while (0)
