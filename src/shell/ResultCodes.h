#pragma once

#include <QString>

#include <cstdint>

// Every outcome the main program reports: 0 success, 1..12 successful outcomes
// that say what comes next, bit 31 set for failures (the high byte names the
// family: 0x80 PC, 0x81 phone or protocol, 0x82 Bluetooth, 0x83 wireless
// network, 0x84 shares, 0x85 elevation).

using ResultCode = uint64_t;

constexpr ResultCode CTRLWND_RESULT_OK = 0;
constexpr ResultCode CTRLWND_RESULT_OK_NEXT = 1;
constexpr ResultCode CTRLWND_RESULT_OK_RESLEEP = 4;
constexpr ResultCode CTRLWND_RESULT_OK_SLEEP = 5;
constexpr ResultCode CTRLWND_RESULT_OK_RDP_DONE = 6;
constexpr ResultCode CTRLWND_RESULT_OK_VNC_READY = 7;
constexpr ResultCode CTRLWND_RESULT_OK_TETHERING_ON = 9;
constexpr ResultCode CTRLWND_RESULT_OK_TETHERING_OFF = 10;
constexpr ResultCode CTRLWND_RESULT_OK_VNC_ENDED = 12;
constexpr ResultCode CTRLWND_RESULT_ERROR_BUSY = 0x80000001;
constexpr ResultCode CTRLWND_RESULT_ERROR_THREAD = 0x80000002;
constexpr ResultCode CTRLWND_RESULT_ERROR_PASSWORD = 0x80000003;
constexpr ResultCode CTRLWND_RESULT_ERROR_BLUETOOTH_LOST = 0x80000004;
constexpr ResultCode CTRLWND_RESULT_ERROR_RDP_CONNECTED = 0x80000005;
constexpr ResultCode CTRLWND_RESULT_ERROR_HIGH_TEMPERATURE = 0x80000006;
constexpr ResultCode CTRLWND_RESULT_ERROR_RDP_UNAVAILABLE = 0x80000007;
constexpr ResultCode CTRLWND_RESULT_ERROR_SP_NG = 0x81000001;
constexpr ResultCode CTRLWND_RESULT_ERROR_CERTIFY = 0x81000002;
constexpr ResultCode CTRLWND_RESULT_ERROR_NO_RESPONSE = 0x81000004;
constexpr ResultCode CTRLWND_RESULT_ERROR_CANCELED = 0x81000005;
constexpr ResultCode CTRLWND_RESULT_ERROR_ECO_MODE = 0x81000006;
constexpr ResultCode CTRLWND_RESULT_ERROR_AIRPLANE = 0x81000007;
constexpr ResultCode CTRLWND_RESULT_ERROR_SP_BUSY = 0x81000008;
constexpr ResultCode CTRLWND_RESULT_ERROR_SP_BUSY2 = 0x8100000B;
constexpr ResultCode CTRLWND_RESULT_ERROR_VNC_SERVER = 0x8100000C;
constexpr ResultCode CTRLWND_RESULT_ERROR_SP_WLAN = 0x8100000D;
constexpr ResultCode CTRLWND_RESULT_ERROR_TETHERING_DENIED = 0x8100000E;
constexpr ResultCode CTRLWND_RESULT_ERROR_SEQUENCE = 0x8100000F;
constexpr ResultCode CTRLWND_RESULT_ERROR_VERSION = 0x81000010;
constexpr ResultCode CTRLWND_RESULT_ERROR_VERSION2 = 0x81000011;
constexpr ResultCode CTRLWND_RESULT_ERROR_COPY = 0x81000012;
constexpr ResultCode CTRLWND_RESULT_ERROR_FILE_LIMIT = 0x81000013;
constexpr ResultCode CTRLWND_RESULT_ERROR_DISK_FULL = 0x81000014;
constexpr ResultCode CTRLWND_RESULT_OK_NOTHING_UPDATED = 0x81000015;
constexpr ResultCode CTRLWND_RESULT_ERROR_WLAN_CONNECT = 0x81000016;
constexpr ResultCode CTRLWND_RESULT_OK_SOME_NOT_UPDATED = 0x81000017;
constexpr ResultCode CTRLWND_RESULT_ERROR_UNSUPPORTED = 0x81000018;
constexpr ResultCode CTRLWND_RESULT_ERROR_VNC_NOT_INSTALLED = 0x81000019;
constexpr ResultCode CTRLWND_RESULT_ERROR_TETHERING_LOST = 0x8100001A;
constexpr ResultCode CTRLWND_RESULT_ERROR_NO_SDCARD = 0x8100001B;
constexpr ResultCode CTRLWND_RESULT_ERROR_BLUETOOTH_POWER_OFF = 0x82000001;
constexpr ResultCode CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT = 0x82000002;
constexpr ResultCode CTRLWND_RESULT_ERROR_BLUETOOTH_SEND = 0x82000003;
constexpr ResultCode CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT = 0x82000004;
constexpr ResultCode CTRLWND_RESULT_ERROR_BLUETOOTH_SUSPEND = 0x82000005;
constexpr ResultCode CTRLWND_RESULT_ERROR_BLUETOOTH_SEARCH = 0x82000008;
constexpr ResultCode CTRLWND_RESULT_ERROR_NETWORK = 0x83000001;
constexpr ResultCode CTRLWND_RESULT_ERROR_NETWORK2 = 0x83000005;
constexpr ResultCode CTRLWND_RESULT_ERROR_WLAN_OFF = 0x83000010;
constexpr ResultCode CTRLWND_RESULT_ERROR_WLAN_11A = 0x83000011;
constexpr ResultCode CTRLWND_RESULT_ERROR_WLAN_SETTING = 0x83000012;
constexpr ResultCode CTRLWND_RESULT_ERROR_WLAN_NO_DEVICE = 0x83000013;
constexpr ResultCode CTRLWND_RESULT_ERROR_WLAN_JOIN = 0x83000014;
constexpr ResultCode CTRLWND_RESULT_ERROR_WLAN_RESTORE = 0x83000015;
constexpr ResultCode CTRLWND_RESULT_ERROR_TETHERING_STOPPED = 0x83000016;
constexpr ResultCode CTRLWND_RESULT_ERROR_SHARE_FAILED = 0x84000001;
constexpr ResultCode CTRLWND_RESULT_ERROR_SHARE_ALREADY_USED = 0x84000002;
constexpr ResultCode CTRLWND_RESULT_ERROR_ELEVATION_FAILED = 0x85000001;
constexpr ResultCode CTRLWND_RESULT_ERROR_ELEVATION_POLICY = 0x85000002;
constexpr ResultCode CTRLWND_RESULT_ERROR_ELEVATION_ACCESS = 0x85000003;
// No authentication agent runs in the session to ask for the password.
constexpr ResultCode CTRLWND_RESULT_ERROR_ELEVATION_NO_AGENT = 0x85000004;

// The string shown for a failure that has no message of its own.
constexpr int kGenericErrorMessage = 5031;

inline bool IsFailure(ResultCode code)
{
    return (code & 0x80000000u) != 0;
}

// The code's name ("CTRLWND_RESULT_ERROR_BUSY"), or an empty text for a code
// outside the table.
QString ResultCodeName(ResultCode code);

// The number of the general user message for the code: 0 when nothing is shown,
// 5031 for a failure without a message of its own. Windows that show another
// text for a code keep their own mapping and fall back on this one.
int ResultMessageId(ResultCode code);

// The general user message itself (empty when nothing is shown).
QString ResultMessage(ResultCode code);
