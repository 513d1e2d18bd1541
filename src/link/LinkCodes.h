#pragma once

#include <cstdint>

// Category and command codes of the link frame, and the fixed values the
// protocol names. A command code is only meaningful within its category.

// Categories.
constexpr uint32_t CONNECT = 0;
constexpr uint32_t MYWIFI = 1;
constexpr uint32_t FILESYNC = 2;
constexpr uint32_t CATEGORY_UNUSED_3 = 3; // no commands; any frame of it resets the engine
constexpr uint32_t RDP = 4;
constexpr uint32_t NOTIFY_PC = 5;
constexpr uint32_t TETHERING = 6;
constexpr uint32_t VNC = 7;
constexpr uint32_t EVENT = 8;
constexpr uint32_t SMSSEND = 9;
constexpr uint32_t SETTING = 10;

// CONNECT
constexpr uint32_t CONNECT_SYNC = 0;
constexpr uint32_t CONNECT_SYNC_ACK1 = 1;
constexpr uint32_t CONNECT_SYNC_ACK2 = 2;
constexpr uint32_t CONNECT_SYNC_ACK3 = 3;
constexpr uint32_t CONNECT_CERTIFY = 4;
constexpr uint32_t CONNECT_CERTIFY_ACK1 = 5;
constexpr uint32_t CONNECT_CERTIFY_ACK2 = 6;
constexpr uint32_t CONNECT_CERTIFY_ACK3 = 7;
constexpr uint32_t CONNECT_CERTIFY_NG = 8;
constexpr uint32_t CONNECT_BLUETOOTH_DISCONNECT = 9;

// MYWIFI
constexpr uint32_t MYWIFI_INITIAL_SETTING = 0;
constexpr uint32_t MYWIFI_INITIAL_SETTING_ACK = 1;

// FILESYNC
constexpr uint32_t FILESYNC_INITIAL_SETTING = 0;
constexpr uint32_t FILESYNC_INITIAL_SETTING_ACK = 1;
constexpr uint32_t FILESYNC_SETTING_CONFIRM = 2;
constexpr uint32_t FILESYNC_SETTING_CONFIRM_ACK = 3;
constexpr uint32_t FILESYNC_GET_LOGININFO = 4;
constexpr uint32_t FILESYNC_GET_LOGININFO_ACK = 5;
constexpr uint32_t FILESYNC_START = 6;
constexpr uint32_t FILESYNC_START_ACK = 7;
constexpr uint32_t FILESYNC_START_CONFIRM = 8;
constexpr uint32_t FILESYNC_START_CONFIRM_ACK = 9;
constexpr uint32_t FILESYNC_START_INFO = 10;
constexpr uint32_t FILESYNC_PROGRESS_INFO = 11;
constexpr uint32_t FILESYNC_CANCEL = 12;
constexpr uint32_t FILESYNC_FINISH_INFO = 13;

// RDP
constexpr uint32_t RDP_START = 0;
constexpr uint32_t RDP_START_ACK = 1;
constexpr uint32_t RDP_CANCEL = 2;
constexpr uint32_t RDP_CANCEL_ACK = 3;
constexpr uint32_t RDP_START_COMPLETE = 4;

// NOTIFY_PC
constexpr uint32_t PC_SLEEP = 0;
constexpr uint32_t PC_SLEEP_ACK = 1;

// TETHERING
constexpr uint32_t TETHERING_START = 0;
constexpr uint32_t TETHERING_START_ACK = 1;
constexpr uint32_t TETHERING_STOP = 2;
constexpr uint32_t TETHERING_EVENT = 3;

// VNC
constexpr uint32_t VNC_START = 0;
constexpr uint32_t VNC_START_ACK = 1;

// EVENT
constexpr uint32_t EVENT_CASTING_START = 0;
constexpr uint32_t EVENT_CASTING_STOP = 1;
constexpr uint32_t EVENT_SMS_RECEIVE = 2;
constexpr uint32_t EVENT_PHONE_RECEIVE = 3;
constexpr uint32_t EVENT_SPMODEMAIL_RECEIVE = 4;

// SMSSEND
constexpr uint32_t SMS_SENDING = 0;
constexpr uint32_t SMS_SENDING_ACK = 1;

// SETTING
constexpr uint32_t SETTING_NETWORK_CONFIRM = 0;
constexpr uint32_t SETTING_NETWORK_CONFIRM_ACK = 1;

// Network modes.
constexpr uint8_t NETWORK_MYWIFI = 0;    // the PC is the access point
constexpr uint8_t NETWORK_TETHERING = 1; // the PC joins the phone's access point

// The two words of the CONNECT_SYNC family.
constexpr uint32_t CONNECT_SYNC_WORD1 = 0xFFFFFFFF;
constexpr uint32_t CONNECT_SYNC_WORD2 = 0x5C5C5C5C;

// Frame limits.
constexpr uint32_t LINK_HEADER_SIZE = 16;
constexpr uint32_t LINK_MAX_FRAME = 1024;  // header included: the transports' receive buffer
constexpr uint32_t LINK_MAX_PLAIN = 1024;  // largest payload that may be enciphered
constexpr uint8_t LINK_FLAG_ENCIPHERED = 0x01;
constexpr uint8_t LINK_FLAG_DECIPHER_FAILED = 0x80;

// Names of the codes as the trace prints them: the category name ("-3-" for
// the unused category 3, "" above 10) and the command name within its
// category ("" for category 3 and for a command outside its category).
const char* LinkCategoryName(uint32_t category);
const char* LinkCommandName(uint32_t category, uint32_t command);
