#include "platform/Accounts.h"
#include "platform/linux/FileRegistry.h"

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
    uint32_t uid = 99;
    ASSERT_EQ(accounts->LookupUid(0, &name), plat::AccountLookup::Found);
    EXPECT_EQ(name, QStringLiteral("root"));
    ASSERT_EQ(accounts->LookupName(QStringLiteral("root"), &uid), plat::AccountLookup::Found);
    EXPECT_EQ(uid, 0u);
    EXPECT_EQ(accounts->LookupUid(4000000000u, &name), plat::AccountLookup::NoSuchAccount);
    EXPECT_EQ(accounts->LookupName(QStringLiteral("no-such-lumatra-user"), &uid), plat::AccountLookup::NoSuchAccount);
    ASSERT_TRUE(accounts->CurrentUser(&name, &uid));
    EXPECT_EQ(uid, static_cast<uint32_t>(::geteuid()));
    EXPECT_TRUE(accounts->HostName(&name));
    EXPECT_FALSE(name.isEmpty());
}

TEST(LinuxRegistry, SettingsFileSectionsAsKeys)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Settings.ini"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\]\nDebugPrint=3\nVersion=1.0\nStop=-1\n"
            "[LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\Support\\]\nMaker=A,B\n"
            "[LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\Profile\\x\\]\n");
    f.close();
    plat::linux_backend::CFileRegistry registry(file);
    const QString key = QStringLiteral("Software\\Quillmark\\Lumatra");
    uint32_t type = 0;
    QByteArray data;
    ASSERT_EQ(registry.QueryValue(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("debugprint"), &type, &data), 0);
    EXPECT_EQ(type, plat::REG_DWORD);
    EXPECT_EQ(data, QByteArray("\x03\0\0\0", 4));
    ASSERT_EQ(registry.QueryValue(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("Stop"), &type, &data), 0);
    EXPECT_EQ(data, QByteArray("\xFF\xFF\xFF\xFF", 4));
    ASSERT_EQ(registry.QueryValue(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("Version"), &type, &data), 0);
    EXPECT_EQ(type, plat::REG_SZ);
    EXPECT_EQ(plat::RegStringFromData(data), QStringLiteral("1.0"));
    EXPECT_NE(registry.QueryValue(plat::HKEY_CURRENT_USER, key, QStringLiteral("Version"), &type, &data), 0);
    EXPECT_NE(registry.QueryValue(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("none"), &type, &data), 0);

    QString name;
    ASSERT_EQ(registry.EnumKey(plat::HKEY_LOCAL_MACHINE, key, 0, &name), 0);
    EXPECT_EQ(name, QStringLiteral("Support"));
    ASSERT_EQ(registry.EnumKey(plat::HKEY_LOCAL_MACHINE, key, 1, &name), 0);
    EXPECT_EQ(name, QStringLiteral("Profile"));
    EXPECT_EQ(registry.EnumKey(plat::HKEY_LOCAL_MACHINE, key, 2, &name), plat::REG_ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(registry.KeyExists(plat::HKEY_LOCAL_MACHINE, key + QStringLiteral("\\Profile")), 0);
    EXPECT_NE(registry.KeyExists(plat::HKEY_LOCAL_MACHINE, QStringLiteral("software\\Other")), 0);
    ASSERT_EQ(registry.EnumValue(plat::HKEY_LOCAL_MACHINE, key + QStringLiteral("\\Support"), 0, &name, &type, &data), 0);
    EXPECT_EQ(name, QStringLiteral("Maker"));
    EXPECT_EQ(plat::RegStringFromData(data), QStringLiteral("A,B"));
}

} // namespace
