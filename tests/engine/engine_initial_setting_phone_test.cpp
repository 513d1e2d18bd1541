// The engine's initial setting against the simulated phone's side of it:
// both protocol versions and both networks, every answer code the phone can
// give, the password asked again, and the reply time-outs on the virtual
// clock.
#include "EngineHarness.h"

#include "PhoneInitialSetting.h"
#include "share/ShareManager.h"

#include <gtest/gtest.h>

namespace {

// Describes one run: the protocol version, the phone's scripted behaviour and the password the PC
// holds before any request. The defaults give a version 2 run with the PC password "right", which
// the first test then looks for in the phone's trace.
struct SetupCase {
    int version = 2;
    CInitialSettingScenario phone;
    QString pcPassword = QStringLiteral("right");
};

// The data store and the simulated share manager are singletons, and several cases run one after
// another in a loop. Resetting them here keeps a share or a value from an earlier case from
// satisfying a later case's checks.
void PrepareStore()
{
    CDataBase* store = CDataBase::Instance();
    store->GetAppData().m_dwPcModel.Set(CONF_PCMODEL_OTHER);
    store->GetAppData().m_strHostName.Set(QStringLiteral("NOTEBOOK"));
    store->GetAppData().m_strUserName.Set(QStringLiteral("taro"));
    store->GetLinkData().m_strFolderName.Set(QStringLiteral("LUMATRA_0001"));
    store->GetLinkData().m_strFolderPath.Set(QStringLiteral("/home/taro/Phone"));
    store->GetLinkData().m_strProfileName.Set(QStringLiteral("My phone"));
    CSimShareManager::Instance().Reset();
}

// Runs the setup up to where the phone has nothing more to say (or the
// engine waits for a timer); the wizard's password answers come from
// passwords, one per request.
void RunSetup(CEngineHarness& h, const SetupCase& setup, QStringList passwords = {})
{
    PrepareStore();
    CDataBase::Instance()->GetLinkData().m_strPassword.Set(setup.pcPassword);
    // The simulated system depends on the version: 11 for version 1 and 13 for any other.
    plat::sim::SetOsIdentifier(setup.version == 1 ? 11 : 13);
    CPhoneScenario phone;
    phone.version = setup.version;
    // The lambda captures a copy of setup.phone. Each feature it makes starts from the same
    // scenario, whatever happens to setup afterwards.
    phone.makeFeature = [scenario = setup.phone] { return MakePhoneInitialSetting(scenario); };
    h.AttachPhone(phone);
    h.Start();
    h.engine->Action(CActionRecord::Of(ACT_USER_START_INITIAL_SETTING, CEngineHarness::kPhone));
    h.Settle();
    // An ASSERT inside a void helper returns only from RunSetup, not from the test. On failure the
    // caller's later expectations still run and report against the half-done setup.
    ASSERT_EQ(h.engine->GetStatus(), STS_WAIT_INPUT_SHARE_FOLDER);
    h.engine->Action(CActionRecord::Of(ACT_PC_INPUT_SHARE_FOLDER));
    h.Settle();
    size_t answered = 0;
    // The posted request count is read again on every pass, because each answer may post another
    // request. The loop stops when no new request is waiting or the answers run out. Example: the
    // PC holds "wrong" and the answers are {"still wrong", "right"}. Request 1 gets "still wrong",
    // request 2 gets "right", no third request is posted, and answered ends at 2.
    while (answered < h.PostedOf(WM_APP_CTRLWND_USERINPUT).size() && !passwords.isEmpty()) {
        ++answered;
        // The wizard's answer travels through the store's password field. ACT_PC_INPUT_PASSWORD
        // then makes the engine read it.
        CDataBase::Instance()->GetLinkData().m_strPassword.Set(passwords.takeFirst());
        h.engine->Action(CActionRecord::Of(ACT_PC_INPUT_PASSWORD));
        h.Settle();
    }
}

} // namespace

TEST(EngineInitialSettingWithPhone, CompletesAtBothVersionsOnEitherNetwork)
{
    struct Case {
        int version;
        int network; // -1: the phone's own choice
        uint8_t expectedMode;
    };
    for (const Case c : {Case{1, -1, NETWORK_MYWIFI}, Case{2, NETWORK_MYWIFI, NETWORK_MYWIFI},
                         Case{2, NETWORK_TETHERING, NETWORK_TETHERING}, Case{2, -1, NETWORK_TETHERING}}) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " network " << c.network);
        CEngineHarness h;
        SetupCase setup;
        setup.version = c.version;
        setup.phone.networkMode = c.network;
        RunSetup(h, setup);
        // A result of 0 is the successful end.
        EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(0));
        EXPECT_EQ(h.phone->GetOutcome(), CPhoneSession::Outcome::Done);
        EXPECT_TRUE(h.phone->Lines().contains(QStringLiteral("INITIAL SETTING OK")));
        EXPECT_EQ(CDataBase::Instance()->GetLinkData().m_strSpFolderPath.Get(), QStringLiteral("/sdcard/Lumatra"));
        EXPECT_EQ(CDataBase::Instance()->GetLinkData().m_qwSpWLanMacAddr.Get(), setup.phone.wlanAddress);
        EXPECT_TRUE(CDataBase::Instance()->GetAppData().m_strCreatedShare.Get().isEmpty()) << "share committed";
        EXPECT_TRUE(CSimShareManager::Instance().HasShare(QStringLiteral("LUMATRA_0001")));
        if (c.version == 2) {
            EXPECT_EQ(CDataBase::Instance()->GetLinkData().m_byNetworkMode.Get(), c.expectedMode);
        }
        std::vector<plat::WPARAM> progress;
        for (const CPosted& p : h.PostedOf(WM_APP_CTRLWND_PROGRESS)) {
            progress.push_back(p.wParam);
        }
        // Version 2 adds one step, 80, before the final 100. Version 1 goes straight from 40 to
        // 100.
        const std::vector<plat::WPARAM> expected =
            c.version == 1 ? std::vector<plat::WPARAM>{50, 100, 20, 40, 100}
                           : std::vector<plat::WPARAM>{50, 100, 20, 40, 80, 100};
        EXPECT_EQ(progress, expected);
        // The password went to the phone but never into a trace line.
        EXPECT_FALSE(h.phone->Lines().join(QLatin1Char('\n')).contains(QStringLiteral("right")));
    }
}

TEST(EngineInitialSettingWithPhone, EachPhoneErrorEndsWithItsResult)
{
    struct Case {
        const char* name;
        CInitialSettingScenario phone;
        ResultCode result;
        bool shareLeftForTheControlWindow;
    };
    // Starts from a default scenario and changes exactly one thing, so each case differs from a
    // successful run only in the field it names.
    auto with = [](auto change) {
        CInitialSettingScenario s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"offer not supported", with([](auto& s) { s.offerCode = 161; }), CTRLWND_RESULT_ERROR_UNSUPPORTED, true},
        {"offer refused", with([](auto& s) { s.offerCode = 5; }), CTRLWND_RESULT_ERROR_SP_NG, true},
        {"credentials refused", with([](auto& s) { s.folderCode = 3; }), CTRLWND_RESULT_ERROR_SP_NG, true},
        {"network refused", with([](auto& s) { s.networkCode = 1; }), CTRLWND_RESULT_ERROR_SP_WLAN, true},
        {"share unreachable", with([](auto& s) { s.confirmCode = 255; }), CTRLWND_RESULT_ERROR_SP_WLAN, true},
        {"other confirm error", with([](auto& s) { s.confirmCode = 7; }), CTRLWND_RESULT_ERROR_SP_NG, true},
        // The phone gives up on its own, with no refusal of the PC before:
        // no confirmation, no completed setup.
        {"phone gives up", with([](auto& s) { s.confirmCode = 254; }), CTRLWND_RESULT_ERROR_SP_NG, true},
        {"folder with a line break", with([](auto& s) { s.phoneFolder = QStringLiteral("/sdcard\n[x]"); }),
         CTRLWND_RESULT_ERROR_SP_NG, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEngineHarness h;
        SetupCase setup;
        setup.phone = c.phone;
        RunSetup(h, setup);
        EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(c.result));
        EXPECT_EQ(h.engine->GetStatus(), STS_IDLE);
        EXPECT_EQ(!CDataBase::Instance()->GetAppData().m_strCreatedShare.Get().isEmpty(),
                  c.shareLeftForTheControlWindow);
        // Holds for every case, including the one where the phone sends a folder containing a line
        // break: such a path is never stored.
        EXPECT_TRUE(CDataBase::Instance()->GetLinkData().m_strSpFolderPath.Get().indexOf(QLatin1Char('\n')) < 0);
    }
}

TEST(EngineInitialSettingWithPhone, AWrongPasswordIsAskedForAgainUpToFiveTimes)
{
    {
        CEngineHarness h;
        SetupCase setup;
        setup.phone.sharePassword = QStringLiteral("right");
        setup.pcPassword = QStringLiteral("wrong");
        RunSetup(h, setup, {QStringLiteral("still wrong"), QStringLiteral("right")});
        EXPECT_EQ(h.PostedOf(WM_APP_CTRLWND_USERINPUT).size(), 2u);
        EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(0));
        EXPECT_EQ(h.phone->GetOutcome(), CPhoneSession::Outcome::Done);
    }
    {
        CEngineHarness h;
        SetupCase setup;
        setup.phone.sharePassword = QStringLiteral("right");
        setup.pcPassword = QStringLiteral("wrong");
        QStringList wrong;
        // Ten answers are offered, but the helper stops once no new request is posted. Only "wrong
        // 0" to "wrong 3" are used; the rest stay unused.
        for (int i = 0; i < 10; ++i) {
            wrong << QStringLiteral("wrong %1").arg(i);
        }
        RunSetup(h, setup, wrong);
        // Four requests reach the user; the fifth is refused by the PC.
        EXPECT_EQ(h.PostedOf(WM_APP_CTRLWND_USERINPUT).size(), 4u);
        EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_ERROR_PASSWORD));
        EXPECT_EQ(h.phone->GetOutcome(), CPhoneSession::Outcome::Refused);
    }
}

// A remote-desktop client that connects meanwhile (someone else's visit)
// leaves the step's timer running: only the remote-desktop wait stops it.
TEST(EngineInitialSettingWithPhone, SilentStepsTimeOutOnTheirOwnTimers)
{
    using Step = CInitialSettingScenario::Step;
    // Offer and Folder wait 30000 ms, while Network and Confirm wait 180000 ms.
    struct Case {
        Step silent;
        int64_t timeoutMs;
        bool remoteClientConnects;
    };
    for (const Case c : {Case{Step::Offer, 30000, false}, Case{Step::Folder, 30000, false},
                         Case{Step::Network, 180000, false}, Case{Step::Confirm, 180000, false},
                         Case{Step::Offer, 30000, true}, Case{Step::Network, 180000, true}}) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.silent) << " remote client " << c.remoteClientConnects);
        CEngineHarness h;
        SetupCase setup;
        setup.phone.silentAt = c.silent;
        RunSetup(h, setup);
        // Confirms that the silent step left the engine waiting, so the result below can only come
        // from the timer.
        ASSERT_FALSE(h.Finished());
        if (c.remoteClientConnects) {
            h.engine->Action(CActionRecord::Of(ACT_PC_RDP_CONNECT));
            h.Settle();
        }
        // Advancing to one millisecond short, then by the last millisecond, pins the time-out
        // exactly. For Offer, nothing has ended at 29999 ms, and the run ends at 30000 ms.
        h.Advance(c.timeoutMs - 1);
        EXPECT_FALSE(h.Finished()) << "still within the step's time";
        h.Advance(1);
        // Once the timer fires, the engine may need further turns before it posts its result.
        h.RunUntilFinished();
        EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_ERROR_NO_RESPONSE));
        EXPECT_EQ(h.engine->GetStatus(), STS_IDLE);
    }
}

// The phone asks to disconnect instead of confirming the setting: the setup
// did not complete, and the wizard hears a failure (no 100 % either).
TEST(EngineInitialSettingWithPhone, ADisconnectInsteadOfTheConfirmationIsAFailure)
{
    CEngineHarness h;
    SetupCase setup;
    // The silent confirmation step leaves the engine waiting for the acknowledgement. The
    // disconnect frame below therefore arrives in place of it.
    setup.phone.silentAt = CInitialSettingScenario::Step::Confirm;
    RunSetup(h, setup);
    ASSERT_EQ(h.engine->GetStatus(), STS_WAIT_FILESYNC_SETTING_CONFIRM_ACK);
    const size_t progressBefore = h.PostedOf(WM_APP_CTRLWND_PROGRESS).size();
    h.Deliver(CEngineHarness::PhoneFrame(CONNECT, CONNECT_BLUETOOTH_DISCONNECT, CPayloadWriter()));
    h.Settle();
    EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_ERROR_SP_NG));
    EXPECT_EQ(h.PostedOf(WM_APP_CTRLWND_PROGRESS).size(), progressBefore) << "no 100 % without the confirmation";
    EXPECT_FALSE(CDataBase::Instance()->GetAppData().m_strCreatedShare.Get().isEmpty())
        << "the share is left for the control window to remove";
}
