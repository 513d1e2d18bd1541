// The usershare backend as `net` sees it (a stand-in `net` on PATH records
// every argument vector), the access-list change on a real directory, and the
// helper program's conversation over its pipes.

#include "ShareFixture.h"

#include "elev/ElevHelperClient.h"
#include "share/LumatraCtrlMisc.h"
#include "store/DataBase.h"
#include "platform/FolderHandle.h"
#include "platform/linux/FolderAcl.h"
#include "platform/linux/UsershareNetShare.h"

#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kName = QStringLiteral("LUMATRA_0a1b2c3d-0000-4000-8000-00000000abcd");

// Puts the stand-in `net` first on PATH for the life of the object.
class FakeNet {
public:
    // Links the script into a temporary bin and puts that directory first on PATH. The log and
    // state variables point into the temporary directory. FAKE_NET_FAIL and LUMATRA_SMB_CONF are
    // cleared, so neither carries over from an earlier test. The destructor puts PATH back and
    // unsets its variables.
    FakeNet()
    {
        m_oldPath = qgetenv("PATH");
        QDir(m_dir.path()).mkpath(QStringLiteral("bin"));
        QDir(m_dir.path()).mkpath(QStringLiteral("state"));
        QFile::link(QStringLiteral(LUMATRA_SOURCE_DIR "/tests/fixtures/fake_net.py"), m_dir.filePath(QStringLiteral("bin/net")));
        // Prepending the directory makes this net be found before any net installed on the system.
        qputenv("PATH", QFile::encodeName(m_dir.filePath(QStringLiteral("bin"))) + ':' + m_oldPath);
        qputenv("FAKE_NET_LOG", QFile::encodeName(m_dir.filePath(QStringLiteral("log"))));
        qputenv("FAKE_NET_STATE", QFile::encodeName(m_dir.filePath(QStringLiteral("state"))));
        qunsetenv("FAKE_NET_FAIL");
        qunsetenv("LUMATRA_SMB_CONF");
    }
    ~FakeNet()
    {
        qputenv("PATH", m_oldPath);
        qunsetenv("FAKE_NET_LOG");
        qunsetenv("FAKE_NET_STATE");
        qunsetenv("FAKE_NET_FAIL");
    }

    // The argument vectors of the runs so far.
    std::vector<QStringList> Runs() const
    {
        // Each log line is one JSON array of strings, one run's argument vector. With no log file
        // the result is empty.
        std::vector<QStringList> runs;
        QFile log(m_dir.filePath(QStringLiteral("log")));
        if (log.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : log.readAll().split('\n')) {
                if (!line.isEmpty()) {
                    runs.push_back(QJsonDocument::fromJson(line).toVariant().toStringList());
                }
            }
        }
        return runs;
    }
    // Removing the log starts the record afresh.
    void ClearRuns() { QFile::remove(m_dir.filePath(QStringLiteral("log"))); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};

// Turns C string literals into a QStringList, so expected runs compare directly with the logged
// ones.
QStringList Args(std::initializer_list<const char*> list)
{
    QStringList args;
    for (const char* a : list) {
        args << QString::fromUtf8(a);
    }
    return args;
}

using UsershareTest = ShareTest;

TEST_F(UsershareTest, NetIsRunWithArgumentVectorsOnly)
{
    FakeNet net;
    plat::linuxbackend::CUsershareNetShare shares;
    // The folder name holds shell metacharacters. The expected vectors show it reaches net as one
    // unchanged argument.
    const QString folder = MakeFolder(QStringLiteral("My Phone; rm -rf $HOME"));
    // MayPublish runs "usershare list", the first expected run.
    EXPECT_TRUE(shares.MayPublish());
    EXPECT_EQ(shares.Add({kName, folder, QStringLiteral("LUMATRA"), true, 1001}), 0u);
    // Each add first runs "info". The second add stops after that lookup with the duplicate
    // status, so it adds no second "add" run.
    EXPECT_EQ(shares.Add({kName, folder, QStringLiteral("LUMATRA"), true, 1001}), plat::SHARE_STATUS_DUPLICATE_SHARE);
    plat::CNetShareInfo info;
    EXPECT_EQ(shares.GetInfo(kName.toLower(), &info), 0u);
    EXPECT_EQ(info.path, folder);
    EXPECT_TRUE(info.hasUser);
    EXPECT_EQ(info.userUid, 1001u);
    EXPECT_EQ(shares.Delete(kName), 0u);
    EXPECT_EQ(shares.Delete(kName), plat::SHARE_STATUS_NAME_NOT_FOUND);

    // The runs, in order: the list; the first add's lookup and add; the second add's lookup; the
    // lower-case GetInfo; the first delete's lookup and delete; and the second delete's lookup
    // alone, which finds nothing.
    const std::vector<QStringList> expected{
        Args({"usershare", "list"}),
        Args({"usershare", "info", "--long", kName.toUtf8().constData()}),
        QStringList{QStringLiteral("usershare"), QStringLiteral("add"), kName, folder, QStringLiteral("LUMATRA"),
                    QStringLiteral("S-1-22-1-1001:F"), QStringLiteral("guest_ok=n")},
        Args({"usershare", "info", "--long", kName.toUtf8().constData()}),
        Args({"usershare", "info", "--long", kName.toLower().toUtf8().constData()}),
        Args({"usershare", "info", "--long", kName.toUtf8().constData()}),
        Args({"usershare", "delete", kName.toUtf8().constData()}),
        Args({"usershare", "info", "--long", kName.toUtf8().constData()}),
    };
    EXPECT_EQ(net.Runs(), expected);
}

TEST_F(UsershareTest, ArgumentsNetCouldMisreadNeverReachIt)
{
    FakeNet net;
    plat::linuxbackend::CUsershareNetShare shares;
    const QString folder = MakeFolder(QStringLiteral("Phone"));
    // Each share is refused before net is ever run. The cases are a name that starts with dashes,
    // a wildcard name, a comment that starts with a dash, a path holding a line end, and a share
    // without a user.
    const plat::CNetShareInfo refused[] = {
        {QStringLiteral("--configfile=/tmp/evil"), folder, QStringLiteral("LUMATRA"), true, 1001},
        {QStringLiteral("LUMATRA_*"), folder, QStringLiteral("LUMATRA"), true, 1001},
        {kName, folder, QStringLiteral("-d10"), true, 1001},
        {kName, folder + QStringLiteral("\nguest_ok=y"), QStringLiteral("LUMATRA"), true, 1001},
        {kName, folder, QStringLiteral("LUMATRA"), false, 0},
    };
    for (const auto& share : refused) {
        EXPECT_EQ(shares.Add(share), plat::SHARE_STATUS_INVALID_PARAMETER) << qPrintable(share.name);
    }
    // A wildcard name is refused on lookup too, and the run log stays empty.
    EXPECT_EQ(shares.GetInfo(QStringLiteral("LUMATRA_?"), nullptr), plat::SHARE_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(net.Runs().empty());

    // FAKE_NET_FAIL makes the script fail the named subcommand. A failed add comes back as access
    // denied, and a failed list makes MayPublish false.
    qputenv("FAKE_NET_FAIL", "add");
    EXPECT_EQ(shares.Add({kName, folder, QStringLiteral("LUMATRA"), true, 1001}), plat::SHARE_STATUS_ACCESS_DENIED);
    qputenv("FAKE_NET_FAIL", "list");
    EXPECT_FALSE(shares.MayPublish());
}

TEST_F(UsershareTest, InfoNamesItsOneFullControlUserInEitherForm)
{
    // As `net usershare info` prints the access list: the SID when it cannot
    // look the name up, "Unix User\name" when it can (smbd running).
    const struct {
        const char* acl;
        bool hasUser;
        uint32_t uid;
    } cases[] = {
        {"S-1-22-1-1001:F,", true, 1001},
        {"S-1-22-1-1001:F", true, 1001},
        {"Unix User\\root:F,", true, 0},
        {"Unix User\\root:F", true, 0},
        {"Unix User\\root:R,", false, 0},
        {"Unix User\\root:D,", false, 0},
        {"Unix Group\\root:F,", false, 0},
        {"Unix User\\no-such-account-here:F,", false, 0},
        {"Unix User\\:F,", false, 0},
        {"MYHOST\\root:F,", false, 0},
        {"S-1-1-0:F,", false, 0},
        {"Everyone:R,", false, 0},
        {"S-1-22-1-1001:F,S-1-22-1-1002:R,", false, 0},
        {"Unix User\\root:F,Unix Group\\users:R,", false, 0},
        {"S-1-22-1-x:F,", false, 0},
    };
    // Each case wraps one access list in the info text. hasUser is true only when the list has
    // exactly one entry with F, naming a Unix user either by S-1-22-1-<uid> or by "Unix User\name"
    // that resolves to an account. For example, "S-1-22-1-1001:F,S-1-22-1-1002:R," has two
    // entries, so hasUser is false.
    for (const auto& c : cases) {
        const QString text = QStringLiteral("[LUMATRA_x]\npath=/p\ncomment=LUMATRA\nusershare_acl=") +
                             QString::fromUtf8(c.acl) + QStringLiteral("\nguest_ok=n\n\n");
        plat::CNetShareInfo info;
        ASSERT_TRUE(plat::linuxbackend::CUsershareNetShare::ParseInfo(text, &info));
        EXPECT_EQ(info.path, QStringLiteral("/p"));
        EXPECT_EQ(info.hasUser, c.hasUser) << c.acl;
        EXPECT_EQ(info.userUid, c.uid) << c.acl;
    }
    plat::CNetShareInfo guests;
    // With guest_ok=y, a single full-control user still leaves hasUser false.
    ASSERT_TRUE(plat::linuxbackend::CUsershareNetShare::ParseInfo(
        QStringLiteral("[LUMATRA_x]\npath=/p\nusershare_acl=Unix User\\root:F,\nguest_ok=y\n"), &guests));
    EXPECT_FALSE(guests.hasUser) << "a share guests may use admits more than its one user";
    plat::CNetShareInfo none;
    // Empty text does not parse.
    EXPECT_FALSE(plat::linuxbackend::CUsershareNetShare::ParseInfo(QString(), &none));
}

TEST_F(UsershareTest, AShareListedWithTheUsersNameIsFoundAndDeleted)
{
    FakeNet net; // lists the running user by name, as with smbd running
    plat::linuxbackend::CUsershareNetShare shares;
    const QString folder = MakeFolder(QStringLiteral("Phone"));
    // The real uid is used so that the account's name can be looked up.
    const uint32_t uid = ::getuid();
    ASSERT_EQ(shares.Add({kName, folder, QStringLiteral("LUMATRA"), true, uid}), 0u);
    plat::CNetShareInfo info;
    // The share is found with its user uid, even though the user is listed by name.
    ASSERT_EQ(shares.GetInfo(kName, &info), 0u);
    EXPECT_TRUE(info.hasUser);
    EXPECT_EQ(info.userUid, uid);
    EXPECT_EQ(shares.Delete(kName), 0u);
    EXPECT_EQ(shares.GetInfo(kName, nullptr), plat::SHARE_STATUS_NAME_NOT_FOUND);
}

// The access list as getfacl prints it (comments left out).
QStringList AclOf(const QString& path)
{
    QProcess getfacl;
    // Numeric ids make the entries compare with uids. A failure returns one marker line that
    // matches no expected entry.
    getfacl.start(QStringLiteral("getfacl"), {QStringLiteral("--omit-header"), QStringLiteral("--numeric"), path});
    if (!getfacl.waitForFinished(60000) || getfacl.exitCode() != 0) {
        return {QStringLiteral("getfacl failed")};
    }
    return QString::fromUtf8(getfacl.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST_F(UsershareTest, GrantingAddsAnEntryAndKeepsTheOthers)
{
    // The test is skipped when the ACL tools are missing.
    if (QStandardPaths::findExecutable(QStringLiteral("setfacl")).isEmpty()) {
        GTEST_SKIP() << "the acl tools are not installed";
    }
    const QString folder = MakeFolder(QStringLiteral("Phone"));
    QProcess setfacl;
    // Existing entries for uid 4242 and group 4343 that the grant must keep.
    setfacl.start(QStringLiteral("setfacl"), {QStringLiteral("-m"), QStringLiteral("u:4242:r-x,g:4343:rwx"), folder});
    ASSERT_TRUE(setfacl.waitForFinished(60000));
    // A failing setfacl means this file system keeps no access lists, so the test is skipped.
    if (setfacl.exitCode() != 0) {
        GTEST_SKIP() << "this file system keeps no access lists";
    }
    ::chmod(QFile::encodeName(folder).constData(), 0500);
    plat::CFolderHandle handle;
    // The ACL calls below act on this handle's descriptor rather than on the path.
    ASSERT_EQ(handle.OpenOwned(folder, m_uid), 0u);

    const QString own = QStringLiteral("user:%1:rwx").arg(m_uid);
    // The grant adds an access entry and a default entry for the uid and sets the mask to rwx. It
    // widens the owner's bits from the 0500 set above and keeps the existing entries.
    ASSERT_EQ(plat::linuxbackend::AddUserToFolderAcl(handle.Descriptor(), m_uid), 0);
    const QStringList granted = AclOf(folder);
    EXPECT_TRUE(granted.contains(QStringLiteral("user::rwx"))) << "the owner's own bits widened";
    EXPECT_TRUE(granted.contains(QStringLiteral("user:4242:r-x"))) << qPrintable(granted.join(QLatin1Char(' ')));
    EXPECT_TRUE(granted.contains(QStringLiteral("group:4343:rwx")));
    EXPECT_TRUE(granted.contains(own));
    EXPECT_TRUE(granted.contains(QStringLiteral("default:") + own));
    EXPECT_TRUE(granted.contains(QStringLiteral("mask::rwx")));

    // Removal drops every entry for the uid, access and default alike, and keeps the other
    // entries.
    ASSERT_EQ(plat::linuxbackend::RemoveUserFromFolderAcl(handle.Descriptor(), m_uid), 0);
    const QStringList revoked = AclOf(folder);
    EXPECT_FALSE(revoked.join(QLatin1Char(' ')).contains(QStringLiteral("user:%1:").arg(m_uid)));
    EXPECT_TRUE(revoked.contains(QStringLiteral("user:4242:r-x")));
    EXPECT_TRUE(revoked.contains(QStringLiteral("group:4343:rwx")));
}

TEST_F(UsershareTest, HelperServesOverItsPipesAndDeclinesMapToTheirStatus)
{
    FakeNet net;
    CElevHelperClient helper(QStringLiteral(LUMATRA_BINARY_DIR "/apps/lumatra-elev"), {QStringLiteral("--serve")});
    // The helper inherits PATH, so it runs the net script set up above.
    ASSERT_EQ(helper.Start(), 0u);
    const QString folder = MakeFolder(QStringLiteral("Phone"));
    uint32_t status = 99;
    EXPECT_EQ(helper.Init(0), elev::S_OK);
    EXPECT_EQ(helper.ShareCheck(kName, folder, &status), elev::S_OK);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(helper.ShareCreate(kName, folder, QStringLiteral("LUMATRA"), &status), elev::S_OK);
    EXPECT_EQ(helper.ShareCheck(kName, folder, &status), elev::S_OK);
    EXPECT_EQ(status, plat::SHARE_STATUS_ALREADY_EXISTS);
    EXPECT_EQ(helper.ShareCreate(QStringLiteral("ADMIN$"), folder, QStringLiteral("LUMATRA"), &status), elev::E_FAIL);
    EXPECT_EQ(status, plat::SHARE_STATUS_INVALID_PARAMETER);
    // The 77 sentinel shows that the helper does not write the status for a remote desktop call.
    status = 77;
    EXPECT_EQ(helper.RDPEnable(1, &status), elev::E_NOTIMPL);
    EXPECT_EQ(status, 77u);

    const struct {
        const char* exit;
        uint32_t status;
    } launches[] = {{"126", CElevHelperClient::STATUS_DECLINED},
                    {"127", CElevHelperClient::STATUS_BLOCKED_BY_POLICY},
                    {"1", plat::SHARE_STATUS_FAILED}};
    // Each launched program only exits with the given code. 126 maps to declined, 127 to blocked
    // by policy, and 1 to the general share failure. A refused start leaves every later call
    // failing.
    for (const auto& launch : launches) {
        CElevHelperClient refused(QStringLiteral("/usr/bin/python3"),
                                  {QStringLiteral("-c"), QStringLiteral("raise SystemExit(%1)").arg(launch.exit)});
        EXPECT_EQ(refused.Start(), launch.status) << launch.exit;
        EXPECT_EQ(refused.Init(0), elev::E_FAIL) << "nothing runs after a refused start";
    }
    // pkexec ends with 127 also when no authentication agent could ask for
    // the password (a headless or minimal session): that is no policy.
    CElevHelperClient withoutAgent(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys; sys.stderr.write('Error executing command as another user: No authentication "
                        "agent found.\\n'); raise SystemExit(127)")});
    // Exit code 127 together with this error text maps to "no agent" instead of "policy".
    EXPECT_EQ(withoutAgent.Start(), CElevHelperClient::STATUS_NO_AGENT);

    // A helper that greets and then ends (or answers junk) fails its calls at once.
    for (const char* script : {"print('LUMATRA-ELEV 1', flush=True)",
                               "import sys; print('LUMATRA-ELEV 1', flush=True); sys.stdin.readline(); "
                               "print('junk', flush=True); sys.stdin.readline()"}) {
        // The first script greets and exits; the second greets, reads one request, answers junk
        // and waits. Start succeeds on the greeting alone, and every later call returns E_FAIL
        // instead of hanging.
        CElevHelperClient ended(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script)});
        ASSERT_EQ(ended.Start(), 0u) << script;
        EXPECT_EQ(ended.ShareCheck(kName, folder, &status), elev::E_FAIL) << script;
        EXPECT_EQ(ended.ShareDelete(kName, &status), elev::E_FAIL) << script;
    }
}

// The helper as the share manager's worker thread starts and drives it.
class HelperSource : public IShareServerSource {
public:
    // Starts the helper and hands it over only when Start returns 0. On failure the server pointer
    // is left as it was, and the start's status is returned.
    uint32_t Bind(plat::HWND, std::unique_ptr<ILumatra_ElevCom>* server) override
    {
        auto helper = std::make_unique<CElevHelperClient>(QStringLiteral(LUMATRA_BINARY_DIR "/apps/lumatra-elev"),
                                                          QStringList{QStringLiteral("--serve")});
        const uint32_t status = helper->Start();
        if (status == 0) {
            *server = std::move(helper);
        }
        return status;
    }
    // Reporting that consent is needed makes the manager treat each start as one that prompts.
    bool NeedsConsent() override { return true; }
};

TEST_F(UsershareTest, ShareManagerDrivesTheHelperFromItsWorkerThread)
{
    FakeNet net;
    // The helper knows the user by the system's accounts: so does the store.
    QString realName;
    uint32_t realUid = 0;
    // The real account's name and uid are used so that the store's accounts agree with the
    // helper's view of the caller.
    ASSERT_TRUE(plat::CreateLinuxAccounts()->CurrentUser(&realName, &realUid));
    m_accounts->SetCurrentUser(realName, realUid);
    m_accounts->SetActiveSessions({realName});
    CDataBase store;
    store.SetPcModel(CONF_PCMODEL_OTHER);
    ASSERT_TRUE(store.Initialize());
    // The store is made the global instance before the manager is built, and cleared only after
    // the manager's block has ended.
    CDataBase::SetInstance(&store);
    const QString folder = MakeFolder(QStringLiteral("Phone"));
    store.GetLinkData().m_strFolderName.Set(kName);
    store.GetLinkData().m_strFolderPath.Set(folder);
    {
        // The manager lives in an inner block, so it is destroyed before the global store is
        // cleared.
        CLumatraCtrlMisc manager(std::make_unique<HelperSource>());
        ASSERT_EQ(manager.StartServer(0), 0u);
        EXPECT_EQ(manager.CreateShare(), 0u);
        EXPECT_EQ(store.GetAppData().m_strCreatedShare.Get(), kName);
        EXPECT_EQ(manager.DeleteShare(kName), 0u);
        // A second delete of the same name fails, because the share is gone.
        EXPECT_EQ(manager.DeleteShare(kName), CTRLWND_RESULT_ERROR_SHARE_FAILED);
    }
    CDataBase::SetInstance(nullptr);
    const auto runs = net.Runs();
    ASSERT_FALSE(runs.empty());
    // The last net run is the lookup of the second delete, which found nothing and so ran no
    // "delete".
    EXPECT_EQ(runs.back(), Args({"usershare", "info", "--long", kName.toUtf8().constData()}));
}

} // namespace
