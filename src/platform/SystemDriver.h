#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

// The maker's system-interface device: found by its interface class, opened
// exclusively, then used through an authenticated session in which each
// request record travels with a request code and comes back with the answer
// in the same buffer. The hardware-support driver client builds the records;
// this layer only carries them.

namespace plat {

// Open results (the client's result numbers).
constexpr int kDriverOk = 0;
constexpr int kDriverPlatformError = 2;
constexpr int kDriverNoDevice = 6;
constexpr int kDriverCannotOpen = 11;

class ISystemDriverDevice {
public:
    virtual ~ISystemDriverDevice() = default;

    // Finds the first present interface of the driver's class and opens it;
    // fills the driver's version text. kDriverOk, kDriverNoDevice,
    // kDriverCannotOpen or kDriverPlatformError.
    virtual int Open(QString* driverVersion) = 0;
    // Sets up the authenticated session. 0, or a system error number.
    virtual int StartSession() = 0;
    // One request through the session: the record goes out in *buffer and the
    // answer comes back in it. 0, or a system error number when the device
    // refused the request (the request then failed as a whole).
    virtual int Request(uint32_t code, QByteArray* buffer) = 0;
    virtual void Close() = 0;
};

// Request codes.
constexpr uint32_t kDriverFunctionRequest = 0x222944;
constexpr uint32_t kDriverSetValue = 0x222948;
constexpr uint32_t kDriverQueryValue = 0x22294C;
constexpr uint32_t kDriverKeyExists = 0x222950;
constexpr uint32_t kDriverDeleteValue = 0x222954;
constexpr uint32_t kDriverDeleteKey = 0x222958;
constexpr uint32_t kDriverCreateKey = 0x22295C;

// The registry record, little-endian: six 32-bit header fields (tag as four
// ASCII bytes, value type, total record size, offset of the value name,
// offset of the data, data length), then the key path in UTF-16 with its
// zero, the value name in UTF-16 with its zero and the data. Offsets count
// from the end of the header.
struct CDriverRegistryRecord {
    static constexpr int kHeaderSize = 24;
    static constexpr const char* kTagWrite = "RegW";
    static constexpr const char* kTagQuery = "RgQI";
    static constexpr const char* kTagAnswer = "RgQO";

    QByteArray tag; // four bytes
    uint32_t type = 0;
    QString path;
    QString name;
    QByteArray data;
    uint32_t dataLength = 0; // may exceed data.size() in an answer: the size the value needs

    QByteArray Build() const;
    // False for a record whose sizes or offsets do not fit the buffer.
    static bool Parse(const QByteArray& bytes, CDriverRegistryRecord* record);
};

// The function record: function number (32-bit), status byte, four data
// bytes given in and returned in place. Status 0 = done, 4 = busy.
struct CDriverFunctionRecord {
    static constexpr int kSize = 9;
    static constexpr uint8_t kStatusOk = 0;
    static constexpr uint8_t kStatusBusy = 4;
    static constexpr uint8_t kStatusError = 1;

    uint32_t function = 0;
    uint8_t status = 0;
    uint8_t bytes[4] = {0, 0, 0, 0};

    QByteArray Build() const;
    static bool Parse(const QByteArray& bytes, CDriverFunctionRecord* record);
};

// The platform's device: the simulated one, or on Linux none (Open reports
// kDriverNoDevice: no such driver exists there).
std::unique_ptr<ISystemDriverDevice> CreateSystemDriverDevice();

} // namespace plat
