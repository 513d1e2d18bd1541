/*
 * Simulates the system driver device over one process-wide state held by CSimDriverControl, which
 * tests change through With under its mutex. A device object must Open, then StartSession, before
 * Request works. Open counts holders in openDevices and refuses a second one. Request first lets
 * the shared state refuse or fail the call. Outside the lock it then hands the buffer to the
 * function handler (embedded controller values in the state) or the registry handler (the
 * simulated hive). Both handlers parse the buffer and write their answer back into it.
 */
#include "platform/sim/SimSystemDriver.h"

#include <cerrno>

namespace plat::sim {

CSimDriverControl::CSimDriverControl()
{
    // Construction happens on the first Instance call, so the environment is read then.
    Reset();
}

CSimDriverControl& CSimDriverControl::Instance()
{
    static CSimDriverControl control;
    return control;
}

void CSimDriverControl::Reset()
{
    std::lock_guard guard(m_lock);
    // openDevices survives Reset because open device objects decrement it on Close. Zeroing it
    // could let a second holder in or drive the count negative.
    const int open = m_state.openDevices;
    m_state = SimDriverState{};
    m_state.openDevices = open;
    // Only the exact value "present" counts; anything else leaves the device absent.
    m_state.present = qgetenv("LUMATRA_SIM_DRIVER") == "present";
}

CSimSystemDriver::CSimSystemDriver() = default;

CSimSystemDriver::~CSimSystemDriver()
{
    // Releases this object's hold on the device count.
    Close();
}

int CSimSystemDriver::Open(QString* driverVersion)
{
    return CSimDriverControl::Instance().With([&](SimDriverState& s) {
        // Absence is checked first, so an absent device answers kDriverNoDevice even when
        // openFails is set.
        if (!s.present) {
            return kDriverNoDevice;
        }
        // The device is opened without sharing: a second holder is refused.
        if (s.openFails || (s.openDevices > 0 && !m_open)) {
            return kDriverCannotOpen;
        }
        // Opening again from the same object succeeds and is counted once.
        if (!m_open) {
            m_open = true;
            ++s.openDevices;
        }
        if (driverVersion) {
            *driverVersion = s.driverVersion;
        }
        return kDriverOk;
    });
}

int CSimSystemDriver::StartSession()
{
    return CSimDriverControl::Instance().With([&](SimDriverState& s) {
        // A session needs this object open and the device still present.
        if (!m_open || !s.present) {
            return ENODEV;
        }
        if (s.sessionFails) {
            return EACCES;
        }
        m_session = true;
        return 0;
    });
}

void CSimSystemDriver::Close()
{
    // Only an open object decrements, so repeated Close calls keep openDevices right.
    if (m_open) {
        CSimDriverControl::Instance().With([&](SimDriverState& s) {
            --s.openDevices;
            return 0;
        });
    }
    m_open = false;
    m_session = false;
}

int CSimSystemDriver::Request(uint32_t code, QByteArray* buffer)
{
    const int refused = CSimDriverControl::Instance().With([&](SimDriverState& s) {
        if (!m_open || !m_session || !s.present) {
            return ENODEV;
        }
        // Counts down: with failRequests 2, the next two requests fail with EIO before any
        // parsing, and later ones pass.
        if (s.failRequests > 0) {
            --s.failRequests;
            return EIO;
        }
        return 0;
    });
    if (refused != 0) {
        return refused;
    }
    if (code == kDriverFunctionRequest) {
        return FunctionRequest(buffer);
    }
    return RegistryRequest(code, buffer);
}

int CSimSystemDriver::FunctionRequest(QByteArray* buffer)
{
    CDriverFunctionRecord record;
    // A buffer that does not parse fails with EINVAL and is not counted in functionRequests.
    if (!CDriverFunctionRecord::Parse(*buffer, &record)) {
        return EINVAL;
    }
    CSimDriverControl::Instance().With([&](SimDriverState& s) {
        ++s.functionRequests;
        if (s.busyAnswers > 0) {
            --s.busyAnswers;
            // A busy controller leaves the record scrambled.
            record.status = CDriverFunctionRecord::kStatusBusy;
            record.bytes[0] = record.bytes[1] = record.bytes[2] = record.bytes[3] = 0xEE;
            return 0;
        }
        // Embedded-controller access: command 181, subfunction, two parameters.
        if (record.function != 30 || record.bytes[0] != 181) {
            record.status = CDriverFunctionRecord::kStatusError;
            return 0;
        }
        const uint8_t sub = record.bytes[1];
        const uint8_t p1 = record.bytes[2];
        const uint8_t p2 = record.bytes[3];
        record.status = CDriverFunctionRecord::kStatusOk;
        // Sub 171 with parameters 0, 0 reads the flag: byte 1 is 0x04 when criticalSuspend is set,
        // otherwise 0.
        if (sub == 171 && p1 == 0 && p2 == 0) {
            record.bytes[0] = 0;
            record.bytes[1] = s.criticalSuspend ? 0x04 : 0x00;
            record.bytes[2] = 0;
            record.bytes[3] = 0;
        } else if (sub == 171 && p1 == 1) {
            // Bit 1 of the second parameter keeps the critical suspend armed.
            s.criticalSuspend = (p2 & 0x02) != 0;
        } else if ((sub == 96 || sub == 172) && p1 == 255 && p2 == 255) {
            // Values go low byte first into bytes 1 and 2: temperature 0x30 gives 0x30, 0x00, and
            // a limit of 0x15A would give 0x5A, 0x01.
            const uint16_t value = sub == 96 ? s.temperatureLimit : s.temperature;
            record.bytes[0] = 0;
            record.bytes[1] = static_cast<uint8_t>(value & 0xFF);
            record.bytes[2] = static_cast<uint8_t>(value >> 8);
            record.bytes[3] = 0;
        } else {
            record.status = CDriverFunctionRecord::kStatusError;
        }
        return 0;
    });
    *buffer = record.Build();
    return 0;
}

int CSimSystemDriver::RegistryRequest(uint32_t code, QByteArray* buffer)
{
    CDriverRegistryRecord record;
    if (!CDriverRegistryRecord::Parse(*buffer, &record)) {
        return EINVAL;
    }
    CSimDriverControl::Instance().With([](SimDriverState& s) {
        // Counted after parsing but before the length check, so requests refused for an oversized
        // path or name are still counted.
        ++s.registryRequests;
        return 0;
    });
    if (record.path.size() >= kRegMaxPath || record.name.size() >= kRegMaxPath) {
        return EINVAL;
    }
    CSimRegistry& hive = *SimRegistry();
    long rc = REG_ERROR_INVALID_PARAMETER;
    switch (code) {
    case kDriverSetValue:
        // The stated data length must equal the data actually carried; for example, 4 with 3 bytes
        // is refused.
        if (record.tag != CDriverRegistryRecord::kTagWrite ||
            record.dataLength != static_cast<uint32_t>(record.data.size())) {
            return EINVAL;
        }
        rc = hive.SetValue(HKEY_LOCAL_MACHINE, record.path, record.name, record.type, record.data);
        break;
    case kDriverCreateKey:
        rc = hive.CreateKey(HKEY_LOCAL_MACHINE, record.path);
        break;
    case kDriverDeleteKey:
        rc = hive.DeleteKey(HKEY_LOCAL_MACHINE, record.path);
        break;
    case kDriverDeleteValue:
        rc = hive.DeleteValue(HKEY_LOCAL_MACHINE, record.path, record.name);
        break;
    case kDriverKeyExists: {
        CDriverRegistryRecord answer;
        answer.tag = CDriverRegistryRecord::kTagAnswer;
        answer.path = record.path;
        // The answer goes through the record's type field: 1 when the key exists, 0 otherwise.
        // This case returns 0 either way.
        answer.type = hive.KeyExists(HKEY_LOCAL_MACHINE, record.path) == REG_ERROR_SUCCESS ? 1 : 0;
        *buffer = answer.Build();
        return 0;
    }
    case kDriverQueryValue: {
        if (record.tag != CDriverRegistryRecord::kTagQuery) {
            return EINVAL;
        }
        uint32_t type = 0;
        QByteArray data;
        rc = hive.QueryValue(HKEY_LOCAL_MACHINE, record.path, record.name, &type, &data);
        if (rc != REG_ERROR_SUCCESS) {
            return ENOENT;
        }
        // The request's data length is the caller's buffer; a larger value
        // comes back with its size only.
        CDriverRegistryRecord answer;
        answer.tag = CDriverRegistryRecord::kTagAnswer;
        answer.type = type;
        answer.path = record.path;
        answer.name = record.name;
        answer.dataLength = static_cast<uint32_t>(data.size());
        // For example, dataLength 4 and an 8-byte value give an answer with dataLength 8 and no
        // data, so the caller can retry with a larger buffer.
        if (static_cast<uint32_t>(data.size()) <= record.dataLength) {
            answer.data = data;
        }
        *buffer = answer.Build();
        return 0;
    }
    default:
        return EINVAL;
    }
    // Hive results map to errno values: success gives 0, not found gives ENOENT, anything else
    // gives EINVAL.
    return rc == REG_ERROR_SUCCESS ? 0 : (rc == REG_ERROR_FILE_NOT_FOUND ? ENOENT : EINVAL);
}

} // namespace plat::sim
