// The share manager over the simulated consent prompt and share table: how a
// start ends, what a new profile's share does to the shares and profiles that
// are there, and that no command waits for a worker that is not there.

#include "ShareFixture.h"

#include "share/LumatraCtrlMisc.h"
#include "store/DataBase.h"

#include <iterator>

namespace {

// Two phone addresses. Profiles with kPhone belong to the phone being set up, and profiles with
// kOtherPhone do not.
constexpr uint64_t kPhone = 0x0000AABBCCDDEE01ULL;
constexpr uint64_t kOtherPhone = 0x0000AABBCCDDEE02ULL;
const QString kNewUuid = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abcd");
// The share name the setup asks for: the prefix the server requires followed by a UUID.
const QString kNewShare = QStringLiteral("LUMATRA_") + kNewUuid;

class ShareManagerTest : public ShareTest {
protected:
    // The store is made the global instance before the manager is built. The manager owns the
    // simulated consent source, and the raw pointer is kept so tests can choose its answer. The
    // link data is set afterwards, and CreateShare reads the new share's name and folder from
    // there.
    void SetUp() override
    {
        ShareTest::SetUp();
        m_store = std::make_unique<CDataBase>();
        m_store->SetPcModel(CONF_PCMODEL_OTHER);
        ASSERT_TRUE(m_store->Initialize());
        ASSERT_TRUE(m_store->LoadProfiles());
        CDataBase::SetInstance(m_store.get());
        auto source = std::make_unique<CSimShareServerSource>();
        m_source = source.get();
        m_manager = std::make_unique<CLumatraCtrlMisc>(std::move(source));
        m_folder = MakeFolder(QStringLiteral("Phone"));
        // The setup's values, as the wizard leaves them.
        m_store->GetAppData().m_qwPhoneAddress.Set(kPhone);
        m_store->GetLinkData().m_strFolderName.Set(kNewShare);
        m_store->GetLinkData().m_strFolderPath.Set(m_folder);
    }

    // Teardown runs in reverse order. The manager goes first so it stops using the store. Then the
    // global instance is cleared before the store it points to is destroyed.
    void TearDown() override
    {
        m_manager.reset();
        CDataBase::SetInstance(nullptr);
        m_store.reset();
        ShareTest::TearDown();
    }

    // Adds a complete profile to the store and a matching share, owned by the test uid, to the
    // simulated table. An orphaned profile gets an empty string value as well as the orphaned
    // flag.
    void AddProfile(const QString& uuid, uint64_t phone, bool orphaned = false)
    {
        CDataSetProfile profile;
        profile.CDataString::Assign(orphaned ? QString() : QStringLiteral("alice"));
        // The SID is built from the uid in the same S-1-22-1-<uid> form as the access entry the
        // usershare backend passes to net.
        profile.PC_UserSID.Set(QStringLiteral("S-1-22-1-") + QString::number(m_uid));
        profile.PC_ProfileName.Set(uuid.left(4));
        profile.UUID.Set(uuid);
        profile.PC_BluetoothID.Set(QStringLiteral("PC"));
        profile.PC_FolderName.Set(QStringLiteral("LUMATRA_") + uuid);
        profile.PC_FolderPath.Set(MakeFolder(uuid));
        profile.PC_ProtocolVersion.Set(2);
        profile.SP_BluetoothID.Set(QStringLiteral("Phone"));
        profile.SP_BluetoothMacAddr.Set(phone);
        profile.SP_FolderPath.Set(QStringLiteral("/sdcard"));
        profile.SetOrphaned(orphaned);
        m_store->AddProfile(profile);
        plat::sim::SimNetShare()->Add({QStringLiteral("LUMATRA_") + uuid, profile.PC_FolderPath.Get(),
                                       QStringLiteral("LUMATRA"), true, m_uid});
    }

    // A status of 0 means the share was found, and any other status counts as absent.
    bool HasShare(const QString& name) { return plat::sim::SimNetShare()->GetInfo(name, nullptr) == 0; }
    // The share the manager recorded as made by the setup. It is empty when the manager reused a
    // share or made none.
    QString CreatedShare() { return m_store->GetAppData().m_strCreatedShare.Get(); }

    std::unique_ptr<CDataBase> m_store;
    CSimShareServerSource* m_source = nullptr;
    std::unique_ptr<CLumatraCtrlMisc> m_manager;
    QString m_folder;
};

TEST_F(ShareManagerTest, StartEndsWithTheCodeOfTheConsentAnswerAndMayBeRetried)
{
    struct Case {
        CSimShareServerSource::Answer answer;
        ResultCode result;
    };
    const Case cases[] = {
        {CSimShareServerSource::Answer::Decline, CTRLWND_RESULT_ERROR_ELEVATION_FAILED},
        {CSimShareServerSource::Answer::Policy, CTRLWND_RESULT_ERROR_ELEVATION_POLICY},
        {CSimShareServerSource::Answer::NoAgent, CTRLWND_RESULT_ERROR_ELEVATION_NO_AGENT},
        {CSimShareServerSource::Answer::Unprivileged, CTRLWND_RESULT_ERROR_ELEVATION_ACCESS},
    };
    // Each refused answer maps to its own result code. CreateShare then fails because no server is
    // bound, and the loop goes on to start again, which shows that a failed start may be retried.
    for (const Case& c : cases) {
        m_source->SetAnswer(c.answer);
        EXPECT_EQ(m_manager->StartServer(0), c.result);
        EXPECT_EQ(m_manager->CreateShare(), CTRLWND_RESULT_ERROR_SHARE_FAILED) << "no server, no share";
    }
    EXPECT_FALSE(HasShare(kNewShare));

    m_source->SetAnswer(CSimShareServerSource::Answer::Consent);
    EXPECT_EQ(m_manager->StartServer(0), 0u);
    // The second start returns 0 without asking. The prompt count is the four refusals plus the
    // one consent: 4 + 1 = 5.
    EXPECT_EQ(m_manager->StartServer(0), 0u);
    EXPECT_EQ(m_source->PromptCount(), static_cast<int>(std::size(cases)) + 1)
        << "once the server runs, nobody is asked again";
    EXPECT_TRUE(m_manager->IsElevationReady());
}

TEST_F(ShareManagerTest, ElevationIsReadyOnlyWhenNoPromptWouldShow)
{
    // A non-zero uid would need a prompt, so elevation is not ready while no server runs.
    m_accounts->SetCurrentUser(QStringLiteral("alice"), 1001);
    EXPECT_FALSE(m_manager->IsElevationReady());
    m_accounts->SetCurrentUser(QStringLiteral("root"), 0);
    EXPECT_TRUE(m_manager->IsElevationReady()) << "an administrator needs no prompt";
}

TEST_F(ShareManagerTest, NewShareIsMadeGrantedAndRecordedAsTheSetups)
{
    ASSERT_EQ(m_manager->StartServer(0), 0u);
    EXPECT_EQ(m_manager->CreateShare(), 0u);
    plat::CNetShareInfo share;
    ASSERT_EQ(plat::sim::SimNetShare()->GetInfo(kNewShare, &share), 0u);
    EXPECT_EQ(share.path, m_folder);
    EXPECT_EQ(share.userUid, m_uid);
    EXPECT_EQ(share.remark, QStringLiteral("LUMATRA"));
    EXPECT_EQ(plat::sim::SimNetShare()->GrantedUsers(m_folder), std::set<uint32_t>{m_uid});
    // The manager records the share as the setup's, because it created the share itself.
    EXPECT_EQ(CreatedShare(), kNewShare);

    EXPECT_EQ(m_manager->DeleteShare(kNewShare), 0u);
    EXPECT_FALSE(HasShare(kNewShare));
    // Deleting a share that is already gone fails, and so does deleting an empty name.
    EXPECT_EQ(m_manager->DeleteShare(kNewShare), CTRLWND_RESULT_ERROR_SHARE_FAILED) << "already gone";
    EXPECT_EQ(m_manager->DeleteShare(QString()), CTRLWND_RESULT_ERROR_SHARE_FAILED);
}

TEST_F(ShareManagerTest, ShareOfTheSameFolderIsReusedAndOfAnotherFolderRefused)
{
    ASSERT_EQ(m_manager->StartServer(0), 0u);
    // The folder path as the user typed it names the shared folder too.
    plat::sim::SimNetShare()->Add({kNewShare, m_folder, QStringLiteral("LUMATRA"), true, m_uid});
    // The folder path now ends in a slash, which the server refuses on create. It still matches
    // the existing share's folder, so the manager reuses that share and grants the folder.
    m_store->GetLinkData().m_strFolderPath.Set(m_folder + QStringLiteral("/"));
    EXPECT_EQ(m_manager->CreateShare(), 0u);
    EXPECT_TRUE(CreatedShare().isEmpty()) << "a share that was there is not the setup's to remove";
    EXPECT_EQ(plat::sim::SimNetShare()->GrantedUsers(m_folder), std::set<uint32_t>{m_uid});

    plat::sim::SimNetShare()->Delete(kNewShare);
    const QString elsewhere = MakeFolder(QStringLiteral("Elsewhere"));
    plat::sim::SimNetShare()->Add({kNewShare, elsewhere, QStringLiteral("LUMATRA"), true, m_uid});
    // A share of the same name on another folder is refused as already used. The existing share
    // keeps its path, and nothing is recorded.
    EXPECT_EQ(m_manager->CreateShare(), CTRLWND_RESULT_ERROR_SHARE_ALREADY_USED);
    plat::CNetShareInfo share;
    plat::sim::SimNetShare()->GetInfo(kNewShare, &share);
    EXPECT_EQ(share.path, elsewhere) << "nothing changed";
    EXPECT_TRUE(CreatedShare().isEmpty());
}

TEST_F(ShareManagerTest, EachFailingStepIsAShareFailure)
{
    using Op = plat::sim::CSimNetShare::Op;
    struct Case {
        const char* what;
        Op op;
    };
    const Case cases[] = {
        {"the check cannot be answered", Op::GetInfo},
        {"the share cannot be made", Op::Add},
        {"the folder cannot be granted", Op::Grant},
    };
    ASSERT_EQ(m_manager->StartServer(0), 0u);
    for (const Case& c : cases) {
        // The table is cleared before each case, so each run starts with no share of the new name
        // and reaches the step whose failure is injected.
        plat::sim::SimNetShare()->Clear();
        plat::sim::SimNetShare()->SetFailure(c.op, plat::SHARE_STATUS_FAILED);
        EXPECT_EQ(m_manager->CreateShare(), CTRLWND_RESULT_ERROR_SHARE_FAILED) << c.what;
    }
    plat::sim::SimNetShare()->Clear();
    // A folder owned by another uid also ends in the general share failure, and no share is left
    // behind.
    m_store->GetLinkData().m_strFolderPath.Set(ForeignFolder());
    EXPECT_EQ(m_manager->CreateShare(), CTRLWND_RESULT_ERROR_SHARE_FAILED) << "a folder of another user";
    EXPECT_FALSE(HasShare(kNewShare));
}

TEST_F(ShareManagerTest, SettingUpAPhoneAgainRemovesItsProfilesAndOrphansWithTheirShares)
{
    const QString samePhone = QStringLiteral("11111111-0000-4000-8000-000000000001");
    const QString orphan = QStringLiteral("22222222-0000-4000-8000-000000000002");
    const QString otherPhone = QStringLiteral("33333333-0000-4000-8000-000000000003");
    // Three profiles, each with its own share: a live one for the same phone, an orphaned one for
    // the other phone, and a live one for the other phone.
    AddProfile(samePhone, kPhone);
    AddProfile(orphan, kOtherPhone, true);
    AddProfile(otherPhone, kOtherPhone);
    // The store is saved first, so the reload below can only show the three profiles being reduced
    // to one if the manager saved again after removing them.
    ASSERT_TRUE(m_store->SaveProfiles());
    ASSERT_EQ(m_manager->StartServer(0), 0u);

    // Making the new share removes the profiles of the phone being set up, and every orphan,
    // together with their shares. Only the other phone's live profile keeps its share.
    EXPECT_EQ(m_manager->CreateShare(), 0u);
    EXPECT_FALSE(HasShare(QStringLiteral("LUMATRA_") + samePhone));
    EXPECT_FALSE(HasShare(QStringLiteral("LUMATRA_") + orphan));
    EXPECT_TRUE(HasShare(QStringLiteral("LUMATRA_") + otherPhone));
    EXPECT_TRUE(HasShare(kNewShare));

    // A fresh store reads the saved state, which shows that the removal was written out and not
    // only held in memory.
    CDataBase reloaded;
    reloaded.SetPcModel(CONF_PCMODEL_OTHER);
    ASSERT_TRUE(reloaded.Initialize());
    ASSERT_TRUE(reloaded.LoadProfiles());
    ASSERT_EQ(reloaded.GetProfileCount(), 1) << "the store was saved without them";
    EXPECT_EQ(reloaded.GetProfile(0)->UUID.Get(), otherPhone);
}

TEST_F(ShareManagerTest, CommandsWithoutARunningWorkerFailAtOnce)
{
    // Before any start, and again after a declined start, commands return a failure at once
    // instead of waiting for a worker.
    EXPECT_EQ(m_manager->ExecuteCommand(CLumatraCtrlMisc::CMD_CHECK), elev::E_FAIL);
    EXPECT_EQ(m_manager->DeleteShare(kNewShare), CTRLWND_RESULT_ERROR_SHARE_FAILED);
    m_source->SetAnswer(CSimShareServerSource::Answer::Decline);
    ASSERT_NE(m_manager->StartServer(0), 0u);
    EXPECT_EQ(m_manager->ExecuteCommand(CLumatraCtrlMisc::CMD_DELETE), elev::E_FAIL);
}

} // namespace
