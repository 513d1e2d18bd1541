#pragma once

// The vendor's wake-on-Bluetooth library, a plug-in loaded at run time: the
// functions looked up by name, their C signatures and the statuses they
// write. Each function returns nonzero on success and writes a status.
// Plain C types only; the simulated library built with the project includes
// this header too.

#include <stdint.h>

// The interface version VndWakeOnBtGetApiVersion reports; a library of
// another version is not used.
#define VNDWAKEONBTAPI_VERSION 1u

#define VNDWAKEONBTAPI_NO_ERROR 0
#define VNDWAKEONBTAPI_ERROR_BTOFF (-1)
#define VNDWAKEONBTAPI_ERROR_PARAMETER (-2)
#define VNDWAKEONBTAPI_ERROR_INTERNAL (-3)
#define VNDWAKEONBTAPI_ERROR_PROTECT (-4)
#define VNDWAKEONBTAPI_ERROR_ALREADY_REGISTERED (-5)
#define VNDWAKEONBTAPI_ERROR_NOT_REGISTERED (-6)

// Whether the PC can be woken by a device: both values nonzero.
typedef struct VndWakeOnBtSupport {
    uint32_t hardware;
    uint32_t enabled;
} VndWakeOnBtSupport;

typedef uint32_t (*VndWakeOnBtGetApiVersionFn)(void);
typedef int32_t (*VndWakeOnBtGetSupportFn)(VndWakeOnBtSupport* support, int32_t* status);
// address: the six bytes in display order.
typedef int32_t (*VndWakeOnBtRegisterDeviceFn)(const uint8_t address[6], uint32_t enable, int32_t* status);
typedef int32_t (*VndWakeOnBtUnregisterDeviceFn)(const uint8_t address[6], int32_t* status);
