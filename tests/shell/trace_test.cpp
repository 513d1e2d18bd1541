/*
 * Checks the trace output and the lookup tables for result codes and strings. The fixture
 * redirects trace lines into a list through the trace sink in SetUp. TearDown resets the
 * configuration and removes the sink, so each test starts without the previous one's settings. The
 * log-file test removes the sink itself so that output goes to the file. The result-code and
 * string-table tests are independent of the fixture.
 */
#include "shell/ResultCodes.h"
#include "shell/Trace.h"

#include "resources/StringTable.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell::SetTraceSink([this](const QString& line) { lines << line; });
    }
    void TearDown() override
    {
        shell::ConfigureTrace({});
        shell::SetTraceSink(nullptr);
    }
    // The configuration fields are the on switch, the tag shown in brackets, and a log path, which
    // is empty here.
    void Enable(bool on) { shell::ConfigureTrace({on, QStringLiteral("Lumatra"), {}}); }
    QStringList lines;
};

TEST_F(TraceTest, LineCarriesTagTimeAndMessage)
{
    Enable(true);
    shell::WriteTraceLine("CFileSharingUtilityThread::OnCommConnect<Port:%d>\n", 4);
    ASSERT_EQ(lines.size(), 1);
    // Expected line form: "[tag] HH:MM:SS.mmm --- message", keeping the message's own newline.
    static const QRegularExpression format(
        QStringLiteral("^\\[Lumatra\\] \\d\\d:\\d\\d:\\d\\d\\.\\d{3} --- "
                       "CFileSharingUtilityThread::OnCommConnect<Port:4>\n$"));
    EXPECT_TRUE(format.match(lines[0]).hasMatch()) << lines[0].toStdString();
}

TEST_F(TraceTest, SwitchOffWritesNothingAndSkipsTheArguments)
{
    Enable(false);
    int evaluated = 0;
    // When tracing is off, the macro must not even evaluate its arguments, so the counter stays 0.
    LTRACE("%d\n", ++evaluated);
    shell::WriteTraceLine("x\n");
    shell::DumpFrame(reinterpret_cast<const uint8_t*>("AB"), 2, "RecvData", 1);
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_EQ(evaluated, 0);
}

TEST_F(TraceTest, LongMessagesAreCutTo1040Characters)
{
    Enable(true);
    const QByteArray longText(3000, 'x');
    shell::WriteTraceLine("%s", longText.constData());
    ASSERT_EQ(lines.size(), 1);
    // 3000 characters are cut so that the whole line, prefix included, is 1040 characters long.
    EXPECT_EQ(lines[0].size(), 1040);
}

TEST_F(TraceTest, FrameDumpRowsOf16BytesPaddedTo68)
{
    Enable(true);
    // 17 bytes give two rows: 16 bytes at offset 0x0000 and 1 byte at 0x0010. Hex columns are
    // padded to column 68, then the text column shows 0x0A as '.'.
    std::vector<uint8_t> bytes(17, 0x41);
    bytes[1] = 0x0A;
    shell::DumpFrame(bytes.data(), bytes.size(), "RecvData", 1);
    ASSERT_EQ(lines.size(), 2);
    const QString first = lines[0].section(QStringLiteral(" --- "), 1);
    const QString second = lines[1].section(QStringLiteral(" --- "), 1);
    EXPECT_TRUE(first.startsWith(QStringLiteral("RecvData[1] 0x0000 41 0A 41")));
    EXPECT_EQ(first.mid(68), QStringLiteral("A.AAAAAAAAAAAAAA\n"));
    EXPECT_EQ(second.left(68).trimmed(), QStringLiteral("RecvData[1] 0x0010 41"));
    EXPECT_EQ(second.mid(68), QStringLiteral("A\n"));
}

TEST_F(TraceTest, LogFileTakesTraceLinesButNotFrameDumps)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("trace.log"));
    // The sink is removed so that trace lines go to the log file. The file is read only after the
    // configuration has been reset.
    shell::SetTraceSink(nullptr);
    shell::ConfigureTrace({true, QStringLiteral("Lumatra"), log});
    shell::WriteTraceLine("line for the file\n");
    shell::WriteTraceRaw(QStringLiteral("12:00:00 PC->SP, CONNECT, CONNECT_SYNC\r\n"));
    shell::ConfigureTrace({});
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("line for the file"));
    EXPECT_FALSE(text.contains("PC->SP"));
}

TEST(ResultCodes, NamesAndMessagesFollowTheTable)
{
    struct Row {
        ResultCode code;
        const char* name;
        int message;
    };
    // The codes with a "2" suffix report names without it. An unlisted code with bit 31 set gets
    // no name and the general error text 5031; an unlisted success gets neither.
    const Row rows[] = {
        {CTRLWND_RESULT_OK, "CTRLWND_RESULT_OK", 0},
        {CTRLWND_RESULT_OK_TETHERING_ON, "CTRLWND_RESULT_OK_TETHERING_ON", 0},
        {CTRLWND_RESULT_ERROR_BUSY, "CTRLWND_RESULT_ERROR_BUSY", 5047},
        {CTRLWND_RESULT_ERROR_BLUETOOTH_LOST, "CTRLWND_RESULT_ERROR_BLUETOOTH_LOST", 0},
        {CTRLWND_RESULT_ERROR_SP_BUSY2, "CTRLWND_RESULT_ERROR_SP_BUSY", 5047},
        {CTRLWND_RESULT_ERROR_VERSION2, "CTRLWND_RESULT_ERROR_VERSION", 5051},
        {CTRLWND_RESULT_OK_NOTHING_UPDATED, "CTRLWND_RESULT_OK_NOTHING_UPDATED", 2010},
        {CTRLWND_RESULT_OK_SOME_NOT_UPDATED, "CTRLWND_RESULT_OK_SOME_NOT_UPDATED", 2009},
        {CTRLWND_RESULT_ERROR_ELEVATION_FAILED, "CTRLWND_RESULT_ERROR_ELEVATION_FAILED", 0},
        {CTRLWND_RESULT_ERROR_NETWORK2, "CTRLWND_RESULT_ERROR_NETWORK", 5021},
        {0x8100FFFF, "", 5031}, // a failure without a row
        {3, "", 0},             // a success without a row
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(ResultCodeName(row.code), QString::fromLatin1(row.name));
        EXPECT_EQ(ResultMessageId(row.code), row.message);
        EXPECT_EQ(ResultMessage(row.code).isEmpty(), row.message == 0);
    }
    // Completion codes carry bit 31 although the copy completed.
    EXPECT_TRUE(IsFailure(CTRLWND_RESULT_OK_NOTHING_UPDATED));
}

// Texts must match character for character. 5050 and 5051 share one text, insertions are filled in
// order, and an unknown id gives an empty string.
TEST(StringTable, TextsAreExactAndInsertionsFilled)
{
    EXPECT_EQ(res::LoadString(5031), QStringLiteral("エラーが発生しました。"));
    EXPECT_EQ(res::LoadString(5016), QStringLiteral("Bluetooth機器の電源がオフになりました。\nオンに切り替えてください。"));
    EXPECT_EQ(res::LoadString(5050), res::LoadString(5051));
    EXPECT_EQ(res::FormatString(2001, {QStringLiteral("A"), QStringLiteral("B")}),
              QStringLiteral("[A]と[B]でファイルコピーを開始しました。"));
    EXPECT_TRUE(res::LoadString(9999).isEmpty());
}

} // namespace
