/*
 * Wraps a platform system-driver device behind an open flag and a session flag, and serves two
 * kinds of request through it: embedded-controller function calls and registry operations on the
 * local machine hive. Open opens the device through OpenDriver and then starts a session through
 * InitSession. Every request checks both flags and fails with NOT_OPEN or NOT_READY when either is
 * unset. A request is built into a byte buffer and sent by Carry to the device's Request with a
 * request code; requests that expect an answer parse the same buffer back. The state is guarded by
 * m_lock, and coded results pass through Fail or Succeed, which keep the error text and the last
 * platform error.
 */
#include "driver/MiscCommon.h"

#include "platform/Clock.h"
#include "shell/Trace.h"

#include <cerrno>

namespace MiscCommon {

namespace {
// A busy embedded-controller answer is sent once more, after 100 ms.
constexpr int kEcRetries = 1;
constexpr int kEcPauseMs = 100;
} // namespace

// A null device argument means the platform's default device.
CMiscCommon::CMiscCommon(std::unique_ptr<plat::ISystemDriverDevice> device) : m_device(std::move(device))
{
    if (!m_device) {
        m_device = plat::CreateSystemDriverDevice();
    }
}

CMiscCommon::~CMiscCommon()
{
    // Closes the device and clears both flags.
    Close();
}

int CMiscCommon::Fail(int result, const char* operation, const char* text, int platformError)
{
    // For example, "MiscCommon::CMiscCommon::OpenDriver: CreateFile failed.". The platform error
    // is stored only for MISC_RESULT_PLATFORM_ERROR, so any other failure leaves the earlier code
    // in place.
    m_strError = QStringLiteral("MiscCommon::CMiscCommon::%1: %2").arg(QLatin1String(operation), QLatin1String(text));
    if (result == MISC_RESULT_PLATFORM_ERROR) {
        m_nPlatformError = platformError;
    }
    return result;
}

int CMiscCommon::Succeed()
{
    // Clears only the text. m_nPlatformError keeps the last platform failure.
    m_strError.clear();
    return MISC_RESULT_OK;
}

int CMiscCommon::OpenDriver()
{
    std::lock_guard guard(m_lock);
    // Opening an open device succeeds without calling the device again.
    if (m_bOpen) {
        return Succeed();
    }
    QString version;
    const int result = m_device->Open(&version);
    LTRACE("MiscCommon::CMiscCommon::OpenDriver Return<%d>\n", result);
    switch (result) {
    case plat::kDriverOk:
        m_bOpen = true;
        // The stored version is capped at 256 characters.
        m_strDriverVersion = version.left(256);
        return Succeed();
    case plat::kDriverNoDevice:
        return Fail(MISC_RESULT_NO_DEVICE, "OpenDriver", "SetupDiGetClassDevs found no device.");
    case plat::kDriverCannotOpen:
        return Fail(MISC_RESULT_CANNOT_OPEN, "OpenDriver", "CreateFile failed.");
    // Any other device result becomes a platform error with EIO as its code.
    default:
        return Fail(MISC_RESULT_PLATFORM_ERROR, "OpenDriver", "device enumeration failed.", EIO);
    }
}

int CMiscCommon::InitSession()
{
    std::lock_guard guard(m_lock);
    if (!m_bOpen) {
        return Fail(MISC_RESULT_NOT_OPEN, "InitSession", "device not open.");
    }
    const int error = m_device->StartSession();
    LTRACE("MiscCommon::CMiscCommon::InitSession Return<%d>\n", error);
    if (error != 0) {
        // A failed session clears m_bInit, so a session that was running before no longer counts
        // as ready. The device's error becomes the platform error.
        m_bInit = false;
        return Fail(MISC_RESULT_PLATFORM_ERROR, "InitSession", "session set-up failed.", error);
    }
    m_bInit = true;
    return Succeed();
}

int CMiscCommon::Open()
{
    std::lock_guard guard(m_lock);
    // A session is started only after the device opens. If the session fails, the device stays
    // open.
    const int result = OpenDriver();
    if (result != MISC_RESULT_OK) {
        return result;
    }
    return InitSession();
}

void CMiscCommon::Close()
{
    std::lock_guard guard(m_lock);
    if (m_device) {
        m_device->Close();
    }
    m_bOpen = false;
    m_bInit = false;
}

bool CMiscCommon::IsReady() const
{
    std::lock_guard guard(m_lock);
    return m_bOpen && m_bInit;
}

QString CMiscCommon::GetDriverVersion() const
{
    std::lock_guard guard(m_lock);
    return m_strDriverVersion;
}

QString CMiscCommon::GetErrorText() const
{
    std::lock_guard guard(m_lock);
    return m_strError;
}

int CMiscCommon::GetLastPlatformError() const
{
    std::lock_guard guard(m_lock);
    return m_nPlatformError;
}

int CMiscCommon::Carry(const char* operation, uint32_t code, QByteArray* buffer)
{
    // The device writes its answer into the same buffer, which callers parse afterwards. This
    // method takes no lock; each caller already holds m_lock.
    const int error = m_device->Request(code, buffer);
    if (error != 0) {
        return Fail(MISC_RESULT_PLATFORM_ERROR, operation, "DeviceIoControl failed.", error);
    }
    return MISC_RESULT_OK;
}

int CMiscCommon::CallMiscFunction(plat::CDriverFunctionRecord* request, int retries, int pauseMs)
{
    std::lock_guard guard(m_lock);
    if (request == nullptr) {
        return Fail(MISC_RESULT_INVALID_ARGUMENT, "CallMiscFunction", "no request.");
    }
    if (!m_bOpen) {
        return Fail(MISC_RESULT_NOT_OPEN, "CallMiscFunction", "device not open.");
    }
    if (!m_bInit) {
        return Fail(MISC_RESULT_NOT_READY, "CallMiscFunction", "session not ready.");
    }
    // Each attempt rebuilds the buffer from the original record, because the previous attempt's
    // buffer now holds the answer.
    const plat::CDriverFunctionRecord original = *request;
    for (int attempt = 0;; ++attempt) {
        QByteArray buffer = original.Build();
        const int result = Carry("CallMiscFunction", plat::kDriverFunctionRequest, &buffer);
        if (result != MISC_RESULT_OK) {
            return result;
        }
        plat::CDriverFunctionRecord answer;
        if (!plat::CDriverFunctionRecord::Parse(buffer, &answer)) {
            // A badly formed answer returns MISC_RESULT_NOT_OPEN.
            return Fail(MISC_RESULT_NOT_OPEN, "CallMiscFunction", "answer of the wrong form.");
        }
        *request = answer;
        // The last answer is copied back even when it is still busy. For example, with retries 1,
        // a busy first answer is sent once more after the pause. If that answer is busy too, the
        // caller gets success and must check the busy status itself.
        if (answer.status != plat::CDriverFunctionRecord::kStatusBusy || attempt >= retries) {
            return Succeed();
        }
        // Busy: send the original request again after the pause.
        plat::CTimerService::Instance().Sleep(pauseMs);
    }
}

int CMiscCommon::CallEmbeddedController(uint8_t subfunction, uint8_t p1, uint8_t p2, uint8_t* status, uint8_t o[4])
{
    plat::CDriverFunctionRecord record;
    // The four record bytes are the EC command, the subfunction, p1 and p2. On success, the
    // answer's status and four bytes go to status and o, each only if given. On failure, neither
    // is written.
    record.function = MISC_FUNCTION_EC;
    record.bytes[0] = EC_COMMAND;
    record.bytes[1] = subfunction;
    record.bytes[2] = p1;
    record.bytes[3] = p2;
    const int result = CallMiscFunction(&record, kEcRetries, kEcPauseMs);
    if (result == MISC_RESULT_OK) {
        if (status) {
            *status = record.status;
        }
        if (o) {
            for (int i = 0; i < 4; ++i) {
                o[i] = record.bytes[i];
            }
        }
    }
    return result;
}

int CMiscCommon::CheckReady(const char* operation, plat::RegHive hive)
{
    // Any hive other than HKEY_LOCAL_MACHINE is refused as NOT_READY before the flags are checked.
    // Called with m_lock already held.
    if (hive != plat::HKEY_LOCAL_MACHINE) {
        return Fail(MISC_RESULT_NOT_READY, operation, "only the local machine hive is served.");
    }
    if (!m_bOpen) {
        return Fail(MISC_RESULT_NOT_OPEN, operation, "device not open.");
    }
    if (!m_bInit) {
        return Fail(MISC_RESULT_NOT_READY, operation, "session not ready.");
    }
    return MISC_RESULT_OK;
}

int CMiscCommon::SetRegistry(plat::RegHive hive, const QString& keyPath, const QString& valueName, uint32_t type,
                             const void* data, uint32_t length)
{
    std::lock_guard guard(m_lock);
    // Null data is accepted only with zero length, which writes an empty value.
    if (keyPath.isEmpty() || valueName.isEmpty() || (data == nullptr && length > 0)) {
        return Fail(MISC_RESULT_INVALID_ARGUMENT, "SetRegistry", "argument missing.");
    }
    if (const int r = CheckReady("SetRegistry", hive); r != MISC_RESULT_OK) {
        return r;
    }
    plat::CDriverRegistryRecord record;
    record.tag = plat::CDriverRegistryRecord::kTagWrite;
    record.type = type;
    record.path = keyPath;
    record.name = valueName;
    // Copies length bytes from the caller. With length 0 the data is empty.
    record.data = QByteArray(static_cast<const char*>(data), static_cast<qsizetype>(length));
    record.dataLength = length;
    QByteArray buffer = record.Build();
    const int result = Carry("SetRegistry", plat::kDriverSetValue, &buffer);
    LTRACE("MiscCommon::CMiscCommon::SetRegistry Return<%d>\n", result);
    return result == MISC_RESULT_OK ? Succeed() : result;
}

int CMiscCommon::QueryRegistry(plat::RegHive hive, const QString& keyPath, const QString& valueName, uint32_t* type,
                               void* data, uint32_t* size)
{
    std::lock_guard guard(m_lock);
    if (keyPath.isEmpty() || valueName.isEmpty() || size == nullptr) {
        return Fail(MISC_RESULT_INVALID_ARGUMENT, "QueryRegistry", "argument missing.");
    }
    if (const int r = CheckReady("QueryRegistry", hive); r != MISC_RESULT_OK) {
        return r;
    }
    // With null data only the size is asked: capacity 0 goes to the device, and *size receives the
    // value's length.
    const uint32_t capacity = data == nullptr ? 0 : *size;
    plat::CDriverRegistryRecord record;
    record.tag = plat::CDriverRegistryRecord::kTagQuery;
    record.path = keyPath;
    record.name = valueName;
    record.dataLength = capacity;
    QByteArray buffer = record.Build();
    if (const int r = Carry("QueryRegistry", plat::kDriverQueryValue, &buffer); r != MISC_RESULT_OK) {
        return r;
    }
    plat::CDriverRegistryRecord answer;
    if (!plat::CDriverRegistryRecord::Parse(buffer, &answer) || answer.tag != plat::CDriverRegistryRecord::kTagAnswer) {
        return Fail(MISC_RESULT_NOT_OPEN, "QueryRegistry", "answer of the wrong form.");
    }
    if (type) {
        *type = answer.type;
    }
    *size = answer.dataLength;
    if (data == nullptr) {
        return Succeed(); // size only
    }
    // The value must fit the caller's capacity, and the answer must carry exactly the bytes it
    // declares. Otherwise the call fails with EOVERFLOW, but *size is already set. For example,
    // capacity 8 and a 12-byte value leave *size at 12 and copy nothing, so the caller can retry
    // with a larger buffer.
    if (answer.dataLength > capacity || static_cast<uint32_t>(answer.data.size()) != answer.dataLength) {
        return Fail(MISC_RESULT_PLATFORM_ERROR, "QueryRegistry", "buffer too small.", EOVERFLOW);
    }
    std::copy(answer.data.cbegin(), answer.data.cend(), static_cast<char*>(data));
    return Succeed();
}

int CMiscCommon::CreateRegKey(plat::RegHive hive, const QString& keyPath)
{
    std::lock_guard guard(m_lock);
    if (keyPath.isEmpty()) {
        return Fail(MISC_RESULT_INVALID_ARGUMENT, "CreateRegKey", "argument missing.");
    }
    if (const int r = CheckReady("CreateRegKey", hive); r != MISC_RESULT_OK) {
        return r;
    }
    plat::CDriverRegistryRecord record;
    // Key records carry only the path. The request code, here kDriverCreateKey, picks the
    // operation; the tag is the same one a value write uses.
    record.tag = plat::CDriverRegistryRecord::kTagWrite;
    record.path = keyPath;
    QByteArray buffer = record.Build();
    const int result = Carry("CreateRegKey", plat::kDriverCreateKey, &buffer);
    return result == MISC_RESULT_OK ? Succeed() : result;
}

int CMiscCommon::DelRegKey(plat::RegHive hive, const QString& keyPath)
{
    std::lock_guard guard(m_lock);
    if (keyPath.isEmpty()) {
        return Fail(MISC_RESULT_INVALID_ARGUMENT, "DelRegKey", "argument missing.");
    }
    if (const int r = CheckReady("DelRegKey", hive); r != MISC_RESULT_OK) {
        return r;
    }
    plat::CDriverRegistryRecord record;
    record.tag = plat::CDriverRegistryRecord::kTagWrite;
    record.path = keyPath;
    QByteArray buffer = record.Build();
    const int result = Carry("DelRegKey", plat::kDriverDeleteKey, &buffer);
    return result == MISC_RESULT_OK ? Succeed() : result;
}

int CMiscCommon::DelRegValue(plat::RegHive hive, const QString& keyPath, const QString& valueName)
{
    std::lock_guard guard(m_lock);
    if (keyPath.isEmpty() || valueName.isEmpty()) {
        return Fail(MISC_RESULT_INVALID_ARGUMENT, "DelRegValue", "argument missing.");
    }
    if (const int r = CheckReady("DelRegValue", hive); r != MISC_RESULT_OK) {
        return r;
    }
    plat::CDriverRegistryRecord record;
    record.tag = plat::CDriverRegistryRecord::kTagWrite;
    record.path = keyPath;
    record.name = valueName;
    QByteArray buffer = record.Build();
    const int result = Carry("DelRegValue", plat::kDriverDeleteValue, &buffer);
    return result == MISC_RESULT_OK ? Succeed() : result;
}

int CMiscCommon::RegKeyExists(plat::RegHive hive, const QString& keyPath, bool* exists)
{
    std::lock_guard guard(m_lock);
    if (keyPath.isEmpty() || exists == nullptr) {
        return Fail(MISC_RESULT_INVALID_ARGUMENT, "RegKeyExists", "argument missing.");
    }
    if (const int r = CheckReady("RegKeyExists", hive); r != MISC_RESULT_OK) {
        return r;
    }
    plat::CDriverRegistryRecord record;
    record.tag = plat::CDriverRegistryRecord::kTagWrite;
    record.path = keyPath;
    QByteArray buffer = record.Build();
    if (const int r = Carry("RegKeyExists", plat::kDriverKeyExists, &buffer); r != MISC_RESULT_OK) {
        return r;
    }
    plat::CDriverRegistryRecord answer;
    if (!plat::CDriverRegistryRecord::Parse(buffer, &answer) || answer.tag != plat::CDriverRegistryRecord::kTagAnswer) {
        return Fail(MISC_RESULT_NOT_OPEN, "RegKeyExists", "answer of the wrong form.");
    }
    *exists = answer.type != 0;
    return Succeed();
}

} // namespace MiscCommon
