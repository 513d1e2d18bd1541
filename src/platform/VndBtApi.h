#pragma once

// The vendor Bluetooth stack's API, a plug-in loaded at run time: the
// functions the transport window looks up by name, their C signatures, the
// blocks they exchange and the codes of the results the stack posts back.
//
// Rules both sides keep:
// - Every function returns nonzero on success and writes a status (0 or
//   positive: fine, negative: an error of the stack); a call succeeds when
//   both say so.
// - Asynchronous requests take a window, a message number and a block of the
//   caller. The stack posts (message, wParam = result code, lParam = the
//   block) through the post function given to BtOpenAPI, in the order
//   START, result codes, END (or START, ERROR, END). The block stays the
//   caller's; result memory the stack hangs into it belongs to the stack and
//   is given back with BtMemFree.
// - Serial ports are named "COM<number>". The stack makes each one a
//   character device; BtGetCOMMDevice names it.
// - Nothing is thrown across this boundary: plain C types only. The
//   simulated stack built with the project includes this header too.

#include <stdint.h>

// The interface version BtGetApiVersion reports; a library of another
// version is not used.
#define VNDBTAPI_VERSION 1u

typedef uint64_t VndBtWindow;
// Posts (message, wParam, lParam) to window; callable from any thread.
typedef void (*VndBtPostFn)(void* context, VndBtWindow window, uint32_t message, uint64_t wParam, uint64_t lParam);

// Statuses of the stack that the program names.
#define VNDBTAPI_OK 0
#define VNDBTAPI_ERROR_NOT_OPEN (-1)
#define VNDBTAPI_ERROR_PARAMETER (-2)
#define VNDBTAPI_ERROR_NOT_FOUND (-3)
#define VNDBTAPI_ERROR_IN_USE (-4)
#define VNDBTAPI_ERROR_MODULE_OFF (-5)
#define VNDBTAPI_ERROR_CONNECT (-6)
#define VNDBTAPI_ERROR_NO_RESOURCE (-7)

// Event kinds of BtNotifyEvent (high 16 bits of wParam).
#define VNDBTAPI_EVENT_BTMODULE_STATE 0x1010u
#define VNDBTAPI_EVENT_USERMODE_CHANGED 0x1020u
#define VNDBTAPI_EVENT_DEVICESETTING_CHANGED 0x1030u
#define VNDBTAPI_EVENT_COMMPORT 0x1080u
#define VNDBTAPI_EVENT_ROLE_SWITCHED 0x10C0u
#define VNDBTAPI_EVENT_IGNORED 0x1100u
#define VNDBTAPI_EVENT_DEVICEINFO_UPDATE 0x1110u
#define VNDBTAPI_EVENT_LOCAL_SERVICE_UPDATE 0x1140u
#define VNDBTAPI_EVENT_REMOTE_SERVICE_UPDATE 0x1150u
#define VNDBTAPI_EVENT_REMOTE_DEVICE_REMOVED 0x1160u
#define VNDBTAPI_EVENT_ALL 0xFFFFFFFFu

// Result codes of the asynchronous requests.
#define VNDBTAPI_NM_DISCOVERDEVICE_ERROR 0x600000u
#define VNDBTAPI_NM_DISCOVERDEVICE_START 0x600001u
#define VNDBTAPI_NM_DISCOVERDEVICE_FOUND 0x600080u
#define VNDBTAPI_NM_DISCOVERDEVICE_END 0x6000FFu
#define VNDBTAPI_NM_DISCOVERNAME_ERROR 0x600200u
#define VNDBTAPI_NM_DISCOVERNAME_START 0x600201u
#define VNDBTAPI_NM_DISCOVERNAME_FOUND 0x600280u
#define VNDBTAPI_NM_DISCOVERNAME_END 0x6002FFu
#define VNDBTAPI_NM_CONNECTSDP_ERROR 0x700000u
#define VNDBTAPI_NM_CONNECTSDP_START 0x700001u
#define VNDBTAPI_NM_CONNECTSDP_CONNECTED 0x700080u
#define VNDBTAPI_NM_CONNECTSDP_END 0x7000FFu
#define VNDBTAPI_NM_SSA_ERROR 0x700400u
#define VNDBTAPI_NM_SSA_START 0x700401u
#define VNDBTAPI_NM_SSA_RESULT 0x700480u
#define VNDBTAPI_NM_SSA_END 0x7004FFu
#define VNDBTAPI_NM_CONNECTCOMM_ERROR 0x800200u
#define VNDBTAPI_NM_CONNECTCOMM_START 0x800201u
#define VNDBTAPI_NM_CONNECTCOMM_CONNECTED 0x800280u
#define VNDBTAPI_NM_CONNECTCOMM_END 0x8002FFu
#define VNDBTAPI_NM_NOTIFYCOMM_ERROR 0x800400u
#define VNDBTAPI_NM_NOTIFYCOMM_START 0x800401u
#define VNDBTAPI_NM_NOTIFYCOMM_DISCONNECTED 0x800440u
#define VNDBTAPI_NM_NOTIFYCOMM_CONNECTED 0x800480u
#define VNDBTAPI_NM_NOTIFYCOMM_END 0x8004FFu

// The block of an asynchronous request (16 bytes). The stack writes the
// request's status and, with a result, its bytes and their count.
typedef struct VndBtRequestBlock {
    int32_t status;
    uint32_t resultLength;
    uint8_t* result;
} VndBtRequestBlock;

// A device search result: a uint32 count, then that many entries.
#define VNDBTAPI_DEVICE_ENTRY_SIZE 264u
#define VNDBTAPI_DEVICE_FLAGS_OFFSET 0u   /* uint32 */
#define VNDBTAPI_DEVICE_ADDRESS_OFFSET 4u /* 6 bytes, display order */
#define VNDBTAPI_DEVICE_CLASS_OFFSET 10u  /* uint32, class of device */
#define VNDBTAPI_DEVICE_NAME_OFFSET 14u   /* UTF-8, up to the entry's end */
#define VNDBTAPI_DEVICE_FLAG_MASK 0xA8000000u
#define VNDBTAPI_DISCOVER_FLAG 0x40000000u

// The block of a name query (272 bytes).
#define VNDBTAPI_NAME_BLOCK_SIZE 272u
typedef struct VndBtNameBlock {
    int32_t status;
    uint8_t address[6];
    uint8_t update;
    uint8_t last;
    char name[260]; /* UTF-8; not terminated when the name fills it */
} VndBtNameBlock;

// The block of a port watch (28 bytes).
typedef struct VndBtNotifyBlock {
    int32_t status;
    uint32_t mode; /* 1: report a connection, 2: report a disconnection */
    char portName[8];
    uint32_t portNumber;
    uint32_t repeat;
    uint32_t reserved;
} VndBtNotifyBlock;

// The local device.
typedef struct VndBtLocalInfo {
    uint8_t address[6];
    uint8_t reserved[2];
    uint32_t classOfDevice;
} VndBtLocalInfo;

typedef uint32_t (*BtGetApiVersionFn)(void);
typedef int32_t (*BtOpenAPIFn)(VndBtWindow window, const char* appName, VndBtPostFn post, void* context,
                               int32_t* status);
typedef int32_t (*BtCloseAPIFn)(int32_t* status);
typedef int32_t (*BtNotifyEventFn)(uint32_t kinds, VndBtWindow window, uint32_t message, int32_t* status);
typedef int32_t (*BtGetLocalInfo2Fn)(VndBtLocalInfo* info, int32_t* status);
typedef int32_t (*BtGetLocalDeviceNameFn)(char* buffer, uint32_t size, int32_t* status);
typedef int32_t (*BtDiscoverRemoteDevice2Fn)(uint32_t flags, VndBtWindow window, uint32_t message,
                                             VndBtRequestBlock* block, int32_t* status);
typedef int32_t (*BtCancelDiscoverRemoteDeviceFn)(int32_t* status);
typedef int32_t (*BtDiscoverRemoteNameFn)(VndBtWindow window, uint32_t message, VndBtNameBlock* block,
                                          int32_t* status);
typedef int32_t (*BtConnectSDPFn)(const uint8_t address[6], VndBtWindow window, uint32_t message,
                                  VndBtRequestBlock* block, uint32_t* connection, int32_t* status);
typedef int32_t (*BtDisconnectSDPFn)(uint32_t connection, int32_t* status);
typedef int32_t (*BtServiceSearchAttribute2Fn)(uint32_t connection, const uint8_t* pattern, uint32_t patternLength,
                                               const uint8_t* attributes, uint32_t attributesLength,
                                               VndBtWindow window, uint32_t message, VndBtRequestBlock* block,
                                               int32_t* status);
typedef int32_t (*BtAddServiceRecordFn)(const uint8_t address[6], uint32_t length, const uint8_t* record,
                                        uint32_t* handle, int32_t* status);
typedef int32_t (*BtRemoveServiceRecordFn)(uint32_t handle, int32_t* status);
typedef int32_t (*BtAssignSCNFn)(uint8_t* channel, int32_t* status);
typedef int32_t (*BtFreeSCNFn)(uint8_t channel, int32_t* status);
typedef int32_t (*BtCreateCOMMFn)(const char* portName, uint8_t channel, uint32_t flags, int32_t* status);
typedef int32_t (*BtDestroyCOMMFn)(const char* portName, int32_t* status);
typedef int32_t (*BtConnectCOMM2Fn)(const char* portName, const uint8_t address[6], uint8_t channel, uint32_t mode,
                                    VndBtWindow window, uint32_t message, VndBtRequestBlock* block,
                                    int32_t* status);
typedef int32_t (*BtDisconnectCOMMFn)(const char* portName, int32_t* status);
typedef int32_t (*BtNotifyCOMMFn)(VndBtWindow window, uint32_t message, VndBtNotifyBlock* block, int32_t* status);
// The creator of a port (the name its creator gave BtOpenAPI), in memory of
// the stack; fails with VNDBTAPI_ERROR_NOT_FOUND when the port does not exist.
typedef int32_t (*BtGetCOMMCreatorName2Fn)(const char* portName, char** creator, int32_t* status);
// The character device of a port and the address of the device connected to
// it (zeros when none).
typedef int32_t (*BtGetCOMMDeviceFn)(const char* portName, char* path, uint32_t size, int32_t* status);
typedef int32_t (*BtGetCOMMRemoteAddressFn)(const char* portName, uint8_t address[6], int32_t* status);
typedef void* (*BtMemAllocFn)(uint32_t size);
typedef void (*BtMemFreeFn)(void* block);
