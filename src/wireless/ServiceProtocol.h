#pragma once

#include <QString>

#include <cstdint>

// The wire definitions shared by lumatrad and its clients: the names of the
// two local sockets, the command channel's command numbers and result codes,
// and the tethering channel's record layout and results. Both sides include
// this header, so a number changes in one place only.

namespace svc {

// The sockets live in this directory (under LUMATRA_ROOT when that is set),
// which only root may write.
constexpr const char* kRuntimeDir = "/run/lumatrad";
constexpr const char* kCommandSocketName = "LUMATRAD";
constexpr const char* kTetheringSocketName = "6A85C9D1_5503_45D3_BE06_28B34C496B89";
// Group whose members may talk to the service.
constexpr const char* kClientGroup = "lumatra";

// Command channel: one UTF-16LE text with its NUL each way, at most this many bytes.
constexpr int kCommandMaxBytes = 512;

enum ServiceCommand : int {
    LUMATRA_SERVICE_COMMAND_INITIALIZE = 0,
    LUMATRA_SERVICE_COMMAND_UNINITIALIZE = 1,
    LUMATRA_SERVICE_COMMAND_GETADAPTORSTATE = 4,
    LUMATRA_SERVICE_COMMAND_GETRADIOSTATE = 5,
    LUMATRA_SERVICE_COMMAND_SETRADIOSTATE = 6,
    LUMATRA_SERVICE_COMMAND_GETIPV4 = 7,
    LUMATRA_SERVICE_COMMAND_GETPASSWORD = 8,
    LUMATRA_SERVICE_COMMAND_GETSSID = 9,
    LUMATRA_SERVICE_COMMAND_ACTIVATEPROFILE = 12,
    LUMATRA_SERVICE_COMMAND_DEACTIVATEPROFILE = 13,
    LUMATRA_SERVICE_COMMAND_CREATEPROFILE = 14,
    LUMATRA_SERVICE_COMMAND_DELETEPROFILE = 15,
};

// Results of the command channel (and of every back-end operation).
using ServiceResult = uint32_t;
constexpr ServiceResult LUMATRA_SERVICE_RESULT_SUCCESS = 0;
constexpr ServiceResult LUMATRA_SERVICE_RESULT_NOT_READY = 2;       // no adapter or WLAN handle
constexpr ServiceResult LUMATRA_SERVICE_RESULT_API_ERROR = 3;       // a vendor access-point call failed
constexpr ServiceResult LUMATRA_SERVICE_RESULT_NO_PROFILE = 4;      // vendor access point: no profile to delete
constexpr ServiceResult LUMATRA_SERVICE_RESULT_FAILED = 6;          // failed, or a bad parameter
constexpr ServiceResult LUMATRA_SERVICE_RESULT_TRANSPORT = 9;       // client side: the exchange failed
constexpr ServiceResult LUMATRA_SERVICE_RESULT_NOT_INITIALIZED = 10; // no back end selected yet

// Tethering channel: binary records, integers 32-bit little-endian, strings
// UTF-16LE with their NUL.
constexpr uint32_t TETHERING_COMMAND_ON = 1;
constexpr uint32_t TETHERING_COMMAND_OFF = 2;
constexpr uint32_t TETHERING_COMMAND_DELETE_PROFILE = 3;
constexpr int kTetheringRequestMaxBytes = 2048;
constexpr int kTetheringReplyMaxBytes = 1024;
// The address text of an ON reply holds at most this many characters.
constexpr int kTetheringAddressMaxChars = 255;

// Results of the Wi-Fi client helper, carried in the tethering replies.
constexpr int32_t TETHERING_RESULT_OK = 0;
constexpr int32_t TETHERING_RESULT_FAILED = -1;       // no WLAN handle, a WLAN call, profile or IP step failed
constexpr int32_t TETHERING_RESULT_NO_INTERFACE = -2; // no Wi-Fi interface found
constexpr int32_t TETHERING_RESULT_NOT_CONNECTED = -3; // could not connect, or not connected in time

} // namespace svc
