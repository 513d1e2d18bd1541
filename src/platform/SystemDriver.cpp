/*
 * Encodes and decodes the little-endian records carried to the system-interface device, and picks
 * the device backend for the running platform. Build lays out the fixed header, then the path,
 * name and data bytes. Parse checks the declared total and offsets against the buffer before it
 * reads the two texts. The helpers write and read 32-bit values least-significant byte first, and
 * read UTF-16 code units up to a zero.
 */
#include "platform/SystemDriver.h"

#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/linux/NoSystemDriver.h"
#include "platform/sim/SimSystemDriver.h"

namespace plat {

namespace {

// Least-significant byte first: 0x222944 is appended as 44 29 22 00.
void PutU32(QByteArray& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

// Reads four bytes without bounds checks, so the caller must know that at + 3 lies inside the
// buffer. Parse ensures this for header offsets up to 20 by requiring at least kHeaderSize bytes.
uint32_t GetU32(const QByteArray& in, qsizetype at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v |= static_cast<uint32_t>(static_cast<uint8_t>(in[at + i])) << (8 * i);
    }
    return v;
}

// A UTF-16 text with its zero, starting at `at` and ending before `end`.
bool GetText(const QByteArray& in, qsizetype at, qsizetype end, QString* text)
{
    text->clear();
    // Each unit is the low byte then the high byte. An odd last byte before end is never read.
    for (qsizetype i = at; i + 1 < end; i += 2) {
        const auto unit = static_cast<char16_t>(static_cast<uint8_t>(in[i]) | (static_cast<uint8_t>(in[i + 1]) << 8));
        if (unit == 0) {
            return true;
        }
        text->append(QChar(unit));
    }
    return false; // no terminating zero inside its field
}

} // namespace

QByteArray CDriverRegistryRecord::Build() const
{
    const QByteArray pathBytes = RegStringData(path, true);
    const QByteArray nameBytes = RegStringData(name, true);
    // Offsets count from the end of the header, so nameOffset is the path's byte size and
    // dataOffset is the path plus the name.
    const auto nameOffset = static_cast<uint32_t>(pathBytes.size());
    const auto dataOffset = static_cast<uint32_t>(pathBytes.size() + nameBytes.size());
    QByteArray out;
    // The tag is cut or zero-padded to exactly four bytes, so the header is always 24 bytes.
    out.append(tag.left(4).leftJustified(4, '\0'));
    PutU32(out, type);
    // The total counts the header too. dataLength below is written as set, not derived from data.
    PutU32(out, static_cast<uint32_t>(kHeaderSize + dataOffset + data.size()));
    PutU32(out, nameOffset);
    PutU32(out, dataOffset);
    PutU32(out, dataLength);
    out += pathBytes;
    out += nameBytes;
    out += data;
    return out;
}

bool CDriverRegistryRecord::Parse(const QByteArray& bytes, CDriverRegistryRecord* record)
{
    if (bytes.size() < kHeaderSize) {
        return false;
    }
    record->tag = bytes.left(4);
    record->type = GetU32(bytes, 4);
    const uint32_t total = GetU32(bytes, 8);
    const uint32_t nameOffset = GetU32(bytes, 12);
    const uint32_t dataOffset = GetU32(bytes, 16);
    record->dataLength = GetU32(bytes, 20);
    const qsizetype body = bytes.size() - kHeaderSize;
    // The total must equal the buffer size exactly. Requiring nameOffset <= dataOffset <= body
    // keeps both text fields inside the buffer.
    if (total != static_cast<uint64_t>(bytes.size()) || nameOffset > dataOffset ||
        static_cast<qsizetype>(dataOffset) > body) {
        return false;
    }
    // Each text must end with its zero inside its own field, or the record is refused.
    if (!GetText(bytes, kHeaderSize, kHeaderSize + nameOffset, &record->path) ||
        !GetText(bytes, kHeaderSize + nameOffset, kHeaderSize + dataOffset, &record->name)) {
        return false;
    }
    // Data is every byte after the name field. It is not compared with dataLength.
    record->data = bytes.mid(kHeaderSize + dataOffset);
    return true;
}

QByteArray CDriverFunctionRecord::Build() const
{
    QByteArray out;
    PutU32(out, function);
    // Four function bytes, one status byte and four data bytes make kSize (9).
    out.append(static_cast<char>(status));
    for (uint8_t b : bytes) {
        out.append(static_cast<char>(b));
    }
    return out;
}

bool CDriverFunctionRecord::Parse(const QByteArray& in, CDriverFunctionRecord* record)
{
    // Only an exact nine-byte buffer is accepted.
    if (in.size() != kSize) {
        return false;
    }
    record->function = GetU32(in, 0);
    record->status = static_cast<uint8_t>(in[4]);
    for (int i = 0; i < 4; ++i) {
        record->bytes[i] = static_cast<uint8_t>(in[5 + i]);
    }
    return true;
}

std::unique_ptr<ISystemDriverDevice> CreateSystemDriverDevice()
{
    if (CurrentPlatform() == PlatformKind::Sim) {
        return std::make_unique<sim::CSimSystemDriver>();
    }
    return std::make_unique<linux_backend::CNoSystemDriver>();
}

} // namespace plat
