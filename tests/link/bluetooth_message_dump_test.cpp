// The link frames as the diagnostic trace shows them: the dump's layout, and
// what never appears in it (passwords, Wi-Fi keys and the user's own texts
// from the phone, shown as "****").
#include "link/BluetoothMessage.h"
#include "link/LinkProtocol.h"

#include "MessageTestSupport.h"

#include <gtest/gtest.h>

namespace {

using linktest::Parse;
using linktest::TraceCapture;

// One 17-byte payload (1 + 4 + 4 + a 4-byte count with 3 text bytes + 1) fills a 16-byte row and
// leaves one byte for a second row. Each row is a tab, the offset as 0x and four hex digits, the
// hex pairs, padding to column 68, then the same bytes as text. Bytes 0x20 to 0x7E show as
// themselves; the others, here 0x01, 0x7F, 0x0A and the count's bytes, show as dots.
TEST(BluetoothMessage, DumpFormat)
{
    CBluetoothMessage message;
    const QByteArray payload =
        CPayloadWriter().Byte(1).UInt32(0x41424344).UInt32(0x7F0A2021).String(QStringLiteral("xyz")).Byte(0x7E).Bytes();
    ASSERT_TRUE(message.BuildFrameFromPayload(VNC, VNC_START, false, payload));
    const QString text = message.DumpText("PC->SP");
    // "hh:mm:ss PC->SP, VNC, VNC_START"
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    // Every line, the last row included, ends in CRLF, so the split leaves an empty fourth
    // element.
    ASSERT_EQ(lines.size(), 4); // header, two rows, empty rest after the last line end
    // The first eight characters are the time of day, which differs on each run, so only the colon
    // position and the text after the time are compared.
    EXPECT_EQ(lines[0].mid(8), QStringLiteral(" PC->SP, VNC, VNC_START"));
    EXPECT_EQ(lines[0][2], QLatin1Char(':'));
    const QString row1 = QStringLiteral("\t0x0000 01 41 42 43 44 7F 0A 20 21 00 00 00 03 78 79 7A");
    // Padding the hex part to 68 characters puts the text column in the same place on every row,
    // the short last row included.
    EXPECT_EQ(lines[1], row1.leftJustified(68) + QStringLiteral(".ABCD.. !....xyz"));
    EXPECT_EQ(lines[2], QStringLiteral("\t0x0010 7E").leftJustified(68) + QStringLiteral("~"));
    EXPECT_TRUE(lines[3].isEmpty());

    // No block for a category above 10; empty command name outside the table.
    ASSERT_TRUE(message.BuildFrameFromPayload(11, 0, false, QByteArray()));
    // Category 11 has no name, and DumpText then returns an empty string instead of a header.
    EXPECT_TRUE(message.DumpText("PC->SP").isEmpty());
    ASSERT_TRUE(message.BuildFrameFromPayload(CATEGORY_UNUSED_3, 2, false, QByteArray()));
    // Category 3 still gets a header with its name. A command outside its table leaves the name
    // after the comma empty, and an empty payload adds no rows.
    EXPECT_EQ(message.DumpText("SP->PC").mid(8), QStringLiteral(" SP->PC, -3-, \r\n"));

    // Dump writes through the trace only when it is on.
    {
        TraceCapture trace;
        ASSERT_TRUE(message.BuildFrameFromPayload(NOTIFY_PC, PC_SLEEP, false, QByteArray(1, 1)));
        message.Dump("PC->SP");
        EXPECT_TRUE(trace.Text().contains(QStringLiteral(" PC->SP, NOTIFY_PC, PC_SLEEP\r\n\t0x0000 01")));
    }
}

// The bytes a dump shows, read back from its hexadecimal columns.
QByteArray DumpedBytes(const QString& text)
{
    QByteArray bytes;
    for (const QString& line : text.split(QStringLiteral("\r\n"))) {
        if (line.startsWith(QStringLiteral("\t0x"))) {
            // A tab, 0x and four digits take seven characters, so mid(7, 61) runs from the space
            // before the first pair up to column 68, where the text column starts; fromHex skips
            // the spaces and padding between pairs.
            bytes += QByteArray::fromHex(line.mid(7, 61).toLatin1());
        }
    }
    return bytes;
}

// Each listed message carries its secret at a different field position, so masking has to follow
// each command's own layout. Both the built message and its parsed copy are dumped, and the secret
// may appear neither in the text nor in the bytes read back from the hex columns.
TEST(BluetoothMessage, DumpMasksPasswordsAndKeys)
{
    const QString secret = QStringLiteral("s3cr3t-Value");
    struct Case {
        const char* name;
        uint32_t category;
        uint32_t command;
        bool encipher;
        QByteArray payload;
    };
    const QString x = QStringLiteral("visible");
    const Case cases[] = {
        {"MYWIFI_INITIAL_SETTING", MYWIFI, MYWIFI_INITIAL_SETTING, true,
         CPayloadWriter().String(x).String(secret).String(x).String(x).Byte(1).Byte(2).Byte(3).Bytes()},
        {"FILESYNC_INITIAL_SETTING", FILESYNC, FILESYNC_INITIAL_SETTING, true,
         CPayloadWriter().Byte(0).Byte(1).String(x).String(x).String(x).String(secret).String(x).String(x).Bytes()},
        {"FILESYNC_GET_LOGININFO_ACK", FILESYNC, FILESYNC_GET_LOGININFO_ACK, true,
         CPayloadWriter().Byte(0).Byte(1).String(x).String(secret).Bytes()},
        {"FILESYNC_START_CONFIRM v2", FILESYNC, FILESYNC_START_CONFIRM, false,
         CPayloadWriter().String(x).Byte(1).Byte(0).String(x).String(secret).String(x).String(x).Bytes()},
        {"RDP_START v2", RDP, RDP_START, false,
         CPayloadWriter().String(x).Byte(1).String(x).String(secret).String(x).String(x).Bytes()},
        {"TETHERING_START_ACK", TETHERING, TETHERING_START_ACK, false,
         CPayloadWriter().Byte(0).String(x).String(secret).String(x).String(x).String(x).Byte(80).Bytes()},
        {"VNC_START_ACK", VNC, VNC_START_ACK, false,
         CPayloadWriter().Byte(0).String(x).String(x).String(x).String(x).String(secret).String(x).String(x).UInt32(5900).Bytes()},
        {"SETTING_NETWORK_CONFIRM", SETTING, SETTING_NETWORK_CONFIRM, false,
         CPayloadWriter().Byte(1).Byte(0).String(x).String(secret).String(x).String(x).Bytes()},
        // A layout that fits neither version shows no payload at all.
        {"truncated SETTING_NETWORK_CONFIRM", SETTING, SETTING_NETWORK_CONFIRM, false,
         CPayloadWriter().Byte(1).Byte(0).String(x).String(secret).Bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // CarriesSecret must be true for every command whose dump masks a field.
        EXPECT_TRUE(CBluetoothMessage::CarriesSecret(c.category, c.command));
        CBluetoothMessage message;
        ASSERT_TRUE(message.BuildFrameFromPayload(c.category, c.command, c.encipher, c.payload));
        CBluetoothMessage parsed;
        // A result of 1 means one whole frame was cut from the input.
        ASSERT_EQ(Parse(parsed, message.GetFrame()).result, 1);
        for (const CBluetoothMessage* m : {&message, &parsed}) {
            const QString text = m->DumpText("SP->PC");
            const QByteArray dumped = DumpedBytes(text);
            EXPECT_FALSE(text.contains(QStringLiteral("s3cr3t"))) << qPrintable(text);
            EXPECT_FALSE(dumped.contains(secret.toUtf8())) << qPrintable(text);
            // The truncated payload ends right after the secret and fits neither layout, so its
            // dump has no rows at all, only a note containing "bytes not shown".
            if (QByteArray(c.name).startsWith("truncated")) {
                EXPECT_TRUE(dumped.isEmpty());
                EXPECT_TRUE(text.contains(QStringLiteral("bytes not shown")));
            } else {
                // A masked string keeps its wire form: a big-endian count of 4, then ****. The
                // explicit length 8 is needed because the literal starts with zero bytes. The
                // enciphered cases pass this check too, so the dump shows their fields in plain
                // form.
                EXPECT_TRUE(dumped.contains(QByteArray("\0\0\0\x04****", 8))) << qPrintable(text);
                EXPECT_TRUE(dumped.contains("visible")) << qPrintable(text);
            }
        }
    }
    // Neither of these commands is classed as carrying a secret.
    EXPECT_FALSE(CBluetoothMessage::CarriesSecret(CONNECT, CONNECT_CERTIFY));
    EXPECT_FALSE(CBluetoothMessage::CarriesSecret(FILESYNC, FILESYNC_START));
}

// The phone's texts (a message's sender and body, a caller, a mail's
// sender and subject) are the user's: the dump shows "****" for them, as for
// passwords, and keeps the rest (the phone's time and address).
TEST(BluetoothMessage, DumpKeepsThePhonesTextsOut)
{
    const QString time = QStringLiteral("20261213T101500");
    const QString address = QStringLiteral("A1:B2:C3:D4:E5:F6");
    struct Case {
        const char* name;
        uint32_t command;
        QByteArray payload;
        int masked;
    };
    // The masked counts follow the layouts. An SMS hides sender and body (2) and a call hides its
    // caller (1). The mail event hides sender and subject in each of its two records (4), while
    // each record's time stays.
    const Case cases[] = {
        {"EVENT_SMS_RECEIVE", EVENT_SMS_RECEIVE,
         CPayloadWriter().String(time).String(QStringLiteral("090-1234-5678")).String(QStringLiteral("meet at 7"))
             .String(address).Bytes(), 2},
        {"EVENT_PHONE_RECEIVE", EVENT_PHONE_RECEIVE,
         CPayloadWriter().String(time).String(QStringLiteral("090-1234-5678")).String(address).Bytes(), 1},
        {"EVENT_SPMODEMAIL_RECEIVE", EVENT_SPMODEMAIL_RECEIVE,
         CPayloadWriter().UInt32(2).String(time).String(QStringLiteral("yuki@example.jp"))
             .String(QStringLiteral("meet at 7")).Byte(1).String(time).String(QStringLiteral("090-1234-5678"))
             .String(QStringLiteral("dinner")).Byte(0).String(address).Bytes(), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(CBluetoothMessage::CarriesSecret(EVENT, c.command));
        CBluetoothMessage message;
        ASSERT_TRUE(message.BuildFrameFromPayload(EVENT, c.command, false, c.payload));
        CBluetoothMessage parsed;
        ASSERT_EQ(Parse(parsed, message.GetFrame()).result, 1);
        // Masking applies to the dump only; the parsed message still holds the real texts.
        EXPECT_EQ(parsed.Strings().size() >= 2, true) << "the texts still reach the program";
        const QString text = parsed.DumpText("SP->PC");
        const QByteArray dumped = DumpedBytes(text);
        for (const char* secret : {"090-1234", "meet at", "yuki@", "dinner"}) {
            EXPECT_FALSE(dumped.contains(secret)) << secret << " in " << qPrintable(text);
        }
        // Counting the masked strings, rather than just finding one, pins how many fields each
        // layout hides.
        EXPECT_EQ(dumped.count(QByteArray("\0\0\0\x04****", 8)), c.masked) << qPrintable(text);
        // The time and the address, both sent as strings, must come through unmasked.
        EXPECT_TRUE(dumped.contains(time.toLatin1())) << qPrintable(text);
        EXPECT_TRUE(dumped.contains(address.toLatin1())) << qPrintable(text);
    }
}

} // namespace
