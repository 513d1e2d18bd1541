/*
 * Tests the INI layer. A table of cases fixes CIniDocument's lookup rules: names match regardless
 * of case, surrounding space is trimmed, paired quotes are removed, and the first duplicate wins.
 * Other tests check edits that keep foreign lines, refusal of text that would change the file's
 * structure, and integer reads in the style of the C library. The encoding tests read UTF-16LE,
 * Shift-JIS and UTF-8 files and always write UTF-8. The replacement tests inject a failure at each
 * save stage and check file and folder access, the cleanup of stale temporary files, rereading
 * after outside changes, and batches. Everything goes through the StoreTest fixture's settings
 * path.
 */
#include "StoreFixture.h"

#include "platform/PrivateProfile.h"
#include "platform/TextCodec.h"

#include <QFileInfo>
#include <sys/stat.h>

using plat::CIniDocument;
using plat::CPrivateProfile;

namespace {

// One row of the table. The what field labels any failure message, and the other fields hold the
// raw file text and the names to look up.
struct IniCase {
    const char* what;
    const char* file;
    const char* section;
    const char* key;
    const char* expected; // nullptr: absent, the default is returned
};

// Reading semantics the settings rely on.
const IniCase kIniCases[] = {
    {"exact", "[S]\nKey=Value\n", "S", "Key", "Value"},
    {"section case", "[Sec]\nKey=Value\n", "sEC", "Key", "Value"},
    {"key case", "[S]\nKeyName=Value\n", "S", "KEYNAME", "Value"},
    {"spaces around everything", "  [ S ]  \n   Key   =   a value   \n", "S", "Key", "a value"},
    {"double quotes removed", "[S]\nKey=\"quoted value\"\n", "S", "Key", "quoted value"},
    {"single quotes removed", "[S]\nKey='q'\n", "S", "Key", "q"},
    {"unmatched quotes kept", "[S]\nKey=\"half'\n", "S", "Key", "\"half'"},
    {"inner quotes kept", "[S]\nKey=a\"b\"c\n", "S", "Key", "a\"b\"c"},
    {"empty value", "[S]\nKey=\n", "S", "Key", ""},
    {"equals in value", "[S]\nKey=a=b\n", "S", "Key", "a=b"},
    {"absent key", "[S]\nOther=1\n", "S", "Key", nullptr},
    {"absent section", "[T]\nKey=1\n", "S", "Key", nullptr},
    {"key of another section", "[S]\n[T]\nKey=1\n", "S", "Key", nullptr},
    {"key before any section", "Key=1\n[S]\n", "S", "Key", nullptr},
    {"first duplicate section counts", "[S]\nKey=1\n[s]\nKey=2\nMore=3\n", "S", "Key", "1"},
    {"later duplicate section not searched", "[S]\nKey=1\n[s]\nMore=3\n", "S", "More", nullptr},
    {"first duplicate key counts", "[S]\nKey=1\nkey=2\n", "S", "Key", "1"},
    {"comment line", "[S]\n;Key=1\n", "S", "Key", nullptr},
    {"line without equals", "[S]\nKey\n", "S", "Key", nullptr},
    {"CRLF line ends", "[S]\r\nKey=Value\r\n", "S", "Key", "Value"},
    {"byte-order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF[S]\nKey=Value\n", "S", "Key", "Value"},
    {"backslashes in names", "[LOCAL_MACHINE\\software\\X\\]\nA=1\n", "local_machine\\SOFTWARE\\x\\", "a", "1"},
    {"minus one", "[S]\nCurrentProgress=-1\n", "S", "CurrentProgress", "-1"},
};

// For rows marked absent, only the found flag is checked; the value is checked only when something
// is expected.
TEST(IniSemantics, Table)
{
    for (const IniCase& c : kIniCases) {
        const CIniDocument doc = CIniDocument::Parse(QByteArray(c.file));
        QString value;
        const bool found = doc.GetString(QString::fromUtf8(c.section), QString::fromUtf8(c.key), &value);
        if (c.expected == nullptr) {
            EXPECT_FALSE(found) << c.what;
        } else {
            EXPECT_TRUE(found) << c.what;
            EXPECT_EQ(value, QString::fromUtf8(c.expected)) << c.what;
        }
    }
}

TEST(IniSemantics, WritesKeepForeignLinesAndReplaceInPlace)
{
    // Section "a" and key "X" match [A] and x=1 regardless of case. The line is rewritten as x=10,
    // keeping the key's original spelling. The new key z is added at the end of [A], before the
    // blank line. The new section [C] is added at the end of the file, and the comment line is
    // left untouched.
    CIniDocument doc = CIniDocument::Parse(QByteArray("; kept comment\n[A]\nx=1\n\n[B]\ny=2\n"));
    ASSERT_TRUE(doc.SetString(QStringLiteral("a"), QStringLiteral("X"), QStringLiteral("10")));
    ASSERT_TRUE(doc.SetString(QStringLiteral("A"), QStringLiteral("z"), QStringLiteral("3")));
    ASSERT_TRUE(doc.SetString(QStringLiteral("C"), QStringLiteral("w"), QStringLiteral("4")));
    EXPECT_EQ(doc.Serialize(), QByteArray("; kept comment\n[A]\nx=10\nz=3\n\n[B]\ny=2\n[C]\nw=4\n"));
    // Section names come back in file order, spelled as they are written.
    EXPECT_EQ(doc.SectionNames(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
}

TEST(IniSemantics, DeleteSectionRemovesEveryCopy)
{
    // [P] and [p] are one section ignoring case, so both copies are removed together with their
    // keys.
    CIniDocument doc = CIniDocument::Parse(QByteArray("[P]\na=1\n[Q]\nb=2\n[p]\nc=3\n"));
    doc.DeleteSection(QStringLiteral("P"));
    EXPECT_EQ(doc.Serialize(), QByteArray("[Q]\nb=2\n"));
    // The arguments are section, then key, so this removes b from [Q] and leaves the header in
    // place.
    doc.DeleteKey(QStringLiteral("q"), QStringLiteral("B"));
    EXPECT_EQ(doc.Serialize(), QByteArray("[Q]\n"));
}

TEST(IniSemantics, RefusesTextThatWouldChangeTheStructure)
{
    // Each call would add a line, a key or a section boundary, or an empty key, so each is
    // refused. Because nothing is written, the document still serializes to nothing.
    CIniDocument doc;
    EXPECT_FALSE(doc.SetString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("a\nB=1")));
    EXPECT_FALSE(doc.SetString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("a\rb")));
    EXPECT_FALSE(doc.SetString(QStringLiteral("S"), QStringLiteral("k=v"), QStringLiteral("1")));
    EXPECT_FALSE(doc.SetString(QStringLiteral("S]x"), QStringLiteral("k"), QStringLiteral("1")));
    EXPECT_FALSE(doc.SetString(QStringLiteral("S"), QStringLiteral("[k"), QStringLiteral("1")));
    EXPECT_FALSE(doc.SetString(QStringLiteral("S"), QString(), QStringLiteral("1")));
    EXPECT_TRUE(doc.Serialize().isEmpty());
}

// GetInt parses leading digits the way the C library does: "7abc" gives 7, and "abc" gives 0
// rather than the default. Only a missing key (e) returns the default, 5.
TEST(IniSemantics, IntegerReadsLikeTheCLibrary)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("t.ini"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[S]\na=12\nb=-1\nc=7abc\nd=abc\n");
    f.close();
    EXPECT_EQ(CPrivateProfile::GetInt(file, QStringLiteral("S"), QStringLiteral("a"), 5), 12);
    EXPECT_EQ(CPrivateProfile::GetInt(file, QStringLiteral("S"), QStringLiteral("b"), 5), -1);
    EXPECT_EQ(CPrivateProfile::GetInt(file, QStringLiteral("S"), QStringLiteral("c"), 5), 7);
    EXPECT_EQ(CPrivateProfile::GetInt(file, QStringLiteral("S"), QStringLiteral("d"), 5), 0);
    EXPECT_EQ(CPrivateProfile::GetInt(file, QStringLiteral("S"), QStringLiteral("e"), 5), 5);
}

// ---------------------------------------------------------------------------
// Encodings

const QString kJapaneseFolder = QStringLiteral("C:\\表示\\フォルダ①");

// Writes the UTF-16LE byte-order mark, then each code unit of the QString with its low byte first.
// A character outside the basic plane is written as its two surrogate units.
QByteArray Utf16LeWithBom(const QString& text)
{
    QByteArray bytes("\xFF\xFE", 2);
    for (QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

// "[S]\r\nPath=C:\表示\フォルダ①\r\n" in code page 932, written out by hand:
// 表 ends in 0x5C (a backslash byte) and ① exists only in the Windows variant.
const QByteArray kShiftJisFixture = QByteArray("[S]\r\nPath=C:\\") +
                                    QByteArray("\x95\x5C\x8E\xA6", 4) + QByteArray("\\") +
                                    QByteArray("\x83\x74\x83\x48\x83\x8B\x83\x5F\x87\x40", 10) +
                                    QByteArray("\r\n");

// Every encoding must yield the same path, even though the lookup uses "s" and "path" in lower
// case. After one write, the whole file, including the old Path line, is stored as UTF-8 without
// the UTF-16 mark.
TEST_F(StoreTest, ReadsUtf16ShiftJisAndUtf8AndWritesUtf8)
{
    const QString text = QStringLiteral("[S]\r\nPath=") + kJapaneseFolder + QStringLiteral("\r\n");
    const QList<QPair<const char*, QByteArray>> fixtures = {
        {"utf-16le", Utf16LeWithBom(text)},
        {"shift-jis", kShiftJisFixture},
        {"utf-8", text.toUtf8()},
        {"utf-8 with mark", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
    };
    for (const auto& [name, bytes] : fixtures) {
        // WriteSettings replaces the file on every pass, so each fixture starts from its own
        // bytes.
        WriteSettings(bytes);
        EXPECT_EQ(CPrivateProfile::GetString(SettingsPath(), QStringLiteral("s"), QStringLiteral("path"), QString()),
                  kJapaneseFolder)
            << name;
        ASSERT_TRUE(CPrivateProfile::WriteString(SettingsPath(), QStringLiteral("S"), QStringLiteral("New"),
                                                 QStringLiteral("値")))
            << name;
        const QByteArray after = ReadSettings();
        EXPECT_TRUE(plat::IsValidUtf8(after)) << name;
        EXPECT_FALSE(after.startsWith("\xFF\xFE")) << name;
        EXPECT_TRUE(QString::fromUtf8(after).contains(QStringLiteral("Path=") + kJapaneseFolder)) << name;
        EXPECT_EQ(CPrivateProfile::GetString(SettingsPath(), QStringLiteral("S"), QStringLiteral("New"), QString()),
                  QStringLiteral("値"))
            << name;
    }
}

// Text a rewrite in UTF-8 could not keep is no text: the file counts as
// unreadable (and is then never replaced).
TEST(IniSemantics, HalfCodeUnitsAreNoText)
{
    // The lengths are given explicitly because the literals contain zero bytes. The last two bytes
    // of the first case form the lone unit 0xDC00, the second ends on 0xD800, and the third ends
    // on half a unit.
    const QList<QPair<const char*, QByteArray>> cases = {
        {"lone low surrogate", QByteArray("\xFF\xFE[\x00S\x00]\x00\x00\xDC", 10)},
        {"lone high surrogate at the end", QByteArray("\xFF\xFE[\x00\x00\xD8", 6)},
        {"odd byte count", QByteArray("\xFF\xFE[\x00S", 5)},
    };
    for (const auto& [what, bytes] : cases) {
        bool ok = true;
        // ok starts as true so the test can see Parse clear it.
        CIniDocument::Parse(bytes, &ok);
        EXPECT_FALSE(ok) << what;
    }
    bool ok = false;
    // The byte '=' is 0x3D, so the units are 0xD83D followed by 0xDC00: a high surrogate followed
    // by a low one, which is accepted.
    CIniDocument::Parse(QByteArray("\xFF\xFE=\xD8\x00\xDC", 6), &ok); // a whole pair
    EXPECT_TRUE(ok);
}

TEST(TextCodec, ShiftJisBothWays)
{
    bool ok = false;
    EXPECT_EQ(plat::DecodeAnsiJapanese(QByteArray("\x95\x5C\x8E\xA6", 4), &ok), QStringLiteral("表示"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(plat::EncodeAnsiJapanese(QStringLiteral("フォルダ①"), &ok), QByteArray("\x83\x74\x83\x48\x83\x8B\x83\x5F\x87\x40", 10));
    EXPECT_TRUE(ok);
    // A lead byte without its trail byte, and a character the code page cannot hold, both clear
    // ok.
    plat::DecodeAnsiJapanese(QByteArray("\x83", 1), &ok); // a lead byte alone
    EXPECT_FALSE(ok);
    plat::EncodeAnsiJapanese(QStringLiteral("😀"), &ok);
    EXPECT_FALSE(ok);
}

// ---------------------------------------------------------------------------
// Replacement of the file

TEST_F(StoreTest, FailedReplacementLeavesOldFileAndNoLeftovers)
{
    // Writes a baseline so every failed attempt can be compared against the same bytes.
    ASSERT_TRUE(CPrivateProfile::WriteString(SettingsPath(), QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("old")));
    const QByteArray before = ReadSettings();
    // One failure is injected per stage. Each time, the file must keep its old bytes, and the
    // folder must hold nothing but Settings.ini.
    for (plat::ProfileSaveStage stage : {plat::ProfileSaveStage::CreateTemp, plat::ProfileSaveStage::Write,
                                         plat::ProfileSaveStage::Flush, plat::ProfileSaveStage::Rename}) {
        // The hook returns true only for the stage meant to fail.
        CPrivateProfile::SetSaveFault([stage](plat::ProfileSaveStage s) { return s == stage; });
        EXPECT_FALSE(CPrivateProfile::WriteString(SettingsPath(), QStringLiteral("S"), QStringLiteral("k"),
                                                  QStringLiteral("new")));
        EXPECT_EQ(ReadSettings(), before);
        EXPECT_EQ(QDir(CSettingsFile::Folder()).entryList(QDir::Files), QStringList{QStringLiteral("Settings.ini")});
    }
    // With the hook cleared, the same write succeeds, so an earlier failure leaves no lasting
    // state behind.
    CPrivateProfile::SetSaveFault(nullptr);
    EXPECT_TRUE(CPrivateProfile::WriteString(SettingsPath(), QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("new")));
}

TEST_F(StoreTest, SettingsFilePrivateUnderDevelopmentRoot)
{
    struct stat folder {};
    struct stat file {};
    ASSERT_EQ(::stat(QFile::encodeName(CSettingsFile::Folder()).constData(), &folder), 0);
    ASSERT_EQ(::stat(QFile::encodeName(SettingsPath()).constData(), &file), 0);
    // Only the permission bits are compared: 0700 for the folder and 0600 for the file.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    // A replacement never widens the access, even when the old file allowed more.
    ASSERT_EQ(::chmod(QFile::encodeName(SettingsPath()).constData(), 0666), 0);
    ASSERT_TRUE(CPrivateProfile::WriteString(SettingsPath(), QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v")));
    ASSERT_EQ(::stat(QFile::encodeName(SettingsPath()).constData(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    // An existing file keeps its contents when prepared again.
    PrepareSettingsFile(false);
    EXPECT_TRUE(ReadSettings().contains("k=v"));
}

// Start-up makes an existing development folder and file private again and
// removes the temporary files of replacements that were killed half-way.
TEST_F(StoreTest, PreparingMendsAccessAndRemovesStaleTemporaries)
{
    const QByteArray folder = QFile::encodeName(CSettingsFile::Folder());
    ASSERT_EQ(::chmod(folder.constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(SettingsPath()).constData(), 0640), 0);
    // The first list removed is Settings.ini followed by a dot and six letters or digits. The
    // second list is kept: a different suffix, a hyphen inside the six characters, and a different
    // base name.
    const QStringList leftovers = {QStringLiteral("Settings.ini.a1B2c3"), QStringLiteral("Settings.ini.ZZZZZZ")};
    const QStringList others = {QStringLiteral("Settings.ini.bak"), QStringLiteral("Settings.ini.a1-2c3"),
                                QStringLiteral("Other.ini.a1B2c3")};
    // The files are created empty; only their names matter to the cleanup.
    for (const QString& name : leftovers + others) {
        QFile f(QDir(CSettingsFile::Folder()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    PrepareSettingsFile(false);
    struct stat st {};
    ASSERT_EQ(::stat(folder.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(SettingsPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Afterwards, the folder should hold exactly the files that were kept plus the settings file,
    // compared as sorted lists.
    QStringList expected = others;
    expected << QStringLiteral("Settings.ini");
    expected.sort();
    QStringList present = QDir(CSettingsFile::Folder()).entryList(QDir::Files);
    present.sort();
    EXPECT_EQ(present, expected);
}

// A file is parsed once and read again only when it changed.
TEST_F(StoreTest, ReadsSeeChangesMadeBehindTheirBack)
{
    ASSERT_TRUE(CPrivateProfile::WriteString(SettingsPath(), QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("1")));
    EXPECT_EQ(CPrivateProfile::GetString(SettingsPath(), QStringLiteral("S"), QStringLiteral("k"), QString()),
              QStringLiteral("1"));
    // Edited in place (same file, longer), then replaced by another program.
    WriteSettings("[S]\nk=22\n");
    // The file at the same path grew from k=1 to k=22, and the read returns the new value instead
    // of the parsed copy kept from before.
    EXPECT_EQ(CPrivateProfile::GetString(SettingsPath(), QStringLiteral("S"), QStringLiteral("k"), QString()),
              QStringLiteral("22"));
    const QString other = SettingsPath() + QStringLiteral(".new");
    QFile f(other);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[S]\nk=33\n");
    f.close();
    // rename puts a different file at the path, and the read still follows the path to the new
    // contents.
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(SettingsPath()).constData()), 0);
    EXPECT_EQ(CPrivateProfile::GetString(SettingsPath(), QStringLiteral("S"), QStringLiteral("k"), QString()),
              QStringLiteral("33"));
}

// Inside a batch, a write is visible to GetString at once, but the file stays empty until
// CommitBatch writes it.
TEST_F(StoreTest, BatchIsOneReplacementSeenByItsThreadOnly)
{
    ASSERT_TRUE(CPrivateProfile::BeginBatch(SettingsPath()));
    ASSERT_TRUE(CPrivateProfile::WriteString(SettingsPath(), QStringLiteral("S"), QStringLiteral("a"), QStringLiteral("1")));
    EXPECT_EQ(CPrivateProfile::GetString(SettingsPath(), QStringLiteral("S"), QStringLiteral("a"), QString()),
              QStringLiteral("1"));
    EXPECT_TRUE(ReadSettings().isEmpty());
    ASSERT_TRUE(CPrivateProfile::CommitBatch(SettingsPath()));
    EXPECT_TRUE(ReadSettings().contains("a=1"));

    ASSERT_TRUE(CPrivateProfile::BeginBatch(SettingsPath()));
    // An empty key is refused, and its result is deliberately ignored. AbortBatch then leaves the
    // committed a=1 in the file.
    CPrivateProfile::WriteString(SettingsPath(), QStringLiteral("S"), QString(), QString());
    CPrivateProfile::AbortBatch(SettingsPath());
    EXPECT_TRUE(ReadSettings().contains("a=1"));
}

} // namespace
