/*
 * Tests CDataBase's user setup and profile store on the StoreTest fixture's simulated accounts,
 * registry, driver and settings file. Initialize fills and locks the current user from the account
 * service and refuses without an active session, a user, look-ups or a host name. LoadProfiles
 * then reads every stored profile section but keeps only well-formed ones. SaveProfiles and
 * SaveCurrentProfile write only the current user's profiles and the removals, into the file as it
 * stands, and leave it untouched when a value is refused or a write fails. Registry mode keeps
 * profiles under the machine key through the simulated driver instead of the file. The link's
 * cipher values come from machine settings only.
 */
#include "StoreFixture.h"

#include "link/LinkConfig.h"
#include "resources/Version.h"
#include "shell/Trace.h"
#include "store/DataBase.h"
#include "store/MachineStore.h"
#include "store/WakeOnBluetooth.h"

#include <QUuid>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Two phone Bluetooth addresses that differ only in the lowest byte, so wake registrations can be
// told apart.
constexpr uint64_t kPhoneA = 0x0000AABBCCDDEE01ULL;
constexpr uint64_t kPhoneB = 0x0000AABBCCDDEE02ULL;

class ProfileTest : public StoreTest {
protected:
    // Adds a second user, uid 1002, and makes both users' sessions active, since Initialize
    // refuses a user without one.
    void SetUp() override
    {
        StoreTest::SetUp();
        m_accounts->AddUser(QStringLiteral("bob"), 1002);
        m_accounts->SetActiveSessions({QStringLiteral("alice"), QStringLiteral("bob")});
    }

    // A store as the given user starts it (file mode unless the model says otherwise).
    std::unique_ptr<CDataBase> StartAs(const QString& user, uint32_t uid, uint32_t model = CONF_PCMODEL_OTHER)
    {
        // The current user is set before the store is built, and the model and wake recorder
        // before Initialize. EXPECT rather than ASSERT because gtest's fatal assertions need a
        // function that returns void.
        m_accounts->SetCurrentUser(user, uid);
        auto db = std::make_unique<CDataBase>();
        db->SetPcModel(model);
        db->SetWakeOnBluetooth(&m_wake);
        EXPECT_TRUE(db->Initialize());
        EXPECT_TRUE(db->LoadProfiles());
        return db;
    }

    // The setup's final step: a profile built from the store's data.
    static void SetUpProfile(CDataBase& db, const QString& name, uint64_t phone)
    {
        // The fresh UUID in m_strNewProfileUUID feeds both the profile's UUID and its folder name.
        ASSERT_TRUE(db.CreateProfileUUID());
        CDataSetApp& app = db.GetAppData();
        CDataSetLink& link = db.GetLinkData();
        CDataSetProfile profile;
        // The profile's base string holds the account name.
        profile.CDataString::Assign(app.m_strUserName.Get());
        profile.PC_UserSID.Assign(app.m_strUserSID);
        profile.PC_ProfileName.Set(name);
        profile.UUID.Assign(app.m_strNewProfileUUID);
        profile.PC_BluetoothID.Set(QStringLiteral("PC radio"));
        profile.PC_BluetoothMacAddr.Set(0x112233445566ULL);
        profile.PC_FolderName.Set(QStringLiteral("LUMATRA_") + app.m_strNewProfileUUID.Get());
        profile.PC_FolderPath.Set(QStringLiteral("/home/") + app.m_strUserName.Get() + QStringLiteral("/Phone"));
        // The version goes into the link data and is copied from there. 0x00020002 has 2 in its
        // high 16 bits, which is what GetHigh reads back later.
        link.m_dwProtocolVersion.Set(0x00020002);
        profile.PC_ProtocolVersion.Set(link.m_dwProtocolVersion.GetUnsigned());
        profile.SP_BluetoothID.Set(name + QStringLiteral(" phone"));
        profile.SP_BluetoothMacAddr.Set(phone);
        profile.SP_FolderPath.Set(QStringLiteral("/sdcard/Lumatra"));
        profile.SP_WLanMacAddr.Set(0x66554433221ULL);
        // The added profile becomes the current one.
        db.AddProfile(profile);
    }

    CRecordingWakeOnBluetooth m_wake;
};

TEST_F(ProfileTest, InitializeFillsTheUserAndLocksIt)
{
    // A machine Version value overrides the program's own version.
    plat::sim::SimRegistry()->SetString(kLumatraKeyPath, QStringLiteral("Version"), QStringLiteral("1.0.2"));
    auto db = StartAs(QStringLiteral("alice"), 1001);
    CDataSetApp& app = db->GetAppData();
    EXPECT_EQ(app.m_strUserName.Get(), QStringLiteral("alice"));
    EXPECT_TRUE(app.m_strUserName.IsLocked());
    // The SID is built as S-1-22-1 followed by the uid.
    EXPECT_EQ(app.m_strUserSID.Get(), QStringLiteral("S-1-22-1-1001"));
    EXPECT_EQ(app.m_strHostName.Get(), QStringLiteral("lumatra-pc"));
    EXPECT_EQ(app.Get(), QStringLiteral("1.0.2"));
    EXPECT_EQ(db->GetLinkData().m_strPcAuth.Get(), QStringLiteral("WPA2-PSK"));
    // Set does not change the cipher: it reads back its fixed value.
    db->GetLinkData().m_strPcCipher.Set(QStringLiteral("TKIP"));
    EXPECT_EQ(db->GetLinkData().m_strPcCipher.Get(), QStringLiteral("AES-CCMP"));
}

TEST_F(ProfileTest, WithoutAMachineVersionTheVersionIsTheProgramsOwn)
{
    auto db = StartAs(QStringLiteral("alice"), 1001);
    EXPECT_FALSE(res::ProgramVersion().isEmpty());
    EXPECT_EQ(db->GetAppData().Get(), res::ProgramVersion());
}

TEST_F(ProfileTest, InitializeRefusesWithoutActiveSessionOrAccount)
{
    struct Case {
        const char* what;
        std::function<void(plat::CSimAccounts&)> script;
    };
    // Each case first proves that a fresh store initializes, then applies one change. The refusal
    // therefore comes from that change alone.
    const Case cases[] = {
        {"no active session", [](plat::CSimAccounts& a) { a.SetActiveSessions({QStringLiteral("bob")}); }},
        {"sessions unknown", [](plat::CSimAccounts& a) { a.SetSessionsFail(true); }},
        {"user unknown", [](plat::CSimAccounts& a) { a.SetCurrentUserFails(true); }},
        {"look-up fails", [](plat::CSimAccounts& a) { a.SetLookupsFail(true); }},
        {"no host name", [](plat::CSimAccounts& a) { a.SetHostName(QString()); }},
    };
    for (const Case& c : cases) {
        auto accounts = std::make_shared<plat::CSimAccounts>();
        accounts->SetCurrentUser(QStringLiteral("alice"), 1001);
        // The session list holds the name in capitals, and it still matches.
        accounts->SetActiveSessions({QStringLiteral("ALICE")}); // compared without case
        plat::SetAccounts(accounts);
        {
            // Scoped so this store is gone before the refused one is built.
            CDataBase ok;
            EXPECT_TRUE(ok.Initialize()) << c.what;
        }
        c.script(*accounts);
        CDataBase db;
        EXPECT_FALSE(db.Initialize()) << c.what;
    }
}

TEST_F(ProfileTest, TwoUsersShareOneFile)
{
    auto alice = StartAs(QStringLiteral("alice"), 1001);
    EXPECT_EQ(alice->GetCurrentProfile(), nullptr);
    SetUpProfile(*alice, QStringLiteral("Mine"), kPhoneA);
    ASSERT_NE(alice->GetCurrentProfile(), nullptr);
    EXPECT_EQ(alice->GetCurrentProfile()->PC_ProfileName.Get(), QStringLiteral("Mine"));
    ASSERT_TRUE(alice->SaveProfiles());
    const QString aliceUuid = alice->GetCurrentProfile()->UUID.Get();

    auto bob = StartAs(QStringLiteral("bob"), 1002);
    // The second user sees the first user's profile in the total but not as their own. It cannot
    // be selected, and no profile is current.
    EXPECT_EQ(bob->GetProfileCount(), 1);
    EXPECT_EQ(bob->GetUserProfileCount(), 0);
    EXPECT_EQ(bob->SelectProfileByName(QStringLiteral("Mine")), nullptr);
    EXPECT_EQ(bob->GetCurrentIndex(), -1);
    // Another user's phone holds the name: refused for a different phone,
    // allowed again for that same phone.
    EXPECT_TRUE(bob->IsProfileNameUsed(QStringLiteral("Mine"), QString(), kPhoneB));
    EXPECT_FALSE(bob->IsProfileNameUsed(QStringLiteral("Mine"), QString(), kPhoneA));
    // Given the second user's own SID, the same name with a different phone is reported unused.
    EXPECT_FALSE(bob->IsProfileNameUsed(QStringLiteral("Mine"), bob->GetAppData().m_strUserSID.Get(), kPhoneB));
    SetUpProfile(*bob, QStringLiteral("Bobs"), kPhoneB);
    ASSERT_TRUE(bob->SaveProfiles());

    // Cleared so the checks below see only what this load registers.
    m_wake.ClearCalls();
    auto again = StartAs(QStringLiteral("alice"), 1001);
    EXPECT_EQ(again->GetProfileCount(), 2);
    EXPECT_EQ(again->GetUserProfileCount(), 1);
    EXPECT_EQ(again->GetCurrentIndex(), -1);
    // Another user's profile cannot be found by name.
    EXPECT_EQ(again->FindProfileByName(QStringLiteral("Bobs")), nullptr);
    CDataSetProfile* mine = again->SelectProfileByName(QStringLiteral("Mine"));
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->UUID.Get(), aliceUuid);
    // A loaded profile's UUID is locked.
    EXPECT_TRUE(mine->UUID.IsLocked());
    EXPECT_EQ(mine->GetAccountName(), QStringLiteral("alice"));
    EXPECT_EQ(mine->PC_FolderPath.Get(), QStringLiteral("/home/alice/Phone"));
    EXPECT_EQ(mine->SP_BluetoothMacAddr.Get(), kPhoneA);
    EXPECT_EQ(mine->SP_WLanMacAddr.Get(), 0x66554433221ULL);
    EXPECT_EQ(mine->PC_ProtocolVersion.GetHigh(), 2);
    // Loading registered the user's phone and unregistered the other's.
    EXPECT_TRUE(m_wake.IsRegistered(kPhoneA));
    EXPECT_FALSE(m_wake.IsRegistered(kPhoneB));

    // Only the current user's profile can be loaded as the work profile; the other user's name
    // gives null.
    CDataSetProfile* work = again->LoadWorkProfile(QStringLiteral("Mine"));
    ASSERT_EQ(work, again->GetWorkProfile());
    EXPECT_EQ(work->SP_BluetoothMacAddr.Get(), kPhoneA);
    EXPECT_EQ(again->LoadWorkProfile(QStringLiteral("Bobs")), nullptr);

    // Alice deletes her profile: Bob's stays in the file.
    again->RemoveProfileByUUID(aliceUuid);
    EXPECT_FALSE(m_wake.IsRegistered(kPhoneA));
    ASSERT_TRUE(again->SaveProfiles());
    auto bobAgain = StartAs(QStringLiteral("bob"), 1002);
    EXPECT_EQ(bobAgain->GetProfileCount(), 1);
    ASSERT_NE(bobAgain->SelectProfileByName(QStringLiteral("Bobs")), nullptr);
    // After the save the file no longer holds the removed UUID anywhere.
    EXPECT_FALSE(QString::fromUtf8(ReadSettings()).contains(aliceUuid));
}

TEST_F(ProfileTest, OrphanOnlyWhenTheAccountIsGone)
{
    auto bob = StartAs(QStringLiteral("bob"), 1002);
    SetUpProfile(*bob, QStringLiteral("Bobs"), kPhoneB);
    ASSERT_TRUE(bob->SaveProfiles());

    // A failed look-up leaves the profile alone.
    m_accounts->SetLookupsFail(true);
    auto alice = std::make_unique<CDataBase>();
    m_accounts->SetLookupsFail(false);
    m_accounts->SetCurrentUser(QStringLiteral("alice"), 1001);
    ASSERT_TRUE(alice->Initialize());
    m_accounts->SetLookupsFail(true);
    ASSERT_TRUE(alice->LoadProfiles());
    ASSERT_EQ(alice->GetProfileCount(), 1);
    // A look-up that fails does not count as a missing account.
    EXPECT_FALSE(alice->GetProfile(0)->IsOrphaned());
    m_accounts->SetLookupsFail(false);

    // The account removed: kept with an empty, locked account name.
    m_accounts->RemoveUser(1002);
    ASSERT_TRUE(alice->LoadProfiles());
    ASSERT_EQ(alice->GetProfileCount(), 1);
    CDataSetProfile* orphan = alice->GetProfile(0);
    EXPECT_TRUE(orphan->IsOrphaned());
    EXPECT_EQ(orphan->GetAccountName(), QString());
    EXPECT_TRUE(orphan->IsLocked());
    EXPECT_EQ(alice->GetUserProfileCount(), 0);
}

TEST_F(ProfileTest, BrokenStoredProfilesAreDroppedAndVanishOnSave)
{
    const QString good = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString prefix = QStringLiteral("[LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\Profile\\");
    // Builds a profile section with every required value and the given SID.
    auto section = [&](const QString& uuid, const QString& sid) -> QString {
        return prefix + uuid + QStringLiteral("\\]\nPC_UserSID=") + sid +
               QStringLiteral("\nPC_ProfileName=P\nPC_BluetoothID=PC\nPC_FolderName=LUMATRA_P\nPC_FolderPath=/p\n"
                              "SP_BluetoothID=Phone\nSP_BluetoothMacAddr=AABBCCDDEE01\nSP_FolderPath=/s\n"
                              "PC_ProtocolVersion=1\n");
    };
    // Five sections hold a PC_UserSID: the good profile, one with non-SID text, one with a SID of
    // the S-1-22-2 form, one whose name is not a UUID, and one outside the Profile key.
    const QString text = QStringLiteral("[LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\]\nCurrentProgress=101\n") +
                         section(good, QStringLiteral("S-1-22-1-1001")) +
                         section(QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("not a sid")) +
                         section(QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("S-1-22-2-100")) +
                         section(QStringLiteral("not-a-uuid"), QStringLiteral("S-1-22-1-1001")) +
                         QStringLiteral("[LOCAL_MACHINE\\software\\Other\\") + good + QStringLiteral("\\]\nPC_UserSID=x\n");
    WriteSettings(text.toUtf8());
    auto alice = StartAs(QStringLiteral("alice"), 1001);
    ASSERT_EQ(alice->GetProfileCount(), 1);
    EXPECT_EQ(alice->GetProfile(0)->UUID.Get(), good);
    EXPECT_EQ(alice->GetAppData().CurrentProgress.GetUnsigned(), 101u);
    ASSERT_TRUE(alice->SaveProfiles());
    // The profile with an unusable SID is gone; a section that is no
    // profile's (its name holds no UUID) is not the store's to delete.
    const QString after = QString::fromUtf8(ReadSettings());
    EXPECT_TRUE(after.contains(good));
    // Worked count: of the 5, the two with unusable SIDs are deleted, leaving the good one, the
    // non-UUID section and the Other section.
    EXPECT_EQ(after.count(QStringLiteral("PC_UserSID=")), 3) << qPrintable(after);
    EXPECT_FALSE(after.contains(QStringLiteral("not a sid"))) << qPrintable(after);
    EXPECT_FALSE(after.contains(QStringLiteral("S-1-22-2-100"))) << qPrintable(after);
    // Values in the base key survive the profile save.
    EXPECT_TRUE(after.contains(QStringLiteral("CurrentProgress=101")));
    EXPECT_TRUE(after.contains(QStringLiteral("software\\Other\\"))); // not a profile: untouched
}

TEST_F(ProfileTest, FailedSaveLeavesTheStoredSetIntact)
{
    auto alice = StartAs(QStringLiteral("alice"), 1001);
    SetUpProfile(*alice, QStringLiteral("One"), kPhoneA);
    SetUpProfile(*alice, QStringLiteral("Two"), kPhoneB);
    ASSERT_TRUE(alice->SaveProfiles());
    const QByteArray before = ReadSettings();

    // Changes that would rewrite the file: one profile removed and one added.
    alice->RemoveProfile(0);
    SetUpProfile(*alice, QStringLiteral("Three"), 0x333);
    // The fault is global state, chosen per save stage, and is reset right after the failed save.
    plat::CPrivateProfile::SetSaveFault([](plat::ProfileSaveStage s) { return s == plat::ProfileSaveStage::Write; });
    EXPECT_FALSE(alice->SaveProfiles());
    // The failed write leaves the file byte for byte as before.
    EXPECT_EQ(ReadSettings(), before);
    plat::CPrivateProfile::SetSaveFault(nullptr);

    auto reread = StartAs(QStringLiteral("alice"), 1001);
    EXPECT_EQ(reread->GetProfileCount(), 2);
    EXPECT_NE(reread->FindProfileByName(QStringLiteral("One")), nullptr);
    EXPECT_NE(reread->FindProfileByName(QStringLiteral("Two")), nullptr);
}

TEST_F(ProfileTest, StopMakesSavesPretend)
{
    auto alice = StartAs(QStringLiteral("alice"), 1001);
    SetUpProfile(*alice, QStringLiteral("One"), kPhoneA);
    ASSERT_TRUE(alice->SaveProfiles());
    const QByteArray before = ReadSettings();
    // With Stop set to 1 in the machine key, saves report success but write nothing.
    plat::sim::SimRegistry()->SetDWord(kLumatraKeyPath, QStringLiteral("Stop"), 1);
    EXPECT_TRUE(alice->IsStopRequested());
    // -1 removes every profile in the list.
    alice->RemoveProfile(-1);
    EXPECT_TRUE(alice->SaveProfiles());
    EXPECT_EQ(ReadSettings(), before);
}

TEST_F(ProfileTest, CurrentProfileSaveAndLimits)
{
    auto alice = StartAs(QStringLiteral("alice"), 1001);
    // No current profile: nothing to write, and the save reports success.
    EXPECT_TRUE(alice->SaveCurrentProfile()); // none: nothing to do
    for (int i = 0; i < kMaxProfiles; ++i) {
        EXPECT_FALSE(alice->IsProfileLimitReached());
        // Phones 0x100 + i keep each profile's phone distinct.
        SetUpProfile(*alice, QStringLiteral("P%1").arg(i), 0x100 + i);
    }
    EXPECT_TRUE(alice->IsProfileLimitReached());
    CDataSetProfile* current = alice->SelectProfile(3);
    ASSERT_NE(current, nullptr);
    current->SP_BluetoothID.Set(QStringLiteral("Renamed"));
    ASSERT_TRUE(alice->SaveCurrentProfile());
    auto reread = StartAs(QStringLiteral("alice"), 1001);
    ASSERT_NE(reread->FindProfileByName(QStringLiteral("P3")), nullptr);
    EXPECT_EQ(reread->FindProfileByName(QStringLiteral("P3"))->SP_BluetoothID.Get(), QStringLiteral("Renamed"));
    // SaveCurrentProfile stored only profile 3, so a fresh load finds one profile.
    EXPECT_EQ(reread->GetProfileCount(), 1); // only the current profile was written

    // An index outside the list changes only the current index.
    alice->SelectProfile(2);
    // With index 2 current, 99 removes nothing but clears the current index to -1.
    alice->RemoveProfile(99);
    EXPECT_EQ(alice->GetProfileCount(), kMaxProfiles);
    EXPECT_EQ(alice->GetCurrentIndex(), -1);
    // Valid indices run from 0 to kMaxProfiles - 1.
    EXPECT_EQ(alice->SelectProfile(kMaxProfiles), nullptr);
}

TEST_F(ProfileTest, RegistryModeLifeCycle)
{
    // Switches to the simulated driver; the model picks registry mode.
    UseDriver();
    auto hive = plat::sim::SimRegistry();
    auto alice = StartAs(QStringLiteral("alice"), 1001, CONF_PCMODEL_CORVANA);
    ASSERT_TRUE(alice->UseRegistry());
    SetUpProfile(*alice, QStringLiteral("One"), kPhoneA);
    SetUpProfile(*alice, QStringLiteral("Two"), kPhoneB);
    ASSERT_TRUE(alice->SaveProfiles());
    EXPECT_EQ(hive->SubKeys(QStringLiteral("software\\Quillmark\\Lumatra\\Profile")).size(), 2);
    uint32_t type = 0;
    QByteArray data;
    const QString key = alice->GetProfile(0)->KeyPath();
    // Addresses are stored as QWORDs and the version as a DWORD.
    ASSERT_EQ(hive->QueryValue(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("SP_BluetoothMacAddr"), &type, &data), 0);
    EXPECT_EQ(type, plat::REG_QWORD);
    ASSERT_EQ(hive->QueryValue(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("PC_ProtocolVersion"), &type, &data), 0);
    EXPECT_EQ(type, plat::REG_DWORD);
    EXPECT_FALSE(QString::fromUtf8(ReadSettings()).contains(QStringLiteral("Profile"))); // not the file

    auto reread = StartAs(QStringLiteral("alice"), 1001, CONF_PCMODEL_CORVANA);
    EXPECT_EQ(reread->GetProfileCount(), 2);
    ASSERT_NE(reread->FindProfileByName(QStringLiteral("Two")), nullptr);

    // A stored key that is not in the list disappears at the next save.
    hive->SetString(kProfileKeyPath + QStringLiteral("stale"), QStringLiteral("PC_UserSID"), QStringLiteral("x"));
    reread->RemoveProfile(0);
    ASSERT_TRUE(reread->SaveProfiles());
    EXPECT_EQ(hive->SubKeys(QStringLiteral("software\\Quillmark\\Lumatra\\Profile")).size(), 1);

    // An empty store deletes the tree, the Profile key included.
    reread->RemoveProfile(-1);
    ASSERT_TRUE(reread->SaveProfiles());
    EXPECT_NE(hive->KeyExists(plat::HKEY_LOCAL_MACHINE, QStringLiteral("software\\Quillmark\\Lumatra\\Profile")), 0);
}

TEST_F(ProfileTest, RegistryDeleteThatFailsEnds)
{
    UseDriver();
    auto alice = StartAs(QStringLiteral("alice"), 1001, CONF_PCMODEL_CORVANA);
    SetUpProfile(*alice, QStringLiteral("One"), kPhoneA);
    ASSERT_TRUE(alice->SaveProfiles());
    // Makes the next 1000 driver requests fail. With returns the lambda's result.
    plat::sim::CSimDriverControl::Instance().With([](plat::sim::SimDriverState& s) {
        s.failRequests = 1000;
        return 0;
    });
    ASSERT_EQ(plat::sim::SimRegistry()->SubKeys(QStringLiteral("software\\Quillmark\\Lumatra\\Profile")).size(), 1);
    EXPECT_FALSE(alice->DeleteStoredProfiles());
    // Worked count: requests used equals 1000 minus those left. At most 2 means the deletion stops
    // at the first failures instead of going on key by key.
    const int requests = plat::sim::CSimDriverControl::Instance().With([](plat::sim::SimDriverState& s) {
        const int left = s.failRequests;
        s.failRequests = 0;
        return 1000 - left;
    });
    EXPECT_LE(requests, 2);
    plat::sim::CSimDriverControl::Instance().With([](plat::sim::SimDriverState& s) {
        s.failRequests = 1000;
        return 0;
    });
    EXPECT_FALSE(alice->SaveProfiles()); // the writes fail too: reported
}

TEST_F(ProfileTest, EnumeratorWalksOnlyProfileSections)
{
    const QString uuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    WriteSettings(QStringLiteral("[LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\]\n"
                                 "[LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\Profile\\%1\\]\n"
                                 "[LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\Profile\\short\\]\n"
                                 "[LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\Profile\\0f8fad5b-d9cb-469f-a165-70867728950x\\]\n")
                      .arg(uuid)
                      .toUtf8());
    // Only a section whose last part is a full UUID is walked. "short" and the one with a non-hex
    // final character are skipped.
    CEnumProfile walker(false);
    QString found;
    ASSERT_TRUE(walker.Next(&found));
    EXPECT_EQ(found, uuid);
    EXPECT_FALSE(walker.Next(&found));
    CEnumProfile keys(false);
    // NextKey gives the whole key path, ending in the UUID and a backslash.
    ASSERT_TRUE(keys.NextKey(&found));
    EXPECT_TRUE(found.endsWith(uuid + QLatin1Char('\\')));
    EXPECT_FALSE(keys.NextKey(&found));
}

TEST_F(ProfileTest, CopyRespectsLockedTargets)
{
    CDataSetProfile source;
    source.CDataString::Assign(QStringLiteral("alice"));
    source.UUID.Set(QStringLiteral("u1"));
    source.PC_ProtocolVersion.Set(2);
    source.SP_BluetoothMacAddr.Set(kPhoneA);
    CDataSetProfile target;
    target.UUID.Set(QStringLiteral("kept"));
    // Copy leaves locked fields alone but copies the rest, the account name included.
    target.UUID.Lock();
    target.Copy(source);
    EXPECT_EQ(target.UUID.Get(), QStringLiteral("kept"));
    EXPECT_EQ(target.GetAccountName(), QStringLiteral("alice"));
    EXPECT_EQ(target.PC_ProtocolVersion.Get(), 2);
    EXPECT_EQ(target.SP_BluetoothMacAddr.Get(), kPhoneA);
}

TEST_F(ProfileTest, NewProfileUuidIsLowerCaseText)
{
    CDataBase db;
    ASSERT_TRUE(db.CreateProfileUUID());
    const QString uuid = db.GetAppData().m_strNewProfileUUID.Get();
    // 36 characters is the hyphenated form without braces.
    EXPECT_EQ(uuid.size(), 36);
    EXPECT_EQ(uuid, uuid.toLower());
    EXPECT_FALSE(QUuid::fromString(uuid).isNull());
}

TEST_F(ProfileTest, SidForms)
{
    bool isUnix = false;
    uint32_t uid = 0;
    EXPECT_EQ(SidForUid(1001), QStringLiteral("S-1-22-1-1001"));
    EXPECT_TRUE(ParseSid(QStringLiteral("S-1-22-1-1001"), &isUnix, &uid));
    EXPECT_TRUE(isUnix);
    EXPECT_EQ(uid, 1001u);
    EXPECT_TRUE(ParseSid(QStringLiteral("S-1-5-21-1-2-3-1001"), &isUnix, &uid));
    EXPECT_FALSE(isUnix);
    // Rejected: empty, too short, a wrong revision or prefix, a trailing dash, a non-digit part,
    // and a space inside a number.
    for (const char* bad : {"", "S-1", "S-2-5", "X-1-5", "S-1-5-", "S-1-a-5", "S-1-22-1- 7"}) {
        EXPECT_FALSE(ParseSid(QString::fromLatin1(bad), &isUnix, &uid)) << bad;
    }
}

// The link's key values apply to the whole machine: they come from the
// machine settings, and copies in the shared settings file (which every
// member of its group may write) are ignored.
TEST_F(ProfileTest, LinkCipherSettingsAreMachineValues)
{
    const QString secret = QStringLiteral("00112233445566778899AABBCCDDEEFF");
    const QString planted = QStringLiteral("FFEEDDCCBBAA99887766554433221100");
    // Planted values in file mode's HKEY_LOCAL_MACHINE, which is the shared settings file. The
    // link config must ignore them and keep its defaults.
    for (const char* name : {"LinkCipherSecret", "LinkCipherIV"}) {
        CDataString value;
        value.Set(planted);
        ASSERT_TRUE(value.Write(plat::HKEY_LOCAL_MACHINE, kLumatraKeyPath, QLatin1String(name), false));
    }
    CDataBase db;
    db.SetPcModel(CONF_PCMODEL_OTHER);
    CDataBase::SetInstance(&db);
    EXPECT_EQ(CLinkConfig::Get().cipherSecret, QByteArray::fromHex(CLinkConfig::kDefaultCipherSecretHex));
    EXPECT_EQ(CLinkConfig::Get().cipherIV, QByteArray::fromHex(CLinkConfig::kDefaultCipherIVHex));

    // A value in the machine store replaces the secret. The IV, still unset there, stays at its
    // default.
    ASSERT_TRUE(CMachineStore::WriteString(CMachineStore::File::Machine, QStringLiteral("LinkCipherSecret"), secret));
    CDataBase::SetInstance(&db);
    EXPECT_EQ(CLinkConfig::Get().cipherSecret, QByteArray::fromHex(secret.toLatin1()));
    EXPECT_EQ(CLinkConfig::Get().cipherIV, QByteArray::fromHex(CLinkConfig::kDefaultCipherIVHex));

    // Registry mode reads the machine key through the driver (the simulated
    // driver's registry is the simulated machine hive).
    UseDriver();
    // Each model change is followed by a fresh read, which now goes through the driver.
    db.SetPcModel(CONF_PCMODEL_CORVANA);
    EXPECT_EQ(CLinkConfig::Get().cipherSecret, QByteArray::fromHex(secret.toLatin1()));
    ASSERT_TRUE(CMachineStore::DeleteValue(CMachineStore::File::Machine, QStringLiteral("LinkCipherSecret")));
    db.SetPcModel(CONF_PCMODEL_CORVANA);
    EXPECT_EQ(CLinkConfig::Get().cipherSecret, QByteArray::fromHex(CLinkConfig::kDefaultCipherSecretHex));
    // The store is a local, so the instance is cleared before it goes.
    CDataBase::SetInstance(nullptr);
}

} // namespace

namespace {

class ProfileSaveTest : public ProfileTest {
protected:
    // A profile section under the Profile key with the given lines.
    static QString ProfileSection(const QString& uuid, const QString& values)
    {
        return QStringLiteral("[LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\Profile\\") + uuid +
               QStringLiteral("\\]\n") + values;
    }
    // Every required value with the given SID, and no optional ones such as SP_WLanMacAddr or
    // PC_BluetoothMacAddr.
    static QString FullValues(const QString& sid)
    {
        return QStringLiteral("PC_UserSID=%1\nPC_ProfileName=P\nPC_BluetoothID=PC\nPC_FolderName=LUMATRA_x\n"
                              "PC_FolderPath=/home/p\nSP_BluetoothID=Phone\nSP_BluetoothMacAddr=AABBCCDDEE01\n"
                              "SP_FolderPath=/sdcard\nPC_ProtocolVersion=2\n")
            .arg(sid);
    }
    static QString NewUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }
};

// A value the file cannot hold fails the save before anything is written, and
// memory goes back to what is stored, so that the next save works again.
TEST_F(ProfileSaveTest, RefusedValueWritesNothingAndIsTakenBack)
{
    auto alice = StartAs(QStringLiteral("alice"), 1001);
    SetUpProfile(*alice, QStringLiteral("One"), kPhoneA);
    ASSERT_TRUE(alice->SaveProfiles());
    const QByteArray before = ReadSettings();

    using Save = bool (CDataBase::*)();
    // The same refusal is checked through both save paths on one profile.
    for (const Save save : {&CDataBase::SaveProfiles, &CDataBase::SaveCurrentProfile}) {
        CDataSetProfile* current = alice->SelectProfileByName(QStringLiteral("One"));
        ASSERT_NE(current, nullptr);
        // A line break cannot be held in the line-based file. The folder path change is valid, yet
        // it is taken back too, because memory returns as a whole to what is stored.
        current->SP_BluetoothID.Set(QStringLiteral("Phone\nName"));
        current->PC_FolderPath.Set(QStringLiteral("/home/alice/Other"));
        EXPECT_FALSE((alice.get()->*save)());
        EXPECT_EQ(ReadSettings(), before);
        EXPECT_EQ(current->SP_BluetoothID.Get(), QStringLiteral("One phone"));
        EXPECT_EQ(current->PC_FolderPath.Get(), QStringLiteral("/home/alice/Phone"));
        // Once memory holds the stored values again, the same save works.
        EXPECT_TRUE((alice.get()->*save)());
    }

    // A new profile that cannot be stored never was: it leaves the list.
    SetUpProfile(*alice, QStringLiteral("Two"), kPhoneB);
    // A NUL inside the path is refused as well. The unsaved new profile leaves the list, so the
    // count goes back to 1.
    alice->GetCurrentProfile()->PC_FolderPath.Set(QString(QStringLiteral("/home/a")) + QChar(0) + QStringLiteral("b"));
    EXPECT_FALSE(alice->SaveProfiles());
    EXPECT_EQ(ReadSettings(), before);
    EXPECT_EQ(alice->GetProfileCount(), 1);
    EXPECT_TRUE(alice->SaveProfiles());
}

// Each process writes only its own user's profiles and the ones it removed,
// into the file as it is when the save begins: newer profiles another
// process saved meanwhile survive.
TEST_F(ProfileSaveTest, InterleavedSavesKeepEachOthersProfiles)
{
    // Both users load before either saves.
    auto alice = StartAs(QStringLiteral("alice"), 1001);
    auto bob = StartAs(QStringLiteral("bob"), 1002);
    SetUpProfile(*bob, QStringLiteral("Bobs"), kPhoneB);
    ASSERT_TRUE(bob->SaveProfiles());
    SetUpProfile(*alice, QStringLiteral("Alices"), kPhoneA);
    // The first user's save keeps the second user's profile, though it was unknown at load.
    ASSERT_TRUE(alice->SaveProfiles()); // alice loaded before Bob's profile existed

    auto check = StartAs(QStringLiteral("alice"), 1001);
    EXPECT_EQ(check->GetProfileCount(), 2);

    // Bob removes his profile while alice still holds it in memory: her next
    // save does not bring it back.
    bob->RemoveProfile(0);
    ASSERT_TRUE(bob->SaveProfiles());
    alice->SelectProfileByName(QStringLiteral("Alices"))->SP_FolderPath.Set(QStringLiteral("/sdcard/New"));
    ASSERT_TRUE(alice->SaveProfiles());
    auto after = StartAs(QStringLiteral("bob"), 1002);
    ASSERT_EQ(after->GetProfileCount(), 1);
    EXPECT_EQ(after->GetProfile(0)->SP_FolderPath.Get(), QStringLiteral("/sdcard/New"));
}

// Two processes saving at once, each many times: no profile is lost.
TEST_F(ProfileSaveTest, TwoProcessesSavingAtOnceLoseNothing)
{
    constexpr int kRounds = 30;
    auto bob = StartAs(QStringLiteral("bob"), 1002);
    auto alice = StartAs(QStringLiteral("alice"), 1001);
    // The child gets copies of both stores but uses only the second user's. _exit keeps gtest's
    // teardown from running in the child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Bob's process: a new profile each round, saved at once.
        bool ok = true;
        for (int i = 0; i < kRounds && ok; ++i) {
            bob->RemoveProfile(-1);
            SetUpProfile(*bob, QStringLiteral("Bob%1").arg(i), 0x200 + i);
            ok = bob->SaveProfiles();
        }
        ::_exit(ok ? 0 : 1);
    }
    // Each round replaces the user's only profile, so in the end exactly the last name of each
    // process remains.
    bool ok = true;
    for (int i = 0; i < kRounds && ok; ++i) {
        alice->RemoveProfile(-1);
        SetUpProfile(*alice, QStringLiteral("Alice%1").arg(i), 0x100 + i);
        ok = alice->SaveProfiles();
    }
    int status = 0;
    // The child is reaped before anything can return early.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(ok);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    auto check = StartAs(QStringLiteral("alice"), 1001);
    ASSERT_EQ(check->GetProfileCount(), 2);
    QStringList names{check->GetProfile(0)->PC_ProfileName.Get(), check->GetProfile(1)->PC_ProfileName.Get()};
    names.sort();
    // kRounds - 1 = 29: the two names are the 29th round of each.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Alice%1").arg(kRounds - 1), QStringLiteral("Bob%1").arg(kRounds - 1)}));
}

// A profile with a value missing or not parsing is left out with a trace
// line, never loaded with zeros; it is not written back with changed values.
TEST_F(ProfileSaveTest, UnreadableProfilesAreLeftOut)
{
    const QString sid = QStringLiteral("S-1-22-1-1001");
    const QString full = FullValues(sid);
    struct Case {
        const char* what;
        QString values;
    };
    // Each case breaks one value of an otherwise full profile. The last case adds an optional
    // value that does not parse.
    const Case cases[] = {
        {"required value missing", QString(full).remove(QStringLiteral("SP_BluetoothID=Phone\n"))},
        {"address does not parse", QString(full).replace(QStringLiteral("=AABBCCDDEE01"), QStringLiteral("=phone"))},
        {"version does not parse", QString(full).replace(QStringLiteral("PC_ProtocolVersion=2"),
                                                         QStringLiteral("PC_ProtocolVersion=two"))},
        {"optional address does not parse", full + QStringLiteral("SP_WLanMacAddr=xyz\n")},
    };
    QStringList traces;
    // The sink is set before tracing is turned on, and both are undone at the end because the sink
    // captures traces by reference.
    shell::SetTraceSink([&](const QString& line) { traces << line; });
    shell::TraceSettings on;
    on.enabled = true;
    shell::ConfigureTrace(on);
    for (const Case& c : cases) {
        const QString good = NewUuid();
        const QString bad = NewUuid();
        // A good and a broken section, under fresh UUIDs each round.
        WriteSettings((ProfileSection(good, full) + ProfileSection(bad, c.values)).toUtf8());
        traces.clear();
        auto alice = StartAs(QStringLiteral("alice"), 1001);
        ASSERT_EQ(alice->GetProfileCount(), 1) << c.what;
        EXPECT_EQ(alice->GetProfile(0)->UUID.Get(), good) << c.what;
        // The left-out profile is named by its UUID in the trace.
        EXPECT_TRUE(traces.join(QString()).contains(bad)) << c.what;
        ASSERT_TRUE(alice->SaveProfiles()) << c.what;
        const QString after = QString::fromUtf8(ReadSettings());
        // The broken profile is gone from the saved file.
        EXPECT_FALSE(after.contains(bad)) << c.what;
        // The readable profile without optional values gains none.
        EXPECT_FALSE(after.contains(QStringLiteral("MacAddr=0\n"))) << c.what << qPrintable(after);
    }
    shell::ConfigureTrace({});
    shell::SetTraceSink(nullptr);
}

// A settings file that cannot be decoded is reported and never replaced.
TEST_F(ProfileSaveTest, UndecodableFileIsReportedAndKept)
{
    QByteArray bytes = ProfileSection(NewUuid(), FullValues(QStringLiteral("S-1-22-1-1001"))).toUtf8();
    // 0xFF never occurs in UTF-8, so the file cannot be decoded.
    bytes += "junk=\x81\x7F\xFF\n";
    WriteSettings(bytes);
    m_accounts->SetCurrentUser(QStringLiteral("alice"), 1001);
    CDataBase alice;
    ASSERT_TRUE(alice.Initialize());
    // The load reports failure and keeps nothing. Both saves then refuse, and the file keeps its
    // exact bytes.
    EXPECT_FALSE(alice.LoadProfiles());
    EXPECT_EQ(alice.GetProfileCount(), 0);
    SetUpProfile(alice, QStringLiteral("New"), kPhoneA);
    EXPECT_FALSE(alice.SaveProfiles());
    EXPECT_FALSE(alice.SaveCurrentProfile());
    EXPECT_EQ(ReadSettings(), bytes);
}

// Loading looks at a bounded number of profile sections.
TEST_F(ProfileSaveTest, LoadingStopsPastTheStoredProfileBound)
{
    QString text;
    // Six sections past kMaxStoredProfiles, all for the current user. Loading keeps
    // kMaxStoredProfiles of them.
    for (int i = 0; i < kMaxStoredProfiles + 6; ++i) {
        text += ProfileSection(NewUuid(), FullValues(QStringLiteral("S-1-22-1-1001")));
    }
    WriteSettings(text.toUtf8());
    auto alice = StartAs(QStringLiteral("alice"), 1001);
    EXPECT_EQ(alice->GetProfileCount(), kMaxStoredProfiles);
}

} // namespace
