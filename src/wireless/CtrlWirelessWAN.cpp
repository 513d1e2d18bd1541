/*
 * Client of a local wireless service reached over a command socket. Each public call sends a
 * request made of a command number with an optional comma-separated argument and reads back a
 * "code[,value]" text. ExchangeOnce does one connect, write and read round; SendCommandToService
 * retries it while the service is busy, turns transport failures into its own status codes, and
 * parses the reply. Call logs each exchange and folds every transport failure into
 * LUMATRA_SERVICE_RESULT_TRANSPORT. The m_stopped check, consulted during waits and between
 * retries, lets a caller end a call early, and theWifi hands out one shared instance built with no
 * arguments.
 */
#include "wireless/CtrlWirelessWAN.h"

#include "platform/Clock.h"
#include "shell/Trace.h"
#include "wireless/ServiceRecords.h"

#include <QStringList>

#include <poll.h>
#include <sys/socket.h>

using namespace svc;

namespace {
// The decimal number at the start of text, as "%d" reads it.
bool LeadingNumber(const QString& text, int64_t* value)
{
    // Leading whitespace is skipped, then one optional sign and at most 10 digits are read: "
    // -42,x" gives -42, "12345678901" gives 1234567890, while "abc" and a lone "+" give false.
    qsizetype end = 0;
    while (end < text.size() && text.at(end).isSpace()) {
        ++end;
    }
    const qsizetype start = end;
    if (end < text.size() && (text.at(end) == QLatin1Char('-') || text.at(end) == QLatin1Char('+'))) {
        ++end;
    }
    const qsizetype digits = end;
    while (end < text.size() && end - digits < 10 && text.at(end).isDigit()) {
        ++end;
    }
    if (end == digits) {
        return false;
    }
    *value = text.mid(start, end - start).toLongLong();
    return true;
}
} // namespace

CCtrlWirelessWAN::CCtrlWirelessWAN(StopCheck stopped) : m_stopped(std::move(stopped)) {}

CCtrlWirelessWAN& theWifi()
{
    static CCtrlWirelessWAN instance;
    return instance;
}

CCtrlWirelessWAN::Exchange CCtrlWirelessWAN::ExchangeOnce(const QByteArray& request, QByteArray* reply) const
{
    // Failing to connect counts as Busy, so SendCommandToService tries again.
    CSocketFd fd = ConnectToService(kCommandSocketName);
    if (!fd.IsValid()) {
        return Exchange::Busy;
    }
    switch (WriteAll(fd.Get(), request, kWriteTimeoutMs, m_stopped)) {
    case IoWait::Ready: break;
    case IoWait::Stopped: return Exchange::Stopped;
    case IoWait::Failed: return Exchange::WriteFailed;
    case IoWait::TimedOut:
        LTRACE("CCtrlWirelessWAN::SendCommandToService  WriteFile Failed(Timeout)\n");
        return Exchange::WriteFailed;
    }
    // The reply ends at its NUL; it is cut at the reply buffer's size.
    const int64_t start = plat::NowMs();
    while (reply->size() < kCommandMaxBytes) {
        // The read timeout covers the whole reply, not each read: time left is measured from the
        // first read, and a negative remainder ends the wait without polling.
        const int64_t left = kReadTimeoutMs - (plat::NowMs() - start);
        const IoWait ready = left < 0 ? IoWait::TimedOut : WaitFd(fd.Get(), POLLIN, left, m_stopped);
        if (ready == IoWait::Stopped) {
            return Exchange::Stopped;
        }
        if (ready != IoWait::Ready) {
            LTRACE("CCtrlWirelessWAN::SendCommandToService  ReadFile Failed(Timeout)\n");
            return Exchange::ReadFailed;
        }
        char chunk[kCommandMaxBytes];
        // At most the space left in the reply buffer is read, so the reply never grows beyond
        // kCommandMaxBytes; EAGAIN and EINTR go back to the wait.
        const ssize_t n = ::recv(fd.Get(), chunk, static_cast<size_t>(kCommandMaxBytes - reply->size()), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            // Closed before any reply: the channel was busy with another
            // client (or refused this one); otherwise the reply broke off.
            return reply->isEmpty() ? Exchange::Busy : Exchange::ReadFailed;
        }
        reply->append(chunk, n);
        // The scan runs on a copy so the reply keeps every byte for SendCommandToService, which
        // parses it again; a complete text ends the exchange.
        QByteArray scan = *reply;
        QString text;
        if (TakeText(&scan, &text)) {
            return Exchange::Done;
        }
    }
    // A full buffer without a terminator still counts as Done, and the caller decodes the cut
    // text.
    return Exchange::Done;
}

// Outputs are cleared first, so they stay empty or zero on every failure.
uint32_t CCtrlWirelessWAN::SendCommandToService(const QString& request, uint32_t* result, QString* value) const
{
    value->clear();
    *result = 0;
    const QByteArray bytes = EncodeText(request);
    QByteArray reply;
    Exchange exchange = Exchange::Busy;
    // Only Busy is retried, up to kOpenAttempts times with kOpenRetryMs between tries; the stop
    // check before each sleep can end the call early with kStopped.
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        reply.clear();
        exchange = ExchangeOnce(bytes, &reply);
        if (exchange != Exchange::Busy) {
            break;
        }
        if (attempt < kOpenAttempts) {
            if (m_stopped && m_stopped()) {
                return kStopped;
            }
            plat::CTimerService::Instance().Sleep(kOpenRetryMs);
        }
    }
    switch (exchange) {
    case Exchange::Busy:
        LTRACE("CCtrlWirelessWAN::SendCommandToService  CreateFile Failed\n");
        return kServiceUnreachable;
    case Exchange::Stopped:
        return kStopped;
    case Exchange::WriteFailed:
        LTRACE("CCtrlWirelessWAN::SendCommandToService  WriteFile Failed(Write)\n");
        return kWriteFailed;
    case Exchange::ReadFailed:
        LTRACE("CCtrlWirelessWAN::SendCommandToService  ReadFile Failed(Read)\n");
        return kReadFailed;
    case Exchange::Done:
        break;
    }
    QString text;
    QByteArray scan = reply;
    if (!TakeText(&scan, &text)) {
        text = DecodeTexts(reply + QByteArray(2, '\0'), 0).value(0); // cut at the buffer's end
    }
    int64_t code = 0;
    if (!LeadingNumber(text, &code)) {
        LTRACE("CCtrlWirelessWAN::SendCommandToService  ReadFile Failed(Format:%s)\n", qUtf8Printable(text));
        return kReadFailed;
    }
    *result = static_cast<uint32_t>(code);
    // The value is everything after the first comma: "3,a,b" gives result 3 and value "a,b", and a
    // text with no comma leaves the value empty.
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma >= 0) {
        *value = text.mid(comma + 1);
    }
    return kTransportOk;
}

uint32_t CCtrlWirelessWAN::Call(const char* name, const QString& request, QString* value, bool secret) const
{
    uint32_t result = 0;
    const uint32_t status = SendCommandToService(request, &result, value);
    LTRACE("CCtrlWirelessWAN::%s  Return<%d> Result<%d/%s>\n", name, static_cast<int>(status),
           static_cast<int>(result), secret && !value->isEmpty() ? "****" : qUtf8Printable(*value));
    // With secret set, a non-empty value is logged as "****"; the service's own code is returned
    // only when the transport succeeded.
    return status == kTransportOk ? result : LUMATRA_SERVICE_RESULT_TRANSPORT;
}

// The flag stays false unless the value parses as a number other than 0; a service error code is
// still returned with the flag read from whatever value came back, while an unreadable value gives
// the transport result.
uint32_t CCtrlWirelessWAN::GetFlag(const char* name, int command, bool* flag) const
{
    *flag = false;
    QString value;
    const uint32_t result = Call(name, QString::number(command), &value);
    if (result == LUMATRA_SERVICE_RESULT_TRANSPORT) {
        return result;
    }
    int64_t number = 0;
    if (!LeadingNumber(value, &number)) {
        return LUMATRA_SERVICE_RESULT_TRANSPORT;
    }
    *flag = number != 0;
    return result;
}

uint32_t CCtrlWirelessWAN::Initialize() const
{
    QString value;
    return Call("Initialize", QString::number(LUMATRA_SERVICE_COMMAND_INITIALIZE), &value);
}

uint32_t CCtrlWirelessWAN::Uninitialize() const
{
    QString value;
    return Call("Uninitialize", QString::number(LUMATRA_SERVICE_COMMAND_UNINITIALIZE), &value);
}

uint32_t CCtrlWirelessWAN::GetAdapterState(bool* state) const
{
    return GetFlag("GetAdapterState", LUMATRA_SERVICE_COMMAND_GETADAPTORSTATE, state);
}

uint32_t CCtrlWirelessWAN::GetRadioState(bool* on) const
{
    return GetFlag("GetRadioState", LUMATRA_SERVICE_COMMAND_GETRADIOSTATE, on);
}

// The request reads "command,1" to turn the radio on and "command,0" to turn it off.
uint32_t CCtrlWirelessWAN::SetRadioState(bool on) const
{
    QString value;
    return Call("SetRadioState", QStringLiteral("%1,%2").arg(LUMATRA_SERVICE_COMMAND_SETRADIOSTATE).arg(on ? 1 : 0),
                &value);
}

uint32_t CCtrlWirelessWAN::GetIpV4(std::array<uint8_t, 4>* octets) const
{
    octets->fill(0);
    QString value;
    const uint32_t result = Call("GetIpV4", QString::number(LUMATRA_SERVICE_COMMAND_GETIPV4), &value);
    if (result != LUMATRA_SERVICE_RESULT_SUCCESS) {
        return LUMATRA_SERVICE_RESULT_TRANSPORT; // no address: the reply holds no value to read
    }
    const QStringList parts = value.split(QLatin1Char('.'));
    if (parts.size() != 4) {
        return LUMATRA_SERVICE_RESULT_TRANSPORT;
    }
    std::array<uint8_t, 4> read{};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const uint number = parts[i].toUInt(&ok);
        if (!ok || number > 255) {
            return LUMATRA_SERVICE_RESULT_TRANSPORT;
        }
        read[static_cast<size_t>(i)] = static_cast<uint8_t>(number);
    }
    *octets = read;
    return LUMATRA_SERVICE_RESULT_SUCCESS;
}

uint32_t CCtrlWirelessWAN::GetPassword(QString* key) const
{
    key->clear();
    // Passing secret keeps the password out of the log.
    return Call("GetPassword", QString::number(LUMATRA_SERVICE_COMMAND_GETPASSWORD), key, true);
}

uint32_t CCtrlWirelessWAN::GetSSID(QString* ssid) const
{
    ssid->clear();
    return Call("GetSSID", QString::number(LUMATRA_SERVICE_COMMAND_GETSSID), ssid);
}

uint32_t CCtrlWirelessWAN::CreateProfile(uint64_t parameter) const
{
    QString value;
    // The parameter is sent in upper-case hexadecimal, since toUpper touches only its letters and
    // the command number is decimal; a parameter of 0x1a2b is sent as "command,1A2B".
    return Call("CreateProfile",
                QStringLiteral("%1,%2").arg(LUMATRA_SERVICE_COMMAND_CREATEPROFILE).arg(parameter, 0, 16).toUpper(), &value);
}

uint32_t CCtrlWirelessWAN::ActiveProfile(bool on) const
{
    QString value;
    // The flag chooses both the command number and the name written to the log.
    return Call(on ? "ActiveProfile(TRUE)" : "ActiveProfile(FALSE)",
                QString::number(on ? LUMATRA_SERVICE_COMMAND_ACTIVATEPROFILE : LUMATRA_SERVICE_COMMAND_DEACTIVATEPROFILE),
                &value);
}
