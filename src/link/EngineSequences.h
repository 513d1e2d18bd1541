// Helpers shared by the session engine's files: the core, the handshake, the
// generic handlers and the feature sequences (file copy, initial setting,
// remote desktop / VNC / high temperature, tethering and events).
// Internal to the engine: only its own .cpp files include this header.
#pragma once

#include "link/BluetoothCommunication.h"
#include "link/BluetoothMessage.h"
#include "link/EngineTypes.h"
#include "link/LinkProtocol.h"
#include "shell/ResultCodes.h"
#include "shell/Trace.h"

#include <QByteArray>
#include <QString>

namespace engine_seq {

// Reply time-outs of the steps, in ms.
constexpr int kSyncTimeout = 1000;
constexpr int kSyncAck1Timeout = 60000;
constexpr int kSyncAck3Timeout = 1000;
constexpr int kCertifyTimeout = 30000;
constexpr int kCertifyNgTimeout = 3000;
constexpr int kStepTimeout = 30000;
constexpr int kShortTimeout = 3000;
constexpr int kRdpWaitTimeout = 300000;
constexpr int kSyncAttempts = 60;
constexpr int kStartConfirmTimeout = 20000;
constexpr int kStartInfoTimeout = 120000;
constexpr int kTetheringKeepAlive = 540000;
constexpr int kSettingTimeout = 180000;

inline QByteArray Utf8(const QString& text)
{
    return text.toUtf8();
}

inline const CBluetoothMessage& MessageOf(const CActionRecord& record)
{
    static const CBluetoothMessage empty;
    return record.message ? *record.message : empty;
}

// The frame layout an accepted protocol version value speaks: 1 for version 1,
// 2 otherwise (values the debug switch lets through take the newer layout).
inline int LayoutOf(uint32_t version)
{
    return version == 1 ? 1 : 2;
}

inline bool AtVersion2()
{
    return LinkProtocolVersion() == 2;
}

// Whether the sequence type is a file copy, started on the PC or by the phone.
inline bool IsFileCopy(int sequenceType)
{
    return sequenceType == SQT_FILE_SYNC_BY_PC || sequenceType == SQT_FILE_SYNC_BY_SP;
}

// Whether the record is the pending request queued again once the phone has
// authenticated, in the status the handshake ended in: at version 2
// STS_WAIT_CONNECT_CERTIFY_ACK1, at version 1 STS_WAIT_CONNECT_CERTIFY_ACK3.
// The same request arriving from outside in these statuses meets a handshake
// under way (STS_WAIT_CONNECT_CERTIFY_ACK1 is also the wait for the phone's
// answer) and is busy.
inline bool IsAuthenticatedRerun(const CActionRecord& record, int status)
{
    if (!record.fromPending) {
        return false;
    }
    return AtVersion2() ? status == STS_WAIT_CONNECT_CERTIFY_ACK1 : status == STS_WAIT_CONNECT_CERTIFY_ACK3;
}

// Whether the record is something the phone sends that a refused phone must
// not be served for: any received frame except its own refusal, its request
// to disconnect and the frames that reset the engine.
inline bool IsRequestAfterRefusal(const CActionRecord& record)
{
    return record.message != nullptr && record.type != ACT_RECV_CONNECT_CERTIFY_NG &&
           record.type != ACT_RECV_REQUEST_DISCONNECT && record.type != ACT_RESET;
}

// FILESYNC_START_ACK, VNC_START_ACK and TETHERING_START_ACK codes.
ResultCode MapStartAck(uint8_t code);

} // namespace engine_seq

#define STATUS_NAME(s) engine_seq::Utf8(StatusName(s)).constData()

// A received message that lacks a field its handler reads (it was kept valid
// with no fields because its payload could not be deciphered, or it is
// short) is handled as an unexpected message.
#define REQUIRE_FIELD(value)                                                                        \
    if (!(value)) {                                                                                 \
        LTRACE("CBluetoothCommunication::%s missing field -> unexpected message\n", __func__);   \
        Unexpected();                                                                               \
        return;                                                                                     \
    }
