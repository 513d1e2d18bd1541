// Shares on a real Samba server: a private smbd on loopback, shares made
// through the usershare backend in the program and through the helper, files
// written by the profile's user and refused to a second user.

#include "ShareFixture.h"

#include "elev/ElevHelperClient.h"
#include "fixtures/LoopbackSmbServer.h"
#include "platform/linux/UsershareNetShare.h"

#include <QFile>

#include <sys/stat.h>

namespace {

const QString kName = QStringLiteral("LUMATRA_0a1b2c3d-0000-4000-8000-00000000abcd");
// The second account that smbd acts for in these tests.
const QString kSecondUser = QStringLiteral("nobody");

class SmbRoundTripTest : public ShareTest {
protected:
    void SetUp() override
    {
        ShareTest::SetUp();
        // The whole test is skipped when no private Samba server can run here. Otherwise the
        // server is started and given SMB passwords for two accounts.
        const QString why = fixtures::CLoopbackSmbServer::WhyUnavailable();
        if (!why.isEmpty()) {
            GTEST_SKIP() << "no private Samba server: " << qPrintable(why);
        }
        QString error;
        ASSERT_TRUE(m_server.Start(&error)) << qPrintable(error);
        // The variable carries the private server's configuration path to the share code for the
        // rest of the test. TearDown unsets it before the server stops.
        qputenv("LUMATRA_SMB_CONF", QFile::encodeName(m_server.ConfigFile()));
        ASSERT_TRUE(m_server.AddUser(QStringLiteral("root"), QStringLiteral("root-pw")));
        ASSERT_TRUE(m_server.AddUser(kSecondUser, QStringLiteral("second-pw")));
        // The folders are reached by the users smbd acts for.
        ::chmod(QFile::encodeName(m_folders.path()).constData(), 0755);
    }

    void TearDown() override
    {
        qunsetenv("LUMATRA_SMB_CONF");
        m_server.Stop();
        ShareTest::TearDown();
    }

    // Writes a file through the share as user; smbclient's exit code.
    int Put(const QString& user, const QString& password, const QString& remoteName, QString* output = nullptr)
    {
        // The same local file is rewritten with known content on every call, so a file that
        // arrives can be compared byte for byte.
        const QString local = m_folders.filePath(QStringLiteral("upload.txt"));
        QFile file(local);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("from the phone\n");
        file.close();
        const auto result = m_server.Client(kName, user, password,
                                            QStringLiteral("put \"%1\" \"%2\"").arg(local, remoteName));
        if (output) {
            *output = result.output;
        }
        return result.exitCode;
    }

    fixtures::CLoopbackSmbServer m_server;
};

TEST_F(SmbRoundTripTest, UsershareAdmitsTheProfilesUserOnlyUntilDeleted)
{
    const QString folder = MakeFolder(QStringLiteral("Phone"));
    // The usershare backend itself, whatever platform the test runs on.
    CLumatra_ElevCom usershares(std::make_shared<plat::linuxbackend::CUsershareNetShare>(),
                                {0, QStringLiteral("root")});
    uint32_t status = 0;
    // Acting as uid 0 on the real usershare backend, the server creates the share and grants the
    // folder. The check then reports that the share exists with a matching folder.
    ASSERT_EQ(usershares.Init(0), elev::S_OK);
    ASSERT_EQ(usershares.ShareCreate(kName, folder, QStringLiteral("LUMATRA"), &status), elev::S_OK) << status;
    ASSERT_EQ(usershares.ShareAddUser(folder, QStringLiteral("root"), &status), elev::S_OK) << status;
    EXPECT_EQ(usershares.ShareCheck(kName, folder, &status), elev::S_OK);
    EXPECT_EQ(status, plat::SHARE_STATUS_ALREADY_EXISTS);

    QString output;
    // A put as root succeeds and the file arrives with its content unchanged.
    EXPECT_EQ(Put(QStringLiteral("root"), QStringLiteral("root-pw"), QStringLiteral("photo.txt"), &output), 0)
        << qPrintable(output);
    QFile arrived(folder + QStringLiteral("/photo.txt"));
    ASSERT_TRUE(arrived.open(QIODevice::ReadOnly)) << qPrintable(output);
    EXPECT_EQ(arrived.readAll(), QByteArray("from the phone\n"));

    // The second user is refused with access denied and no file appears, because the share's one
    // full-control user is root.
    EXPECT_NE(Put(kSecondUser, QStringLiteral("second-pw"), QStringLiteral("intruder.txt"), &output), 0);
    EXPECT_TRUE(output.contains(QLatin1String("NT_STATUS_ACCESS_DENIED"))) << qPrintable(output);
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/intruder.txt")));

    EXPECT_EQ(usershares.ShareDelete(kName, &status), elev::S_OK) << status;
    // After the delete, smbd answers "bad network name", so the share no longer exists for it.
    EXPECT_NE(Put(QStringLiteral("root"), QStringLiteral("root-pw"), QStringLiteral("late.txt"), &output), 0);
    EXPECT_TRUE(output.contains(QLatin1String("NT_STATUS_BAD_NETWORK_NAME"))) << qPrintable(output);
}

TEST_F(SmbRoundTripTest, HelperSharesTheFolderOfTheUserWhoStartedIt)
{
    // The helper as pkexec starts it: as root, told the caller's uid.
    const QString folder = MakeFolder(QStringLiteral("NobodysPhone"));
    // The folder belongs to kOtherUid, the uid the helper is told is its caller.
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kOtherUid, kOtherUid), 0);
    // PKEXEC_UID is set only around Start. The helper process inherits it, and the test process
    // drops it again at once.
    qputenv("PKEXEC_UID", QByteArray::number(kOtherUid));
    CElevHelperClient helper(QStringLiteral(LUMATRA_BINARY_DIR "/apps/lumatra-elev"), {QStringLiteral("--serve")});
    const uint32_t started = helper.Start();
    qunsetenv("PKEXEC_UID");
    ASSERT_EQ(started, 0u);
    uint32_t status = 0;
    ASSERT_EQ(helper.Init(0), elev::S_OK);
    const QString rootsFolder = MakeFolder(QStringLiteral("RootsPhone"));
    // A folder owned by the test process is refused with access denied, because the helper judges
    // by the uid it was told and not by its own.
    EXPECT_EQ(helper.ShareCreate(kName, rootsFolder, QStringLiteral("LUMATRA"), &status), elev::E_FAIL)
        << "the caller's identity decides, not the helper's";
    EXPECT_EQ(status, plat::SHARE_STATUS_ACCESS_DENIED);
    ASSERT_EQ(helper.ShareCreate(kName, folder, QStringLiteral("LUMATRA"), &status), elev::S_OK) << status;
    ASSERT_EQ(helper.ShareAddUser(folder, kSecondUser, &status), elev::S_OK) << status;

    QString output;
    // The second user may write and root is refused: access follows the caller's uid, not the root
    // identity the helper runs with.
    EXPECT_EQ(Put(kSecondUser, QStringLiteral("second-pw"), QStringLiteral("photo.txt"), &output), 0)
        << qPrintable(output);
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/photo.txt"))) << qPrintable(output);
    EXPECT_NE(Put(QStringLiteral("root"), QStringLiteral("root-pw"), QStringLiteral("intruder.txt"), &output), 0);
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/intruder.txt")));
    EXPECT_EQ(helper.ShareDelete(kName, &status), elev::S_OK) << status;
}

// The user who had his folder shared through the helper moves it aside and
// puts a link to the root folder in its place: smbd, which resolves the
// share's path at every connection, must not serve what the link reaches.
TEST_F(SmbRoundTripTest, AFolderSwappedForALinkAfterAHelpersShareIsNotServed)
{
    const QString folder = MakeFolder(QStringLiteral("SwappedPhone"));
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kOtherUid, kOtherUid), 0);
    qputenv("PKEXEC_UID", QByteArray::number(kOtherUid));
    CElevHelperClient helper(QStringLiteral(LUMATRA_BINARY_DIR "/apps/lumatra-elev"), {QStringLiteral("--serve")});
    const uint32_t started = helper.Start();
    qunsetenv("PKEXEC_UID");
    ASSERT_EQ(started, 0u);
    uint32_t status = 0;
    ASSERT_EQ(helper.ShareCreate(kName, folder, QStringLiteral("LUMATRA"), &status), elev::S_OK) << status;
    auto listing = m_server.Client(kName, kSecondUser, QStringLiteral("second-pw"), QStringLiteral("ls"));
    // A listing as the second user works before the swap, so the refusal later comes from the swap
    // alone.
    ASSERT_EQ(listing.exitCode, 0) << qPrintable(listing.output);

    // The folder is moved aside and a symbolic link to / takes its name, so the share's path now
    // leads through a link.
    ASSERT_TRUE(QFile::rename(folder, folder + QStringLiteral(".aside")));
    ASSERT_EQ(::symlink("/", QFile::encodeName(folder).constData()), 0);
    listing = m_server.Client(kName, kSecondUser, QStringLiteral("second-pw"), QStringLiteral("ls etc/host*"));
    // The listing fails with "bad network name" and shows no hostname entry: smbd refuses the
    // share instead of following the link.
    EXPECT_NE(listing.exitCode, 0) << qPrintable(listing.output);
    EXPECT_FALSE(listing.output.contains(QLatin1String("hostname"))) << qPrintable(listing.output);
    EXPECT_TRUE(listing.output.contains(QLatin1String("NT_STATUS_BAD_NETWORK_NAME"))) << qPrintable(listing.output);
    // The link is removed and the folder put back before the share is deleted.
    ASSERT_EQ(::unlink(QFile::encodeName(folder).constData()), 0);
    ASSERT_TRUE(QFile::rename(folder + QStringLiteral(".aside"), folder));
    EXPECT_EQ(helper.ShareDelete(kName, &status), elev::S_OK) << status;
}

} // namespace
