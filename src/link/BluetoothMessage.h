#pragma once

#include "link/LinkCodes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// One link frame in memory: built by the engine (and the phone simulator),
// parsed from the byte stream by the I/O thread. A plain value type.
//
// Received fields are kept in four lists in payload order: 32-bit values
// (uint32 fields and the byte fields the format files there), strings,
// 64-bit longs (uint64 and address fields) and bytes. Handlers read them by
// position through the checked accessors: a missing field is an empty
// optional (and a trace line), never a read out of range.
class CBluetoothMessage {
public:
    CBluetoothMessage();

    // Empties the lists, sets category and command to all ones, valid to 0
    // and frees the frame.
    void Reset();

    // Header plus the given bytes as plain payload.
    bool BuildFrame(uint32_t category, uint32_t command, const uint8_t* fixed, uint32_t length);
    // Payload made of the fixed bytes and the strings (each as a uint32 count
    // and UTF-8), fixed bytes first unless stringsFirst; enciphered when
    // encipher is set. False when the payload is too long or the cipher fails.
    bool BuildFrameWithStrings(uint32_t category, uint32_t command, bool encipher, const uint8_t* fixed,
                               uint32_t length, const QStringList& strings, bool stringsFirst);
    // Header plus a payload laid out by the caller (CPayloadWriter), enciphered
    // when encipher is set. Same failures as BuildFrameWithStrings.
    bool BuildFrameFromPayload(uint32_t category, uint32_t command, bool encipher, const QByteArray& payload);

    // Cuts one frame from the front of input. Returns 1 when a whole frame
    // was consumed (*consumed its size; IsDataCorrect tells whether it is
    // usable: an unknown command is consumed as an invalid message). Returns
    // 0 when no frame was taken: *consumed 0 means that more bytes are
    // needed; *consumed above 0 gives junk bytes the caller drops before it
    // parses again. Junk is a frame whose reserved byte at offset 8 is not 0
    // (dropped whole: its size is known), and a header with a category above
    // 10, reserved bytes 10-11 or flags bits 1-6 set, or a payload length
    // beyond a frame: bytes are then dropped up to the next offset where
    // IsPlausibleHeader holds (or all of them). protocolVersion decides the
    // fields that exist only from version 2.
    int ParseFrame(const uint8_t* input, uint32_t available, uint32_t* consumed, int protocolVersion);
    // The same with the process's negotiated protocol version (LinkProtocol.h).
    int ParseFrame(const uint8_t* input, uint32_t available, uint32_t* consumed);

    bool IsDataCorrect() const { return m_nValid == 1; }

    // Whether the header bytes at input (available of them, possibly fewer
    // than a header) can begin an accepted frame: a command the parser knows
    // in category 0..10, reserved bytes 0, flags bits 1-6 clear and a payload
    // length that fits a frame. Only the bytes present are judged. Junk that
    // holds such a header can still hide the frame that follows it.
    static bool IsPlausibleHeader(const uint8_t* input, uint32_t available);
    // The first offset after the front of input where a plausible header may
    // start; available when there is none.
    static uint32_t ResyncOffset(const uint8_t* input, uint32_t available);

    // The plain payload (deciphered when the frame is enciphered).
    QByteArray GetPayload() const;
    // A uint32 frame length in host byte order followed by the frame; empty
    // when there is no frame. The I/O thread sends it.
    QByteArray ToSendBuffer() const;

    uint32_t GetCategory() const { return m_dwCategory; }
    uint32_t GetCommand() const { return m_dwCommand; }
    bool Is(uint32_t category, uint32_t command) const
    {
        return m_dwCategory == category && m_dwCommand == command;
    }
    uint8_t GetFlags() const;
    const QByteArray& GetFrame() const { return m_frame; }
    uint32_t GetFrameLength() const { return static_cast<uint32_t>(m_frame.size()); }

    // Checked field access by position.
    std::optional<uint32_t> Value(size_t index) const;
    std::optional<QString> String(size_t index) const;
    std::optional<uint64_t> Long(size_t index) const;
    std::optional<uint8_t> Byte(size_t index) const;
    const std::vector<uint32_t>& Values() const { return m_values; }
    const QStringList& Strings() const { return m_strings; }
    const std::vector<uint64_t>& Longs() const { return m_longs; }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

    // The frame dump of the session engine ("PC->SP" or "SP->PC"), written
    // when tracing is on; secrets are masked.
    void Dump(const char* direction) const;
    // The dump block itself (empty for a category above 10), for tests and
    // for callers with their own sink.
    QString DumpText(const char* direction) const;

    // True for the messages that carry a password, a Wi-Fi key or the user's
    // own texts from the phone (senders, callers, messages). Raw dumps of
    // such frames show only header and length unless they are enciphered.
    static bool CarriesSecret(uint32_t category, uint32_t command);
    // True for the messages whose payload the PC enciphers when it sends them.
    static bool SendsEnciphered(uint32_t category, uint32_t command);

private:
    // The build calls' common part: header plus the plain bytes, enciphered
    // when encipher is set.
    bool BuildFrameFrom(uint32_t category, uint32_t command, bool encipher, const uint8_t* plain,
                        size_t plainLength);

    int32_t m_nValid;
    std::vector<uint32_t> m_values;
    QStringList m_strings;
    std::vector<uint64_t> m_longs;
    std::vector<uint8_t> m_bytes;
    uint32_t m_dwCategory;
    uint32_t m_dwCommand;
    QByteArray m_frame;
};

// Lays out a payload field by field, in the wire forms of the link frame.
class CPayloadWriter {
public:
    // Bytes laid out by the caller, as they stand.
    CPayloadWriter& Fixed(const uint8_t* bytes, uint32_t length);
    CPayloadWriter& Byte(uint8_t value);
    CPayloadWriter& UInt32(uint32_t value);
    CPayloadWriter& UInt64(uint64_t value);
    CPayloadWriter& String(const QString& value);
    // An address value as "XX:XX:XX:XX:XX:XX"; 0 as an empty string.
    CPayloadWriter& Address(uint64_t address);
    const QByteArray& Bytes() const { return m_bytes; }

private:
    void Reserve();

    QByteArray m_bytes;
};
