/*
 * Builds CBluetoothMessage frames, cuts them from byte streams and parses them back, checking
 * fields, acceptance rules, enciphered payloads, wire forms and copies. A Fields helper writes a
 * payload field by field through CPayloadWriter and records which of the parser's four lists
 * (values, strings, longs, bytes) each field must land in. With it, the AllMessages table can
 * round-trip every message at versions 1 and 2. Frame and Header take a real frame and overwrite
 * header bytes to get reserved bytes, flags or lengths the builder never writes. Parse cuts one
 * frame and reports result, bytes consumed and validity.
 */
#include "link/BluetoothMessage.h"
#include "link/LinkCipher.h"
#include "link/LinkProtocol.h"
#include "shell/Trace.h"

#include "MessageTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using linktest::Parse;
using linktest::ParseOutcome;
using linktest::TraceCapture;

// ---------------------------------------------------------------------------
// Helpers

struct Expected {
    // One list per parsed accessor, Values, Strings, Longs and Bytes; ExpectFields compares all
    // four, order included.
    std::vector<uint32_t> values;
    QStringList strings;
    std::vector<uint64_t> longs;
    std::vector<uint8_t> bytes;
};

// Writes fields with distinct values and records where the parser must file
// them: b → byte list, v → value list (byte on the wire), u → value list,
// l → long list, s → string list, a → long list (address text on the wire).
class Fields {
public:
    // Without an argument each writer takes the next counter value, so every field in a payload is
    // distinct and a field read from the wrong offset shows up as a mismatch.
    Fields& b() { return b(Next8()); }
    Fields& b(uint8_t x)
    {
        m_writer.Byte(x);
        m_expected.bytes.push_back(x);
        return *this;
    }
    Fields& v()
    {
        // One byte on the wire, but filed in the value list as a 32-bit number, as the parser does
        // for these fields.
        const uint8_t x = Next8();
        m_writer.Byte(x);
        m_expected.values.push_back(x);
        return *this;
    }
    // Fixed upper bytes plus the counter, e.g. the third field gives 0x01020303, so all four bytes
    // are non-zero and a byte-order mistake changes the value.
    Fields& u() { return u(0x01020300u + Next8()); }
    Fields& u(uint32_t x)
    {
        m_writer.UInt32(x);
        m_expected.values.push_back(x);
        return *this;
    }
    Fields& l()
    {
        // The same idea for 64 bits: the counter lands in the lowest byte, e.g. 0x1122334455660005
        // for the fifth field.
        const uint64_t x = 0x1122334455660000ull + Next8();
        m_writer.UInt64(x);
        m_expected.longs.push_back(x);
        return *this;
    }
    Fields& s()
    {
        // Non-ASCII text too: strings travel as UTF-8.
        const QString x = QStringLiteral("テキスト-%1").arg(Next8());
        m_writer.String(x);
        m_expected.strings.append(x);
        return *this;
    }
    Fields& a()
    {
        // The parser keeps an address as eight bytes in memory: the six address bytes in written
        // order, then two zeros, as the Addresses test checks. Building the value with memcpy
        // gives that layout on any host byte order, and Address writes it on the wire as text.
        const uint8_t bytes[8] = {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, Next8(), 0, 0};
        uint64_t x = 0;
        std::memcpy(&x, bytes, sizeof x);
        m_writer.Address(x);
        m_expected.longs.push_back(x);
        return *this;
    }

    const QByteArray& Payload() const { return m_writer.Bytes(); }
    const Expected& Expect() const { return m_expected; }

private:
    // Pre-increment, so the first field gets 1; the counter would wrap only after 255 fields, far
    // more than any message here writes.
    uint8_t Next8() { return ++m_counter; }

    CPayloadWriter m_writer;
    Expected m_expected;
    uint8_t m_counter = 0;
};

struct MessageCase {
    const char* name;
    uint32_t category;
    uint32_t command;
    bool encipher;
    // Receives the protocol version, 1 or 2, so it can append the fields that only version 2
    // carries.
    std::function<void(Fields&, int version)> fill;
};

// Every message of the protocol, its fields written out by hand in payload
// order, with the fields that exist only from version 2.
const std::vector<MessageCase>& AllMessages()
{
    // none writes an empty payload; syncWords writes the two sync words, which the parser files as
    // values.
    auto none = [](Fields&, int) {};
    auto syncWords = [](Fields& f, int) { f.u(CONNECT_SYNC_WORD1).u(CONNECT_SYNC_WORD2); };
    // Built once and shared by the tests that iterate it. Each fill writes fields in payload
    // order, so the Expected lists come out in the order the parser must produce them.
    static const std::vector<MessageCase> cases = {
        {"CONNECT_SYNC", CONNECT, CONNECT_SYNC, false, syncWords},
        {"CONNECT_SYNC_ACK1", CONNECT, CONNECT_SYNC_ACK1, false, syncWords},
        {"CONNECT_SYNC_ACK2", CONNECT, CONNECT_SYNC_ACK2, false, syncWords},
        {"CONNECT_SYNC_ACK3", CONNECT, CONNECT_SYNC_ACK3, false, syncWords},
        {"CONNECT_CERTIFY", CONNECT, CONNECT_CERTIFY, true, [](Fields& f, int) { f.s().u(); }},
        {"CONNECT_CERTIFY_ACK1", CONNECT, CONNECT_CERTIFY_ACK1, true, [](Fields& f, int) { f.s().s().u().u(); }},
        {"CONNECT_CERTIFY_ACK2", CONNECT, CONNECT_CERTIFY_ACK2, true, [](Fields& f, int) { f.s(); }},
        {"CONNECT_CERTIFY_ACK3", CONNECT, CONNECT_CERTIFY_ACK3, false, none},
        {"CONNECT_CERTIFY_NG", CONNECT, CONNECT_CERTIFY_NG, false, [](Fields& f, int) { f.b(); }},
        {"CONNECT_BLUETOOTH_DISCONNECT", CONNECT, CONNECT_BLUETOOTH_DISCONNECT, false, none},
        {"MYWIFI_INITIAL_SETTING", MYWIFI, MYWIFI_INITIAL_SETTING, true,
         [](Fields& f, int v) {
             f.s().s().s().s();
             if (v == 2) {
                 f.b().b().b();
             }
         }},
        {"MYWIFI_INITIAL_SETTING_ACK", MYWIFI, MYWIFI_INITIAL_SETTING_ACK, false,
         [](Fields& f, int v) {
             f.b().a();
             if (v == 2) {
                 f.b().a().b();
             }
         }},
        {"FILESYNC_INITIAL_SETTING", FILESYNC, FILESYNC_INITIAL_SETTING, true,
         [](Fields& f, int) { f.v().v().s().s().s().s().s().s(); }},
        {"FILESYNC_INITIAL_SETTING_ACK", FILESYNC, FILESYNC_INITIAL_SETTING_ACK, false,
         [](Fields& f, int) { f.b().s(); }},
        {"FILESYNC_SETTING_CONFIRM", FILESYNC, FILESYNC_SETTING_CONFIRM, false,
         [](Fields& f, int v) {
             f.s();
             if (v == 2) {
                 f.b();
             }
         }},
        {"FILESYNC_SETTING_CONFIRM_ACK", FILESYNC, FILESYNC_SETTING_CONFIRM_ACK, false, [](Fields& f, int) { f.b(); }},
        {"FILESYNC_GET_LOGININFO", FILESYNC, FILESYNC_GET_LOGININFO, false, none},
        {"FILESYNC_GET_LOGININFO_ACK", FILESYNC, FILESYNC_GET_LOGININFO_ACK, true,
         [](Fields& f, int) { f.v().v().s().s(); }},
        {"FILESYNC_START", FILESYNC, FILESYNC_START, false,
         [](Fields& f, int v) {
             f.v().v();
             if (v == 2) {
                 f.v();
             }
         }},
        {"FILESYNC_START_ACK", FILESYNC, FILESYNC_START_ACK, false, [](Fields& f, int) { f.b(); }},
        {"FILESYNC_START_CONFIRM", FILESYNC, FILESYNC_START_CONFIRM, false,
         [](Fields& f, int v) {
             f.s();
             if (v == 2) {
                 f.b().b().s().s().s().s();
             }
         }},
        {"FILESYNC_START_CONFIRM_ACK", FILESYNC, FILESYNC_START_CONFIRM_ACK, false,
         [](Fields& f, int) { f.v().s().s(); }},
        {"FILESYNC_START_INFO", FILESYNC, FILESYNC_START_INFO, false, [](Fields& f, int) { f.b(); }},
        {"FILESYNC_PROGRESS_INFO", FILESYNC, FILESYNC_PROGRESS_INFO, false,
         [](Fields& f, int) { f.u().u().l().l().l().l().s(); }},
        {"FILESYNC_CANCEL", FILESYNC, FILESYNC_CANCEL, false, [](Fields& f, int) { f.b(); }},
        {"FILESYNC_FINISH_INFO", FILESYNC, FILESYNC_FINISH_INFO, false, [](Fields& f, int) { f.b().u().u(); }},
        {"RDP_START", RDP, RDP_START, false,
         [](Fields& f, int v) {
             f.s();
             if (v == 2) {
                 f.b().s().s().s().s();
             }
         }},
        {"RDP_START_ACK", RDP, RDP_START_ACK, false,
         [](Fields& f, int v) {
             f.b().s().s();
             if (v == 2) {
                 f.b();
             }
         }},
        {"RDP_CANCEL", RDP, RDP_CANCEL, false, [](Fields& f, int) { f.s(); }},
        {"RDP_CANCEL_ACK", RDP, RDP_CANCEL_ACK, false, none},
        {"RDP_START_COMPLETE", RDP, RDP_START_COMPLETE, false, none},
        {"PC_SLEEP", NOTIFY_PC, PC_SLEEP, false, [](Fields& f, int) { f.b(1); }},
        {"PC_SLEEP_ACK", NOTIFY_PC, PC_SLEEP_ACK, false, none},
        {"TETHERING_START", TETHERING, TETHERING_START, false, none},
        {"TETHERING_START_ACK", TETHERING, TETHERING_START_ACK, false,
         [](Fields& f, int) { f.b().s().s().s().s().s().b(); }},
        {"TETHERING_STOP", TETHERING, TETHERING_STOP, false, none},
        {"TETHERING_EVENT", TETHERING, TETHERING_EVENT, false, [](Fields& f, int) { f.b().b(); }},
        {"VNC_START", VNC, VNC_START, false, [](Fields& f, int) { f.b(1).u().u(); }},
        {"VNC_START_ACK", VNC, VNC_START_ACK, false,
         [](Fields& f, int) { f.b().s().s().s().s().s().s().s().u(); }},
        {"EVENT_SMS_RECEIVE", EVENT, EVENT_SMS_RECEIVE, false, [](Fields& f, int) { f.s().s().s().a(); }},
        {"EVENT_PHONE_RECEIVE", EVENT, EVENT_PHONE_RECEIVE, false, [](Fields& f, int) { f.s().s().a(); }},
        {"EVENT_SPMODEMAIL_RECEIVE", EVENT, EVENT_SPMODEMAIL_RECEIVE, false,
         [](Fields& f, int) {
             // Record count 2, then two records of three strings and a byte (1 on the first, 0 on
             // the last), then the phone's address.
             f.u(2);
             f.s().s().s().b(1);
             f.s().s().s().b(0);
             f.a();
         }},
        {"SMSSEND 2", SMSSEND, 2, false, [](Fields& f, int) { f.b(); }},
        {"SETTING_NETWORK_CONFIRM", SETTING, SETTING_NETWORK_CONFIRM, false,
         [](Fields& f, int) { f.b().b().s().s().s().s(); }},
        {"SETTING_NETWORK_CONFIRM_ACK", SETTING, SETTING_NETWORK_CONFIRM_ACK, false, [](Fields& f, int) { f.b(); }},
    };
    return cases;
}

// Each list is checked separately, so a failure shows which kind of field went astray.
void ExpectFields(const CBluetoothMessage& message, const Expected& expected)
{
    EXPECT_EQ(message.Values(), expected.values);
    EXPECT_EQ(message.Strings(), expected.strings);
    EXPECT_EQ(message.Longs(), expected.longs);
    EXPECT_EQ(message.Bytes(), expected.bytes);
}

// Builds a real plain frame, then overwrites header byte 8 (reserved) and byte 9 (flags). This
// gives headers the builder itself never writes, such as a set reserved byte or the enciphered
// flag on a plain payload.
QByteArray Frame(uint32_t category, uint32_t command, const QByteArray& payload, uint8_t flags = 0,
                 uint8_t reserved = 0)
{
    CBluetoothMessage message;
    EXPECT_TRUE(message.BuildFrameFromPayload(category, command, false, payload));
    QByteArray frame = message.GetFrame();
    frame[8] = static_cast<char>(reserved);
    frame[9] = static_cast<char>(flags);
    return frame;
}

// A bare 16-byte header whose length bytes 12 to 15 are overwritten in big-endian order, e.g. 1009
// becomes 00 00 03 F1. No payload follows, so the caller appends whatever the stream should
// contain.
QByteArray Header(uint32_t category, uint32_t command, uint32_t length, uint8_t flags = 0)
{
    QByteArray header = Frame(category, command, QByteArray(), flags);
    header[12] = static_cast<char>(length >> 24);
    header[13] = static_cast<char>(length >> 16);
    header[14] = static_cast<char>(length >> 8);
    header[15] = static_cast<char>(length);
    return header;
}

// ---------------------------------------------------------------------------
// Round trip of every message at both versions

TEST(BluetoothMessage, EveryMessageRoundTripsAtBothVersions)
{
    for (const MessageCase& c : AllMessages()) {
        for (int version : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + " v" + std::to_string(version));
            Fields fields;
            c.fill(fields, version);

            CBluetoothMessage built;
            ASSERT_TRUE(built.BuildFrameFromPayload(c.category, c.command, c.encipher, fields.Payload()));
            EXPECT_EQ(built.GetFlags(), c.encipher ? LINK_FLAG_ENCIPHERED : 0);
            // startsWith rather than equality, since an enciphered message may hold padding after
            // its fields.
            EXPECT_TRUE(built.GetPayload().startsWith(fields.Payload()));

            CBluetoothMessage parsed;
            const ParseOutcome outcome = Parse(parsed, built.GetFrame(), version);
            EXPECT_EQ(outcome.result, 1);
            // The parser must consume exactly one frame, header plus payload, no more and no less.
            EXPECT_EQ(outcome.consumed, built.GetFrameLength());
            ASSERT_TRUE(outcome.valid);
            EXPECT_TRUE(parsed.Is(c.category, c.command));
            ExpectFields(parsed, fields.Expect());

            // One byte short makes a plain message invalid. (An enciphered
            // one cannot be judged that way: the sender's padding follows.)
            if (!c.encipher && !fields.Payload().isEmpty()) {
                CBluetoothMessage shortMessage;
                // Frame rebuilds the header with the shorter length, so only the field layout
                // fails, not the framing.
                const QByteArray frame = Frame(c.category, c.command, fields.Payload().chopped(1));
                EXPECT_FALSE(Parse(shortMessage, frame, version).valid);
            }
        }
    }
}

// Covers only messages whose version-2 layout adds fields. A newer payload must still read at
// version 1, and an older plain one must fail at version 2.
TEST(BluetoothMessage, VersionOneAndTwoLayoutsDiffer)
{
    for (const MessageCase& c : AllMessages()) {
        Fields v1;
        Fields v2;
        c.fill(v1, 1);
        c.fill(v2, 2);
        // A message with one layout for both versions has nothing to compare.
        if (v1.Payload() == v2.Payload()) {
            continue;
        }
        SCOPED_TRACE(c.name);
        // Read at version 1, a version-2 payload keeps its version-1 fields.
        CBluetoothMessage message;
        ASSERT_TRUE(message.BuildFrameFromPayload(c.category, c.command, c.encipher, v2.Payload()));
        CBluetoothMessage parsed;
        // The extra trailing version-2 fields are ignored at version 1, as any trailing bytes are.
        ASSERT_TRUE(Parse(parsed, message.GetFrame(), 1).valid);
        ExpectFields(parsed, v1.Expect());
        // Read at version 2, a plain version-1 payload lacks fields.
        if (!c.encipher) {
            // Enciphered cases are left out, because padding after the fields could make a short
            // payload look complete.
            ASSERT_TRUE(message.BuildFrameFromPayload(c.category, c.command, false, v1.Payload()));
            EXPECT_FALSE(Parse(parsed, message.GetFrame(), 2).valid);
        }
    }

    // The example of the format: FILESYNC_START carries two bytes at version 1, three at version 2.
    CBluetoothMessage message;
    const uint8_t start[] = {1, 0, 2};
    // A count of 2 takes only the first two bytes of start, giving a frame of 16 + 2 = 18 bytes.
    ASSERT_TRUE(message.BuildFrame(FILESYNC, FILESYNC_START, start, 2));
    EXPECT_EQ(message.GetFrameLength(), 18u);
    ASSERT_TRUE(Parse(message, message.GetFrame(), 1).valid);
    EXPECT_EQ(message.Values(), (std::vector<uint32_t>{1, 0}));
    // Two bytes lack the third field that version 2 expects, so the frame is invalid there.
    EXPECT_FALSE(Parse(message, Frame(FILESYNC, FILESYNC_START, QByteArray("\x01\x00", 2)), 2).valid);
    ASSERT_TRUE(message.BuildFrame(FILESYNC, FILESYNC_START, start, 3));
    ASSERT_TRUE(Parse(message, message.GetFrame(), 2).valid);
    EXPECT_EQ(message.Values(), (std::vector<uint32_t>{1, 0, 2}));
}

TEST(BluetoothMessage, ThreeArgumentParseUsesTheNegotiatedVersion)
{
    const QByteArray frame = Frame(FILESYNC, FILESYNC_START, QByteArray("\x01\x00", 2));
    // The three-argument ParseFrame takes its version from the global setting that
    // SetLinkProtocolVersion changes, so the same two-byte FILESYNC_START frame passes at 1 and
    // fails at 2.
    const auto parse = [&frame](CBluetoothMessage& message) {
        uint32_t consumed = 0;
        message.ParseFrame(reinterpret_cast<const uint8_t*>(frame.constData()),
                           static_cast<uint32_t>(frame.size()), &consumed);
        return message.IsDataCorrect();
    };
    CBluetoothMessage message;
    // Expects no earlier test to have left the global version changed.
    EXPECT_EQ(LinkProtocolVersion(), LINK_PROTOCOL_VERSION_DEFAULT);
    ASSERT_TRUE(SetLinkProtocolVersion(1));
    EXPECT_TRUE(parse(message));
    ASSERT_TRUE(SetLinkProtocolVersion(2));
    EXPECT_FALSE(parse(message));
    // Only versions 1 and 2 are accepted; refusing 3 keeps the current value.
    EXPECT_FALSE(SetLinkProtocolVersion(3));
    EXPECT_EQ(LinkProtocolVersion(), 2);
    // Restores the default so later tests parse at the version they expect.
    SetLinkProtocolVersion(LINK_PROTOCOL_VERSION_DEFAULT);
}

// ---------------------------------------------------------------------------
// Cutting frames from a stream

TEST(BluetoothMessage, StreamCutting)
{
    // sleep is 17 bytes (a 16-byte header + 1 payload byte) and ack is a bare 16-byte header; the
    // outcomes below are result, bytes consumed and validity.
    const QByteArray sleep = Frame(NOTIFY_PC, PC_SLEEP, QByteArray("\x01", 1));
    const QByteArray ack = Frame(NOTIFY_PC, PC_SLEEP_ACK, QByteArray());

    struct Case {
        const char* name;
        QByteArray input;
        ParseOutcome expected;
    };
    // The consumed counts follow from these sizes. One call cuts only one frame, so two frames
    // consume 16, and a set reserved byte drops its whole 17-byte frame with result 0. A payload
    // length above 1008 (1024 minus the header) marks a header as junk: 16 + 20 = 36 bytes go, up
    // to the ack or the end, or 16 + 2000 = 2016. A legal length with too few bytes consumes
    // nothing and waits.
    const Case cases[] = {
        {"nothing", QByteArray(), {0, 0, false}},
        {"15 header bytes", sleep.left(15), {0, 0, false}},
        {"header without its payload", sleep.left(16), {0, 0, false}},
        {"one and a half frames", sleep + ack.left(8), {1, 17, true}},
        {"two frames", ack + sleep, {1, 16, true}},
        {"reserved byte set", Frame(NOTIFY_PC, PC_SLEEP, QByteArray("\x01", 1), 0, 1) + ack, {0, 17, false}},
        // A header no frame can have is junk: bytes are dropped up to the next
        // place where a plausible header may start (or all of them).
        {"length 1009", Header(NOTIFY_PC, PC_SLEEP, 1009) + QByteArray(20, 'x'), {0, 36, false}},
        {"length 0xFFFFFFF0", Header(CONNECT, CONNECT_SYNC, 0xFFFFFFF0u) + QByteArray(2000, 'x'), {0, 2016, false}},
        {"length 1009 before a frame", Header(NOTIFY_PC, PC_SLEEP, 1009) + QByteArray(20, 'x') + ack, {0, 36, false}},
        {"junk shorter than a header", QByteArray(5, '\xA5') + ack, {0, 5, false}},
        // The largest possible frame is awaited, then read.
        {"length 1008, incomplete", Header(RDP, RDP_CANCEL, 1008) + QByteArray(1007, 'x'), {0, 0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBluetoothMessage message;
        const ParseOutcome outcome = Parse(message, c.input);
        EXPECT_EQ(outcome.result, c.expected.result);
        EXPECT_EQ(outcome.consumed, c.expected.consumed);
        EXPECT_EQ(outcome.valid, c.expected.valid);
    }

    // The rest of one and a half frames becomes the next frame once complete.
    CBluetoothMessage message;
    const QByteArray stream = sleep + ack;
    const ParseOutcome first = Parse(message, stream);
    ASSERT_EQ(first.consumed, 17u);
    EXPECT_TRUE(message.Is(NOTIFY_PC, PC_SLEEP));
    // The caller passes what follows the consumed bytes, here the 16-byte ack.
    ASSERT_TRUE(Parse(message, stream.mid(first.consumed)).valid);
    EXPECT_TRUE(message.Is(NOTIFY_PC, PC_SLEEP_ACK));

    // A full-size frame is accepted.
    CPayloadWriter writer;
    // A 4-byte count plus 1004 ASCII bytes make exactly 1008, the largest payload, so the frame is
    // 1024 bytes.
    writer.String(QString(1004, QLatin1Char('z')));
    ASSERT_EQ(writer.Bytes().size(), 1008);
    const QByteArray big = Frame(RDP, RDP_CANCEL, writer.Bytes());
    const ParseOutcome outcome = Parse(message, big);
    EXPECT_EQ(outcome.consumed, 1024u);
    EXPECT_TRUE(outcome.valid);
}

// ---------------------------------------------------------------------------
// Acceptance rules

TEST(BluetoothMessage, AcceptanceOfCodes)
{
    struct Case {
        const char* name;
        uint32_t category;
        uint32_t command;
        QByteArray payload;
        bool valid;
    };
    // Every case is a complete frame (result 1), and validity depends on the codes and the fields.
    // Sync words are not compared with the constants, and the casting events and the SMS_SENDING
    // pair are refused whatever they carry. Trailing bytes are ignored. A string count beyond the
    // payload fails, even one near 2^32 that would wrap if added to an offset in 32-bit
    // arithmetic.
    const Case cases[] = {
        {"CONNECT_SYNC with other words", CONNECT, CONNECT_SYNC, CPayloadWriter().UInt32(1).UInt32(2).Bytes(), true},
        {"CONNECT command 10", CONNECT, 10, QByteArray(), false},
        {"category 3", CATEGORY_UNUSED_3, 0, QByteArray(), false},
        {"EVENT_CASTING_START", EVENT, EVENT_CASTING_START, QByteArray(), false},
        {"EVENT_CASTING_STOP", EVENT, EVENT_CASTING_STOP, QByteArray(), false},
        {"SMS_SENDING", SMSSEND, SMS_SENDING, CPayloadWriter().String(QStringLiteral("a")).String({}).Bytes(), false},
        {"SMS_SENDING_ACK", SMSSEND, SMS_SENDING_ACK, QByteArray(1, 0), false},
        {"SMSSEND 2", SMSSEND, 2, QByteArray(1, 0), true},
        {"SMSSEND 2 without its byte", SMSSEND, 2, QByteArray(), false},
        {"trailing bytes are ignored", FILESYNC, FILESYNC_START_ACK, QByteArray("\x00xyz", 4), true},
        {"string count beyond the payload", RDP, RDP_CANCEL, CPayloadWriter().UInt32(5).Bytes() + "abcd", false},
        {"string count near 2^32", RDP, RDP_CANCEL, CPayloadWriter().UInt32(0xFFFFFFFEu).Bytes() + "abcd", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBluetoothMessage message;
        const ParseOutcome outcome = Parse(message, Frame(c.category, c.command, c.payload));
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.valid, c.valid);
        // Category and command are kept even when the message is invalid.
        EXPECT_EQ(message.GetCategory(), c.category);
        EXPECT_EQ(message.GetCommand(), c.command);
    }
}

TEST(BluetoothMessage, Addresses)
{
    // Three empty strings, then the address text, the EVENT_SMS_RECEIVE layout used in
    // AllMessages.
    const auto smsWith = [](const QString& address) {
        return CPayloadWriter().String({}).String({}).String({}).String(address).Bytes();
    };
    struct Case {
        const char* text;
        bool valid;
        uint8_t bytes[6];
    };
    // Hex parts of one or two digits in either case are accepted, and the empty text parses as
    // zero. Fewer than six parts, another separator or non-hex digits make the message invalid.
    const Case cases[] = {
        {"", true, {0, 0, 0, 0, 0, 0}},
        {"00:1A:7D:DA:71:13", true, {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13}},
        {"a0:b1:c2:d3:e4:f5", true, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}},
        {"1:2:3:4:5:6", true, {1, 2, 3, 4, 5, 6}},
        {"01:02:03", false, {}},
        {"01:02:03:04:05", false, {}},
        {"01-02-03-04-05-06", false, {}},
        {"zz:02:03:04:05:06", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CBluetoothMessage message;
        const ParseOutcome outcome =
            Parse(message, Frame(EVENT, EVENT_SMS_RECEIVE, smsWith(QString::fromLatin1(c.text))));
        EXPECT_EQ(outcome.valid, c.valid);
        if (c.valid) {
            // The first six bytes in memory are the address bytes as written; the last two are 0.
            const uint64_t value = message.Long(0).value_or(~0ull);
            uint8_t memory[8];
            std::memcpy(memory, &value, sizeof memory);
            EXPECT_EQ(0, std::memcmp(memory, c.bytes, 6));
            EXPECT_EQ(memory[6], 0);
            EXPECT_EQ(memory[7], 0);
            // And the writer gives the text back.
            CPayloadWriter writer;
            writer.Address(value);
            // Address writes two uppercase digits per byte, joined by colons, so 1:2:3:4:5:6 comes
            // back as 01:02:03:04:05:06; the empty case is expected to write an empty string.
            EXPECT_EQ(writer.Bytes(), CPayloadWriter().String(c.text[0] ? QString::asprintf(
                                                                              "%02X:%02X:%02X:%02X:%02X:%02X",
                                                                              c.bytes[0], c.bytes[1], c.bytes[2],
                                                                              c.bytes[3], c.bytes[4], c.bytes[5])
                                                                        : QString())
                                          .Bytes());
        }
    }
}

TEST(BluetoothMessage, MailRecordsStopAtFive)
{
    // The count may exceed five, but at most five records are read before the address, and
    // Value(0) keeps the count as sent. For 7, five records give 15 strings and 5 bytes, and
    // reading stops there even though the fifth record's flag is still 1.
    for (uint32_t count : {0u, 1u, 5u, 7u}) {
        SCOPED_TRACE(count);
        const uint32_t records = std::min(count, 5u);
        CPayloadWriter writer;
        writer.UInt32(count);
        for (uint32_t i = 0; i < records; ++i) {
            writer.String(QStringLiteral("from %1").arg(i)).String(QStringLiteral("subject")).String({});
            writer.Byte(i + 1 < count ? 1 : 0);
        }
        writer.Address(0x0000112233445566ull);
        CBluetoothMessage message;
        ASSERT_TRUE(Parse(message, Frame(EVENT, EVENT_SPMODEMAIL_RECEIVE, writer.Bytes())).valid);
        EXPECT_EQ(message.Value(0), count);
        EXPECT_EQ(message.Strings().size(), static_cast<qsizetype>(3 * records));
        EXPECT_EQ(message.Bytes().size(), records);
        EXPECT_EQ(message.Longs(), (std::vector<uint64_t>{0x0000112233445566ull}));
    }
}

// ---------------------------------------------------------------------------
// Cipher in frames

TEST(BluetoothMessage, EncipheredFrameLengths)
{
    // Header byte 15 holds the low byte of the enciphered length, which grows in 16-byte steps: 0
    // and 15 plain bytes both give 32, and 16 give 48.
    for (const auto& [plain, cipher] : {std::pair{15, 32}, std::pair{16, 48}, std::pair{0, 32}}) {
        SCOPED_TRACE(plain);
        CBluetoothMessage message;
        ASSERT_TRUE(message.BuildFrameFromPayload(RDP, RDP_CANCEL, true, QByteArray(plain, 'p')));
        EXPECT_EQ(message.GetFrameLength(), static_cast<uint32_t>(16 + cipher));
        EXPECT_EQ(static_cast<uint8_t>(message.GetFrame()[15]), cipher);
        EXPECT_EQ(message.GetFlags(), LINK_FLAG_ENCIPHERED);
    }
    // Plain payloads above 1024 bytes are refused, and so is a frame that
    // would exceed the receive buffers.
    CBluetoothMessage message;
    EXPECT_FALSE(message.BuildFrameFromPayload(RDP, RDP_CANCEL, true, QByteArray(1025, 'p')));
    // 991 plain bytes give 1008 enciphered ones and a 1024-byte frame; 992 would need 1024
    // enciphered bytes and exceed the limit.
    EXPECT_FALSE(message.BuildFrameFromPayload(RDP, RDP_CANCEL, true, QByteArray(992, 'p')));
    EXPECT_TRUE(message.BuildFrameFromPayload(RDP, RDP_CANCEL, true, QByteArray(991, 'p')));
    EXPECT_EQ(message.GetFrameLength(), 1024u);
    EXPECT_FALSE(message.BuildFrameFromPayload(RDP, RDP_CANCEL, false, QByteArray(1009, 'p')));
    // A refused build leaves the message with no frame, not with the previous one.
    EXPECT_EQ(message.GetFrameLength(), 0u);
}

TEST(BluetoothMessage, UndecipherablePayloads)
{
    // A cipher text that does not decipher: valid with no fields for the
    // listed commands, invalid otherwise.
    const QByteArray junk(32, '\x5A');
    // Each frame sets the enciphered flag on 32 bytes of 0x5A, which do not decipher. The listed
    // commands stay valid with no fields and the others become invalid. Every one gets the
    // decipher-failed flag and an empty payload.
    struct Case {
        const char* name;
        uint32_t category;
        uint32_t command;
        bool valid;
    };
    const Case cases[] = {
        {"CONNECT_CERTIFY", CONNECT, CONNECT_CERTIFY, true},
        {"CONNECT_CERTIFY_ACK1", CONNECT, CONNECT_CERTIFY_ACK1, true},
        {"CONNECT_CERTIFY_ACK2", CONNECT, CONNECT_CERTIFY_ACK2, true},
        {"CONNECT_BLUETOOTH_DISCONNECT", CONNECT, CONNECT_BLUETOOTH_DISCONNECT, true},
        {"MYWIFI_INITIAL_SETTING", MYWIFI, MYWIFI_INITIAL_SETTING, true},
        {"FILESYNC_INITIAL_SETTING", FILESYNC, FILESYNC_INITIAL_SETTING, true},
        {"FILESYNC_INITIAL_SETTING_ACK", FILESYNC, FILESYNC_INITIAL_SETTING_ACK, true},
        {"FILESYNC_GET_LOGININFO_ACK", FILESYNC, FILESYNC_GET_LOGININFO_ACK, true},
        {"VNC_START", VNC, VNC_START, true},
        {"TETHERING_START", TETHERING, TETHERING_START, true},
        {"TETHERING_STOP", TETHERING, TETHERING_STOP, true},
        {"CONNECT_CERTIFY_ACK3", CONNECT, CONNECT_CERTIFY_ACK3, false},
        {"PC_SLEEP_ACK", NOTIFY_PC, PC_SLEEP_ACK, false},
        {"CONNECT_SYNC", CONNECT, CONNECT_SYNC, false},
        {"FILESYNC_START_CONFIRM", FILESYNC, FILESYNC_START_CONFIRM, false},
        {"EVENT_CASTING_START", EVENT, EVENT_CASTING_START, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBluetoothMessage message;
        const ParseOutcome outcome = Parse(message, Frame(c.category, c.command, junk, LINK_FLAG_ENCIPHERED));
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.valid, c.valid);
        // The parser sets LINK_FLAG_DECIPHER_FAILED itself when deciphering fails.
        EXPECT_EQ(message.GetFlags() & LINK_FLAG_DECIPHER_FAILED, LINK_FLAG_DECIPHER_FAILED);
        EXPECT_TRUE(message.Values().empty() && message.Strings().empty() && message.Longs().empty() &&
                    message.Bytes().empty());
        EXPECT_TRUE(message.GetPayload().isEmpty());
        // Handlers may read such a message: every field is simply absent.
        EXPECT_FALSE(message.String(0).has_value());
        EXPECT_FALSE(message.Value(0).has_value());
    }

    // Flags bit 0 with an empty payload is a plain empty payload.
    CBluetoothMessage message;
    ASSERT_TRUE(Parse(message, Frame(CONNECT, CONNECT_CERTIFY_ACK3, QByteArray(), LINK_FLAG_ENCIPHERED |
                                                                                      LINK_FLAG_DECIPHER_FAILED))
                    .valid);
    // With nothing to decipher, both flag bits are cleared.
    EXPECT_EQ(message.GetFlags(), 0);

    // A peer that sets bit 7 itself gets its payload ignored.
    const QByteArray ng = Frame(CONNECT, CONNECT_CERTIFY_NG, QByteArray(1, 3), LINK_FLAG_DECIPHER_FAILED);
    // The peer's bit 7 discards the payload, so CONNECT_CERTIFY_NG lacks its byte and is invalid.
    EXPECT_FALSE(Parse(message, ng).valid);
}

TEST(BluetoothMessage, EncipheredMessageParses)
{
    CBluetoothMessage built;
    const uint8_t fixed[] = {0, 1};
    // The last argument false puts the fixed bytes before the strings. Both are enciphered
    // together, so the password text must not appear anywhere in the frame.
    ASSERT_TRUE(built.BuildFrameWithStrings(FILESYNC, FILESYNC_GET_LOGININFO_ACK, true, fixed, 2,
                                            {QStringLiteral("山田"), QStringLiteral("pa55")}, false));
    EXPECT_EQ(built.GetFlags(), LINK_FLAG_ENCIPHERED);
    EXPECT_EQ(built.GetFrame().indexOf("pa55"), -1);
    CBluetoothMessage parsed;
    ASSERT_TRUE(Parse(parsed, built.GetFrame()).valid);
    EXPECT_EQ(parsed.Values(), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(parsed.Strings(), (QStringList{QStringLiteral("山田"), QStringLiteral("pa55")}));

    // Strings first: the fixed bytes follow them.
    ASSERT_TRUE(built.BuildFrameWithStrings(RDP, RDP_START_ACK, false, fixed, 1,
                                            {QStringLiteral("a"), QStringLiteral("b")}, true));
    // With true the strings come first, then the single fixed byte 0.
    EXPECT_EQ(built.GetPayload(), CPayloadWriter().String(QStringLiteral("a")).String(QStringLiteral("b")).Byte(0).Bytes());
}

// The string form on the wire: a big-endian byte count, then the text as
// QString::toUtf8 gives it (an unpaired surrogate too).
TEST(BluetoothMessage, StringWireForm)
{
    struct Case {
        const char* name;
        QString text;
        QByteArray wire;
    };
    const Case cases[] = {
        {"empty", QString(), QByteArray("\0\0\0\0", 4)},
        {"ASCII", QStringLiteral("Lumatra 1.0"), QByteArray("\0\0\0\x0bLumatra 1.0", 15)},
        {"non-ASCII after ASCII", QStringLiteral("SSID-山"), QByteArray("\0\0\0\x08SSID-\xe5\xb1\xb1", 12)},
        {"unpaired surrogate", QStringLiteral("a") + QChar(0xD800), QByteArray("\0\0\0\x02" "a?", 6)},
        {"pair", QString::fromUcs4(U"\U0001F4F7"), QByteArray("\0\0\0\x04\xf0\x9f\x93\xb7", 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A leading byte checks that String appends its count and text right after earlier fields,
        // with no alignment.
        EXPECT_EQ(CPayloadWriter().Byte(7).String(c.text).Bytes(), QByteArray(1, 7) + c.wire);
        // The bytes after the 4-byte count are exactly what toUtf8 gives, e.g. 5 ASCII bytes plus
        // 3 for the CJK character make the count 8 in the third case.
        EXPECT_EQ(c.text.toUtf8(), c.wire.mid(4));
    }
}

// A message built or parsed again leaves the copies made of it as they were.
TEST(BluetoothMessage, CopiesKeepTheirFrame)
{
    CBluetoothMessage message;
    const uint8_t fixed[] = {0, 1};
    ASSERT_TRUE(message.BuildFrameWithStrings(FILESYNC, FILESYNC_GET_LOGININFO_ACK, true, fixed, 2,
                                              {QStringLiteral("user"), QStringLiteral("password")}, false));
    // Copies are taken before rebuilding and before reparsing, and each must keep its own frame
    // afterwards.
    const CBluetoothMessage copy = message;
    const QByteArray frame = copy.GetFrame();
    ASSERT_TRUE(message.BuildFrame(FILESYNC, FILESYNC_START, fixed, 2));
    EXPECT_EQ(copy.GetFrame(), frame);
    const CBluetoothMessage second = message;
    ASSERT_TRUE(Parse(message, frame).valid);
    EXPECT_EQ(message.Strings(), (QStringList{QStringLiteral("user"), QStringLiteral("password")}));
    EXPECT_TRUE(second.Is(FILESYNC, FILESYNC_START));
    EXPECT_EQ(second.GetFrameLength(), 18u);
    // Built with its own frame as the payload.
    ASSERT_TRUE(message.BuildFrameFromPayload(RDP, RDP_CANCEL, false, message.GetFrame()));
    EXPECT_EQ(message.GetFrame().mid(LINK_HEADER_SIZE), frame);
}

// ---------------------------------------------------------------------------
// Message object

TEST(BluetoothMessage, ResetCopyAndSendBuffer)
{
    CBluetoothMessage message;
    // A fresh message has 0xFFFFFFFF as category and command and no frame to send.
    EXPECT_EQ(message.GetCategory(), 0xFFFFFFFFu);
    EXPECT_EQ(message.GetCommand(), 0xFFFFFFFFu);
    EXPECT_TRUE(message.ToSendBuffer().isEmpty());

    ASSERT_TRUE(Parse(message, Frame(FILESYNC, FILESYNC_FINISH_INFO, CPayloadWriter().Byte(0).UInt32(3).UInt32(4).Bytes()))
                    .valid);
    const CBluetoothMessage copy = message;
    // Reset clears frame, fields and codes, and leaves the copy untouched.
    message.Reset();
    EXPECT_FALSE(message.IsDataCorrect());
    EXPECT_EQ(message.GetFrameLength(), 0u);
    EXPECT_TRUE(message.Values().empty());
    EXPECT_EQ(message.GetCategory(), 0xFFFFFFFFu);

    EXPECT_TRUE(copy.IsDataCorrect());
    EXPECT_TRUE(copy.Is(FILESYNC, FILESYNC_FINISH_INFO));
    EXPECT_EQ(copy.Values(), (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(copy.Byte(0), uint8_t{0});

    // The send buffer is a 4-byte length in host byte order, read here with memcpy, followed by
    // the frame: 16 header bytes plus the 9-byte payload (1 + 4 + 4) give 25.
    const QByteArray buffer = copy.ToSendBuffer();
    uint32_t length = 0;
    ASSERT_EQ(buffer.size(), 4 + 25);
    std::memcpy(&length, buffer.constData(), 4);
    EXPECT_EQ(length, 25u);
    EXPECT_EQ(buffer.mid(4), copy.GetFrame());
    // Header: big-endian codes, reserved 0, flags 0, payload length.
    EXPECT_EQ(copy.GetFrame().left(16).toHex(), QByteArray("000000020000000d0000000000000009"));
}

TEST(BluetoothMessage, MissingFieldIsReportedAndTraced)
{
    CBluetoothMessage message;
    ASSERT_TRUE(Parse(message, Frame(TETHERING, TETHERING_EVENT, QByteArray("\x02\x50", 2))).valid);
    TraceCapture trace;
    // A field that exists is returned without any trace output.
    EXPECT_EQ(message.Byte(1), uint8_t{0x50});
    EXPECT_TRUE(trace.Text().isEmpty());
    // TETHERING_EVENT files both of its bytes in the byte list, so Byte(2) and the first entry of
    // every other list are missing. Each miss returns nullopt and traces the accessor, the index
    // and the message's names.
    EXPECT_FALSE(message.Byte(2).has_value());
    EXPECT_FALSE(message.Value(0).has_value());
    EXPECT_FALSE(message.String(0).has_value());
    EXPECT_FALSE(message.Long(0).has_value());
    EXPECT_TRUE(trace.Text().contains(QStringLiteral("CBluetoothMessage::Byte( 2 ) missing in TETHERING, TETHERING_EVENT")));
    EXPECT_TRUE(trace.Text().contains(QStringLiteral("CBluetoothMessage::Long( 0 ) missing")));
}

// ---------------------------------------------------------------------------
// Names and dump

TEST(BluetoothMessage, Names)
{
    // Category 3 has the placeholder name -3-, and codes outside the tables give empty strings;
    // SMS_SENDING_ACK has a name even though the parser refuses that message.
    EXPECT_STREQ(LinkCategoryName(CONNECT), "CONNECT");
    EXPECT_STREQ(LinkCategoryName(CATEGORY_UNUSED_3), "-3-");
    EXPECT_STREQ(LinkCategoryName(SETTING), "SETTING");
    EXPECT_STREQ(LinkCategoryName(11), "");
    EXPECT_STREQ(LinkCommandName(FILESYNC, FILESYNC_FINISH_INFO), "FILESYNC_FINISH_INFO");
    EXPECT_STREQ(LinkCommandName(FILESYNC, 14), "");
    EXPECT_STREQ(LinkCommandName(CATEGORY_UNUSED_3, 0), "");
    EXPECT_STREQ(LinkCommandName(SMSSEND, SMS_SENDING_ACK), "SMS_SENDING_ACK");
}

} // namespace
