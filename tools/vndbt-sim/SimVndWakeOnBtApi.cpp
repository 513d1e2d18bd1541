// The simulated wake-on-Bluetooth library. It keeps, per process, the set of
// registered devices and every call in order, and answers as the vendor's
// library does: registering a registered device gives
// VNDWAKEONBTAPI_ERROR_ALREADY_REGISTERED, unregistering an unknown one
// VNDWAKEONBTAPI_ERROR_NOT_REGISTERED, both with a zero return value.
//
// Configuration (at load from LUMATRA_SIM_VNDWAKE, or SimVndWakeConfigure),
// ';'-separated: unsupported (the support query says no), btoff (every
// registration fails with VNDWAKEONBTAPI_ERROR_BTOFF), version=N (the
// interface version reported), throw (every call raises an exception).
// Tests read what happened with SimVndWakeCalls and SimVndWakeIsRegistered.
#include "platform/VndWakeOnBtApi.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Address = std::array<uint8_t, 6>;

struct State {
    bool supported = true;
    bool btOff = false;
    bool raise = false;
    uint32_t version = VNDWAKEONBTAPI_VERSION;
    std::vector<Address> registered;
    std::string calls; // "R:AA:BB:CC:DD:EE:FF;U:...;"
};

std::mutex g_lock;
State g_state;

void Configure(const char* text)
{
    State fresh;
    const std::string config = text ? text : "";
    size_t at = 0;
    while (at <= config.size()) {
        const size_t end = std::min(config.find(';', at), config.size());
        const std::string item = config.substr(at, end - at);
        if (item == "unsupported") {
            fresh.supported = false;
        } else if (item == "btoff") {
            fresh.btOff = true;
        } else if (item == "throw") {
            fresh.raise = true;
        } else if (item.rfind("version=", 0) == 0) {
            fresh.version = static_cast<uint32_t>(std::strtoul(item.c_str() + 8, nullptr, 10));
        }
        at = end + 1;
    }
    g_state = fresh;
}

struct Loader {
    Loader() { Configure(std::getenv("LUMATRA_SIM_VNDWAKE")); }
} g_loader;

Address ToAddress(const uint8_t* bytes)
{
    Address address{};
    std::memcpy(address.data(), bytes, address.size());
    return address;
}

void Record(char kind, const Address& address)
{
    char text[24];
    std::snprintf(text, sizeof text, "%c:%02X:%02X:%02X:%02X:%02X:%02X;", kind, address[0], address[1], address[2],
                  address[3], address[4], address[5]);
    g_state.calls += text;
}

} // namespace

EXPORT void SimVndWakeConfigure(const char* config)
{
    std::lock_guard guard(g_lock);
    Configure(config);
}

// The calls so far, copied into buffer (NUL-terminated, cut to size).
EXPORT void SimVndWakeCalls(char* buffer, uint32_t size)
{
    std::lock_guard guard(g_lock);
    if (size > 0) {
        std::snprintf(buffer, size, "%s", g_state.calls.c_str());
    }
}

EXPORT int SimVndWakeIsRegistered(const uint8_t address[6])
{
    std::lock_guard guard(g_lock);
    const Address wanted = ToAddress(address);
    return std::find(g_state.registered.begin(), g_state.registered.end(), wanted) != g_state.registered.end();
}

EXPORT uint32_t VndWakeOnBtGetApiVersion(void)
{
    std::lock_guard guard(g_lock);
    return g_state.version;
}

EXPORT int32_t VndWakeOnBtGetSupport(VndWakeOnBtSupport* support, int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (g_state.raise) {
        throw std::runtime_error("simulated failure");
    }
    if (support == nullptr || status == nullptr) {
        return 0;
    }
    support->hardware = g_state.supported ? 1 : 0;
    support->enabled = g_state.supported ? 1 : 0;
    *status = VNDWAKEONBTAPI_NO_ERROR;
    return 1;
}

EXPORT int32_t VndWakeOnBtRegisterDevice(const uint8_t address[6], uint32_t enable, int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (g_state.raise) {
        throw std::runtime_error("simulated failure");
    }
    if (address == nullptr || status == nullptr || enable != 1) {
        if (status) {
            *status = VNDWAKEONBTAPI_ERROR_PARAMETER;
        }
        return 0;
    }
    const Address device = ToAddress(address);
    Record('R', device);
    if (g_state.btOff) {
        *status = VNDWAKEONBTAPI_ERROR_BTOFF;
        return 0;
    }
    if (std::find(g_state.registered.begin(), g_state.registered.end(), device) != g_state.registered.end()) {
        *status = VNDWAKEONBTAPI_ERROR_ALREADY_REGISTERED;
        return 0;
    }
    g_state.registered.push_back(device);
    *status = VNDWAKEONBTAPI_NO_ERROR;
    return 1;
}

EXPORT int32_t VndWakeOnBtUnregisterDevice(const uint8_t address[6], int32_t* status)
{
    std::lock_guard guard(g_lock);
    if (g_state.raise) {
        throw std::runtime_error("simulated failure");
    }
    if (address == nullptr || status == nullptr) {
        return 0;
    }
    const Address device = ToAddress(address);
    Record('U', device);
    if (g_state.btOff) {
        *status = VNDWAKEONBTAPI_ERROR_BTOFF;
        return 0;
    }
    auto it = std::find(g_state.registered.begin(), g_state.registered.end(), device);
    if (it == g_state.registered.end()) {
        *status = VNDWAKEONBTAPI_ERROR_NOT_REGISTERED;
        return 0;
    }
    g_state.registered.erase(it);
    *status = VNDWAKEONBTAPI_NO_ERROR;
    return 1;
}
