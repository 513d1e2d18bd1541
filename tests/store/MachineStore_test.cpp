/*
 * Checks that CMachineStore reads switches and the version only from the machine file, and only
 * while no one but its owner can write it. It also checks that service values are written only to
 * the owner-only service file, which shares a folder with the machine file. SetUp selects the
 * Linux platform through an environment variable and TearDown puts back the simulated one. Both
 * reset the two registries to null so that each test starts from the platform it selected. The
 * helpers read and write raw bytes so the tests can plant file contents and inspect them directly.
 */
#include "store/MachineStore.h"

#include "platform/ServiceRegistry.h"
#include "store/DataBase.h"
#include "store/StoreFixture.h"

#include <QFile>
#include <QFileInfo>

namespace {

using File = CMachineStore::File;

// The Linux platform's machine files under the test's root.
class MachineStoreTest : public StoreTest {
protected:
    // The base fixture runs first so the test root exists before the platform is switched;
    // TearDown undoes the steps in the reverse order.
    void SetUp() override
    {
        StoreTest::SetUp();
        qputenv("LUMATRA_PLATFORM", "linux");
        // Resetting both registries after the variable changes means nothing prepared under the
        // previous platform is carried into the test.
        plat::SetRegistry(nullptr);
        plat::SetServiceRegistry(nullptr);
    }
    void TearDown() override
    {
        qputenv("LUMATRA_PLATFORM", "sim");
        plat::SetRegistry(nullptr);
        plat::SetServiceRegistry(nullptr);
        StoreTest::TearDown();
    }

    // Creates any missing parent folders first. Because ASSERT_TRUE is inside a void helper, a
    // failed open returns from the helper only, not from the calling test.
    static void WriteFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    // A missing or unreadable file gives an empty array, so the contains() checks below then read
    // as false.
    static QByteArray ReadFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// Qt reports the User flags for the current user, so on a file this process owns they appear
// together with the Owner flags.
constexpr auto kOwnerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                 QFileDevice::WriteUser;

// The switches a group member could set in the shared settings file have no
// effect; only the machine file counts, and only while nobody else can write it.
TEST_F(MachineStoreTest, SwitchesComeOnlyFromTheMachineFile)
{
    // The settings file holds the same section name and keys as the machine file, yet none of them
    // may be read as switches or as the version.
    WriteSettings("[LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\]\nStop=1\nDebugPrint=1\n"
                  "Debug_AllowInvalidProtocol=1\nVersion=9.9\n");
    EXPECT_FALSE(IsRegistrySwitchSet(QStringLiteral("Stop")));
    EXPECT_FALSE(IsRegistrySwitchSet(QStringLiteral("Debug_AllowInvalidProtocol")));
    EXPECT_TRUE(ReadRegistryVersion().isEmpty());

    ASSERT_TRUE(CMachineStore::Prepare());
    const QString machine = CMachineStore::Path(File::Machine);
    // Only Stop and Version are written here, so DebugPrint, which was set in the settings file
    // above, still reads as unset.
    WriteFile(machine, "[LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\]\nStop=1\nVersion=1.0.2\n");
    EXPECT_TRUE(IsRegistrySwitchSet(QStringLiteral("Stop")));
    EXPECT_FALSE(IsRegistrySwitchSet(QStringLiteral("DebugPrint")));
    EXPECT_EQ(ReadRegistryVersion(), QStringLiteral("1.0.2"));

    // Group-writable: not trusted, every value reads as absent.
    ASSERT_TRUE(QFile::setPermissions(machine, kOwnerReadWrite | QFileDevice::ReadGroup | QFileDevice::WriteGroup));
    // Once the group can write the file, the switch that read as set a moment ago reads as unset,
    // and the version reads as empty.
    EXPECT_FALSE(IsRegistrySwitchSet(QStringLiteral("Stop")));
    EXPECT_TRUE(ReadRegistryVersion().isEmpty());
    // Writes are refused under the same rule as reads.
    EXPECT_FALSE(CMachineStore::WriteDWord(File::Machine, QStringLiteral("DebugPrint"), 1));
}

// The service's values live in the root-only file, never in the machine file
// or the settings file, and every replacement keeps each file's access.
TEST_F(MachineStoreTest, ServiceValuesStayInTheOwnerOnlyFile)
{
    ASSERT_TRUE(CMachineStore::Prepare());
    const QString machine = CMachineStore::Path(File::Machine);
    const QString service = CMachineStore::Path(File::Service);
    // Both files live in one folder and differ only in their access: 0644 for the machine file and
    // 0600 for the service file.
    EXPECT_EQ(QFileInfo(machine).absolutePath(), QFileInfo(service).absolutePath());
    EXPECT_EQ(QFile::permissions(machine), kOwnerReadWrite | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    EXPECT_EQ(QFile::permissions(service), kOwnerReadWrite);

    const QByteArray guid = QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");
    ASSERT_TRUE(CMachineStore::WriteBinary(File::Service, QStringLiteral("LastWiFiIf"), guid));
    ASSERT_TRUE(CMachineStore::WriteString(File::Service, QStringLiteral("LastWiFiProfile"), QStringLiteral("phone-ap")));
    ASSERT_TRUE(CMachineStore::WriteDWord(File::Machine, QStringLiteral("Stop"), 1));
    // A value containing a line break is refused, and the earlier "phone-ap" stays, as the read
    // that follows shows.
    EXPECT_FALSE(CMachineStore::WriteString(File::Service, QStringLiteral("LastWiFiProfile"), QStringLiteral("a\nb")));

    QByteArray bytes;
    QString text;
    ASSERT_TRUE(CMachineStore::ReadBinary(File::Service, QStringLiteral("LastWiFiIf"), &bytes));
    EXPECT_EQ(bytes, guid);
    ASSERT_TRUE(CMachineStore::ReadString(File::Service, QStringLiteral("LastWiFiProfile"), &text));
    EXPECT_EQ(text, QStringLiteral("phone-ap"));
    // A binary value does not read as a string, even though the key exists.
    EXPECT_FALSE(CMachineStore::ReadString(File::Service, QStringLiteral("LastWiFiIf"), &text)); // wrong type
    // The machine and service files are separate stores: a key written to one is not found through
    // the other.
    EXPECT_FALSE(CMachineStore::ReadBinary(File::Machine, QStringLiteral("LastWiFiIf"), &bytes));
    EXPECT_TRUE(CMachineStore::IsSet(File::Machine, QStringLiteral("Stop")));

    EXPECT_FALSE(ReadFile(machine).contains("LastWiFi"));
    EXPECT_FALSE(ReadSettings().contains("LastWiFi"));
    EXPECT_EQ(QFile::permissions(machine), kOwnerReadWrite | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    EXPECT_EQ(QFile::permissions(service), kOwnerReadWrite);

    // Deleting a value that is already gone still reports success, so a delete can be repeated.
    ASSERT_TRUE(CMachineStore::DeleteValue(File::Service, QStringLiteral("LastWiFiIf")));
    EXPECT_FALSE(CMachineStore::ReadBinary(File::Service, QStringLiteral("LastWiFiIf"), &bytes));
    EXPECT_TRUE(CMachineStore::DeleteValue(File::Service, QStringLiteral("LastWiFiIf")));

    // Prepare takes away access an existing file should not have.
    ASSERT_TRUE(QFile::setPermissions(service, kOwnerReadWrite | QFileDevice::ReadOther | QFileDevice::WriteOther));
    // While others can write the service file, its values read as absent, just like the
    // group-writable machine file above.
    EXPECT_FALSE(CMachineStore::ReadString(File::Service, QStringLiteral("LastWiFiProfile"), &text));
    ASSERT_TRUE(CMachineStore::Prepare());
    EXPECT_EQ(QFile::permissions(service), kOwnerReadWrite);
    EXPECT_TRUE(CMachineStore::ReadString(File::Service, QStringLiteral("LastWiFiProfile"), &text));
}

} // namespace
