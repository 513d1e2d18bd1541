/*
 * Builds a payload by appending fields to one byte buffer, numbers in big-endian order. Each
 * append returns the writer, so calls chain in field order, and the first append reserves room for
 * a typical payload.
 */
#include "link/BluetoothMessage.h"

#include <cstring>

namespace {

void AppendBE32(QByteArray& out, uint32_t value)
{
    // Most significant byte first: 0x01020304 becomes 01 02 03 04.
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    out.append(bytes, 4);
}

} // namespace

CPayloadWriter& CPayloadWriter::Fixed(const uint8_t* bytes, uint32_t length)
{
    if (length > 0) {
        Reserve();
        m_bytes.append(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(length));
    }
    return *this;
}

void CPayloadWriter::Reserve()
{
    // Most payloads fit the first buffer: one allocation per message.
    constexpr qsizetype kTypicalPayload = 256;
    // Reserves only while the buffer has no capacity, so later appends never reserve again.
    if (m_bytes.capacity() == 0) {
        m_bytes.reserve(kTypicalPayload);
    }
}

CPayloadWriter& CPayloadWriter::Byte(uint8_t value)
{
    Reserve();
    m_bytes.append(static_cast<char>(value));
    return *this;
}

CPayloadWriter& CPayloadWriter::UInt32(uint32_t value)
{
    Reserve();
    AppendBE32(m_bytes, value);
    return *this;
}

CPayloadWriter& CPayloadWriter::UInt64(uint64_t value)
{
    Reserve();
    // Eight bytes, high word first.
    AppendBE32(m_bytes, static_cast<uint32_t>(value >> 32));
    AppendBE32(m_bytes, static_cast<uint32_t>(value));
    return *this;
}

CPayloadWriter& CPayloadWriter::String(const QString& value)
{
    Reserve();
    // Most texts of the protocol are ASCII, whose UTF-8 form is the text
    // itself: copied as it is checked.
    const qsizetype length = value.size();
    const QChar* text = value.constData();
    const qsizetype countAt = m_bytes.size();
    AppendBE32(m_bytes, static_cast<uint32_t>(length));
    // Example: "abc" writes 00 00 00 03 61 62 63 in one pass.
    m_bytes.resize(countAt + 4 + length);
    char* out = m_bytes.data() + countAt + 4;
    qsizetype i = 0;
    for (; i < length && text[i].unicode() < 0x80; ++i) {
        out[i] = static_cast<char>(text[i].unicode());
    }
    if (i == length) {
        return *this;
    }
    // A non-ASCII character drops the count and bytes written so far and writes the UTF-8 form
    // instead: "é" gives 00 00 00 02 C3 A9.
    m_bytes.resize(countAt);
    const QByteArray utf8 = value.toUtf8();
    AppendBE32(m_bytes, static_cast<uint32_t>(utf8.size()));
    m_bytes.append(utf8);
    return *this;
}

CPayloadWriter& CPayloadWriter::Address(uint64_t address)
{
    // Address 0 becomes an empty text, which is a count of 0 and nothing else.
    if (address == 0) {
        return String(QString());
    }
    uint8_t b[8];
    // Bytes are taken in memory order from b[0]; the last two of the eight are not printed.
    std::memcpy(b, &address, sizeof b);
    return String(QString::asprintf("%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]));
}
