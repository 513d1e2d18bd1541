/*
 * Wraps the vendor wake-on-Bluetooth library behind IWakeOnBluetooth. Every library call comes
 * back as a WakeOnBtCall, which TraceCall logs and turns into a first yes or no: a missing entry
 * point or an exception fails before the result is looked at. Registering and unregistering share
 * ChangeRegistration. It splits the address into six bytes, traces them, calls the matching
 * library function and accepts an "already in that state" status as success.
 */
#include "transport/CtrlBluetoothVndWakeOnBt.h"

#include "shell/Trace.h"

namespace {

// Used only for trace text. Any status outside the listed codes is shown as UNKNOWN.
const char* StatusName(int32_t status)
{
    switch (status) {
    case VNDWAKEONBTAPI_NO_ERROR:
        return "VNDWAKEONBTAPI_NO_ERROR";
    case VNDWAKEONBTAPI_ERROR_BTOFF:
        return "VNDWAKEONBTAPI_ERROR_BTOFF";
    case VNDWAKEONBTAPI_ERROR_PARAMETER:
        return "VNDWAKEONBTAPI_ERROR_PARAMETER";
    case VNDWAKEONBTAPI_ERROR_INTERNAL:
        return "VNDWAKEONBTAPI_ERROR_INTERNAL";
    case VNDWAKEONBTAPI_ERROR_PROTECT:
        return "VNDWAKEONBTAPI_ERROR_PROTECT";
    case VNDWAKEONBTAPI_ERROR_ALREADY_REGISTERED:
        return "VNDWAKEONBTAPI_ERROR_ALREADY_REGISTERED";
    case VNDWAKEONBTAPI_ERROR_NOT_REGISTERED:
        return "VNDWAKEONBTAPI_ERROR_NOT_REGISTERED";
    default:
        return "UNKNOWN";
    }
}

// Traces a finished call; false when there was none to trace (missing
// function, exception), which the caller reports as failure.
bool TraceCall(const char* operation, const plat::WakeOnBtCall& call)
{
    // A missing entry point and a thrown exception both stop here, before result or status is
    // read.
    if (!call.found) {
        LTRACE("%s GetProcAddr Failed\n", operation);
        return false;
    }
    if (call.threw) {
        LTRACE("%s exception\n", operation);
        return false;
    }
    LTRACE("%s Return<%d> Result<%d/%s>\n", operation, call.result, call.status, StatusName(call.status));
    if (call.reason != nullptr) {
        LTRACE("%s %s\n", operation, call.reason);
    }
    return true;
}

// The six address bytes in display order: byte 0 is the first pair.
void AddressBytes(uint64_t address, uint8_t bytes[6])
{
    // The lowest byte comes first: 0x0000FFEEDDCCBBAA gives AA BB CC DD EE FF, the display order.
    for (int i = 0; i < 6; ++i) {
        bytes[i] = static_cast<uint8_t>(address >> (8 * i));
    }
}

void TraceAddress(const char* operation, const uint8_t bytes[6])
{
    LTRACE("%s [%02X:%02X:%02X:%02X:%02X:%02X]\n", operation, bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
           bytes[5]);
}

} // namespace

CCtrlBluetooth_VndWakeOnBt::CCtrlBluetooth_VndWakeOnBt(std::unique_ptr<plat::IWakeOnBtLibrary> library)
    : m_library(std::move(library))
{
    // Support is checked once, at construction. Dropping the library makes every later call fail
    // at the m_library check, with no trace.
    if (m_library && !IsSupport()) {
        m_library.reset();
    }
}

bool CCtrlBluetooth_VndWakeOnBt::IsSupport()
{
    if (!m_library) {
        return false;
    }
    // Zero-initialised, so a field the library leaves untouched reads as unsupported.
    VndWakeOnBtSupport support{0, 0};
    const plat::WakeOnBtCall call = m_library->GetSupport(&support);
    if (!TraceCall("CCtrlBluetooth_VndWakeOnBt::IsSupport", call)) {
        return false;
    }
    // The call result and both support fields must all be nonzero.
    return call.result != 0 && support.hardware != 0 && support.enabled != 0;
}

bool CCtrlBluetooth_VndWakeOnBt::RegisterDevice(uint64_t address)
{
    return ChangeRegistration("CCtrlBluetooth_VndWakeOnBt::RegisterDevice", address, true);
}

bool CCtrlBluetooth_VndWakeOnBt::UnregisterDevice(uint64_t address)
{
    return ChangeRegistration("CCtrlBluetooth_VndWakeOnBt::UnregisterDevice", address, false);
}

bool CCtrlBluetooth_VndWakeOnBt::ChangeRegistration(const char* operation, uint64_t address, bool registering)
{
    if (!m_library) {
        return false;
    }
    uint8_t bytes[6];
    AddressBytes(address, bytes);
    TraceAddress(operation, bytes);
    const plat::WakeOnBtCall call =
        registering ? m_library->RegisterDevice(bytes) : m_library->UnregisterDevice(bytes);
    if (!TraceCall(operation, call)) {
        return false;
    }
    // Already in the wanted state counts as done.
    const int32_t alreadyDone =
        registering ? VNDWAKEONBTAPI_ERROR_ALREADY_REGISTERED : VNDWAKEONBTAPI_ERROR_NOT_REGISTERED;
    // A nonzero result succeeds outright. Otherwise only the status that says the phone is already
    // in the wanted state is accepted.
    return call.result != 0 || call.status == alreadyDone;
}
