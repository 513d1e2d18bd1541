/*
 * Sends the tethering channel's requests to the service, one connection per record. SendRecord
 * connects through ConnectToService, writes the record and half-closes the socket. ReadReply then
 * collects bytes until the service closes, a size limit is reached or the deadline passes. The
 * public requests map the reply's leading 32-bit result to the engine's result codes, and the
 * caller's stop event becomes a StopCheck that every wait polls. The radio state goes over the
 * command channel instead, through a CCtrlWirelessWAN built with the same stop condition.
 */
#include "wireless/TetheringClient.h"

#include "platform/Clock.h"
#include "platform/Event.h"
#include "shell/Trace.h"
#include "wireless/CtrlWirelessWAN.h"
#include "wireless/ServiceProtocol.h"
#include "wireless/ServiceRecords.h"
#include "wireless/ServiceSocket.h"

#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace svc;

namespace {
constexpr ResultCode kOnFailed = 0x83000012;
constexpr ResultCode kOnNoInterface = 0x83000013;
constexpr ResultCode kOnNotConnected = 0x83000014;
constexpr ResultCode kOffFailed = 0x83000015;

// A null event gives an empty StopCheck, which the waits treat as never stopping.
StopCheck StopOf(plat::CEvent* stop)
{
    if (!stop) {
        return {};
    }
    return [stop] { return stop->IsSet(); };
}

// Sends one record on a fresh connection and ends the sending side. The
// socket, or an invalid one when the record could not be delivered.
CSocketFd SendRecord(const QByteArray& record, const StopCheck& stopped)
{
    CSocketFd fd = ConnectToService(kTetheringSocketName);
    // After a complete write, the sending side is shut down; this marks the end of the record for
    // the service while the reading side stays open for the reply.
    if (!fd.IsValid() || WriteAll(fd.Get(), record, CTetheringClient::kWriteTimeoutMs, stopped) != IoWait::Ready) {
        return {};
    }
    ::shutdown(fd.Get(), SHUT_WR);
    return fd;
}

// Reads the reply until the service closes, at most maxBytes, within timeoutMs.
std::optional<QByteArray> ReadReply(int fd, int maxBytes, int64_t timeoutMs, const StopCheck& stopped)
{
    QByteArray reply;
    const int64_t start = plat::NowMs();
    while (reply.size() < maxBytes) {
        // One deadline covers all chunks; once the remainder turns negative the read fails, even
        // if some bytes have already arrived.
        const int64_t left = timeoutMs - (plat::NowMs() - start);
        if (left < 0 || WaitFd(fd, POLLIN, left, stopped) != IoWait::Ready) {
            return std::nullopt;
        }
        char chunk[kTetheringReplyMaxBytes];
        const ssize_t n = ::recv(fd, chunk, static_cast<size_t>(maxBytes - reply.size()), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        // A return of 0 means the service closed its end, which is how a reply normally ends; any
        // other error also ends the loop and returns whatever has arrived so far.
        if (n <= 0) {
            break;
        }
        reply.append(chunk, n);
    }
    return reply;
}
} // namespace

CTetheringClient& CTetheringClient::Instance()
{
    static CTetheringClient client;
    return client;
}

ResultCode CTetheringClient::RequestTetheringOn(const QString& ssid, const QString& key, const QString& authentication,
                                                const QString& cipher, QString* address, plat::CEvent* stop)
{
    // A request that got no reply hands out no address.
    address->clear();
    const StopCheck stopped = StopOf(stop);
    const QByteArray record =
        EncodeTetheringOn(static_cast<uint32_t>(::getpid()), ssid, key, authentication, cipher);
    CSocketFd fd = SendRecord(record, stopped);
    if (!fd.IsValid()) {
        return kOnFailed;
    }
    const std::optional<QByteArray> reply = ReadReply(fd.Get(), kTetheringReplyMaxBytes, kOnReadTimeoutMs, stopped);
    // At least the 4-byte result must arrive. The address text follows the result, and two zero
    // bytes are appended to the reply so that an address whose NUL was cut off is still counted.
    if (!reply || reply->size() < 4) {
        return kOnFailed;
    }
    // The address text, whatever the result, cut to the caller's 255 characters.
    const QStringList texts = DecodeTexts(*reply + QByteArray(2, '\0'), 4);
    *address = texts.value(0).left(kTetheringAddressMaxChars);
    switch (DecodeInt32(*reply, 0)) {
    case TETHERING_RESULT_OK: return 0;
    case TETHERING_RESULT_NO_INTERFACE: return kOnNoInterface;
    case TETHERING_RESULT_NOT_CONNECTED: return kOnNotConnected;
    default: return kOnFailed;
    }
}

ResultCode CTetheringClient::RequestTetheringOff(plat::CEvent* stop)
{
    const StopCheck stopped = StopOf(stop);
    CSocketFd fd = SendRecord(EncodeInt32(static_cast<int32_t>(TETHERING_COMMAND_OFF)), stopped);
    if (!fd.IsValid()) {
        return kOffFailed;
    }
    const std::optional<QByteArray> reply = ReadReply(fd.Get(), 4, kOffReadTimeoutMs, stopped);
    // ReadReply stops at 4 bytes, so a shorter reply fails; the OFF reply carries only the result.
    return reply && reply->size() == 4 && DecodeInt32(*reply, 0) == TETHERING_RESULT_OK ? 0 : kOffFailed;
}

void CTetheringClient::RequestDeleteTetheringProfile(plat::CEvent* stop)
{
    // The returned socket is dropped at once, so no reply is awaited and a failed delivery is not
    // reported.
    SendRecord(EncodeInt32(static_cast<int32_t>(TETHERING_COMMAND_DELETE_PROFILE)), StopOf(stop));
}

bool CTetheringClient::GetRadioState(bool* on, plat::CEvent* stop)
{
    return CCtrlWirelessWAN(StopOf(stop)).GetRadioState(on) == LUMATRA_SERVICE_RESULT_SUCCESS;
}
