#pragma once

// The vendor's access-point library ("My WiFi"), a plug-in loaded at run time:
// the functions the service looks up by name, their C signatures, the request
// header and callback records they take, and the result values they give.
// Records are flat byte blocks whose layout depends on the interface version
// the library reports (see the service's vendor back end).
//
// Plain C types only: the simulated library built with the project includes
// this header too.

#include <stdint.h>

// Result values. Adapter, radio, connection and callback functions report 0
// on success; the profile functions report MYWIFI_PM_SUCCESS.
#define MYWIFI_SUCCESS 0x00000000u
#define MYWIFI_FAILURE 0x80045202u    /* also: the library or function is absent */
#define MYWIFI_PM_SUCCESS 0x00043297u

// Callback event types that the service acts on.
#define MYWIFI_LINK_UP_EVENT 256u
#define MYWIFI_LINK_DOWN_EVENT 257u

// Header in front of a record: the request kind (120 or 152) and the size in
// bytes of the record that follows it in the call.
typedef struct MyWifiRequestHeader {
    uint32_t kind;
    uint32_t size;
} MyWifiRequestHeader;

#define MYWIFI_HEADER_A 120u
#define MYWIFI_HEADER_B 152u

// An event as the callback receives it: the type at offset 8, a value at 12.
typedef struct MyWifiEvent {
    uint32_t reserved[2];
    uint32_t type;
    uint32_t value;
} MyWifiEvent;

typedef void (*MyWifiCallback)(const MyWifiEvent* event, void* context);

typedef struct MyWifiCallbackRecord {
    MyWifiCallback callback;
    void* context;
} MyWifiCallbackRecord;

// The functions, by the names the library exports.
typedef uint32_t (*WifiPanInitializePanApiFn)(void);
typedef uint32_t (*WifiPanUninitializePanApiFn)(void);
typedef uint32_t (*WifiPanGetPanAdapterFn)(MyWifiRequestHeader* header, uint8_t* adapterRecord);
typedef uint32_t (*WifiPanGetPanAPIVersionFn)(uint32_t* version);
typedef uint32_t (*WifiPanStartConnectionFn)(uint32_t adapter, MyWifiRequestHeader* header, uint8_t* request);
typedef uint32_t (*WifiPanStopConnectionFn)(uint32_t adapter, uint32_t reserved1, uint32_t reserved2);
typedef uint32_t (*WifiPanSaveCpProfileFn)(uint32_t adapter, MyWifiRequestHeader* header, uint8_t* record,
                                           uint32_t flag);
typedef uint32_t (*WifiPanDeleteCpProfileAFn)(uint32_t adapter, const char* name, uint32_t flag);
typedef uint32_t (*WifiPanGetCpProfileListFn)(uint32_t adapter, MyWifiRequestHeader* header, uint8_t** block,
                                              uint32_t entrySize);
typedef uint32_t (*WifiPanGetCpProfileAFn)(uint32_t adapter, const char* name, MyWifiRequestHeader* header,
                                           uint8_t* record);
typedef uint32_t (*WifiPanGetCurrentCpProfileFn)(uint32_t adapter, MyWifiRequestHeader* header, uint8_t* record);
typedef uint32_t (*WifiPanGetRadioStateFn)(uint32_t adapter, uint32_t* state);
typedef uint32_t (*WifiPanSetRadioStateFn)(uint32_t adapter, uint32_t on);
typedef uint32_t (*WifiPanRegisterVendorCallbackFn)(MyWifiCallbackRecord* record);
typedef uint32_t (*WifiPanDeregisterVendorCallbackFn)(MyWifiCallback callback);
typedef uint32_t (*WifiPanApiReleaseMemoryFn)(void* block);
typedef uint32_t (*WifiPanStartupPanFn)(uint32_t adapter, MyWifiRequestHeader* header, uint8_t* record);
typedef uint32_t (*WifiPanTeardownPanFn)(uint32_t adapter, MyWifiRequestHeader* header, uint8_t* record);
typedef uint32_t (*WifiPanIsPanAssociatedFn)(uint32_t adapter, uint8_t* associated);

// Record sizes and the offsets both sides rely on.
#define MYWIFI_ADAPTER_RECORD_SIZE 2472u
#define MYWIFI_ADAPTER_ID_OFFSET 0u
#define MYWIFI_ADAPTER_MAC_OFFSET 4u
#define MYWIFI_ADAPTER_DESCRIPTION_OFFSET 138u /* UTF-16, NUL-terminated */
#define MYWIFI_PROFILE_V14_SIZE 1180u
#define MYWIFI_PROFILE_V15_SIZE 1324u
#define MYWIFI_CONNECTION_V15_SIZE 172u
#define MYWIFI_PROFILE_LIST_ENTRY_SIZE 128u
#define MYWIFI_PROFILE_LIST_HEADER_SIZE 132u

// Version 14 profile record.
#define MYWIFI_V14_SSID_OFFSET 0u      /* 33 bytes, ANSI */
#define MYWIFI_V14_NAME_OFFSET 33u     /* 64 bytes, ANSI */
#define MYWIFI_V14_KEY_OFFSET 428u     /* 300 bytes, ANSI */
#define MYWIFI_V14_FLAGS_OFFSET 1168u  /* bit 0x800000: start as access point */
// Version 15 profile record.
#define MYWIFI_V15_SSID_OFFSET 0u      /* 33 bytes, ANSI */
#define MYWIFI_V15_NAME_OFFSET 34u     /* 130 bytes, UTF-16 */
#define MYWIFI_V15_FLAGS_OFFSET 1232u
#define MYWIFI_V15_MAC_OFFSET 1252u    /* 6 bytes */
#define MYWIFI_V15_KEY_OFFSET 1258u    /* 65 bytes, ANSI */
// Version 15 connection request: u32 1 at 0, the UTF-16 profile name at 16.
#define MYWIFI_CONNECTION_NAME_OFFSET 16u

#define MYWIFI_PROFILE_AP_FLAG 0x800000u
