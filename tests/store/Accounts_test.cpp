/*
 * Checks the platform's account lookups against the real passwd database, then the file-backed
 * Linux registry and the simulated registry. The file registry reads INI sections named
 * "[LOCAL_MACHINE\path\]" as keys under HKEY_LOCAL_MACHINE, case-insensitively. It turns numeric
 * text into 4-byte DWORDs and other text into strings, and writes values back as decimal, plain
 * text or "hex:". Parent keys exist implicitly when only a child has a section. Two simulated
 * registries pointed at one backing file see each other's writes and deletions.
 */
#include "platform/Accounts.h"
#include "platform/linux/FileRegistry.h"
#include "platform/sim/SimRegistry.h"
#include "store/StoreFixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The real passwd database: root always exists, uid 4000000000 never does.
TEST(LinuxAccounts, TellsNoSuchAccountApart)
{
    auto accounts = plat::CreateLinuxAccounts();
    QString name;
    // Starts at 99, so reading 0 proves the lookup wrote the result.
    uint32_t uid = 99;
    ASSERT_EQ(accounts->LookupUid(0, &name), plat::AccountLookup::Found);
    EXPECT_EQ(name, QStringLiteral("root"));
    ASSERT_EQ(accounts->LookupName(QStringLiteral("root"), &uid), plat::AccountLookup::Found);
    EXPECT_EQ(uid, 0u);
    // Absence is reported as NoSuchAccount, not as a general failure.
    EXPECT_EQ(accounts->LookupUid(4000000000u, &name), plat::AccountLookup::NoSuchAccount);
    EXPECT_EQ(accounts->LookupName(QStringLiteral("no-such-lumatra-user"), &uid), plat::AccountLookup::NoSuchAccount);
    ASSERT_TRUE(accounts->CurrentUser(&name, &uid));
    EXPECT_EQ(uid, static_cast<uint32_t>(::geteuid()));
    EXPECT_TRUE(accounts->HostName(&name));
    EXPECT_FALSE(name.isEmpty());
}

// The machine file's sections as keys (under the test's root the file is the
// running user's, which the registry trusts there).
TEST_F(StoreTest, LinuxRegistryShowsSectionsAsKeys)
{
    const QString file = m_root.filePath(QStringLiteral("machine.ini"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Three sections: values in the base key, a Support subkey, and a grandchild Profile\x with no
    // values, which makes Profile exist only implicitly.
    f.write("[LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\]\nDebugPrint=3\nVersion=1.0\nStop=-1\n"
            "[LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\Support\\]\nMaker=A,B\n"
            "[LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\Profile\\x\\]\n");
    f.close();
    // Mode 0644 for a file the running user owns under the test root.
    plat::linux_backend::CFileRegistry registry(file, 0644);
    const QString key = QStringLiteral("Software\\Quillmark\\Lumatra");
    uint32_t type = 0;
    QByteArray data;
    // The value name is looked up ignoring case. "3" comes back as a 4-byte little-endian DWORD.
    ASSERT_EQ(registry.QueryValue(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("debugprint"), &type, &data), 0);
    EXPECT_EQ(type, plat::REG_DWORD);
    EXPECT_EQ(data, QByteArray("\x03\0\0\0", 4));
    ASSERT_EQ(registry.QueryValue(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("Stop"), &type, &data), 0);
    // "-1" is stored as the 32-bit two's complement, FF FF FF FF.
    EXPECT_EQ(data, QByteArray("\xFF\xFF\xFF\xFF", 4));
    // "1.0" is not an integer, so it is a string value.
    ASSERT_EQ(registry.QueryValue(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("Version"), &type, &data), 0);
    EXPECT_EQ(type, plat::REG_SZ);
    EXPECT_EQ(plat::RegStringFromData(data), QStringLiteral("1.0"));
    // The same key under HKEY_CURRENT_USER is not found, since every section here is
    // LOCAL_MACHINE.
    EXPECT_NE(registry.QueryValue(plat::HKEY_CURRENT_USER, key, QStringLiteral("Version"), &type, &data), 0);
    EXPECT_NE(registry.QueryValue(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("none"), &type, &data), 0);

    QString name;
    // Subkeys are listed in file order, direct children only. Index 2 is past the two children,
    // since Profile\x belongs to Profile.
    ASSERT_EQ(registry.EnumKey(plat::HKEY_LOCAL_MACHINE, key, 0, &name), 0);
    EXPECT_EQ(name, QStringLiteral("Support"));
    ASSERT_EQ(registry.EnumKey(plat::HKEY_LOCAL_MACHINE, key, 1, &name), 0);
    EXPECT_EQ(name, QStringLiteral("Profile"));
    EXPECT_EQ(registry.EnumKey(plat::HKEY_LOCAL_MACHINE, key, 2, &name), plat::REG_ERROR_NO_MORE_ITEMS);
    // Profile exists through its child's section alone.
    EXPECT_EQ(registry.KeyExists(plat::HKEY_LOCAL_MACHINE, key + QStringLiteral("\\Profile")), 0);
    EXPECT_NE(registry.KeyExists(plat::HKEY_LOCAL_MACHINE, QStringLiteral("software\\Other")), 0);
    ASSERT_EQ(registry.EnumValue(plat::HKEY_LOCAL_MACHINE, key + QStringLiteral("\\Support"), 0, &name, &type, &data), 0);
    EXPECT_EQ(name, QStringLiteral("Maker"));
    EXPECT_EQ(plat::RegStringFromData(data), QStringLiteral("A,B"));
}

TEST_F(StoreTest, LinuxRegistryPrivilegedWritesLandInTheFile)
{
    const QString file = m_root.filePath(QStringLiteral("service.ini"));
    // Mode 0600; the file does not exist until the first write creates it.
    plat::linux_backend::CFileRegistry registry(file, 0600);
    const QString key = QStringLiteral("software\\Quillmark\\Lumatra\\");
    ASSERT_EQ(registry.SetValue(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("Stop"), plat::REG_DWORD,
                                QByteArray("\x01\0\0\0", 4)),
              0);
    ASSERT_EQ(registry.SetValue(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("LastWiFiProfile"), plat::REG_SZ,
                                plat::RegStringData(QStringLiteral("lumatra-ap"), true)),
              0);
    ASSERT_EQ(registry.SetValue(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("B"), plat::REG_BINARY,
                                QByteArray("\x00\xAB", 2)),
              0);
    // Multi-string values are refused.
    EXPECT_NE(registry.SetValue(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("M"), plat::REG_MULTI_SZ, QByteArray("x")),
              0);
    ASSERT_EQ(registry.CreateKey(plat::HKEY_LOCAL_MACHINE, key + QStringLiteral("Profile\\a")), 0);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    f.close();
    // The file shows one section, with the DWORD as decimal, the string as plain text and the
    // binary as "hex:00AB", in write order.
    EXPECT_TRUE(
        text.contains("[LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\]\nStop=1\nLastWiFiProfile=lumatra-ap\nB=hex:00AB\n"))
        << text.constData();
    // Only owner read and write, which Qt also reports as the user bits when the test user owns
    // the file.
    EXPECT_EQ(QFile::permissions(file), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                            QFileDevice::WriteUser);
    uint32_t type = 0;
    QByteArray data;
    // Read back with lower-case names, against the capitals used when writing.
    ASSERT_EQ(registry.QueryValue(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("b"), &type, &data), 0);
    EXPECT_EQ(type, plat::REG_BINARY);
    EXPECT_EQ(data, QByteArray("\x00\xAB", 2));
    ASSERT_EQ(registry.QueryValue(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("stop"), &type, &data), 0);
    EXPECT_EQ(type, plat::REG_DWORD);
    ASSERT_EQ(registry.DeleteValue(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("Stop")), 0);
    // A second delete of the same value fails.
    EXPECT_NE(registry.DeleteValue(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("Stop")), 0);
    // Deleting a key deletes its subtree, not its siblings' prefixes.
    ASSERT_EQ(registry.CreateKey(plat::HKEY_LOCAL_MACHINE, key + QStringLiteral("Profiles")), 0);
    ASSERT_EQ(registry.DeleteKey(plat::HKEY_LOCAL_MACHINE, key + QStringLiteral("Profile")), 0);
    EXPECT_NE(registry.KeyExists(plat::HKEY_LOCAL_MACHINE, key + QStringLiteral("Profile\\a")), 0);
    EXPECT_EQ(registry.KeyExists(plat::HKEY_LOCAL_MACHINE, key + QStringLiteral("Profiles")), 0);
    EXPECT_EQ(registry.QueryValue(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("LastWiFiProfile"), &type, &data), 0);
}

// Two processes of a simulated system share the hive through its file.
TEST(SimRegistry, BackingFileIsShared)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("registry"));
    plat::sim::CSimRegistry service;
    plat::sim::CSimRegistry program;
    // Both instances use one file, standing for the service's process and the program's process.
    service.SetBackingFile(file);
    program.SetBackingFile(file);
    service.SetDWord(QStringLiteral("software\\Quillmark\\Lumatra"), QStringLiteral("Stop"), 1);
    service.SetString(QStringLiteral("software\\Quillmark\\Lumatra\\Profile\\u 1"), QStringLiteral("Na me"),
                      QStringLiteral("x"));
    uint32_t type = 0;
    QByteArray data;
    // Key and value names differ in case from the write, and the read still matches.
    ASSERT_EQ(program.QueryValue(plat::HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\quillmark\\lumatra"),
                                 QStringLiteral("stop"), &type, &data),
              0);
    EXPECT_EQ(type, plat::REG_DWORD);
    EXPECT_EQ(data, QByteArray("\x01\0\0\0", 4));
    // Key names with spaces come back intact as subkeys.
    EXPECT_EQ(program.SubKeys(QStringLiteral("software\\Quillmark\\Lumatra\\Profile")),
              QStringList{QStringLiteral("u 1")});
    // The deletion made through one instance is seen by the other.
    ASSERT_EQ(program.DeleteKey(plat::HKEY_LOCAL_MACHINE, QStringLiteral("software\\Quillmark\\Lumatra\\Profile")), 0);
    EXPECT_NE(service.KeyExists(plat::HKEY_LOCAL_MACHINE, QStringLiteral("software\\Quillmark\\Lumatra\\Profile")), 0);
}

} // namespace
