#include "link/BluetoothMessage.h"

#include "link/LinkCipher.h"
#include "link/LinkProtocol.h"
#include "shell/Trace.h"

#include <QTime>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

// ---------------------------------------------------------------------------
// Payload layouts
//
// Every message's fields as a string of kinds, in payload order:
//   b  byte, filed in the byte list
//   v  byte, filed in the 32-bit value list
//   u  uint32 (value list)
//   l  uint64 (long list)
//   s  string (string list)
//   k  string holding a password or a Wi-Fi key (string list; masked in dumps)
//   p  string holding the user's own text from the phone: a sender, a caller,
//      a message or a mail's subject (string list; masked in dumps)
//   a  address (long list)
//   R  the record block of EVENT_SPMODEMAIL_RECEIVE: min(N, 5) records of
//      {s p p b}, N being the uint32 read just before
//   |  the fields after it exist only from protocol version 2
// A null layout means the message is not accepted.

namespace {

constexpr uint32_t kMaxPayload = LINK_MAX_FRAME - LINK_HEADER_SIZE;
constexpr uint32_t kMaxMailRecords = 5;

// Every message of the protocol with its trace name and its layout.
struct MessageRow {
    uint32_t category;
    uint32_t command;
    const char* name;
    const char* layout;
};

constexpr MessageRow kMessages[] = {
    {CONNECT, CONNECT_SYNC, "CONNECT_SYNC", "uu"},
    {CONNECT, CONNECT_SYNC_ACK1, "CONNECT_SYNC_ACK1", "uu"},
    {CONNECT, CONNECT_SYNC_ACK2, "CONNECT_SYNC_ACK2", "uu"},
    {CONNECT, CONNECT_SYNC_ACK3, "CONNECT_SYNC_ACK3", "uu"},
    {CONNECT, CONNECT_CERTIFY, "CONNECT_CERTIFY", "su"},
    {CONNECT, CONNECT_CERTIFY_ACK1, "CONNECT_CERTIFY_ACK1", "ssuu"},
    {CONNECT, CONNECT_CERTIFY_ACK2, "CONNECT_CERTIFY_ACK2", "s"},
    {CONNECT, CONNECT_CERTIFY_ACK3, "CONNECT_CERTIFY_ACK3", ""},
    {CONNECT, CONNECT_CERTIFY_NG, "CONNECT_CERTIFY_NG", "b"},
    {CONNECT, CONNECT_BLUETOOTH_DISCONNECT, "CONNECT_BLUETOOTH_DISCONNECT", ""},
    {MYWIFI, MYWIFI_INITIAL_SETTING, "MYWIFI_INITIAL_SETTING", "skss|bbb"},
    {MYWIFI, MYWIFI_INITIAL_SETTING_ACK, "MYWIFI_INITIAL_SETTING_ACK", "ba|bab"},
    {FILESYNC, FILESYNC_INITIAL_SETTING, "FILESYNC_INITIAL_SETTING", "vvssskss"},
    {FILESYNC, FILESYNC_INITIAL_SETTING_ACK, "FILESYNC_INITIAL_SETTING_ACK", "bs"},
    {FILESYNC, FILESYNC_SETTING_CONFIRM, "FILESYNC_SETTING_CONFIRM", "s|b"},
    {FILESYNC, FILESYNC_SETTING_CONFIRM_ACK, "FILESYNC_SETTING_CONFIRM_ACK", "b"},
    {FILESYNC, FILESYNC_GET_LOGININFO, "FILESYNC_GET_LOGININFO", ""},
    {FILESYNC, FILESYNC_GET_LOGININFO_ACK, "FILESYNC_GET_LOGININFO_ACK", "vvsk"},
    {FILESYNC, FILESYNC_START, "FILESYNC_START", "vv|v"},
    {FILESYNC, FILESYNC_START_ACK, "FILESYNC_START_ACK", "b"},
    {FILESYNC, FILESYNC_START_CONFIRM, "FILESYNC_START_CONFIRM", "s|bbskss"},
    {FILESYNC, FILESYNC_START_CONFIRM_ACK, "FILESYNC_START_CONFIRM_ACK", "vss"},
    {FILESYNC, FILESYNC_START_INFO, "FILESYNC_START_INFO", "b"},
    {FILESYNC, FILESYNC_PROGRESS_INFO, "FILESYNC_PROGRESS_INFO", "uulllls"},
    {FILESYNC, FILESYNC_CANCEL, "FILESYNC_CANCEL", "b"},
    {FILESYNC, FILESYNC_FINISH_INFO, "FILESYNC_FINISH_INFO", "buu"},
    {RDP, RDP_START, "RDP_START", "s|bskss"},
    {RDP, RDP_START_ACK, "RDP_START_ACK", "bss|b"},
    {RDP, RDP_CANCEL, "RDP_CANCEL", "s"},
    {RDP, RDP_CANCEL_ACK, "RDP_CANCEL_ACK", ""},
    {RDP, RDP_START_COMPLETE, "RDP_START_COMPLETE", ""},
    {NOTIFY_PC, PC_SLEEP, "PC_SLEEP", "b"},
    {NOTIFY_PC, PC_SLEEP_ACK, "PC_SLEEP_ACK", ""},
    {TETHERING, TETHERING_START, "TETHERING_START", ""},
    {TETHERING, TETHERING_START_ACK, "TETHERING_START_ACK", "bsksssb"},
    {TETHERING, TETHERING_STOP, "TETHERING_STOP", ""},
    {TETHERING, TETHERING_EVENT, "TETHERING_EVENT", "bb"},
    {VNC, VNC_START, "VNC_START", "buu"},
    {VNC, VNC_START_ACK, "VNC_START_ACK", "bsssskssu"},
    {EVENT, EVENT_CASTING_START, "EVENT_CASTING_START", nullptr},
    {EVENT, EVENT_CASTING_STOP, "EVENT_CASTING_STOP", nullptr},
    {EVENT, EVENT_SMS_RECEIVE, "EVENT_SMS_RECEIVE", "sppa"},
    {EVENT, EVENT_PHONE_RECEIVE, "EVENT_PHONE_RECEIVE", "spa"},
    {EVENT, EVENT_SPMODEMAIL_RECEIVE, "EVENT_SPMODEMAIL_RECEIVE", "uRa"},
    // The phone's acknowledgement of a short message is accepted only as
    // command 2 with one byte; commands 0 and 1 have names only.
    {SMSSEND, SMS_SENDING, "SMS_SENDING", nullptr},
    {SMSSEND, SMS_SENDING_ACK, "SMS_SENDING_ACK", nullptr},
    {SMSSEND, 2, "", "b"},
    {SETTING, SETTING_NETWORK_CONFIRM, "SETTING_NETWORK_CONFIRM", "bbskss"},
    {SETTING, SETTING_NETWORK_CONFIRM_ACK, "SETTING_NETWORK_CONFIRM_ACK", "b"},
};

// Where each category's rows stand in kMessages: [begin, end).
struct CategoryRows {
    uint8_t begin = 0;
    uint8_t end = 0;
};

constexpr std::array<CategoryRows, SETTING + 1> MakeCategoryIndex()
{
    std::array<CategoryRows, SETTING + 1> index{};
    for (size_t i = 0; i < std::size(kMessages); ++i) {
        CategoryRows& rows = index[kMessages[i].category];
        if (rows.end == 0) {
            rows.begin = static_cast<uint8_t>(i);
        }
        rows.end = static_cast<uint8_t>(i + 1);
    }
    return index;
}

constexpr std::array<CategoryRows, SETTING + 1> kCategoryIndex = MakeCategoryIndex();

// The index holds only when each category's rows stand together.
constexpr bool CategoriesStandTogether()
{
    for (size_t i = 0; i < std::size(kMessages); ++i) {
        const CategoryRows& rows = kCategoryIndex[kMessages[i].category];
        if (i < rows.begin || i >= rows.end) {
            return false;
        }
    }
    for (uint32_t category = 0; category < kCategoryIndex.size(); ++category) {
        for (size_t i = kCategoryIndex[category].begin; i < kCategoryIndex[category].end; ++i) {
            if (kMessages[i].category != category) {
                return false;
            }
        }
    }
    return true;
}
static_assert(CategoriesStandTogether(), "kMessages keeps the rows of a category together");

const MessageRow* FindMessage(uint32_t category, uint32_t command)
{
    if (category >= kCategoryIndex.size()) {
        return nullptr;
    }
    const CategoryRows& rows = kCategoryIndex[category];
    for (size_t i = rows.begin; i < rows.end; ++i) {
        if (kMessages[i].command == command) {
            return &kMessages[i];
        }
    }
    return nullptr;
}

const char* Layout(uint32_t category, uint32_t command)
{
    const MessageRow* row = FindMessage(category, command);
    return row ? row->layout : nullptr;
}

// Messages that stay valid, with no fields, when their payload does not decipher.
bool ValidWhenUndeciphered(uint32_t category, uint32_t command)
{
    switch (category) {
    case CONNECT:
        return command == CONNECT_CERTIFY || command == CONNECT_CERTIFY_ACK1 || command == CONNECT_CERTIFY_ACK2 ||
               command == CONNECT_BLUETOOTH_DISCONNECT;
    case MYWIFI: return command == MYWIFI_INITIAL_SETTING;
    case FILESYNC:
        return command == FILESYNC_INITIAL_SETTING || command == FILESYNC_INITIAL_SETTING_ACK ||
               command == FILESYNC_GET_LOGININFO_ACK;
    case VNC: return command == VNC_START;
    case TETHERING: return command == TETHERING_START || command == TETHERING_STOP;
    default: return false;
    }
}

uint32_t ReadBE32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void WriteBE32(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "XX:XX:XX:XX:XX:XX" (one or two hexadecimal digits each; what follows the
// sixth number is not looked at) → the 64-bit value whose first six bytes in
// memory are the address bytes in written order. Empty text → 0.
bool ParseAddress(const uint8_t* text, uint32_t length, uint64_t* address)
{
    *address = 0;
    if (length == 0) {
        return true;
    }
    uint8_t bytes[8] = {};
    uint32_t pos = 0;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (pos >= length || text[pos] != ':') {
                return false;
            }
            ++pos;
        }
        int digits = 0;
        unsigned value = 0;
        while (digits < 2 && pos < length && HexDigit(static_cast<char>(text[pos])) >= 0) {
            value = value * 16 + static_cast<unsigned>(HexDigit(static_cast<char>(text[pos])));
            ++pos;
            ++digits;
        }
        if (digits == 0) {
            return false;
        }
        bytes[i] = static_cast<uint8_t>(value);
    }
    std::memcpy(address, bytes, sizeof bytes);
    return true;
}

struct FieldSpan {
    char kind;
    uint32_t offset; // in the plain payload
    uint32_t size;
};

// The lists a walk files the fields in.
struct ParsedFields {
    std::vector<uint32_t>& values;
    QStringList& strings;
    std::vector<uint64_t>& longs;
    std::vector<uint8_t>& bytes;
};

struct WalkResult {
    bool complete = true;   // every field of the layout was read
    bool badAddress = false;
    uint32_t end = 0;       // offset after the last field read
    std::vector<FieldSpan> spans;
};

// Reads the fields of a layout from a plain payload. Every read checks that it
// stays inside the payload; the walk stops at the first one that does not.
class CFieldWalker {
public:
    CFieldWalker(const uint8_t* data, uint32_t size, ParsedFields* fields, bool wantSpans)
        : m_data(data), m_size(size), m_fields(fields), m_wantSpans(wantSpans)
    {
    }

    WalkResult Walk(const char* layout, int version)
    {
        for (const char* kind = layout; *kind != '\0' && m_result.complete; ++kind) {
            if (*kind == '|') {
                if (version < 2) {
                    break;
                }
                continue;
            }
            if (*kind == 'R') {
                ReadMailRecords();
            } else {
                ReadField(*kind);
            }
        }
        m_result.end = m_pos;
        return std::move(m_result);
    }

private:
    bool Take(uint32_t size, const uint8_t** at)
    {
        if (size > m_size - m_pos) { // m_pos <= m_size always: no wrap
            m_result.complete = false;
            return false;
        }
        *at = m_data + m_pos;
        m_pos += size;
        return true;
    }

    void Span(char kind, uint32_t start)
    {
        if (m_wantSpans) {
            m_result.spans.push_back({kind, start, m_pos - start});
        }
    }

    void ReadField(char kind)
    {
        const uint32_t start = m_pos;
        const uint8_t* at = nullptr;
        switch (kind) {
        case 'b':
        case 'v':
            if (!Take(1, &at)) {
                return;
            }
            if (m_fields != nullptr) {
                if (kind == 'b') {
                    m_fields->bytes.push_back(*at);
                } else {
                    m_fields->values.push_back(*at);
                }
            }
            break;
        case 'u':
            if (!Take(4, &at)) {
                return;
            }
            m_lastValue = ReadBE32(at);
            if (m_fields != nullptr) {
                m_fields->values.push_back(m_lastValue);
            }
            break;
        case 'l':
            if (!Take(8, &at)) {
                return;
            }
            if (m_fields != nullptr) {
                m_fields->longs.push_back((uint64_t{ReadBE32(at)} << 32) | ReadBE32(at + 4));
            }
            break;
        case 's':
        case 'k':
        case 'p':
        case 'a': {
            if (!Take(4, &at)) {
                return;
            }
            const uint32_t count = ReadBE32(at);
            if (!Take(count, &at)) {
                return;
            }
            if (kind == 'a') {
                uint64_t address = 0;
                if (!ParseAddress(at, count, &address)) {
                    m_result.badAddress = true;
                }
                if (m_fields != nullptr) {
                    m_fields->longs.push_back(address);
                }
            } else if (m_fields != nullptr) {
                m_fields->strings.append(
                    QString::fromUtf8(reinterpret_cast<const char*>(at), static_cast<qsizetype>(count)));
            }
            break;
        }
        default:
            m_result.complete = false;
            return;
        }
        Span(kind, start);
    }

    void ReadMailRecords()
    {
        const uint32_t records = std::min(m_lastValue, kMaxMailRecords);
        for (uint32_t i = 0; i < records && m_result.complete; ++i) {
            for (const char* kind = "sppb"; *kind != '\0' && m_result.complete; ++kind) {
                ReadField(*kind);
            }
        }
    }

    const uint8_t* m_data;
    uint32_t m_size;
    uint32_t m_pos = 0;
    uint32_t m_lastValue = 0;
    ParsedFields* m_fields;
    bool m_wantSpans;
    WalkResult m_result;
};

QString FormatDumpRows(const QByteArray& payload)
{
    QString text;
    const auto* bytes = reinterpret_cast<const uint8_t*>(payload.constData());
    const qsizetype length = payload.size();
    for (qsizetype row = 0; row < length; row += 16) {
        QString hex = QString::asprintf("\t0x%04X", static_cast<unsigned>(row));
        QString chars;
        for (qsizetype i = row; i < length && i < row + 16; ++i) {
            hex += QString::asprintf(" %02X", bytes[i]);
            chars += (bytes[i] >= 32 && bytes[i] <= 126) ? QChar(bytes[i]) : QChar(u'.');
        }
        text += QString::asprintf("%-68s", hex.toLatin1().constData()) + chars + QStringLiteral("\r\n");
    }
    return text;
}

// A buffer of size bytes for a message's new frame. The previous frame's
// buffer serves again when nothing else holds it and the new frame is not
// made from bytes inside it (source); otherwise a new buffer is made and
// previous keeps the old one alive until the caller is done.
QByteArray FrameStorage(QByteArray& previous, qsizetype size, const void* source)
{
    const auto begin = reinterpret_cast<uintptr_t>(previous.constData());
    const auto at = reinterpret_cast<uintptr_t>(source);
    const bool holdsSource = at >= begin && at < begin + static_cast<uintptr_t>(previous.size());
    QByteArray frame = holdsSource ? QByteArray() : std::move(previous);
    frame.resize(size); // a buffer another message shares is copied first
    return frame;
}

} // namespace

// ---------------------------------------------------------------------------
// Names

const char* LinkCategoryName(uint32_t category)
{
    static const char* const kNames[] = {"CONNECT", "MYWIFI",    "FILESYNC", "-3-",     "RDP",    "NOTIFY_PC",
                                         "TETHERING", "VNC",     "EVENT",    "SMSSEND", "SETTING"};
    return category < std::size(kNames) ? kNames[category] : "";
}

const char* LinkCommandName(uint32_t category, uint32_t command)
{
    const MessageRow* row = FindMessage(category, command);
    return row ? row->name : "";
}

// ---------------------------------------------------------------------------
// CBluetoothMessage

CBluetoothMessage::CBluetoothMessage()
{
    Reset();
}

void CBluetoothMessage::Reset()
{
    m_nValid = 0;
    m_values.clear();
    m_strings.clear();
    m_longs.clear();
    m_bytes.clear();
    m_dwCategory = 0xFFFFFFFF;
    m_dwCommand = 0xFFFFFFFF;
    m_frame.clear();
}

bool CBluetoothMessage::CarriesSecret(uint32_t category, uint32_t command)
{
    const char* layout = Layout(category, command);
    return layout != nullptr && (std::strchr(layout, 'k') != nullptr || std::strchr(layout, 'p') != nullptr ||
                                 std::strchr(layout, 'R') != nullptr);
}

bool CBluetoothMessage::SendsEnciphered(uint32_t category, uint32_t command)
{
    switch (category) {
    case CONNECT:
        return command == CONNECT_CERTIFY || command == CONNECT_CERTIFY_ACK1 || command == CONNECT_CERTIFY_ACK2;
    case MYWIFI: return command == MYWIFI_INITIAL_SETTING;
    case FILESYNC: return command == FILESYNC_INITIAL_SETTING || command == FILESYNC_GET_LOGININFO_ACK;
    default: return false;
    }
}

uint8_t CBluetoothMessage::GetFlags() const
{
    return m_frame.size() >= static_cast<qsizetype>(LINK_HEADER_SIZE) ? static_cast<uint8_t>(m_frame[9]) : 0;
}

bool CBluetoothMessage::BuildFrame(uint32_t category, uint32_t command, const uint8_t* fixed, uint32_t length)
{
    if ((fixed == nullptr && length != 0) || length > kMaxPayload) {
        Reset();
        LTRACE("CBluetoothMessage::BuildFrame( %s, %s ) payload of %u bytes refused\n", LinkCategoryName(category),
               LinkCommandName(category, command), length);
        return false;
    }
    return BuildFrameFrom(category, command, false, fixed, length);
}

bool CBluetoothMessage::BuildFrameWithStrings(uint32_t category, uint32_t command, bool encipher,
                                              const uint8_t* fixed, uint32_t length, const QStringList& strings,
                                              bool stringsFirst)
{
    if ((fixed == nullptr && length != 0) || length > LINK_MAX_FRAME) {
        Reset();
        return false;
    }
    CPayloadWriter payload;
    if (!stringsFirst) {
        payload.Fixed(fixed, length);
    }
    for (const QString& s : strings) {
        payload.String(s);
    }
    if (stringsFirst) {
        payload.Fixed(fixed, length);
    }
    return BuildFrameFromPayload(category, command, encipher, payload.Bytes());
}

bool CBluetoothMessage::BuildFrameFromPayload(uint32_t category, uint32_t command, bool encipher,
                                              const QByteArray& payload)
{
    return BuildFrameFrom(category, command, encipher, reinterpret_cast<const uint8_t*>(payload.constData()),
                          static_cast<size_t>(payload.size()));
}

bool CBluetoothMessage::BuildFrameFrom(uint32_t category, uint32_t command, bool encipher, const uint8_t* plain,
                                       size_t plainLength)
{
    // The payload may lie in this message's own frame: its bytes stay alive
    // until the new frame is made.
    QByteArray previous = std::move(m_frame);
    Reset();
    if (encipher && plainLength > LINK_MAX_PLAIN) {
        LTRACE("CBluetoothMessage::BuildFrame( %s, %s ) encipher failed, %d bytes\n", LinkCategoryName(category),
               LinkCommandName(category, command), static_cast<int>(plainLength));
        return false;
    }
    // The payload, enciphered or not, is written straight behind the header.
    // A frame longer than the receive buffers can never arrive: refuse it here.
    const size_t room = encipher ? CLinkCipher::CipherLength(static_cast<unsigned>(plainLength)) : plainLength;
    if (room > kMaxPayload) {
        LTRACE("CBluetoothMessage::BuildFrame( %s, %s ) frame of %d bytes exceeds %u\n", LinkCategoryName(category),
               LinkCommandName(category, command), static_cast<int>(room + LINK_HEADER_SIZE), LINK_MAX_FRAME);
        return false;
    }
    QByteArray frame = FrameStorage(previous, static_cast<qsizetype>(LINK_HEADER_SIZE + room), plain);
    auto* bytes = reinterpret_cast<uint8_t*>(frame.data());
    size_t bodyLength = plainLength;
    if (encipher) {
        if (!CLinkCipher::Instance().Encipher(plain, plainLength, bytes + LINK_HEADER_SIZE, &bodyLength)) {
            LTRACE("CBluetoothMessage::BuildFrame( %s, %s ) encipher failed, %d bytes\n",
                   LinkCategoryName(category), LinkCommandName(category, command), static_cast<int>(plainLength));
            return false;
        }
    } else if (plainLength > 0) {
        std::memcpy(bytes + LINK_HEADER_SIZE, plain, plainLength);
    }
    WriteBE32(bytes, category);
    WriteBE32(bytes + 4, command);
    bytes[8] = 0;                                       // reserved
    bytes[9] = static_cast<uint8_t>(encipher ? LINK_FLAG_ENCIPHERED : 0); // flags
    bytes[10] = 0;                                      // reserved
    bytes[11] = 0;
    WriteBE32(bytes + 12, static_cast<uint32_t>(bodyLength));
    frame.resize(static_cast<qsizetype>(LINK_HEADER_SIZE + bodyLength));

    m_dwCategory = category;
    m_dwCommand = command;
    m_frame = std::move(frame);
    return true;
}

namespace {

// The plausibility test of a header. At the front of the stream the reserved
// byte at offset 8 is left out (a frame with that byte set is dropped whole)
// and an unknown command is allowed (its frame is dropped whole as not
// accepted); a resynchronisation point must have both right, since runs of
// zero bytes inside junk would otherwise pass for a header.
bool HeaderMayStartFrame(const uint8_t* input, uint32_t available, bool resyncPoint)
{
    // Big-endian: a category up to 10 has three zero bytes before its last,
    // a payload length up to kMaxPayload (0x3F0) two before its last two.
    static_assert(kMaxPayload == 0x3F0);
    const auto zeroAt = [&](uint32_t i) { return i >= available || input[i] == 0; };
    if (!zeroAt(0) || !zeroAt(1) || !zeroAt(2) || (available > 3 && input[3] > SETTING)) {
        return false;
    }
    if ((resyncPoint && !zeroAt(8)) || (available > 9 && (input[9] & 0x7E) != 0)) {
        return false; // flags bits 1-6 are never set
    }
    if (resyncPoint) {
        // Command codes are small: three zero bytes, then one the category knows.
        if (!zeroAt(4) || !zeroAt(5) || !zeroAt(6)) {
            return false;
        }
        if (available >= 8 && Layout(ReadBE32(input), ReadBE32(input + 4)) == nullptr) {
            return false;
        }
    }
    if (!zeroAt(10) || !zeroAt(11) || !zeroAt(12) || !zeroAt(13)) {
        return false;
    }
    if (available > 14 && input[14] > 0x03) {
        return false;
    }
    return available < LINK_HEADER_SIZE || ReadBE32(input + 12) <= kMaxPayload;
}

} // namespace

bool CBluetoothMessage::IsPlausibleHeader(const uint8_t* input, uint32_t available)
{
    return HeaderMayStartFrame(input, available, true);
}

uint32_t CBluetoothMessage::ResyncOffset(const uint8_t* input, uint32_t available)
{
    for (uint32_t offset = 1; offset < available; ++offset) {
        if (IsPlausibleHeader(input + offset, available - offset)) {
            return offset;
        }
    }
    return available;
}

int CBluetoothMessage::ParseFrame(const uint8_t* input, uint32_t available, uint32_t* consumed)
{
    return ParseFrame(input, available, consumed, LinkProtocolVersion());
}

int CBluetoothMessage::ParseFrame(const uint8_t* input, uint32_t available, uint32_t* consumed, int protocolVersion)
{
    // The input may be this message's own frame: its bytes stay alive until
    // the parse is done.
    QByteArray previousFrame = std::move(m_frame);
    Reset();
    uint32_t unused = 0;
    if (consumed == nullptr) {
        consumed = &unused;
    }
    *consumed = 0;
    if (input == nullptr || available < LINK_HEADER_SIZE) {
        return 0;
    }
    if (!HeaderMayStartFrame(input, LINK_HEADER_SIZE, false)) {
        // Nothing tells where this "frame" ends: skip to the next place where
        // one may begin.
        *consumed = ResyncOffset(input, available);
        LTRACE("CBluetoothMessage::ParseFrame junk header, %u bytes dropped\n", *consumed);
        return 0;
    }
    const uint32_t length = ReadBE32(input + 12);
    const uint32_t frameSize = length + LINK_HEADER_SIZE; // at most LINK_MAX_FRAME
    if (available < frameSize) {
        return 0;
    }
    if (input[8] != 0) {
        *consumed = frameSize;
        LTRACE("CBluetoothMessage::ParseFrame reserved byte 0x%02X, %u bytes dropped\n", input[8], frameSize);
        return 0;
    }
    m_frame = FrameStorage(previousFrame, static_cast<qsizetype>(frameSize), input);
    std::memcpy(m_frame.data(), input, frameSize);
    *consumed = frameSize;
    m_dwCategory = ReadBE32(input);
    m_dwCommand = ReadBE32(input + 4);

    uint8_t flags = input[9];
    if ((flags & LINK_FLAG_ENCIPHERED) != 0 && length == 0) {
        flags &= static_cast<uint8_t>(~(LINK_FLAG_ENCIPHERED | LINK_FLAG_DECIPHER_FAILED));
    }
    // The payload is read where it stands, or deciphered into a buffer on
    // the stack.
    const uint8_t* plain = input + LINK_HEADER_SIZE;
    size_t plainLength = length;
    uint8_t deciphered[LINK_MAX_PLAIN + CLinkCipher::kBlockSize];
    if ((flags & LINK_FLAG_ENCIPHERED) != 0) {
        if (CLinkCipher::Instance().Decipher(plain, plainLength, deciphered, &plainLength)) {
            plain = deciphered;
        } else {
            flags |= LINK_FLAG_DECIPHER_FAILED;
        }
    }
    // Bit 7 means "did not decipher"; a peer that sets it itself gets the same
    // treatment: the payload is not read.
    const bool undeciphered = (flags & LINK_FLAG_DECIPHER_FAILED) != 0;
    if (undeciphered) {
        plainLength = 0;
    }
    m_frame[9] = static_cast<char>(flags);

    const char* layout = Layout(m_dwCategory, m_dwCommand);
    if (layout == nullptr) {
        LTRACE("CBluetoothMessage::ParseFrame not accepted: category %u, command %u\n", m_dwCategory, m_dwCommand);
        return 1;
    }
    if (undeciphered) {
        m_nValid = ValidWhenUndeciphered(m_dwCategory, m_dwCommand) ? 1 : 0;
        LTRACE("CBluetoothMessage::ParseFrame( %s, %s ) payload did not decipher\n", LinkCategoryName(m_dwCategory),
               LinkCommandName(m_dwCategory, m_dwCommand));
        return 1;
    }

    ParsedFields fields{m_values, m_strings, m_longs, m_bytes};
    CFieldWalker walker(plain, static_cast<uint32_t>(plainLength), &fields, false);
    const WalkResult result = walker.Walk(layout, protocolVersion);
    m_nValid = (result.complete && !result.badAddress) ? 1 : 0;
    if (m_nValid == 0) {
        LTRACE("CBluetoothMessage::ParseFrame( %s, %s ) %s\n", LinkCategoryName(m_dwCategory),
               LinkCommandName(m_dwCategory, m_dwCommand),
               result.complete ? "address not readable" : "payload too short");
    }
    return 1;
}

QByteArray CBluetoothMessage::GetPayload() const
{
    if (m_frame.size() < static_cast<qsizetype>(LINK_HEADER_SIZE)) {
        return {};
    }
    const uint8_t flags = GetFlags();
    if ((flags & LINK_FLAG_DECIPHER_FAILED) != 0) {
        return {};
    }
    QByteArray payload = m_frame.mid(LINK_HEADER_SIZE);
    if ((flags & LINK_FLAG_ENCIPHERED) != 0 && !payload.isEmpty()) {
        QByteArray plain;
        if (!CLinkCipher::Instance().Decipher(payload, &plain)) {
            return {};
        }
        return plain;
    }
    return payload;
}

QByteArray CBluetoothMessage::ToSendBuffer() const
{
    if (m_frame.isEmpty()) {
        return {};
    }
    const uint32_t length = static_cast<uint32_t>(m_frame.size());
    QByteArray buffer(reinterpret_cast<const char*>(&length), sizeof length);
    buffer.append(m_frame);
    return buffer;
}

namespace {
// A field read by position; a missing one is traced with the accessor's name.
template <class List>
auto FieldAt(const List& list, size_t index, const char* accessor, uint32_t category, uint32_t command)
    -> std::optional<std::decay_t<decltype(list[0])>>
{
    if (index < static_cast<size_t>(list.size())) {
        return list[static_cast<typename List::size_type>(index)];
    }
    LTRACE("CBluetoothMessage::%s( %zu ) missing in %s, %s\n", accessor, index, LinkCategoryName(category),
           LinkCommandName(category, command));
    return std::nullopt;
}
} // namespace

std::optional<uint32_t> CBluetoothMessage::Value(size_t index) const
{
    return FieldAt(m_values, index, "Value", m_dwCategory, m_dwCommand);
}

std::optional<QString> CBluetoothMessage::String(size_t index) const
{
    return FieldAt(m_strings, index, "String", m_dwCategory, m_dwCommand);
}

std::optional<uint64_t> CBluetoothMessage::Long(size_t index) const
{
    return FieldAt(m_longs, index, "Long", m_dwCategory, m_dwCommand);
}

std::optional<uint8_t> CBluetoothMessage::Byte(size_t index) const
{
    return FieldAt(m_bytes, index, "Byte", m_dwCategory, m_dwCommand);
}

QString CBluetoothMessage::DumpText(const char* direction) const
{
    if (m_dwCategory > SETTING) {
        return {};
    }
    const QTime now = QTime::currentTime();
    QString text = QString::asprintf("%02d:%02d:%02d", now.hour(), now.minute(), now.second());
    text = QString::asprintf("%s %s, %s, %s\r\n", text.toLatin1().constData(), direction ? direction : "",
                             LinkCategoryName(m_dwCategory), LinkCommandName(m_dwCategory, m_dwCommand));

    const QByteArray payload = GetPayload();
    if (!CarriesSecret(m_dwCategory, m_dwCommand) || payload.isEmpty()) {
        return text + FormatDumpRows(payload);
    }

    // Rebuild the payload field by field with every password, key and text
    // of the user's written as the four characters "****"; bytes after the
    // last field are left out.
    // Both layouts are tried, the longer first: the fields they share lie at
    // the same places, and a payload that fits neither is not shown.
    const char* layout = Layout(m_dwCategory, m_dwCommand);
    const auto* data = reinterpret_cast<const uint8_t*>(payload.constData());
    for (int version : {2, 1}) {
        CFieldWalker walker(data, static_cast<uint32_t>(payload.size()), nullptr, true);
        const WalkResult result = walker.Walk(layout, version);
        if (!result.complete) {
            continue;
        }
        CPayloadWriter masked;
        for (const FieldSpan& span : result.spans) {
            if (span.kind == 'k' || span.kind == 'p') {
                masked.String(QStringLiteral("****"));
            } else {
                masked.Fixed(data + span.offset, span.size);
            }
        }
        return text + FormatDumpRows(masked.Bytes());
    }
    return text + QString::asprintf("\t(%d bytes not shown)\r\n", static_cast<int>(payload.size()));
}

void CBluetoothMessage::Dump(const char* direction) const
{
    if (!shell::IsTraceEnabled()) {
        return;
    }
    const QString text = DumpText(direction);
    if (!text.isEmpty()) {
        shell::WriteTraceRaw(text);
    }
}
