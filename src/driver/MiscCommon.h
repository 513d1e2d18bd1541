#pragma once

#include "platform/Registry.h"
#include "platform/SystemDriver.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>

// Client of the maker's system-interface driver: privileged registry changes
// in the machine hive and embedded-controller requests, both carried through
// an authenticated session with the device. Without the device every
// operation reports its failure and the callers fall back (another maker's
// PC, settings in the file, "not hot").

namespace MiscCommon {

// Operation results.
constexpr int MISC_RESULT_OK = 0;
constexpr int MISC_RESULT_PLATFORM_ERROR = 2;  // a platform call failed; see LastPlatformError
constexpr int MISC_RESULT_INVALID_ARGUMENT = 3; // a required argument is missing or empty
constexpr int MISC_RESULT_NO_MEMORY = 5;
constexpr int MISC_RESULT_NO_DEVICE = 6;       // no device interface of the driver's class
constexpr int MISC_RESULT_NOT_OPEN = 8;        // device not open, or an answer of the wrong form
constexpr int MISC_RESULT_NOT_READY = 10;      // session not ready, or a hive other than the machine's
constexpr int MISC_RESULT_CANNOT_OPEN = 11;    // the device exists but cannot be opened

// The embedded-controller function and its command byte.
constexpr uint32_t MISC_FUNCTION_EC = 30;
constexpr uint8_t EC_COMMAND = 181;
constexpr uint8_t EC_SUB_CRITICAL_SUSPEND = 171;
constexpr uint8_t EC_SUB_TEMPERATURE_LIMIT = 96;
constexpr uint8_t EC_SUB_TEMPERATURE = 172;

class CMiscCommon {
public:
    // The device to use; none means the platform's device.
    explicit CMiscCommon(std::unique_ptr<plat::ISystemDriverDevice> device = nullptr);
    ~CMiscCommon();
    CMiscCommon(const CMiscCommon&) = delete;
    CMiscCommon& operator=(const CMiscCommon&) = delete;

    // Finds and opens the device and reads the driver's version.
    int OpenDriver();
    // Sets up the session on the open device.
    int InitSession();
    // Both, as start-up does: OpenDriver, then InitSession.
    int Open();
    void Close();
    bool IsReady() const;
    QString GetDriverVersion() const;

    // The failure text of the last operation ("" after a success) and the
    // platform error of the last result 2.
    QString GetErrorText() const;
    int GetLastPlatformError() const;

    // One function request. The record's four data bytes go in and come back
    // in place with the answer's status. A busy answer (status 4) is retried
    // up to `retries` more times after `pauseMs` on the process clock, with
    // the request restored. The result says whether the request could be
    // carried; the record's status says what the controller answered.
    int CallMiscFunction(plat::CDriverFunctionRecord* request, int retries, int pauseMs);

    // Embedded-controller access (function 30, command 181) with the
    // program's retry policy (1 retry, 100 ms): o[0..3] receive o1..o4.
    int CallEmbeddedController(uint8_t subfunction, uint8_t p1, uint8_t p2, uint8_t* status, uint8_t o[4]);

    // Registry operations in the machine hive.
    int SetRegistry(plat::RegHive hive, const QString& keyPath, const QString& valueName, uint32_t type,
                    const void* data, uint32_t length);
    // *size: in, the buffer's size; out, the size of the value's data (also
    // when it did not fit: the result is then 2).
    int QueryRegistry(plat::RegHive hive, const QString& keyPath, const QString& valueName, uint32_t* type,
                      void* data, uint32_t* size);
    int CreateRegKey(plat::RegHive hive, const QString& keyPath);
    int DelRegKey(plat::RegHive hive, const QString& keyPath);
    int DelRegValue(plat::RegHive hive, const QString& keyPath, const QString& valueName);
    int RegKeyExists(plat::RegHive hive, const QString& keyPath, bool* exists);

private:
    int Fail(int result, const char* operation, const char* text, int platformError = 0);
    int Succeed();
    int CheckReady(const char* operation, plat::RegHive hive);
    int Carry(const char* operation, uint32_t code, QByteArray* buffer);

    mutable std::recursive_mutex m_lock;
    std::unique_ptr<plat::ISystemDriverDevice> m_device;
    bool m_bOpen = false;
    bool m_bInit = false;
    QString m_strDriverVersion;
    QString m_strError;
    int m_nPlatformError = 0;
};

} // namespace MiscCommon
