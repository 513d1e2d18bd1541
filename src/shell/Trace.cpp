/*
 * Formats trace lines and sends them to one output under a single mutex. g_traceEnabled is tested
 * first without locking, so a disabled trace costs nothing more. The settings and the sink are
 * read only under the lock. ConfigureTrace sets the tag, the log file and the switch; SetTraceSink
 * swaps standard error and the log file for a test's function.
 */
#include "shell/Trace.h"

#include <QDateTime>
#include <QFile>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace shell {

std::atomic<bool> g_traceEnabled{false};

namespace {

constexpr qsizetype kMaxText = 1040;

struct TraceState {
    std::mutex lock;
    TraceSettings settings;
    std::function<void(const QString&)> sink;
};

TraceState& State()
{
    static TraceState* state = new TraceState; // used until the very end of the process
    return *state;
}

// Writes to the sink (standard error unless replaced) and, for trace lines,
// to the log file too; frame dumps go to the sink only.
void Emit(const QString& text, bool toLogFile)
{
    TraceState& state = State();
    std::lock_guard guard(state.lock);
    // A sink replaces both standard error and the log file, so a test sees every line and no file
    // is written.
    if (state.sink) {
        state.sink(text);
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    std::fwrite(utf8.constData(), 1, static_cast<size_t>(utf8.size()), stderr);
    std::fflush(stderr);
    if (toLogFile && !state.settings.logFile.isEmpty()) {
        QFile file(state.settings.logFile);
        // The file is opened again for each line; when it cannot be opened, the line is left out
        // of the file only.
        if (file.open(QIODevice::Append | QIODevice::WriteOnly)) {
            file.write(utf8);
        }
    }
}

} // namespace

void ConfigureTrace(const TraceSettings& settings)
{
    {
        std::lock_guard guard(State().lock);
        State().settings = settings;
    }
    // Set outside the lock, because every reader tests it without locking.
    g_traceEnabled = settings.enabled;
}

void SetTraceSink(std::function<void(const QString& line)> sink)
{
    std::lock_guard guard(State().lock);
    State().sink = std::move(sink);
}

void WriteTraceLine(const char* format, ...)
{
    if (!IsTraceEnabled()) {
        return;
    }
    va_list args;
    va_start(args, format);
    // The message is cut before the prefix is added, and the whole line is cut again below, so a
    // long message loses its end, newline included.
    const QString message = QString::vasprintf(format, args).left(kMaxText);
    va_end(args);

    QString tag;
    {
        // The tag is copied under the lock so that formatting runs without holding it.
        std::lock_guard guard(State().lock);
        tag = State().settings.tag;
    }
    const QTime now = QTime::currentTime();
    const QString line = QString::asprintf("[%s] %02d:%02d:%02d.%03d --- ", tag.toUtf8().constData(), now.hour(),
                                           now.minute(), now.second(), now.msec()) +
                         message;
    Emit(line.left(kMaxText), true);
}

void WriteTraceRaw(const QString& text)
{
    if (IsTraceEnabled()) {
        Emit(text, false);
    }
}

void DumpFrame(const uint8_t* bytes, size_t length, const char* label, int side)
{
    if (!IsTraceEnabled() || bytes == nullptr || length == 0) {
        return;
    }
    // Example: 20 bytes give two rows, at offsets 0x0000 and 0x0010, the second with 4 bytes.
    for (size_t row = 0; row < length; row += 16) {
        QString text = QString::asprintf("%s[%d] 0x%04X", label, side, static_cast<unsigned>(row));
        QString chars;
        for (size_t i = row; i < length && i < row + 16; ++i) {
            text += QString::asprintf(" %02X", bytes[i]);
            chars += (bytes[i] >= 32 && bytes[i] <= 126) ? QChar(bytes[i]) : QChar(u'.');
        }
        // Each row goes through WriteTraceLine, so rows get the timed prefix and reach the log
        // file, unlike WriteTraceRaw.
        WriteTraceLine("%-68s%s\n", text.toUtf8().constData(), chars.toUtf8().constData());
    }
}

} // namespace shell
