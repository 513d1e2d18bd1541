#pragma once

#include "link/BluetoothMessage.h"

#include <QString>

#include <cstdint>
#include <memory>

// The session engine's codes: actions it queues, statuses it waits in and the
// sequence types it reports, with the names its trace prints.

enum EngineAction : int {
    ACT_NONE = 0,
    ACT_PC_CONNECT = 1,
    ACT_RECV_CONNECT_SYNC_ACK1 = 2,
    ACT_RECV_CONNECT_SYNC_ACK2 = 3,
    ACT_RECV_CONNECT_SYNC_ACK3 = 4,
    ACT_RECV_CONNECT_CERTIFY_ACK1 = 5,
    ACT_RECV_CONNECT_CERTIFY_ACK2 = 6,
    ACT_RECV_CONNECT_CERTIFY_ACK3 = 7,
    ACT_RECV_CONNECT_CERTIFY_NG = 8,
    ACT_RECV_CONNECT_SYNC = 9,
    ACT_RECV_CONNECT_CERTIFY = 10,
    ACT_RESET = 11,
    ACT_PC_ERROR_BLUETOOTH_SEND = 12,
    ACT_RECV_UNEXPECTED_MESSAGE = 13,
    ACT_RECV_TIMEOUT = 14,
    ACT_DISCONNECT = 15,
    ACT_RECV_REQUEST_DISCONNECT = 16,
    ACT_RECV_PC_SLEEP_ACK = 17,
    ACT_PC_HIGH_TEMP_CANCEL = 18,
    ACT_PC_RECREATE_SERVER = 19,
    ACT_USER_START_FILESYNC = 20,
    ACT_RECV_FILESYNC_START_ACK = 21,
    ACT_RECV_FILESYNC_START_CONFIRM = 22,
    ACT_RECV_FILESYNC_GET_LOGININFO = 23,
    ACT_PC_INPUT_PASSWORD = 24,
    ACT_RECV_FILESYNC_START_INFO = 25,
    ACT_RECV_FILESYNC_PROGRESS_INFO = 26,
    ACT_RECV_FILESYNC_FINISH_INFO = 27,
    ACT_USER_FILESYNC_CANCEL = 28,
    ACT_USER_START_INITIAL_SETTING = 29,
    ACT_PC_INPUT_SHARE_FOLDER = 30,
    ACT_RECV_MYWIFI_INITIAL_SETTING_ACK = 31,
    ACT_RECV_FILESYNC_INITIAL_SETTING_ACK = 32,
    ACT_RECV_NETWORK_CONFIRM = 33,
    ACT_RECV_FILESYNC_SETTING_CONFIRM_ACK = 34,
    ACT_USER_START_VNC = 35,
    ACT_RECV_VNC_START_ACK = 36,
    ACT_USER_VNC_STOP = 37,
    ACT_USER_START_TETHRING = 38,
    ACT_RECV_TETHRING_START_ACK = 39,
    ACT_USER_TETHRING_CANCEL = 40,
    ACT_RECV_TETHRING_STATUS = 41,
    ACT_RECV_TIMEOUT_TETHERING = 42,
    ACT_RECV_RDP_START = 43,
    ACT_PC_RDP_CONNECT = 44,
    ACT_RECV_RDP_STOP = 45,
    ACT_PC_RDP_DISCNNECT = 46,
    ACT_PC_RDP_DISCNNECT_V1 = 47,
    ACT_RECV_EVENT_SMS = 48,
    ACT_RECV_EVENT_PHONE = 49,
    ACT_RECV_EVENT_SPMODEMAIL = 50,
    ACT_PC_DISCONNECT = 51,
};
constexpr int ACT_LAST = ACT_PC_DISCONNECT;

enum EngineStatus : int {
    STS_IDLE = 0,
    STS_WAIT_CONNECT = 1,
    STS_WAIT_CONNECT_SYNC_ACK1 = 2,
    STS_WAIT_CONNECT_SYNC_ACK2 = 3, // named only, never entered
    STS_WAIT_CONNECT_SYNC_ACK3 = 4, // named only, never entered
    STS_WAIT_CONNECT_CERTIFY_ACK1 = 5,
    STS_WAIT_CONNECT_CERTIFY_ACK2 = 6, // named only, never entered
    STS_WAIT_CONNECT_CERTIFY_ACK3 = 7,
    STS_WAIT_CONNECT_CERTIFY = 8,
    STS_WAIT_FILESYNC_START_ACK = 9,
    STS_WAIT_FILESYNC_START_CONFIRM = 10,
    STS_WAIT_FILESYNC_START_INFO = 11,
    STS_WAIT_INPUT_PASSWORD = 12,
    STS_WAIT_FILESYNC_FINISH_INFO = 13,
    STS_WAIT_FILESYNC_FINISH_INFO_FOR_CANCEL = 14,
    STS_WAIT_MYWIFI_INITIAL_SETTING_ACK = 15,
    STS_WAIT_FILESYNC_INITIAL_SETTING_ACK = 16,
    STS_WAIT_NETWORK_CONFIRM = 17,
    STS_WAIT_FILESYNC_SETTING_CONFIRM_ACK = 18,
    STS_WAIT_INPUT_PASSWORD_INITIAL_SETTING = 19,
    STS_WAIT_VNC_START_ACK = 20,
    STS_VNC_STARTING = 21,
    STS_WAIT_TETHRING_START_ACK = 22,
    STS_WAIT_RDP_OR_FILESYNC_START = 23,
    STS_WAIT_RDP_CONNECT = 24,
    STS_RDP = 25,
    STS_WAIT_PC_SLEEP_ACK = 26,
    STS_WAIT_DISCONNECT = 27,
    STS_WAIT_INPUT_SHARE_FOLDER = 28,
};
constexpr int STS_LAST = STS_WAIT_INPUT_SHARE_FOLDER;

enum SequenceType : int {
    SQT_NONE = 0,
    SQT_UNKNOWN = 1, // the phone connected and has not yet said why
    SQT_INIT_SETTING = 2,
    SQT_FILE_SYNC_BY_PC = 3,
    SQT_FILE_SYNC_BY_SP = 4,
    SQT_RDP = 5,
    SQT_VNC = 6,
    SQT_TETHERING = 7,
    SQT_EVENT = 8, // named only, never set
};

// Trace names; other values print as "Unknown:%d".
QString ActionName(int action);
QString StatusName(int status);
QString SequenceTypeName(int type);

// The engine's window timers.
constexpr uint64_t TIMER_MAIN = 1;       // reply time-out of the current step
constexpr uint64_t TIMER_TETHERING = 2;  // tethering keep-alive

// One queued request. Copying a record copies its message.
struct CActionRecord {
    int type = ACT_RESET;
    std::shared_ptr<const CBluetoothMessage> message; // received frame, or null
    uint64_t phoneAddress = 0;   // phone to connect to
    uint64_t errorCode = 0;      // transport error of ACT_PC_ERROR_BLUETOOTH_SEND
    uint64_t transportResult = 0; // connect or disconnect result (0 = success)
    bool reportOnCompletion = false; // answer with a result even when nothing runs
    bool fromPending = false;        // the engine re-queued it after authentication

    static CActionRecord Of(int type, uint64_t phoneAddress = 0)
    {
        CActionRecord record;
        record.type = type;
        record.phoneAddress = phoneAddress;
        return record;
    }
};

// One phone notification handed to the control window.
struct CEventRecord {
    enum Kind : int { SHORT_MESSAGE = 0, VOICE_CALL = 1, CARRIER_MAIL = 2 };
    int kind = SHORT_MESSAGE;
    QString dateTime;
    QString peer;
    QString content;

    bool operator==(const CEventRecord&) const = default;
};
