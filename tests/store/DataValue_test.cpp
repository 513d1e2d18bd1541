/*
 * Exercises the typed value holders CDataString, CDataDWord, CDataQWord and CDataByte against two
 * backing stores, chosen by the last argument of Read and Write. One store is the settings file,
 * whose raw bytes the fixture exposes through ReadSettings. The other is a registry reached
 * through a simulated driver once UseDriver has been called. Most tests write through one holder
 * and read back through a fresh one, then check the returned value, the raw file text, or the
 * simulated hive's stored type and byte size. CDriverRegistry's static helpers and the free
 * functions for ReSleepCanceled, registry switches and the version string are checked against
 * values planted directly in the simulated hive.
 */
#include "StoreFixture.h"

#include "store/DataValue.h"

#include <thread>

using plat::HKEY_LOCAL_MACHINE;
using plat::KEY_READ;

namespace {

// Passed as the final bool of Read and Write: false selects the settings file and true the
// registry path.
constexpr bool kFile = false;
constexpr bool kRegistry = true;

TEST_F(StoreTest, FreshFileReadsValidEmptyAndZero)
{
    ASSERT_TRUE(QFile::exists(SettingsPath()));
    EXPECT_TRUE(ReadSettings().isEmpty());
    CDataString text;
    CDataDWord number;
    CDataQWord wide;
    // A name absent from an existing, empty file still reads as success with a valid empty or zero
    // value, unlike the failed reads further down, which leave the holder invalid.
    EXPECT_TRUE(text.Read(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("CurrentProfileUUID"), KEY_READ, kFile));
    EXPECT_TRUE(text.IsValid());
    EXPECT_EQ(text.Get(), QString());
    EXPECT_TRUE(number.Read(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("CurrentProgress"), KEY_READ, kFile));
    EXPECT_EQ(number.Get(), 0);
    EXPECT_TRUE(wide.Read(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("X"), KEY_READ, kFile));
    EXPECT_EQ(wide.Get(), 0u);
}

TEST_F(StoreTest, FileEncodingsOfNumbers)
{
    CDataDWord all;
    all.Set(0xFFFFFFFFu);
    ASSERT_TRUE(all.Write(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("CurrentProgress"), kFile));
    CDataQWord address;
    address.Set(0x0000001A2B3C4D5EULL);
    ASSERT_TRUE(address.Write(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("Addr"), kFile));

    const QString text = QString::fromUtf8(ReadSettings());
    // The 32-bit value is stored signed, so 0xFFFFFFFF appears as -1. The 64-bit value is stored
    // as upper-case hex with no prefix and no leading zeros, so 0x0000001A2B3C4D5E becomes
    // 1A2B3C4D5E.
    EXPECT_TRUE(text.contains(QStringLiteral("CurrentProgress=-1"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("Addr=1A2B3C4D5E"))) << qPrintable(text);

    CDataDWord back;
    ASSERT_TRUE(back.Read(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("CurrentProgress"), KEY_READ, kFile));
    // Reading -1 back restores all 32 bits, and GetHigh returns the upper 16 bits, here 0xFFFF.
    EXPECT_EQ(back.GetUnsigned(), 0xFFFFFFFFu);
    EXPECT_EQ(back.GetHigh(), 0xFFFF);
    CDataQWord wideBack;
    // The lower-case name finds the entry written as Addr, so file names match without regard to
    // case.
    ASSERT_TRUE(wideBack.Read(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("addr"), KEY_READ, kFile));
    EXPECT_EQ(wideBack.Get(), 0x1A2B3C4D5EULL);
}

TEST_F(StoreTest, WriteOfEmptyValueTouchesNothing)
{
    UseDriver();
    CDataString never;
    // A holder that was never Set counts as empty and refuses to write in either mode.
    EXPECT_FALSE(never.Write(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("A"), kFile));
    EXPECT_FALSE(never.Write(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("A"), kRegistry));
    EXPECT_TRUE(ReadSettings().isEmpty());
    // The driver's request counter shows the registry-mode write was refused before any request
    // was sent.
    const int requests = plat::sim::CSimDriverControl::Instance().With(
        [](plat::sim::SimDriverState& s) { return s.registryRequests; });
    EXPECT_EQ(requests, 0);
}

TEST_F(StoreTest, LockFlagBlocksAssignmentsButNotReads)
{
    CDataString source;
    source.Set(QStringLiteral("stored"));
    ASSERT_TRUE(source.Write(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("Name"), kFile));

    CDataString value;
    value.Set(QStringLiteral("first"));
    // After Lock, Set and assignment from another holder are ignored, but Read below still
    // replaces the content.
    value.Lock();
    value.Set(QStringLiteral("second"));
    EXPECT_EQ(value.Get(), QStringLiteral("first"));
    value = source;
    EXPECT_EQ(value.Get(), QStringLiteral("first"));
    ASSERT_TRUE(value.Read(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("Name"), KEY_READ, kFile));
    EXPECT_EQ(value.Get(), QStringLiteral("stored"));

    CDataByte flag;
    // The byte holder keeps only the low eight bits, so 0x1FF becomes 0xFF.
    flag.Set(0x1FF);
    EXPECT_EQ(flag.Get(), 0xFF);
    flag.Lock();
    flag.Set(3);
    EXPECT_EQ(flag.Get(), 0xFF);
    CDataDWord number; // the 32-bit setter ignores the flag
    number.Lock();
    number.Set(7);
    EXPECT_EQ(number.Get(), 7);

    EXPECT_TRUE(value.IsEqual(QStringLiteral("stored")));
    // The comparison is case-sensitive.
    EXPECT_FALSE(value.IsEqual(QStringLiteral("Stored")));
    CDataString empty;
    // Without an argument, IsEqual compares against an empty string, so a fresh holder matches
    // while one holding text does not.
    EXPECT_TRUE(empty.IsEqual());
    EXPECT_TRUE(value.IsNotEqual());
}

TEST_F(StoreTest, FailedReadLeavesValueEmpty)
{
    CDataString value;
    value.Set(QStringLiteral("old"));
    // File mode fails for HKEY_USERS here; the failed read clears the old content and marks the
    // holder invalid.
    EXPECT_FALSE(value.Read(plat::HKEY_USERS, kLumatraKeyPath, QStringLiteral("A"), KEY_READ, kFile));
    EXPECT_FALSE(value.IsValid());
    EXPECT_EQ(value.Get(), QString());
    value.Set(QStringLiteral("old"));
    // In registry mode a missing name fails the same way and again leaves the holder invalid.
    EXPECT_FALSE(value.Read(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("Absent"), KEY_READ, kRegistry));
    EXPECT_FALSE(value.IsValid());
}

TEST_F(StoreTest, ValuesWithLineBreaksOrNulAreRefused)
{
    // Each string either ends the line early, followed by text shaped like a section header or
    // another key, or carries a NUL; the write must be refused for all three.
    for (const QString& bad : {QStringLiteral("a\r\n[LOCAL_MACHINE\\x]"), QStringLiteral("b\nPC_UserSID=S-1-22-1-0"),
                               QString(QStringLiteral("c") + QChar(0) + QStringLiteral("d"))}) {
        CDataString value;
        value.Set(bad);
        EXPECT_FALSE(value.Write(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("PC_FolderPath"), kFile));
    }
    // None of the refused text may have reached the file.
    EXPECT_FALSE(ReadSettings().contains("PC_UserSID"));
}

TEST_F(StoreTest, LongTextsReadBackWhole)
{
    // The 12-character prefix plus 246 characters gives 258, checked below, and the round trip in
    // both modes must return it uncut.
    const QString path = QStringLiteral("/home/alice/") + QString(246, QLatin1Char('d'));
    ASSERT_EQ(path.size(), 258);
    for (bool useRegistry : {kFile, kRegistry}) {
        if (useRegistry) {
            UseDriver();
        }
        CDataString value;
        value.Set(path);
        ASSERT_TRUE(value.Write(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("PC_FolderPath"), useRegistry));
        CDataString back;
        ASSERT_TRUE(back.Read(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("PC_FolderPath"), KEY_READ, useRegistry));
        EXPECT_EQ(back.Get(), path) << useRegistry;
    }
}

TEST_F(StoreTest, OuterSpacesAndQuotesSurviveTheFile)
{
    // Leading and trailing spaces, both kinds of quote and non-ASCII text must come back unchanged
    // after the file round trip.
    for (const QString& text : {QStringLiteral("  padded  "), QStringLiteral("\"quoted\""), QStringLiteral("'q'"),
                                QStringLiteral("日本語のフォルダ")}) {
        CDataString value;
        value.Set(text);
        ASSERT_TRUE(value.Write(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("T"), kFile));
        CDataString back;
        ASSERT_TRUE(back.Read(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("T"), KEY_READ, kFile));
        EXPECT_EQ(back.Get(), text);
    }
}

TEST_F(StoreTest, RegistryModeThroughTheSimulatedDriver)
{
    UseDriver();
    CDataString text;
    text.Set(QStringLiteral("abc"));
    ASSERT_TRUE(text.Write(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("CurrentProfileUUID"), kRegistry));
    uint32_t type = 0;
    QByteArray data;
    // The lower-case name still finds the value, so the simulated registry matches names without
    // regard to case.
    ASSERT_EQ(plat::Registry().QueryValue(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("currentprofileuuid"),
                                          &type, &data),
              plat::REG_ERROR_SUCCESS);
    EXPECT_EQ(type, plat::REG_SZ);
    // Three characters take six bytes at two bytes each, so no terminating nul is part of the
    // stored data.
    EXPECT_EQ(data.size(), 6);
    CDataString back;
    ASSERT_TRUE(back.Read(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("CurrentProfileUUID"), KEY_READ, kRegistry));
    EXPECT_EQ(back.Get(), QStringLiteral("abc"));

    CDataQWord wide;
    wide.Set(0x1122334455667788ULL);
    // The key path ends in a backslash, yet the query below finds the value under the same path
    // without it.
    ASSERT_TRUE(wide.Write(HKEY_LOCAL_MACHINE, kProfileKeyPath + QStringLiteral("k\\"), QStringLiteral("Q"), kRegistry));
    ASSERT_EQ(plat::Registry().QueryValue(HKEY_LOCAL_MACHINE, kProfileKeyPath + QStringLiteral("k"), QStringLiteral("Q"),
                                          &type, &data),
              plat::REG_ERROR_SUCCESS);
    EXPECT_EQ(type, plat::REG_QWORD);
    EXPECT_EQ(data.size(), 8);

    // A 32-bit value stored with 8 bytes does not fit and is not taken.
    plat::sim::SimRegistry()->SetQWord(kLumatraKeyPath, QStringLiteral("Wide"), 0x100000001ULL);
    CDataDWord narrow;
    EXPECT_FALSE(narrow.Read(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("Wide"), KEY_READ, kRegistry));
    EXPECT_FALSE(narrow.IsValid());
}

TEST_F(StoreTest, RegistryWritesFailWithoutDriverOrWithLongNames)
{
    CDataDWord number;
    number.Set(1);
    EXPECT_FALSE(number.Write(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("A"), kRegistry)); // no client
    UseDriver();
    // Key paths of up to 259 characters are accepted and 260 is refused; a 260-character value
    // name and an empty key path are refused as well.
    const QString path259 = QString(259, QLatin1Char('p'));
    const QString path260 = QString(260, QLatin1Char('p'));
    EXPECT_TRUE(CDriverRegistry::WriteDWord(HKEY_LOCAL_MACHINE, path259, QStringLiteral("A"), 1));
    EXPECT_FALSE(CDriverRegistry::WriteDWord(HKEY_LOCAL_MACHINE, path260, QStringLiteral("A"), 1));
    EXPECT_FALSE(CDriverRegistry::WriteDWord(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QString(260, QLatin1Char('n')), 1));
    EXPECT_FALSE(CDriverRegistry::WriteDWord(HKEY_LOCAL_MACHINE, QString(), QStringLiteral("A"), 1));
    plat::sim::CSimDriverControl::Instance().With([](plat::sim::SimDriverState& s) {
        // Setting failRequests to 1 makes just the next driver request fail, so the first write
        // below fails and the repeat succeeds.
        s.failRequests = 1;
        return 0;
    });
    EXPECT_FALSE(number.Write(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("A"), kRegistry));
    EXPECT_TRUE(number.Write(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("A"), kRegistry));
}

TEST_F(StoreTest, DriverRegistryTypedReads)
{
    UseDriver();
    auto hive = plat::sim::SimRegistry();
    hive->SetString(kLumatraKeyPath, QStringLiteral("S"), QStringLiteral("text"));
    hive->SetQWord(kLumatraKeyPath, QStringLiteral("Q"), 5);
    hive->SetDWord(kLumatraKeyPath, QStringLiteral("D"), 9);
    QString text;
    uint32_t number = 0;
    EXPECT_TRUE(CDriverRegistry::ReadString(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("S"), &text));
    EXPECT_EQ(text, QStringLiteral("text"));
    // Typed reads fail when the stored type differs: a DWORD is not read as a string, and a QWORD
    // is not read as a DWORD.
    EXPECT_FALSE(CDriverRegistry::ReadString(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("D"), &text));
    EXPECT_TRUE(CDriverRegistry::ReadDWord(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("D"), &number));
    EXPECT_EQ(number, 9u);
    EXPECT_FALSE(CDriverRegistry::ReadDWord(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("Q"), &number));
    EXPECT_TRUE(CDriverRegistry::ValueExists(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("Q")));
    EXPECT_FALSE(CDriverRegistry::ValueExists(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("none")));
    EXPECT_TRUE(CDriverRegistry::DeleteValue(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("Q")));
    EXPECT_FALSE(CDriverRegistry::ValueExists(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("Q")));
    bool exists = false;
    // KeyExists returns success for both keys and reports presence through its out-parameter.
    EXPECT_TRUE(CDriverRegistry::KeyExists(HKEY_LOCAL_MACHINE, kLumatraKeyPath, &exists));
    EXPECT_TRUE(exists);
    EXPECT_TRUE(CDriverRegistry::KeyExists(HKEY_LOCAL_MACHINE, QStringLiteral("software\\none"), &exists));
    EXPECT_FALSE(exists);
}

TEST_F(StoreTest, ReSleepCanceledInBothModes)
{
    // An unset value reads as 0.
    EXPECT_EQ(ReadReSleepCanceled(kFile), 0u);
    EXPECT_TRUE(WriteReSleepCanceled(1, kFile));
    EXPECT_EQ(ReadReSleepCanceled(kFile), 1u);
    EXPECT_TRUE(ReadSettings().contains("ReSleepCanceled=1"));

    UseDriver();
    // The registry store starts at 0 even though the file now holds 1, so the two modes keep
    // separate values.
    EXPECT_EQ(ReadReSleepCanceled(kRegistry), 0u);
    EXPECT_TRUE(WriteReSleepCanceled(1, kRegistry));
    EXPECT_EQ(ReadReSleepCanceled(kRegistry), 1u);
    // Stored with another type it reads as 0.
    plat::sim::SimRegistry()->SetString(kLumatraKeyPath, QStringLiteral("ReSleepCanceled"), QStringLiteral("1"));
    EXPECT_EQ(ReadReSleepCanceled(kRegistry), 0u);
}

TEST_F(StoreTest, RegistryOnlySwitchesNeedDWordType)
{
    auto hive = plat::sim::SimRegistry();
    // No UseDriver call precedes these reads, which see values planted straight into the simulated
    // hive. A switch counts as set only when stored as a DWORD holding 1 here; the string 1 and a
    // DWORD 0 leave it unset.
    EXPECT_FALSE(IsRegistrySwitchSet(QStringLiteral("Stop")));
    hive->SetString(kLumatraKeyPath, QStringLiteral("Stop"), QStringLiteral("1"));
    EXPECT_FALSE(IsRegistrySwitchSet(QStringLiteral("Stop")));
    hive->SetDWord(kLumatraKeyPath, QStringLiteral("Stop"), 0);
    EXPECT_FALSE(IsRegistrySwitchSet(QStringLiteral("Stop")));
    hive->SetDWord(kLumatraKeyPath, QStringLiteral("Stop"), 1);
    EXPECT_TRUE(IsRegistrySwitchSet(QStringLiteral("Stop")));
    hive->SetString(kLumatraKeyPath, QStringLiteral("Version"), QStringLiteral("1.2.3"));
    EXPECT_EQ(ReadRegistryVersion(), QStringLiteral("1.2.3"));
}

TEST_F(StoreTest, TwoThreadsOnOneValue)
{
    // Both threads Set and Write this one holder while each reads through its own. A failed Write
    // or Read, or a value outside the ranges 0 to 39 and 1000 to 1039, sets torn.
    CDataDWord shared;
    shared.Set(0);
    ASSERT_TRUE(shared.Write(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("CurrentProgress"), kFile));
    std::atomic<bool> torn{false};
    auto writer = [&](uint32_t base) {
        for (uint32_t i = 0; i < 40; ++i) {
            shared.Set(base + i);
            if (!shared.Write(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("CurrentProgress"), kFile)) {
                torn = true;
            }
            CDataDWord reader;
            if (!reader.Read(HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("CurrentProgress"), KEY_READ, kFile)) {
                torn = true;
            }
            const uint32_t seen = reader.GetUnsigned();
            // Every value read back is one some thread wrote, never a mixture.
            if (!((seen < 40) || (seen >= 1000 && seen < 1040))) {
                torn = true;
            }
        }
    };
    std::thread a(writer, 0);
    std::thread b(writer, 1000);
    a.join();
    b.join();
    EXPECT_FALSE(torn.load());
    const QString text = QString::fromUtf8(ReadSettings());
    // After all writes, the file must still hold exactly one CurrentProgress line.
    EXPECT_EQ(text.count(QStringLiteral("CurrentProgress=")), 1) << qPrintable(text);
}

} // namespace
