// The main window offscreen against a scripted control window: the user's
// sorted profile list, which feature controls show for each feature level,
// settings mode and OS identifier, the agreement check box, the requests it
// sends, and a screenshot of each state.
#include "UiScreenshot.h"

#include "automation/LumatraBusService.h"
#include "platform/MessageBox.h"
#include "shell/AppMessages.h"
#include "shell/FileSharingUtilityCtrlWnd.h"
#include "store/DataBase.h"
#include "ui/FelioraLauncher.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <optional>

namespace {

// The user the store reports as current. Profiles tagged with this SID are expected in the list,
// and a profile tagged with any other SID is expected to be left out.
const QString kMySid = QStringLiteral("S-1-22-1-1000");

// The control window as the main window sees it: it answers the busy query
// with a scripted mask and records what is posted to it.
struct ScriptedControl {
    // Mask returned to every WM_APP_CTRLWND_GETBUSY query. Zero lets the window go ahead; the
    // tests set one bit at a time to make it refuse.
    uint32_t busy = 0;
    // Every message other than the busy query, in arrival order. WM_COMMAND is kept with its
    // wParam (the command id) and any other message with its lParam, so Got can match either kind
    // against one number.
    std::vector<std::pair<plat::UINT, int64_t>> posted;
    // The busy query is answered and not recorded, so Got never sees it. Every other message is
    // recorded and answered with 0.
    plat::CFunctionWindow window{[this](plat::MSG& msg) -> plat::LRESULT {
        if (msg.message == WM_APP_CTRLWND_GETBUSY) {
            return busy;
        }
        posted.emplace_back(msg.message, msg.message == plat::WM_COMMAND ? static_cast<int64_t>(msg.wParam)
                                                                           : msg.lParam);
        return 0;
    }};
    // True if this exact message and value pair was posted at least once. Neither order nor
    // repeats are checked.
    bool Got(plat::UINT message, int64_t value) const
    {
        return std::find(posted.begin(), posted.end(), std::make_pair(message, value)) != posted.end();
    }
};

// Dispatches queued messages until a pass handles none. Posts the window made therefore reach
// ScriptedControl before a check reads posted.
void Pump()
{
    while (plat::PumpMessages() > 0) {
    }
}

class Launcher : public ::testing::Test {
protected:
    // The root path is set before the store or window can read it. Message boxes are recorded
    // instead of shown. The SID goes into the store before the store becomes the global instance
    // the window reads.
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        qputenv("LUMATRA_ROOT", m_root.path().toUtf8());
        plat::SetMessageBoxBackend(&m_boxes);
        m_store.GetAppData().m_strUserSID.Set(kMySid);
        CDataBase::SetInstance(&m_store);
    }
    // The window is destroyed first, while the store and message-box backend it uses are still
    // installed. The globals are then reset in reverse order of SetUp.
    void TearDown() override
    {
        m_window.reset();
        CDataBase::SetInstance(nullptr);
        plat::SetMessageBoxBackend(nullptr);
        qunsetenv("LUMATRA_ROOT");
    }

    // The phone-side Bluetooth ID is the profile name. The default protocol 2 carries no feature
    // level in its high 16 bits.
    void AddProfile(const QString& name, const QString& sid, const QString& uuid, uint32_t protocol = 2)
    {
        CDataSetProfile profile;
        profile.PC_ProfileName.Set(name);
        profile.PC_UserSID.Set(sid);
        profile.UUID.Set(uuid);
        profile.PC_ProtocolVersion.Set(protocol);
        profile.PC_BluetoothID.Set(QStringLiteral("LumatraPC"));
        profile.SP_BluetoothID.Set(name);
        m_store.AddProfile(profile);
    }

    // Makes the window; registry: the settings mode of the maker's notebooks.
    CFelioraLauncher& Make(bool registry = false, int osId = 11, std::optional<uint32_t> override = std::nullopt)
    {
        // The registry flag picks one of two PC model values; the window takes its settings mode
        // from this model.
        m_store.SetPcModel(registry ? 1 : 0x80000000);
        CLauncherEnvironment env = CLauncherEnvironment::Default();
        // The OS identifier, feature override and elevation readiness come from the test. The
        // elevation lambda captures this, so a later change to m_elevationReady affects later
        // queries of the same window.
        env.osIdentifier = [osId] { return osId; };
        env.featureOverride = [override] { return override; };
        env.elevationReady = [this] { return m_elevationReady; };
        // The new window is built before the assignment destroys the previous one, so tests can
        // call Make again in the middle of a test. A service holding the m_window getter then sees
        // the new window.
        m_window = std::make_unique<CFelioraLauncher>(m_control.window.GetSafeHwnd(), m_store, env);
        return *m_window;
    }

    // Uses visibility relative to the window itself, so the answer is meaningful while the window
    // stays hidden, as it is after creation.
    bool Shown(int id) const { return m_window->Control(id)->isVisibleTo(m_window.get()); }
    // isEnabled is also false when a parent widget is disabled.
    bool Enabled(int id) const { return m_window->Control(id)->isEnabled(); }

    QTemporaryDir m_root;
    plat::CRecordingMessageBox m_boxes;
    CDataBase m_store;
    ScriptedControl m_control;
    bool m_elevationReady = true;
    std::unique_ptr<CFelioraLauncher> m_window;
};

} // namespace

TEST_F(Launcher, ListsOnlyTheUsersProfilesSortedAndFallsBackToTheFirst)
{
    // The profiles are added out of name order, and one belongs to another SID, so both the filter
    // and the sort are visible.
    AddProfile(QStringLiteral("work phone"), kMySid, QStringLiteral("00000000-0000-0000-0000-000000000001"));
    AddProfile(QStringLiteral("Another user's"), QStringLiteral("S-1-22-1-1001"),
               QStringLiteral("00000000-0000-0000-0000-000000000002"));
    AddProfile(QStringLiteral("Alpha"), kMySid, QStringLiteral("00000000-0000-0000-0000-000000000003"));
    // The recorded current profile was deleted.
    m_store.GetAppData().CurrentProfileUUID.Set(QStringLiteral("00000000-0000-0000-0000-0000000000ff"));
    // The recorded current UUID matches no profile, so the window is expected to fall back to the
    // first listed entry. That is "Alpha", which sorts before "work phone".
    CFelioraLauncher& window = Make();
    EXPECT_EQ(window.ListedProfiles(), (QStringList{QStringLiteral("Alpha"), QStringLiteral("work phone")}));
    ASSERT_NE(m_store.GetCurrentProfile(), nullptr);
    EXPECT_EQ(m_store.GetCurrentProfile()->PC_ProfileName.Get(), QStringLiteral("Alpha"));
    // Make only constructs the window; it stays hidden until Show is called.
    EXPECT_FALSE(window.isVisible()) << "created hidden";

    // Choosing the other entry makes it the current profile and records it.
    auto* list = qobject_cast<QComboBox*>(window.Control(CFelioraLauncher::IDC_PROFILE_LIST));
    // setCurrentIndex does not emit activated, so the signal a user's choice would send is emitted
    // by hand. Index 1 is "work phone", whose UUID ends in 1.
    list->setCurrentIndex(1);
    Q_EMIT list->activated(1);
    EXPECT_EQ(m_store.GetAppData().CurrentProfileUUID.Get(), QStringLiteral("00000000-0000-0000-0000-000000000001"));
}

TEST_F(Launcher, FeatureControlsByLevelModeAndOsIdentifier)
{
    // One row per combination. The expected results are whether the tethering group shows and
    // whether the agreement group shows.
    struct Case {
        const char* name;
        bool registry;
        int osId;
        uint32_t protocol;
        std::optional<uint32_t> override;
        bool tethering; // tethering button, its caption, the battery line
        bool agreement; // check box and warning
    };
    // The override and the stored protocol hold the feature level in their high 16 bits. For
    // example, 0x00020002 >> 16 = 2, so the last row expects the same controls as an override of
    // 0x00020000 in registry mode.
    const Case cases[] = {
        {"stored version, file mode", false, 11, 2, std::nullopt, false, false},
        {"stored version, registry mode, first generation", true, 11, 2, std::nullopt, false, false},
        {"stored version, registry mode, second generation", true, 13, 1, std::nullopt, false, true},
        {"level 1", true, 13, 2, 0x00010000, false, false},
        {"level 2, registry mode", true, 11, 2, 0x00020000, true, true},
        {"level 3, registry mode", true, 11, 2, 0x00030000, true, true},
        {"level 2, file mode: the check box row is cut off", false, 11, 2, 0x00020000, true, false},
        {"level 2 stored in the profile's high half", true, 11, 0x00020002, std::nullopt, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The single profile is replaced on every round, so each case's protocol value is the one
        // the new window reads.
        m_store.RemoveProfileByUUID(QStringLiteral("00000000-0000-0000-0000-000000000001"));
        AddProfile(QStringLiteral("phone"), kMySid, QStringLiteral("00000000-0000-0000-0000-000000000001"),
                   c.protocol);
        CFelioraLauncher& window = Make(c.registry, c.osId, c.override);
        // These six controls are expected to show or hide together.
        for (int id : {CFelioraLauncher::IDC_TETHERING, CFelioraLauncher::IDC_TETHERING_CAPTION,
                       CFelioraLauncher::IDC_BATTERY_PHONE, CFelioraLauncher::IDC_BATTERY_LABEL,
                       CFelioraLauncher::IDC_BATTERY_LEVEL, CFelioraLauncher::IDC_BATTERY_PERCENT}) {
            EXPECT_EQ(Shown(id), c.tethering) << id;
        }
        EXPECT_EQ(Shown(CFelioraLauncher::IDC_AGREEMENT), c.agreement);
        EXPECT_EQ(Shown(CFelioraLauncher::IDC_WARNING), c.agreement);
        // The copy button shows in every case and the remote controls in none.
        EXPECT_TRUE(Shown(CFelioraLauncher::IDC_COPY));
        EXPECT_FALSE(Shown(CFelioraLauncher::IDC_REMOTE));
        EXPECT_FALSE(Shown(CFelioraLauncher::IDC_REMOTE_CAPTION));
        // The height depends only on the settings mode. A registry-mode row that hides the
        // agreement ("level 1") still expects 286, while file mode loses one agreement row height.
        EXPECT_EQ(window.height(), c.registry ? 286 : 286 - CFelioraLauncher::kAgreementRowHeight);
    }
}

TEST_F(Launcher, AgreementEnablesTetheringInRegistryModeOnly)
{
    AddProfile(QStringLiteral("phone"), kMySid, QStringLiteral("00000000-0000-0000-0000-000000000001"));
    {
        // Registry mode on OS identifier 13 at level 2, so both tethering and copy wait for the
        // agreement.
        CFelioraLauncher& window = Make(true, 13, 0x00020000);
        EXPECT_FALSE(Enabled(CFelioraLauncher::IDC_TETHERING));
        EXPECT_FALSE(Enabled(CFelioraLauncher::IDC_COPY)) << "second generation: copy needs the agreement too";
        EXPECT_EQ(m_store.GetAppData().CheckTethering.Get(), 0);
        auto* box = qobject_cast<QCheckBox*>(window.Control(CFelioraLauncher::IDC_AGREEMENT));
        // click() toggles the box and emits its signals, as a user's click would.
        box->click();
        EXPECT_TRUE(Enabled(CFelioraLauncher::IDC_TETHERING));
        EXPECT_TRUE(Enabled(CFelioraLauncher::IDC_COPY));
        // The agreement is stored as CheckTethering, 1 once checked.
        EXPECT_EQ(m_store.GetAppData().CheckTethering.Get(), 1);
    }
    // A new file-mode window is made; the tethering switch is enabled there without any click on
    // the agreement.
    Make(false, 11, 0x00020000);
    EXPECT_TRUE(Enabled(CFelioraLauncher::IDC_TETHERING)) << "file mode needs no agreement";
}

TEST_F(Launcher, CopyButtonAsksTheBusyMaskAndHandsOverToTheControlWindow)
{
    AddProfile(QStringLiteral("phone"), kMySid, QStringLiteral("00000000-0000-0000-0000-000000000001"));
    CFelioraLauncher& window = Make();
    // Shown so that the later hide on a successful copy is observable.
    window.Show();
    // Each busy bit is paired with the message it must produce.
    const std::vector<std::pair<uint32_t, QString>> busy = {
        {16, QStringLiteral("スマートフォンからコピー中です。")},
        {32, QStringLiteral("リモートデスクトップ接続中は操作できません。")},
        {8, QStringLiteral("他機能を使用中のため、開始できません。")},
    };
    auto* copy = qobject_cast<QToolButton*>(window.Control(CFelioraLauncher::IDC_COPY));
    // A refused click shows exactly one box and leaves the window open. The boxes are cleared
    // first so that each mask is counted on its own.
    for (const auto& [mask, text] : busy) {
        m_control.busy = mask;
        m_boxes.Clear();
        copy->click();
        ASSERT_EQ(m_boxes.Shown().size(), 1u);
        EXPECT_EQ(m_boxes.Shown()[0].text, text);
        EXPECT_TRUE(window.isVisible());
    }
    // Pumping first proves that none of the refused clicks posted a request.
    Pump();
    EXPECT_FALSE(m_control.Got(WM_APP_CTRLWND_SHOWCOPY, 0));
    // With nothing busy, the click hides the window and hands the copy to the control window with
    // lParam 0.
    m_control.busy = 0;
    copy->click();
    Pump();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(m_control.Got(WM_APP_CTRLWND_SHOWCOPY, 0));
}

TEST_F(Launcher, TetheringStateLocksTheProfileChoiceAndShowsTheBattery)
{
    AddProfile(QStringLiteral("phone"), kMySid, QStringLiteral("00000000-0000-0000-0000-000000000001"));
    CFelioraLauncher& window = Make(true, 11, 0x00020000);
    auto* box = qobject_cast<QCheckBox*>(window.Control(CFelioraLauncher::IDC_AGREEMENT));
    // In registry mode the switch stays disabled until the agreement is checked.
    box->click();
    auto* tethering = qobject_cast<QToolButton*>(window.Control(CFelioraLauncher::IDC_TETHERING));
    // Clicked while off, the switch posts value 1. The state then changes only through
    // SetTetheringState, as the control window would report it, and the second click, made while
    // on, posts 2.
    tethering->click();
    window.SetTetheringState(true);
    tethering->click();
    Pump();
    EXPECT_TRUE(m_control.Got(WM_APP_CTRLWND_TETHERING, 1));
    EXPECT_TRUE(m_control.Got(WM_APP_CTRLWND_TETHERING, 2));
    // While tethering is on, the profile choice, the agreement and the menu actions 32775 and
    // 32776 are locked.
    EXPECT_FALSE(Enabled(CFelioraLauncher::IDC_PROFILE_LIST));
    EXPECT_FALSE(Enabled(CFelioraLauncher::IDC_AGREEMENT));
    EXPECT_FALSE(window.MenuAction(32775)->isEnabled());
    EXPECT_FALSE(window.MenuAction(32776)->isEnabled());
    auto* level = qobject_cast<QLabel*>(window.Control(CFelioraLauncher::IDC_BATTERY_LEVEL));
    auto* caption = qobject_cast<QLabel*>(window.Control(CFelioraLauncher::IDC_TETHERING_CAPTION));
    // The battery reads "--" until a level arrives.
    EXPECT_EQ(level->text(), QStringLiteral("--"));
    EXPECT_EQ(caption->text(), QStringLiteral("テザリング：ＯＮ"));
    window.SetBatteryLevel(57);
    EXPECT_EQ(level->text(), QStringLiteral("57"));
    // Turning the state off unlocks the profile list and resets the caption.
    window.SetTetheringState(false);
    EXPECT_TRUE(Enabled(CFelioraLauncher::IDC_PROFILE_LIST));
    EXPECT_EQ(caption->text(), QStringLiteral("テザリング：ＯＦＦ"));
}

// The automation interface's tethering request presses the window's switch
// when the switch would turn tethering that way, and refuses where the
// window refuses: busy, exiting, the switch hidden by the feature level or
// disabled without the agreement. It never shows a message box.
TEST_F(Launcher, BusTetheringRequestPressesTheSwitchUnlessTheWindowWouldRefuse)
{
    // The profile stores level 2 in its high half, and Make() uses file mode, so the switch is
    // shown and enabled without the agreement.
    AddProfile(QStringLiteral("phone"), kMySid, QStringLiteral("00000000-0000-0000-0000-000000000001"), 0x00020002);
    CFelioraLauncher& window = Make();
    // The getter reads m_window on every call, so after each Make the service acts on the newest
    // window.
    CLumatraBusService service(m_control.window.GetSafeHwnd(), m_store, [this] { return m_window.get(); });
    bool exiting = false;
    service.SetExitingQuery([&exiting] { return exiting; });
    // Pumps, then counts only the tethering requests posted so far, in total rather than since the
    // last call.
    auto requests = [this] {
        Pump();
        return std::count_if(m_control.posted.begin(), m_control.posted.end(),
                             [](const auto& post) { return post.first == WM_APP_CTRLWND_TETHERING; });
    };

    // Each refusal comes before any real request, so the count must still be zero afterwards.
    m_control.busy = BUSY_FILE_SYNC_BY_PC;
    EXPECT_FALSE(service.SetTethering(true)) << "busy";
    m_control.busy = 0;
    exiting = true;
    EXPECT_FALSE(service.SetTethering(true)) << "exiting";
    exiting = false;
    EXPECT_FALSE(service.SetTethering(false)) << "already off";
    EXPECT_EQ(requests(), 0);

    // The count rises by one for each accepted request, and value 1 means turning tethering on.
    EXPECT_TRUE(service.SetTethering(true));
    EXPECT_EQ(requests(), 1);
    EXPECT_TRUE(m_control.Got(WM_APP_CTRLWND_TETHERING, 1));
    // The service goes by the window's state, so after it is on only false is accepted and posts
    // value 2.
    window.SetTetheringState(true);
    EXPECT_FALSE(service.SetTethering(true)) << "already on";
    EXPECT_TRUE(service.SetTethering(false));
    EXPECT_EQ(requests(), 2);
    EXPECT_TRUE(m_control.Got(WM_APP_CTRLWND_TETHERING, 2));

    // No switch at feature level 0; a disabled one without the agreement.
    Make(false, 11, 0x00000002);
    // The override's high half is 0 here, so no switch is shown.
    EXPECT_FALSE(service.SetTethering(true));
    // A fresh registry-mode window whose agreement was never clicked, so its switch is disabled.
    Make(true, 11, 0x00020000);
    EXPECT_FALSE(service.SetTethering(true));
    EXPECT_EQ(requests(), 2);
    // None of the refusals may show a message box.
    EXPECT_TRUE(m_boxes.Shown().empty());
}

TEST_F(Launcher, MenuCommandsGoToTheControlWindowAndShowCopyRefreshes)
{
    AddProfile(QStringLiteral("phone"), kMySid, QStringLiteral("00000000-0000-0000-0000-000000000001"));
    // Set before Make, so the new window is created seeing elevation as not ready.
    m_elevationReady = false;
    CFelioraLauncher& window = Make();
    EXPECT_FALSE(window.MenuAction(32775)->icon().isNull()) << "the shield while elevation is needed";
    // Each menu command is expected to reach the control window as WM_COMMAND with its own id.
    for (int command : {32775, 32776, 32780, 32781}) {
        window.MenuAction(command)->trigger();
    }
    Pump();
    for (int command : {32775, 32776, 32780, 32781}) {
        EXPECT_TRUE(m_control.Got(plat::WM_COMMAND, command)) << command;
    }
    // 0xA213 refreshes the list (a profile added meanwhile) and shows the window.
    AddProfile(QStringLiteral("added"), kMySid, QStringLiteral("00000000-0000-0000-0000-000000000002"));
    // Changed before the message, so the refresh picks up the new readiness and drops the shield.
    m_elevationReady = true;
    // Posted to the launcher itself, the way the control window would ask it to show.
    plat::PostMessage(window.GetHwnd(), WM_APP_CTRLWND_SHOWCOPY);
    Pump();
    EXPECT_TRUE(window.isVisible());
    // The profile added after creation now appears in sorted order.
    EXPECT_EQ(window.ListedProfiles(), (QStringList{QStringLiteral("added"), QStringLiteral("phone")}));
    EXPECT_TRUE(window.MenuAction(32775)->icon().isNull());
}

TEST_F(Launcher, Screenshots)
{
    AddProfile(QStringLiteral("PhoneA"), kMySid, QStringLiteral("00000000-0000-0000-0000-000000000001"));
    struct Shot {
        const char* name;
        bool registry;
        std::optional<uint32_t> override;
        bool tethering;
    };
    // Each shot builds a new window on OS identifier 13. An empty string from CheckWindow is the
    // passing result.
    for (const Shot& shot : {Shot{"main_window_file_mode", false, std::nullopt, false},
                             Shot{"main_window_registry_mode_level2", true, 0x00020000, false},
                             Shot{"main_window_tethering_on", true, 0x00020000, true}}) {
        SCOPED_TRACE(shot.name);
        CFelioraLauncher& window = Make(shot.registry, 13, shot.override);
        // The battery level is only set in the tethering shot, where its line is shown.
        if (shot.tethering) {
            window.SetTetheringState(true);
            window.SetBatteryLevel(80);
        }
        EXPECT_EQ(uitest::CheckWindow(window, QLatin1String(shot.name)), "");
    }
}
