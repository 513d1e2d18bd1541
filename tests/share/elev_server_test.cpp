// The share server's rules on the simulated share table: which names, paths
// and folders it refuses, what its check answers, and whose shares it deletes.

#include "ShareFixture.h"

#include "elev/Lumatra_ElevCom.h"

#include <QFile>

namespace {

// A name of the form the server accepts: the fixed prefix followed by a complete UUID. The refused
// cases below each break this shape in one way.
const QString kName = QStringLiteral("LUMATRA_0a1b2c3d-0000-4000-8000-00000000abcd");

class ElevServerTest : public ShareTest {
protected:
    // Each server acts for the test's own uid on the process-wide simulated share table. A share
    // one server makes is therefore seen by the next server.
    CLumatra_ElevCom Server() { return CLumatra_ElevCom(plat::sim::SimNetShare(), {m_uid, QStringLiteral("alice")}); }
};

TEST_F(ElevServerTest, CreatesAShareForTheCallerAloneAndGrantsHimTheFolder)
{
    const QString folder = MakeFolder(QStringLiteral("Phone"));
    CLumatra_ElevCom server = Server();
    // The status starts at 99, so a successful create is seen to write 0 rather than leave the
    // value untouched.
    uint32_t status = 99;
    EXPECT_EQ(server.Init(0), elev::S_OK);
    EXPECT_EQ(server.ShareCreate(kName, folder, QStringLiteral("LUMATRA"), &status), elev::S_OK);
    EXPECT_EQ(status, 0u);
    plat::CNetShareInfo share;
    // Looking up the lower-cased name finds the share. The share records the caller's uid as its
    // one user.
    ASSERT_EQ(plat::sim::SimNetShare()->GetInfo(kName.toLower(), &share), 0u) << "names compare without case";
    EXPECT_EQ(share.path, folder);
    EXPECT_EQ(share.remark, QStringLiteral("LUMATRA"));
    EXPECT_TRUE(share.hasUser);
    EXPECT_EQ(share.userUid, m_uid);

    EXPECT_EQ(server.ShareAddUser(folder, QStringLiteral("alice"), &status), elev::S_OK);
    EXPECT_EQ(plat::sim::SimNetShare()->GrantedUsers(folder), std::set<uint32_t>{m_uid});
    // Creating the same name again fails with the duplicate status, even after the grant.
    EXPECT_EQ(server.ShareCreate(kName, folder, QStringLiteral("LUMATRA"), &status), elev::E_FAIL);
    EXPECT_EQ(status, plat::SHARE_STATUS_DUPLICATE_SHARE);
    // An empty user name on removal still acts for the caller, and the folder is left with no
    // granted users.
    EXPECT_EQ(server.ShareRemoveUser(folder, QString(), &status), elev::S_OK);
    EXPECT_TRUE(plat::sim::SimNetShare()->GrantedUsers(folder).empty());
}

TEST_F(ElevServerTest, RefusesForeignNamesPathsLinksAndFoldersOfOthers)
{
    const QString folder = MakeFolder(QStringLiteral("Phone"));
    const QString link = folder + QStringLiteral("-link");
    // The link points at the real folder. Refusing it needs a check on the path as given, not on
    // where it leads.
    ASSERT_TRUE(QFile::link(folder, link));
    MakeFolder(QStringLiteral("Phone/inner"));
    const QString throughLink = link + QStringLiteral("/inner");
    const QString file = folder + QStringLiteral("/file.txt");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    struct Case {
        const char* what;
        QString name;
        QString path;
        uint32_t status;
    };
    // Every case must fail to create with its status. The cases that use the valid name also
    // replay their path on the grant, which must refuse it with the same status.
    const Case cases[] = {
        {"a name of another program", QStringLiteral("ADMIN$"), folder, plat::SHARE_STATUS_INVALID_PARAMETER},
        {"a name with a broken UUID", QStringLiteral("LUMATRA_0a1b2c3d-0000-4000-8000-00000000abc"), folder,
         plat::SHARE_STATUS_INVALID_PARAMETER},
        {"a name with more after the UUID", kName + QStringLiteral("/x"), folder, plat::SHARE_STATUS_INVALID_PARAMETER},
        {"a relative path", kName, QStringLiteral("Phone"), plat::SHARE_STATUS_INVALID_PARAMETER},
        {"a trailing slash", kName, folder + QLatin1Char('/'), plat::SHARE_STATUS_INVALID_PARAMETER},
        {"a dot-dot step", kName, folder + QStringLiteral("/inner/.."), plat::SHARE_STATUS_INVALID_PARAMETER},
        {"a link to the folder", kName, link, plat::SHARE_STATUS_INVALID_PARAMETER},
        {"a path through a link", kName, throughLink, plat::SHARE_STATUS_INVALID_PARAMETER},
        {"a file", kName, file, plat::SHARE_STATUS_INVALID_PARAMETER},
        {"a missing folder", kName, folder + QStringLiteral("/missing"), 3},
        {"a folder of another user", kName, ForeignFolder(), plat::SHARE_STATUS_ACCESS_DENIED},
    };
    CLumatra_ElevCom server = Server();
    for (const Case& c : cases) {
        uint32_t status = 0;
        EXPECT_EQ(server.ShareCreate(c.name, c.path, QStringLiteral("LUMATRA"), &status), elev::E_FAIL) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
        // Only cases with the valid name are replayed, because the grant takes a path and no share
        // name. The name cases would otherwise repeat the plain folder.
        if (c.name == kName) {
            status = 0;
            EXPECT_EQ(server.ShareAddUser(c.path, QString(), &status), elev::E_FAIL) << c.what;
            EXPECT_EQ(status, c.status) << c.what;
        }
    }
    // After all the refusals there is no share under the valid name, so no refused create left
    // anything in the table.
    EXPECT_EQ(plat::sim::SimNetShare()->GetInfo(kName, nullptr), plat::SHARE_STATUS_NAME_NOT_FOUND);

    // The user who gains access is the caller, never somebody named.
    uint32_t status = 0;
    // Naming another account is refused with access denied, and the folder gains no grant at all.
    EXPECT_EQ(server.ShareAddUser(folder, QStringLiteral("mallory"), &status), elev::E_FAIL);
    EXPECT_EQ(status, plat::SHARE_STATUS_ACCESS_DENIED);
    EXPECT_TRUE(plat::sim::SimNetShare()->GrantedUsers(folder).empty());
}

TEST_F(ElevServerTest, CheckTellsAbsentSameAndOtherFolderApart)
{
    const QString folder = MakeFolder(QStringLiteral("Phone"));
    const QString other = MakeFolder(QStringLiteral("Other"));
    // This folder's name differs from "Phone" only in letter case, and it is created as a separate
    // folder.
    const QString caseVariant = MakeFolder(QStringLiteral("PHONE"));
    CLumatra_ElevCom server = Server();
    uint32_t status = 99;
    // Before any share exists, the check succeeds with status 0, which means there is no share of
    // that name.
    EXPECT_EQ(server.ShareCheck(kName, folder, &status), elev::S_OK);
    EXPECT_EQ(status, 0u);
    // A null status pointer is accepted on create.
    ASSERT_EQ(server.ShareCreate(kName, folder, QStringLiteral("LUMATRA"), nullptr), elev::S_OK);

    struct Case {
        const char* what;
        QString path;
        elev::HRESULT hr;
    };
    const Case cases[] = {
        {"the same folder", folder, elev::S_OK},
        {"the same folder, not canonical", folder + QStringLiteral("/."), elev::S_OK},
        {"another folder", other, elev::E_FAIL},
        {"a folder named alike but for letter case", caseVariant, elev::E_FAIL},
    };
    for (const Case& c : cases) {
        status = 0;
        // The name is passed upper-cased except for a lower-case prefix, and the check still finds
        // the share. The status is "already exists" in every case. The result alone tells whether
        // the share's folder matches: "folder/." counts as the same folder, while the case variant
        // does not.
        EXPECT_EQ(server.ShareCheck(kName.toUpper().replace(QStringLiteral("LUMATRA_"), QStringLiteral("lumatra_")),
                                    c.path, &status),
                  c.hr)
            << c.what;
        EXPECT_EQ(status, plat::SHARE_STATUS_ALREADY_EXISTS) << c.what;
    }

    // A check that cannot be answered is a failure, not "no share".
    plat::sim::SimNetShare()->SetFailure(plat::sim::CSimNetShare::Op::GetInfo, plat::SHARE_STATUS_FAILED);
    // When the lookup fails, the check returns E_FAIL and passes the lookup's own status on. It
    // does not return a status 0 that would read as "no share".
    EXPECT_EQ(server.ShareCheck(kName, folder, &status), elev::E_FAIL);
    EXPECT_EQ(status, plat::SHARE_STATUS_FAILED);
}

TEST_F(ElevServerTest, DeletesOnlyTheCallersSharesUnlessAdministrator)
{
    // A share owned by uid 1002 is put straight into the table, without the server's checks.
    plat::sim::SimNetShare()->Add({kName, QStringLiteral("/home/bob/Phone"), QStringLiteral("LUMATRA"), true, 1002});
    CLumatra_ElevCom alice(plat::sim::SimNetShare(), {1001, QStringLiteral("alice")});
    uint32_t status = 0;
    // A caller with a different uid may not delete it.
    EXPECT_EQ(alice.ShareDelete(kName, &status), elev::E_FAIL);
    EXPECT_EQ(status, plat::SHARE_STATUS_ACCESS_DENIED);
    // A name outside the server's naming form is refused as an invalid parameter, not as access
    // denied.
    EXPECT_EQ(alice.ShareDelete(QStringLiteral("IPC$"), &status), elev::E_FAIL);
    EXPECT_EQ(status, plat::SHARE_STATUS_INVALID_PARAMETER);

    CLumatra_ElevCom bob(plat::sim::SimNetShare(), {1002, QStringLiteral("bob")});
    EXPECT_EQ(bob.ShareDelete(kName, &status), elev::S_OK);
    // Once the owner has deleted the share, a second delete reports the name as not found.
    EXPECT_EQ(bob.ShareDelete(kName, &status), elev::E_FAIL);
    EXPECT_EQ(status, plat::SHARE_STATUS_NAME_NOT_FOUND);

    plat::sim::SimNetShare()->Add({kName, QStringLiteral("/home/bob/Phone"), QStringLiteral("LUMATRA"), true, 1002});
    CLumatra_ElevCom root(plat::sim::SimNetShare(), {0, QStringLiteral("root")});
    // The caller with uid 0 deletes a share owned by another uid.
    EXPECT_EQ(root.ShareDelete(kName, &status), elev::S_OK);
}

TEST_F(ElevServerTest, InitRefusesWithoutRightsAndRemoteDesktopIsNotImplemented)
{
    CLumatra_ElevCom server = Server();
    plat::sim::SimNetShare()->SetMayPublish(false);
    // With publishing disabled in the simulated table, Init fails.
    EXPECT_EQ(server.Init(0), elev::E_FAIL);
    uint32_t status = 77;
    // All three remote desktop methods return E_NOTIMPL. The 77 sentinel, still there afterwards,
    // shows that none of them writes the status.
    EXPECT_EQ(server.RDPEnable(1, &status), elev::E_NOTIMPL);
    EXPECT_EQ(server.RDPAddUser(QStringLiteral("alice"), &status), elev::E_NOTIMPL);
    EXPECT_EQ(server.RDPRemoveUser(QStringLiteral("alice"), &status), elev::E_NOTIMPL);
    EXPECT_EQ(status, 77u) << "the status is left untouched";
}

} // namespace
