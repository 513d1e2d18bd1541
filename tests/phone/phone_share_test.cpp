// The companion-app simulator's reach into the PC's share on the simulated
// platform: the simulated share table, the login and the file names it
// accepts.
#include "PhoneFileCopy.h"
#include "PhoneShareClient.h"

#include "fixtures/LoopbackSmbServer.h"
#include "platform/Accounts.h"
#include "platform/sim/SimNetShare.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace {

// Each test gets a fresh temporary root holding the shared folder and a password file, with the
// simulated share table holding one share owned by the current user.
class SimShare : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_folder = m_root.path() + QStringLiteral("/share");
        ASSERT_TRUE(QDir().mkpath(m_folder));
        // The share as the setup makes it in the simulated table.
        plat::CNetShareInfo share;
        share.name = QStringLiteral("LUMATRA_0001");
        share.path = m_folder;
        share.hasUser = true;
        share.userUid = ::getuid();
        // Clearing first drops shares left by earlier tests, so the table holds only this one.
        plat::sim::SimNetShare()->Clear();
        ASSERT_EQ(plat::sim::SimNetShare()->Add(share), plat::SHARE_STATUS_OK);
        QFile password(m_root.path() + QStringLiteral("/password"));
        ASSERT_TRUE(password.open(QIODevice::WriteOnly));
        // The tests expect "right" to succeed against this file, so the trailing newline must not
        // count as part of the password.
        password.write("right\n");
        password.close();
        // The password file's path is handed over through this variable; TearDown unsets it so
        // later tests do not see it.
        qputenv("LUMATRA_SIM_PASSWORD_FILE", password.fileName().toUtf8());
        // m_user is the name of the current account, the same one that owns the share through
        // getuid().
        plat::Accounts().CurrentUser(&m_user, nullptr);
    }
    void TearDown() override
    {
        // Undoes both pieces of global state that SetUp changed: the variable and the share table.
        qunsetenv("LUMATRA_SIM_PASSWORD_FILE");
        plat::sim::SimNetShare()->Clear();
    }

    QTemporaryDir m_root;
    QString m_folder;
    QString m_user;
};

} // namespace

TEST_F(SimShare, TheShareIsTheProfileFolderAndOnlyItsOwnerWithThePasswordGetsIn)
{
    // A lower-case name still finds the share added in upper case, so names match regardless of
    // case; an unknown name gives an empty optional.
    const auto found = FindSimulatedShare(QStringLiteral("lumatra_0001"));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->folder, m_folder);
    EXPECT_FALSE(FindSimulatedShare(QStringLiteral("LUMATRA_0002")).has_value());

    struct Case {
        QString share;
        QString user;
        QString password;
        ShareLogin expected;
    };
    const QString share = QStringLiteral("LUMATRA_0001");
    // A wrong password and a wrong user both give BadCredentials, while an unknown share gives
    // Unreachable; each case builds a new client, so one login's outcome cannot carry into the
    // next.
    for (const Case& c : {Case{share, m_user, QStringLiteral("right"), ShareLogin::Ok},
                          Case{share, m_user, QStringLiteral("wrong"), ShareLogin::BadCredentials},
                          Case{share, QStringLiteral("someone-else"), QStringLiteral("right"),
                               ShareLogin::BadCredentials},
                          Case{QStringLiteral("LUMATRA_0002"), m_user, QStringLiteral("right"),
                               ShareLogin::Unreachable}}) {
        SCOPED_TRACE(qPrintable(c.share + QLatin1Char(' ') + c.user + QLatin1Char(' ') + c.password));
        auto client = CreateSimShareClient();
        EXPECT_EQ(client->Login(QStringLiteral("192.168.137.1"), QStringLiteral("PC"), c.share, c.user, c.password),
                  c.expected);
        // List has a value only after a login that returned Ok.
        EXPECT_EQ(client->List().has_value(), c.expected == ShareLogin::Ok) << "no listing without a login";
    }
}

TEST_F(SimShare, FilesGoInAndOutByPlainNamesOnly)
{
    auto client = CreateSimShareClient();
    ASSERT_EQ(client->Login(QStringLiteral("192.168.137.1"), QStringLiteral("PC"), QStringLiteral("LUMATRA_0001"),
                            m_user, QStringLiteral("right")),
              ShareLogin::Ok);
    // The local file holds twelve bytes, which the listing's size must report.
    const QString local = m_root.path() + QStringLiteral("/local.txt");
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("twelve bytes");
    file.close();
    // A name with a space is plain; one climbing out with "../" is refused, and the next check
    // shows nothing was written beside the share.
    EXPECT_TRUE(client->Put(local, QStringLiteral("a b.txt")));
    EXPECT_FALSE(client->Put(local, QStringLiteral("../escape.txt")));
    EXPECT_FALSE(QFile::exists(m_root.path() + QStringLiteral("/escape.txt")));
    const auto listed = client->List();
    ASSERT_TRUE(listed.has_value());
    // Only "a b.txt" is listed, so the refused Put left nothing in the folder.
    ASSERT_EQ(listed->size(), 1);
    EXPECT_EQ(listed->at(0).name, QStringLiteral("a b.txt"));
    EXPECT_EQ(listed->at(0).size, 12u);
    EXPECT_TRUE(client->Get(QStringLiteral("a b.txt"), m_root.path() + QStringLiteral("/back.txt")));
    // ".." is refused as a source name just as "../" was as a target.
    EXPECT_FALSE(client->Get(QStringLiteral(".."), m_root.path() + QStringLiteral("/back2.txt")));
}

// Through Samba the phone keeps one smbclient session from its login to the
// end: each file is one command in it, a file that fails fails alone and the
// session goes on.
TEST(SmbShare, OneSessionCarriesEveryFileAndAFailedFileFailsAlone)
{
    // An empty reason means a private Samba server can run; otherwise the test is skipped with
    // that reason rather than failed.
    const QString why = fixtures::CLoopbackSmbServer::WhyUnavailable();
    if (!why.isEmpty()) {
        GTEST_SKIP() << "no private Samba server: " << qPrintable(why);
    }
    fixtures::CLoopbackSmbServer server;
    QString error;
    ASSERT_TRUE(server.Start(&error)) << qPrintable(error);
    // smbd knows the machine's own accounts: the one this test runs as.
    const struct passwd* account = ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    const QString user = QString::fromLocal8Bit(account->pw_name);
    // The fixture server gives this account the password "right", which the logins below use.
    ASSERT_TRUE(server.AddUser(user, QStringLiteral("right")));
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("share"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The share for that account alone (its Unix SID), as the program makes it.
    QProcess net;
    net.setProcessChannelMode(QProcess::MergedChannels);
    // Arguments for "net usershare add": name, path, an empty comment, an ACL granting full access
    // (:F) to the Unix user SID S-1-22-1-<uid> alone, and guest_ok=n refusing guests.
    net.start(QStringLiteral("net"), {QStringLiteral("--configfile=") + server.ConfigFile(), QStringLiteral("usershare"),
                                      QStringLiteral("add"), QStringLiteral("LUMATRA_0001"), folder, QString(),
                                      QStringLiteral("S-1-22-1-%1:F").arg(account->pw_uid),
                                      QStringLiteral("guest_ok=n")});
    // The merged output is printed on failure to show why net refused.
    ASSERT_TRUE(net.waitForFinished(60000) && net.exitCode() == 0) << net.readAll().constData();

    const QString host = QStringLiteral("127.0.0.1");
    const QString share = QStringLiteral("LUMATRA_0001");
    // Each failing login uses its own client, so the login that succeeds below starts a fresh
    // session.
    EXPECT_EQ(CreateSmbShareClient(server.Port())->Login(host, QStringLiteral("PC"), share, user, QStringLiteral("wrong")),
              ShareLogin::BadCredentials);
    EXPECT_EQ(CreateSmbShareClient(server.Port())->Login(host, QStringLiteral("PC"), QStringLiteral("LUMATRA_0002"), user,
                                                         QStringLiteral("right")),
              ShareLogin::Unreachable);

    auto client = CreateSmbShareClient(server.Port());
    ASSERT_EQ(client->Login(host, QStringLiteral("PC"), share, user, QStringLiteral("right")), ShareLogin::Ok)
        << qPrintable(server.Log());
    const QString local = root.filePath(QStringLiteral("local.txt"));
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("twelve bytes");
    file.close();
    EXPECT_TRUE(client->Put(local, QStringLiteral("a.txt")));
    // A missing local file and a missing remote file each fail only their own command; the Put
    // after them shows the session is still usable.
    EXPECT_FALSE(client->Put(root.filePath(QStringLiteral("missing.txt")), QStringLiteral("b.txt")));
    EXPECT_FALSE(client->Get(QStringLiteral("not-there.txt"), root.filePath(QStringLiteral("back.txt"))));
    EXPECT_TRUE(client->Put(local, QStringLiteral("c d.txt"))) << "the session goes on after a failed file";
    const auto listed = client->List();
    ASSERT_TRUE(listed.has_value());
    // The failures left nothing behind: only a.txt and "c d.txt" are listed, in that order.
    ASSERT_EQ(listed->size(), 2);
    EXPECT_EQ(listed->at(0).name, QStringLiteral("a.txt"));
    EXPECT_EQ(listed->at(1).name, QStringLiteral("c d.txt"));
    EXPECT_EQ(listed->at(1).size, 12u);
    ASSERT_TRUE(client->Get(QStringLiteral("c d.txt"), root.filePath(QStringLiteral("back.txt"))));
    QFile back(root.filePath(QStringLiteral("back.txt")));
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), QByteArray("twelve bytes"));

    // Once the server is stopped, the session's later commands and List fail.
    server.Stop();
    EXPECT_FALSE(client->Put(local, QStringLiteral("e.txt"))) << "a session that ended fails what follows";
    EXPECT_FALSE(client->List().has_value());
}

TEST(PhoneFileNames, PlainNamesAndTheKeepBothName)
{
    // Rejected: the empty name, the dot names, either path separator, a double quote and a
    // newline.
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "quote\"d", "line\nbreak"}) {
        EXPECT_FALSE(IsPlainFileName(QString::fromUtf8(bad))) << bad;
    }
    // Non-ASCII letters and spaces are allowed.
    EXPECT_TRUE(IsPlainFileName(QStringLiteral("写真 01.jpg")));
    // "(2)" goes before the last dot only, so archive.tar.gz becomes archive.tar(2).gz; with no
    // dot, or only a leading one as in .hidden, it goes at the end.
    EXPECT_EQ(CPhoneFileCopy::KeepBothName(QStringLiteral("memo.txt")), QStringLiteral("memo(2).txt"));
    EXPECT_EQ(CPhoneFileCopy::KeepBothName(QStringLiteral("archive.tar.gz")), QStringLiteral("archive.tar(2).gz"));
    EXPECT_EQ(CPhoneFileCopy::KeepBothName(QStringLiteral("README")), QStringLiteral("README(2)"));
    EXPECT_EQ(CPhoneFileCopy::KeepBothName(QStringLiteral(".hidden")), QStringLiteral(".hidden(2)"));
}
