// The file copy between the engine and the companion-app simulator, started
// on the PC and by the phone, at both protocol versions: the phone really
// copies through a share (a folder here), asks for the password, reports
// progress and its finish code.
#include "EngineHarness.h"
#include "PhoneFileCopy.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The user and password here are the only pair CFolderShare accepts, and they are also CPcUser's
// default answer. The profile name is stored both in the PC profile and in the phone's copy, so
// the two match unless a test changes copy.profileName.
const QString kUser = QStringLiteral("taro");
const QString kPassword = QStringLiteral("secret");
const QString kProfile = QStringLiteral("My phone");

// The PC's share as the phone reaches it: one folder, one user and password.
class CFolderShare : public IPhoneShareClient {
public:
    // The folder path is taken by value and moved in. The share starts logged out (m_in false)
    // until Login accepts the credentials.
    explicit CFolderShare(QString folder) : m_folder(std::move(folder)) {}
    // The first three arguments are ignored; only user and password decide the outcome. Each call
    // overwrites m_in, so a wrong login after a correct one logs the share out again.
    ShareLogin Login(const QString&, const QString&, const QString&, const QString& user,
                     const QString& password) override
    {
        m_in = user == kUser && password == kPassword;
        return m_in ? ShareLogin::Ok : ShareLogin::BadCredentials;
    }
    // Only regular files are listed, sorted by name and with their sizes. When not logged in, the
    // result is nullopt rather than a list, which a caller can tell apart from an empty share.
    std::optional<QList<CShareFile>> List() override
    {
        QList<CShareFile> files;
        for (const QFileInfo& info : QDir(m_folder).entryInfoList(QDir::Files, QDir::Name)) {
            files.append({info.fileName(), static_cast<uint64_t>(info.size())});
        }
        return m_in ? std::optional(files) : std::nullopt;
    }
    // QFile::copy refuses to overwrite an existing target, so a file of the same name is removed
    // first. False comes back when not logged in or when the copy fails.
    bool Put(const QString& localPath, const QString& name) override
    {
        QFile::remove(m_folder + QLatin1Char('/') + name);
        return m_in && QFile::copy(localPath, m_folder + QLatin1Char('/') + name);
    }
    // Mirror of Put: copies the share file into localPath, replacing whatever is there.
    bool Get(const QString& name, const QString& localPath) override
    {
        QFile::remove(localPath);
        return m_in && QFile::copy(m_folder + QLatin1Char('/') + name, localPath);
    }

private:
    QString m_folder;
    // Only Login sets this flag; List, Put and Get all check it.
    bool m_in = false;
};

// The file is opened write-only, which truncates any existing file. If the open fails, ASSERT_TRUE
// returns from this helper only, and the calling test goes on.
void WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A file that cannot be opened yields an empty array, so a missing file simply fails the content
// comparison in the test.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A PC with one profile of its user for the harness's phone, selected as the
// current one, a share folder and a phone folder with two files.
class CopyWorld {
public:
    // Fills the database singleton's app data with the user's SID, name and host. It then adds one
    // profile with the same SID, bound to the harness phone's Bluetooth address, and selects it at
    // index 0. Every test here builds CEngineHarness before this world.
    CopyWorld()
    {
        CDataBase* store = CDataBase::Instance();
        store->GetAppData().m_strUserSID.Set(QStringLiteral("S-1-22-1-1000"));
        store->GetAppData().m_strUserName.Set(kUser);
        store->GetAppData().m_strHostName.Set(QStringLiteral("NOTEBOOK"));
        CDataSetProfile profile;
        profile.PC_ProfileName.Set(kProfile);
        profile.PC_UserSID.Set(QStringLiteral("S-1-22-1-1000"));
        profile.UUID.Set(QStringLiteral("00000000-0000-0000-0000-000000000001"));
        profile.SP_BluetoothMacAddr.Set(CEngineHarness::kPhone);
        store->AddProfile(profile);
        store->SelectProfile(0);
        // Both folders live under the temporary directory, which QTemporaryDir removes when the
        // world is destroyed, so each case starts empty.
        share = dirs.path() + QStringLiteral("/share");
        phone = dirs.path() + QStringLiteral("/phone");
        QDir().mkpath(share);
        QDir().mkpath(phone);
        // The phone holds 3000 + 19 bytes ("memo from the phone" is 19 characters), that is 3019
        // bytes. The first test expects exactly this in m_qwTotalBytes.
        WriteFile(phone + QStringLiteral("/photo.jpg"), QByteArray(3000, 'p'));
        WriteFile(phone + QStringLiteral("/memo.txt"), QByteArray("memo from the phone"));
        copy.profileName = kProfile;
        // The share name is a prefix followed by the same UUID given to the profile above.
        copy.shareName = QStringLiteral("LUMATRA_00000000-0000-0000-0000-000000000001");
        copy.phoneFolder = phone;
    }

    // The phone's copy; tests change it before they take the scenario.
    CPhoneCopyScenario copy;

    // The factory lambda captures copies of copy and share at the moment Scenario is called, so
    // later changes to world.copy do not reach the phone. Each makeFeature call builds a fresh
    // CPhoneFileCopy with its own logged-out CFolderShare. The boolean is true only for
    // Role::Start, where the phone begins the copy itself.
    CPhoneScenario Scenario(int version, CPhoneScenario::Role role) const
    {
        CPhoneScenario scenario;
        scenario.role = role;
        scenario.version = version;
        scenario.makeFeature = [copy = copy, folder = share, role] {
            return std::make_unique<CPhoneFileCopy>(copy, role == CPhoneScenario::Role::Start,
                                                    std::make_unique<CFolderShare>(folder));
        };
        return scenario;
    }

    QTemporaryDir dirs;
    QString share;
    QString phone;
};

// The user at the PC: answers each password request with the password (or
// cancels on the password page) until the engine reports the end.
struct CPcUser {
    // Defaults to the accepted password; a test sets a different value to drive repeated requests.
    QString password = kPassword;
    bool cancelOnPasswordPage = false;
    // RunToEnd adds one for each new round in which user-input posts appeared.
    int passwordRequests = 0;
};

// Runs at most 100 rounds, stopping early once the engine reports its end. Each round settles the
// harness and counts the WM_APP_CTRLWND_USERINPUT posts so far. If that count grew, the round is
// treated as one password request: it is answered with the cancel action or with the password.
// Otherwise the harness is run towards its finish. With a wrong password, the refused-login test
// ends with passwordRequests at 4.
void RunToEnd(CEngineHarness& h, CPcUser& user)
{
    // The number of posts already handled, so that no post is answered twice across rounds.
    size_t answered = 0;
    for (int step = 0; step < 100 && !h.Finished(); ++step) {
        h.Settle();
        const auto requests = h.PostedOf(WM_APP_CTRLWND_USERINPUT);
        if (requests.size() > answered) {
            answered = requests.size();
            ++user.passwordRequests;
            if (user.cancelOnPasswordPage) {
                h.engine->Action(CActionRecord::Of(ACT_USER_FILESYNC_CANCEL));
            } else {
                // The link data is set before the action is sent, so it already holds the answer
                // when the action arrives.
                CDataBase::Instance()->GetLinkData().m_strPassword.Set(user.password);
                h.engine->Action(CActionRecord::Of(ACT_PC_INPUT_PASSWORD));
            }
            // After an answer the round ends without running towards the finish, so the next round
            // settles and looks for a new request first.
            continue;
        }
        if (!h.Finished()) {
            h.RunUntilFinished(1);
        }
    }
}

// The phone scenario is attached before the engine starts. The PC user's start action then names
// the harness phone's address, which is the address the selected profile holds.
void StartOnPc(CEngineHarness& h, const CPhoneScenario& scenario)
{
    h.AttachPhone(scenario);
    h.Start();
    h.engine->Action(CActionRecord::Of(ACT_USER_START_FILESYNC, CEngineHarness::kPhone));
}

// The phone connects in and starts its copy.
void StartByPhone(CEngineHarness& h, const CPhoneScenario& scenario)
{
    // The remote address is set to the profile's phone before the connection comes in, so the
    // incoming link is from a known phone.
    h.AttachPhone(scenario);
    h.Start();
    h.bt.remote = CEngineHarness::kPhone;
    h.PhoneConnects();
}

// Collects the wParam of each progress post, in the order posted, as a percentage.
std::vector<int> Progress(const CEngineHarness& h)
{
    std::vector<int> percents;
    for (const CPosted& p : h.PostedOf(WM_APP_CTRLWND_PROGRESS)) {
        percents.push_back(static_cast<int>(p.wParam));
    }
    return percents;
}

} // namespace

// Direction 1 with policy 0 copies the phone's two files into the share. Each case expects one
// password request, progress 0, 1, 1, 100 (one step per file) and 3019 bytes in all. At version 1
// the phone sees no mode in FILESYNC_START ("-"). At version 2 it sees mode=2 for both network
// modes.
TEST(EngineFileCopy, StartedOnThePcCopiesThePhonesFilesIntoTheShare)
{
    struct Case {
        int version;
        int osId;
        uint8_t mode;
        const char* network;
    };
    // The first OS generation offers its own access point at both versions;
    // the second takes the phone's.
    for (const Case& c : {Case{2, 11, NETWORK_MYWIFI, "access point"}, Case{1, 11, NETWORK_MYWIFI, "access point"},
                          Case{2, 13, NETWORK_TETHERING, "phone's hotspot"}}) {
        // Each failure is tagged with its case, since all three run in one test.
        SCOPED_TRACE(testing::Message() << "version " << c.version << ", OS " << c.osId);
        CEngineHarness h;
        // The OS identifier is set before the world and the start, so the engine sees it from the
        // first step.
        plat::sim::SetOsIdentifier(c.osId);
        CopyWorld world;
        CDataBase::Instance()->GetLinkData().m_byCopyDirection.Set(1);
        CDataBase::Instance()->GetLinkData().m_byConflictPolicy.Set(0);
        world.copy.networkMode = c.mode;
        StartOnPc(h, world.Scenario(c.version, CPhoneScenario::Role::Answer));
        CPcUser user;
        RunToEnd(h, user);

        // On failure, the phone's whole log is printed to show where the exchange stopped.
        EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(0)) << qPrintable(h.phone->Lines().join('\n'));
        EXPECT_EQ(user.passwordRequests, 1);
        EXPECT_EQ(ReadFile(world.share + QStringLiteral("/memo.txt")), QByteArray("memo from the phone"));
        EXPECT_EQ(ReadFile(world.share + QStringLiteral("/photo.jpg")).size(), 3000);
        // Copying began (0), each file was reported (1) and the end (100).
        EXPECT_EQ(Progress(h), (std::vector<int>{0, 1, 1, 100}));
        EXPECT_EQ(CDataBase::Instance()->GetLinkData().m_qwTotalBytes.Get(), 3019u);
        const QStringList lines = h.phone->Lines();
        EXPECT_TRUE(lines.contains(c.version == 1 ? QStringLiteral("RECV FILESYNC_START direction=1 policy=0 mode=-")
                                                  : QStringLiteral("RECV FILESYNC_START direction=1 policy=0 mode=2")))
            << qPrintable(lines.join('\n'));
        EXPECT_EQ(h.phone->ExitCode(), 0) << "the phone's copy succeeded";
        // The Wi-Fi is back as it was.
        EXPECT_FALSE(CSimAccessPoint::Instance().IsUp());
        EXPECT_FALSE(CSimWirelessService::Instance().GetCounters().joined);
    }
}

// The OS identifier is left at the harness's setting. The phone receives code 255 with an empty
// address and name, the user is never asked for the password, and the share stays empty.
TEST(EngineFileCopy, SecondGenerationRefusesTheAccessPointModeAtVersionTwo)
{
    CEngineHarness h;
    CopyWorld world;
    StartOnPc(h, world.Scenario(2, CPhoneScenario::Role::Answer));
    CPcUser user;
    RunToEnd(h, user);
    EXPECT_TRUE(h.phone->Lines().contains(
        QStringLiteral("RECV FILESYNC_START_CONFIRM_ACK code=255 address= name=")))
        << qPrintable(h.phone->Lines().join('\n'));
    EXPECT_EQ(user.passwordRequests, 0);
    EXPECT_TRUE(QDir(world.share).isEmpty());
}

// Direction 0 copies the share to the phone. Policy 2 keeps the phone's memo.txt as it was and
// stores the PC's file as memo(2).txt.
TEST(EngineFileCopy, PcToPhoneKeepsBothCopiesUnderTheNewName)
{
    CEngineHarness h;
    plat::sim::SetOsIdentifier(11);
    CopyWorld world;
    WriteFile(world.share + QStringLiteral("/memo.txt"), QByteArray("memo from the PC"));
    CDataBase::Instance()->GetLinkData().m_byCopyDirection.Set(0);
    CDataBase::Instance()->GetLinkData().m_byConflictPolicy.Set(2);
    StartOnPc(h, world.Scenario(2, CPhoneScenario::Role::Answer));
    CPcUser user;
    RunToEnd(h, user);
    EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(0));
    EXPECT_EQ(ReadFile(world.phone + QStringLiteral("/memo.txt")), QByteArray("memo from the phone"));
    EXPECT_EQ(ReadFile(world.phone + QStringLiteral("/memo(2).txt")), QByteArray("memo from the PC"));
}

// Each start-ack code from the phone maps to one engine result. In every case the link is dropped
// exactly once, and FILESYNC_START_CONFIRM_ACK is never sent.
TEST(EngineFileCopy, StartAckCodes)
{
    const std::vector<std::pair<uint8_t, ResultCode>> table = {
        {233, CTRLWND_RESULT_ERROR_NO_SDCARD},   {236, CTRLWND_RESULT_ERROR_TETHERING_DENIED},
        {237, CTRLWND_RESULT_ERROR_AIRPLANE},    {241, CTRLWND_RESULT_ERROR_ECO_MODE},
        {250, CTRLWND_RESULT_ERROR_SP_BUSY},     {7, CTRLWND_RESULT_ERROR_SP_NG},
    };
    for (const auto& [code, result] : table) {
        SCOPED_TRACE(code);
        CEngineHarness h;
        CopyWorld world;
        world.copy.startAckCode = code;
        StartOnPc(h, world.Scenario(2, CPhoneScenario::Role::Answer));
        CPcUser user;
        RunToEnd(h, user);
        EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(result));
        EXPECT_EQ(h.bt.disconnects, 1);
        EXPECT_EQ(h.CountSent(FILESYNC, FILESYNC_START_CONFIRM_ACK), 0);
    }
}

// The phone's finish code is stored unchanged in m_byResult and mapped to a result; 248 and 249
// both give the copy error. Whatever the code, the last progress report is still 100.
TEST(EngineFileCopy, FinishInfoCodes)
{
    const std::vector<std::pair<uint8_t, ResultCode>> table = {
        {0, 0},
        {254, CTRLWND_RESULT_ERROR_CANCELED},
        {248, CTRLWND_RESULT_ERROR_COPY},
        {249, CTRLWND_RESULT_ERROR_COPY},
        {247, CTRLWND_RESULT_ERROR_FILE_LIMIT},
        {246, CTRLWND_RESULT_ERROR_DISK_FULL},
        {245, CTRLWND_RESULT_OK_NOTHING_UPDATED},
        {242, CTRLWND_RESULT_OK_SOME_NOT_UPDATED},
        {232, CTRLWND_RESULT_ERROR_WLAN_CONNECT},
        {9, CTRLWND_RESULT_ERROR_SP_NG},
    };
    for (const auto& [code, result] : table) {
        SCOPED_TRACE(code);
        CEngineHarness h;
        plat::sim::SetOsIdentifier(11);
        CopyWorld world;
        world.copy.finishCode = code;
        StartOnPc(h, world.Scenario(2, CPhoneScenario::Role::Answer));
        CPcUser user;
        RunToEnd(h, user);
        EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(result));
        EXPECT_EQ(CDataBase::Instance()->GetLinkData().m_byResult.Get(), code);
        EXPECT_EQ(Progress(h).back(), 100);
    }
}

// With a wrong password the user is asked four times, yet FILESYNC_GET_LOGININFO_ACK goes out five
// times. The phone receives one reply with result 255 and an empty user. Nothing reaches the
// share.
TEST(EngineFileCopy, TheFifthLoginRequestIsRefusedAndTheUserIsNotAskedAgain)
{
    CEngineHarness h;
    plat::sim::SetOsIdentifier(11);
    CopyWorld world;
    StartOnPc(h, world.Scenario(2, CPhoneScenario::Role::Answer));
    CPcUser user;
    user.password = QStringLiteral("wrong");
    RunToEnd(h, user);
    EXPECT_EQ(user.passwordRequests, 4);
    EXPECT_EQ(h.CountSent(FILESYNC, FILESYNC_GET_LOGININFO_ACK), 5);
    EXPECT_TRUE(h.phone->Lines().contains(QStringLiteral("RECV FILESYNC_GET_LOGININFO_ACK result=255 user=")));
    // The phone gives up with 254: the refused password is the result.
    EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_ERROR_PASSWORD));
    EXPECT_TRUE(QDir(world.share).isEmpty());
}

// One request is made and answered with cancel. The result is the cancellation, and the access
// point is taken down again.
TEST(EngineFileCopy, CancelOnThePasswordPageEndsAsCancelledNotAsSuccess)
{
    CEngineHarness h;
    plat::sim::SetOsIdentifier(11);
    CopyWorld world;
    StartOnPc(h, world.Scenario(2, CPhoneScenario::Role::Answer));
    CPcUser user;
    user.cancelOnPasswordPage = true;
    RunToEnd(h, user);
    EXPECT_EQ(user.passwordRequests, 1);
    EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_ERROR_CANCELED));
    EXPECT_FALSE(CSimAccessPoint::Instance().IsUp());
}

// The phone logs in with the remembered pair, so the PC user is never asked. The last start post
// carries SQT_FILE_SYNC_BY_SP in lParam, which marks the sequence as begun by the phone.
TEST(EngineFileCopy, StartedByThePhoneWithItsRememberedLoginAtBothVersions)
{
    for (int version : {2, 1}) {
        SCOPED_TRACE(version);
        CEngineHarness h;
        plat::sim::SetOsIdentifier(11);
        CopyWorld world;
        world.copy.rememberedUser = kUser;
        world.copy.rememberedPassword = kPassword;
        StartByPhone(h, world.Scenario(version, CPhoneScenario::Role::Start));
        CPcUser user;
        RunToEnd(h, user);
        EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(0)) << qPrintable(h.phone->Lines().join('\n'));
        EXPECT_EQ(h.PostedOf(WM_APP_CTRLWND_START).back().lParam, SQT_FILE_SYNC_BY_SP);
        EXPECT_EQ(user.passwordRequests, 0);
        EXPECT_EQ(ReadFile(world.share + QStringLiteral("/memo.txt")), QByteArray("memo from the phone"));
    }
}

// Puts the engine straight into the wait for the start info of a PC-begun copy, then runs the
// disconnect-request handler. PumpMessages delivers the posted messages before the result is read.
TEST(EngineFileCopy, PhoneThatHangsUpBeforeCopyingIsNoSuccess)
{
    CEngineHarness h;
    plat::sim::SetOsIdentifier(11);
    h.Start(false);
    h.engine->SetStateForTest(STS_WAIT_FILESYNC_START_INFO, SQT_FILE_SYNC_BY_PC);
    h.engine->RunHandlerForTest(CActionRecord::Of(ACT_RECV_REQUEST_DISCONNECT));
    plat::PumpMessages();
    EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_ERROR_CANCELED));
}

// A copy the PC refuses when the phone states its profile and network: the
// phone says goodbye, and the sequence ends with the reason of the refusal,
// never as a success.
TEST(EngineFileCopy, ARefusedCopyEndsWithTheRefusalsReason)
{
    // arrange alters the simulated environment or world.copy before the scenario is taken.
    // phoneCode is the code the phone must receive in the confirm ack: 244 for both Wi-Fi cases,
    // 243 for heat, and 255 for the unknown profile and the failed join.
    struct Case {
        const char* name;
        std::function<void(CopyWorld&)> arrange;
        ResultCode result;
        int phoneCode;
    };
    const Case cases[] = {
        {"Wi-Fi off",
         [](CopyWorld&) {
             plat::sim::SimWirelessUtility().SetState(plat::sim::CSimWirelessUtility::State::Off);
         },
         CTRLWND_RESULT_ERROR_WLAN_OFF, 244},
        {"802.11a",
         [](CopyWorld&) {
             plat::sim::SimWirelessUtility().SetState(plat::sim::CSimWirelessUtility::State::Band11a);
         },
         CTRLWND_RESULT_ERROR_WLAN_11A, 244},
        {"too hot", [](CopyWorld&) { CSimCriticalSuspend::Instance().SetHot(true); },
         CTRLWND_RESULT_ERROR_HIGH_TEMPERATURE, 243},
        {"unknown profile", [](CopyWorld& w) { w.copy.profileName = QStringLiteral("Somebody's phone"); },
         CTRLWND_RESULT_ERROR_SP_NG, 255},
        {"failed join",
         [](CopyWorld& w) {
             w.copy.networkMode = NETWORK_TETHERING;
             CSimWirelessService::Instance().SetTetheringOnResult(CTRLWND_RESULT_ERROR_WLAN_JOIN, QString());
         },
         CTRLWND_RESULT_ERROR_WLAN_JOIN, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEngineHarness h;
        plat::sim::SetOsIdentifier(11);
        CopyWorld world;
        // Runs after the world exists but before Scenario, so changes to world.copy are captured
        // by the phone's factory.
        c.arrange(world);
        StartOnPc(h, world.Scenario(2, CPhoneScenario::Role::Answer));
        // A single settle is enough: the refusal, the goodbye and the finish must all happen
        // without RunToEnd.
        h.Settle();
        const QStringList lines = h.phone->Lines();
        EXPECT_TRUE(lines.contains(QStringLiteral("RECV FILESYNC_START_CONFIRM_ACK code=%1 address= name=").arg(c.phoneCode)))
            << qPrintable(lines.join('\n'));
        EXPECT_TRUE(lines.contains(QStringLiteral("SEND CONNECT_BLUETOOTH_DISCONNECT")));
        EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(c.result));
        // Exactly one finish post, so the refusal is not reported a second time when the link goes
        // down.
        EXPECT_EQ(h.PostedOf(WM_APP_CTRLWND_FINISHED).size(), 1u);
        EXPECT_EQ(h.engine->GetStatus(), STS_IDLE);
        EXPECT_FALSE(CSimAccessPoint::Instance().IsUp());
    }
}

// A phone that hangs up after the refusal, without a word: the refusal is
// still what the user hears, for a copy started by either side.
TEST(EngineFileCopy, APhoneThatHangsUpAfterARefusalEndsWithTheRefusal)
{
    // For both sequence types, the engine waits for the disconnect while holding the Wi-Fi-off
    // refusal as its result. A plain ACT_DISCONNECT must finish with that stored result.
    for (int type : {SQT_FILE_SYNC_BY_PC, SQT_FILE_SYNC_BY_SP}) {
        SCOPED_TRACE(type);
        CEngineHarness h;
        h.Start(false);
        h.engine->SetStateForTest(STS_WAIT_DISCONNECT, type, CTRLWND_RESULT_ERROR_WLAN_OFF);
        h.engine->RunHandlerForTest(CActionRecord::Of(ACT_DISCONNECT));
        plat::PumpMessages();
        EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_ERROR_WLAN_OFF));
    }
}

// A copy the phone started waits for the PC user's password: the phone's
// disconnect request ends the wait (nothing would answer it otherwise), the
// Wi-Fi goes back and the copy is reported as cancelled.
TEST(EngineFileCopy, ThePhonesDisconnectEndsTheWaitForThePassword)
{
    // No remembered login is set, so the phone's copy needs the PC user's password. The engine
    // stops in the password wait with one request posted and the access point up.
    CEngineHarness h;
    plat::sim::SetOsIdentifier(11);
    CopyWorld world;
    StartByPhone(h, world.Scenario(2, CPhoneScenario::Role::Start));
    h.Settle();
    ASSERT_EQ(h.engine->GetStatus(), STS_WAIT_INPUT_PASSWORD);
    ASSERT_EQ(h.PostedOf(WM_APP_CTRLWND_USERINPUT).size(), 1u);
    EXPECT_TRUE(CSimAccessPoint::Instance().IsUp());

    // The disconnect request comes as a raw phone frame with an empty payload, while nothing is
    // answering the password request.
    h.Deliver(CEngineHarness::PhoneFrame(CONNECT, CONNECT_BLUETOOTH_DISCONNECT, CPayloadWriter()));
    h.Settle();
    EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_ERROR_CANCELED));
    EXPECT_EQ(h.engine->GetStatus(), STS_IDLE);
    EXPECT_FALSE(CSimAccessPoint::Instance().IsUp());
}

// After a restart the link data offers nothing yet: the phone is offered
// the version agreed at setup from the first CONNECT_CERTIFY on, not 0 and
// then its own version once it has reported an error.
TEST(EngineFileCopy, ThePhoneIsOfferedTheVersionAgreedAtSetup)
{
    // The profile is given the loop's version and the offered version is reset to 0. The phone
    // reports error 250 for any other version, so success needs a single CONNECT_CERTIFY that
    // offers the profile's version.
    for (int version : {2, 1}) {
        SCOPED_TRACE(version);
        CEngineHarness h;
        plat::sim::SetOsIdentifier(11);
        CopyWorld world;
        CDataBase::Instance()->GetProfile(0)->PC_ProtocolVersion.Set(static_cast<uint32_t>(version));
        CDataBase::Instance()->GetLinkData().m_byCopyDirection.Set(1);
        linkdata::SetOfferedVersion(0);
        CPhoneScenario scenario = world.Scenario(version, CPhoneScenario::Role::Answer);
        scenario.errorCode = 250; // reported for any other version
        scenario.errorOnlyOnOtherVersion = true;
        StartOnPc(h, scenario);
        CPcUser user;
        RunToEnd(h, user);
        EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(0)) << qPrintable(h.phone->Lines().join('\n'));
        EXPECT_EQ(h.CountSent(CONNECT, CONNECT_CERTIFY), 1);
        EXPECT_TRUE(h.phone->Lines().contains(QStringLiteral("RECV CONNECT_CERTIFY offered=%1").arg(version)))
            << qPrintable(h.phone->Lines().join('\n'));
    }
}

// "Copy and keep both" never overwrites a file already there under the new
// name: the next free number is taken.
TEST(EngineFileCopy, KeepBothTakesTheNextFreeNumber)
{
    // memo(2).txt already exists on the phone, so the PC's memo must land as memo(3).txt, leaving
    // both earlier files as they were.
    CEngineHarness h;
    plat::sim::SetOsIdentifier(11);
    CopyWorld world;
    WriteFile(world.share + QStringLiteral("/memo.txt"), QByteArray("memo from the PC"));
    WriteFile(world.phone + QStringLiteral("/memo(2).txt"), QByteArray("kept from an earlier copy"));
    CDataBase::Instance()->GetLinkData().m_byCopyDirection.Set(0);
    CDataBase::Instance()->GetLinkData().m_byConflictPolicy.Set(2);
    StartOnPc(h, world.Scenario(2, CPhoneScenario::Role::Answer));
    CPcUser user;
    RunToEnd(h, user);
    EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(0));
    EXPECT_EQ(ReadFile(world.phone + QStringLiteral("/memo.txt")), QByteArray("memo from the phone"));
    EXPECT_EQ(ReadFile(world.phone + QStringLiteral("/memo(2).txt")), QByteArray("kept from an earlier copy"));
    EXPECT_EQ(ReadFile(world.phone + QStringLiteral("/memo(3).txt")), QByteArray("memo from the PC"));
}

// "Do not copy": the files kept as they were are the user's choice, not
// files that could not be updated; the copy is a plain success.
TEST(EngineFileCopy, FilesKeptByDoNotCopyAreNoFailure)
{
    // Policy 1 keeps the phone's memo.txt unchanged but still copies new.txt. Both the engine
    // result and the stored m_byResult are 0.
    CEngineHarness h;
    plat::sim::SetOsIdentifier(11);
    CopyWorld world;
    WriteFile(world.share + QStringLiteral("/memo.txt"), QByteArray("memo from the PC"));
    WriteFile(world.share + QStringLiteral("/new.txt"), QByteArray("new on the PC"));
    CDataBase::Instance()->GetLinkData().m_byCopyDirection.Set(0);
    CDataBase::Instance()->GetLinkData().m_byConflictPolicy.Set(1);
    StartOnPc(h, world.Scenario(2, CPhoneScenario::Role::Answer));
    CPcUser user;
    RunToEnd(h, user);
    EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(0));
    EXPECT_EQ(CDataBase::Instance()->GetLinkData().m_byResult.Get(), 0);
    EXPECT_EQ(ReadFile(world.phone + QStringLiteral("/memo.txt")), QByteArray("memo from the phone"));
    EXPECT_EQ(ReadFile(world.phone + QStringLiteral("/new.txt")), QByteArray("new on the PC"));
}
