// The control window's commands with the dialogs present: one feature dialog
// at a time, the remote-smartphone dialog after the running one, the copy
// start, the profile commands and help.
#include "ctrlwnd_fakes.h"

#include "resources/StringTable.h"
#include "shell/UserManual.h"

#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace fakes;

namespace {

class CtrlWndCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::SetMessageBoxBackend(&boxes);
        // The stopping flag is process-wide, so each test starts with it cleared whatever an
        // earlier test left.
        shell::SetApplicationStopping(false);
        // One profile of the user's own; tests that want the wizard on open set this to 0 before
        // posting the command.
        store.profileCount = 1;
        deps.store = &store;
        deps.dialogs = &dialogs;
        // The false argument makes FakeLinkThread::Start succeed, so window creation never fails
        // on the link thread.
        deps.createLinkThread = [this](bool) { return std::make_unique<FakeLinkThread>(log, false); };
        deps.createTransport = [this](bool) { return std::make_unique<FakeTransport>(log); };
        // The control window owns the engine it gets; the fixture keeps a raw pointer so tests can
        // set sequenceType and read actions, valid only while ctrl lives.
        deps.createEngine = [this] {
            auto made = std::make_unique<FakeEngine>(log);
            engine = made.get();
            return made;
        };
        // Reads shareServerResult at call time, so a test can change the outcome between posts, as
        // the profile-delete test does.
        deps.startShareServer = [this](plat::HWND) { return shareServerResult; };
        // Every share deletion is recorded by name and returns code 0.
        deps.deleteShare = [this](const QString& name) {
            deletedShares.append(name);
            return ResultCode{0};
        };
    }
    void TearDown() override
    {
        // The window is destroyed first, while the recording backend is still installed.
        ctrl.reset();
        plat::SetMessageBoxBackend(nullptr);
    }
    void Make()
    {
        ctrl = std::make_unique<CFileSharingUtilityCtrlWnd>(deps);
        ASSERT_TRUE(ctrl->CreateCtrlWnd());
        hwnd = ctrl->GetSafeHwnd();
        // Tests dereference engine right after Make, so the engine exists once this message has
        // been pumped.
        Post(WM_APP_CTRLWND_BLUETOOTH);
    }
    void Pump()
    {
        // Called until it reports nothing handled, so messages posted while others are handled are
        // served too.
        while (plat::PumpMessages() > 0) {
        }
    }
    // Posting then pumping makes each Post synchronous; a Post made from a dialogs.during callback
    // pumps re-entrantly, as a modal loop would.
    void Post(plat::UINT message, plat::WPARAM wParam = 0, plat::LPARAM lParam = 0)
    {
        plat::PostMessage(hwnd, message, wParam, lParam);
        Pump();
    }
    QStringList Texts() const
    {
        QStringList texts;
        for (const auto& box : boxes.Shown()) {
            texts.append(box.text);
        }
        return texts;
    }

    Log log;
    plat::CRecordingMessageBox boxes;
    FakeStore store;
    // Routes every box the window shows to the recording backend so Texts can list them; TearDown
    // detaches it again.
    FakeDialogs dialogs;
    shell::CCtrlWndDeps deps;
    std::unique_ptr<CFileSharingUtilityCtrlWnd> ctrl;
    plat::HWND hwnd = 0;
    FakeEngine* engine = nullptr;
    ResultCode shareServerResult = 0;
    QStringList deletedShares;
};

} // namespace

TEST_F(CtrlWndCommands, SecondFeatureRequestRaisesTheRunningDialog)
{
    Make();
    ResultWindow window;
    Post(WM_APP_CTRLWND_SETRESULTWND, 0, window.Hwnd());
    // The callback runs inside the sync dialog's Run, while IsRunning reports FEATURE_SYNC_BY_PC,
    // so the wizard request arrives with that dialog open.
    dialogs.during = [this](int) { Post(WM_APP_CTRLWND_USERINPUT, 0, SQT_INIT_SETTING); };
    Post(WM_APP_CTRLWND_USERINPUT, 0, SQT_FILE_SYNC_BY_PC);
    // Only one Run: the second request does not start the wizard.
    EXPECT_EQ(dialogs.runs, std::vector<int>{shell::FEATURE_SYNC_BY_PC});
    EXPECT_EQ(dialogs.raised, std::vector<bool>{true});
    // The dialog brought forward is the running sync one, not the requested wizard.
    EXPECT_EQ(dialogs.fronted, std::vector<int>{shell::FEATURE_SYNC_BY_PC});
    // The registered result window gets exactly one WM_APP_CTRLWND_RESULT, with wParam 0 and
    // lParam 1.
    const std::vector<std::pair<plat::WPARAM, plat::LPARAM>> raise = {{0, 1}};
    EXPECT_EQ(window.pairs, raise);
}

TEST_F(CtrlWndCommands, RemoteSmartphoneDialogFollowsTheRunningOne)
{
    // The current profile supplies the phone address the VNC action carries.
    store.profile = Profile();
    Make();
    // The VNC request arrives while the wizard dialog runs.
    dialogs.during = [this](int) { Post(WM_APP_CTRLWND_VNC, 0, 1); };
    Post(WM_APP_CTRLWND_USERINPUT, 0, SQT_INIT_SETTING);
    // The running wizard is cancelled, and the VNC dialog runs after the wizard.
    EXPECT_EQ(dialogs.runs, (std::vector<int>{shell::FEATURE_WIZARD, shell::FEATURE_VNC}));
    EXPECT_EQ(dialogs.cancelled, std::vector<int>{shell::FEATURE_WIZARD});
    ASSERT_EQ(engine->actions.size(), 1u);
    EXPECT_EQ(engine->actions[0].type, ACT_USER_START_VNC);
    // The address is Profile().spAddress, so it comes from the current profile.
    EXPECT_EQ(engine->actions[0].phoneAddress, 0x112233445566ULL);
}

TEST_F(CtrlWndCommands, WizardEndRemovesTheSetupShareAndTellsOfACancelledSetup)
{
    Make();
    // Set after Make: the store is read when the command is handled, not when the window is
    // created.
    store.setupShare = QStringLiteral("LUMATRA_NEW");
    store.lastWizardPage = 104;
    store.profileCount = 0;
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_OPEN); // no profile: the wizard
    EXPECT_EQ(dialogs.runs, std::vector<int>{shell::FEATURE_WIZARD});
    // Nothing changes sequenceType, so the engine stays at SQT_NONE and the recorded share is
    // deleted as soon as the wizard returns, then cleared from the store.
    EXPECT_EQ(deletedShares, QStringList{QStringLiteral("LUMATRA_NEW")});
    EXPECT_TRUE(store.setupShare.isEmpty());
    // With lastWizardPage 104, the end of the wizard shows string 2007 and nothing else.
    EXPECT_EQ(Texts(), QStringList{res::LoadString(2007)});
}

// Cancel while the engine makes the setup's share: the wizard has closed
// before the share was recorded, so the share goes when the setup sequence
// ends (the reset the cancel asked for), not when the wizard closed.
TEST_F(CtrlWndCommands, TheShareOfASetupStillRunningGoesAtItsEnd)
{
    Make();
    store.profileCount = 0;
    store.lastWizardPage = 105;
    // Inside the wizard's Run the engine starts reporting the setup sequence, so when the wizard
    // returns the setup is still running and nothing is deleted.
    dialogs.during = [this](int) { engine->sequenceType = SQT_INIT_SETTING; };
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_OPEN);
    ASSERT_EQ(dialogs.runs, std::vector<int>{shell::FEATURE_WIZARD});
    EXPECT_TRUE(deletedShares.isEmpty()) << "nothing recorded yet";

    // The worker thread records the share it made, then the reset ends the
    // setup.
    store.setupShare = QStringLiteral("LUMATRA_NEW");
    // The sequence is back to SQT_NONE before the finished message is posted.
    engine->sequenceType = SQT_NONE;
    // The finished setup sequence deletes the share recorded meanwhile and clears it from the
    // store.
    Post(WM_APP_CTRLWND_FINISHED, 0, SQT_INIT_SETTING);
    EXPECT_EQ(deletedShares, QStringList{QStringLiteral("LUMATRA_NEW")});
    EXPECT_TRUE(store.setupShare.isEmpty());

    // Later sequences remove nothing more.
    store.setupShare = QStringLiteral("LUMATRA_NEXT");
    // Only the first finished setup sequence after the wizard deletes; this one leaves the newly
    // recorded share in place.
    Post(WM_APP_CTRLWND_FINISHED, 0, SQT_INIT_SETTING);
    EXPECT_EQ(deletedShares.size(), 1);
}

TEST_F(CtrlWndCommands, CopyStartStoresTheDirectionAndChecksBusyAfterThePolicy)
{
    Make();
    // IDC_DIRECTION_RIGHT is stored as direction 1 and IDC_DIRECTION_LEFT as 0, checked once start
    // is pressed.
    Post(plat::WM_COMMAND, IDC_DIRECTION_RIGHT);
    // A policy dialog result of 1 lets the copy go on to the sync-by-PC dialog.
    dialogs.results[shell::FEATURE_CONFIG] = 1;
    Post(plat::WM_COMMAND, IDC_START_COPY);
    EXPECT_EQ(store.copyDirection, 1);
    EXPECT_EQ(dialogs.runs, (std::vector<int>{shell::FEATURE_CONFIG, shell::FEATURE_SYNC_BY_PC}));

    // A running tethering sequence makes the engine busy: the policy dialog still runs first, then
    // string 5064 is shown and no sync dialog follows.
    engine->sequenceType = SQT_TETHERING;
    Post(plat::WM_COMMAND, IDC_DIRECTION_LEFT);
    Post(plat::WM_COMMAND, IDC_START_COPY);
    EXPECT_EQ(store.copyDirection, 0);
    EXPECT_EQ(dialogs.runs.back(), shell::FEATURE_CONFIG);
    EXPECT_EQ(Texts(), QStringList{res::LoadString(5064)});

    dialogs.results[shell::FEATURE_CONFIG] = 2; // policy dialog cancelled
    engine->sequenceType = SQT_NONE;
    const size_t before = dialogs.runs.size();
    Post(plat::WM_COMMAND, IDC_START_COPY);
    // Result 2 stops after the policy dialog, so runs grows by one only.
    EXPECT_EQ(dialogs.runs.size(), before + 1);
}

TEST_F(CtrlWndCommands, DeleteProfileAsksThenRemovesShareAndProfile)
{
    store.profile = Profile();
    Make();
    // The next box is answered No, so nothing is deleted.
    boxes.Answer(plat::IDNO);
    Post(plat::WM_COMMAND, ID_PROFILE_DELETE);
    EXPECT_TRUE(store.deleted.isEmpty());

    boxes.Answer(plat::IDYES);
    Post(plat::WM_COMMAND, ID_PROFILE_DELETE);
    EXPECT_EQ(store.deleted, QStringList{Profile().uuid});
    // The removed share name is the profile uuid after the same prefix the setup share uses.
    EXPECT_EQ(deletedShares, QStringList{QStringLiteral("LUMATRA_") + Profile().uuid});
    const QString question = res::FormatString(504, {QStringLiteral("desk")});
    const QString done = res::FormatString(505, {QStringLiteral("desk")});
    // The question is shown once per attempt, and only the accepted attempt shows 505.
    EXPECT_EQ(Texts(), (QStringList{question, question, done}));
    // The question defaults to its second button.
    EXPECT_EQ(boxes.Shown()[0].style & plat::MB_DEFMASK, plat::MB_DEFBUTTON2);

    // The share server refused by policy: 5011 and nothing else.
    boxes.Clear();
    // With the share server refused, not even the question is asked: the server is tried before
    // the user is.
    shareServerResult = CTRLWND_RESULT_ERROR_ELEVATION_POLICY;
    Post(plat::WM_COMMAND, ID_PROFILE_DELETE);
    EXPECT_EQ(Texts(), QStringList{res::LoadString(5011)});
}

// The automation interface answers the question for its caller: the answerer
// takes the box it answers (the backend would say no by default) and leaves
// the others to the backend.
TEST_F(CtrlWndCommands, DeleteProfileQuestionAnsweredByTheAnswerer)
{
    store.profile = Profile();
    Make();
    const QString question = res::FormatString(504, {QStringLiteral("desk")});
    // Returns IDYES for the delete question only; nullopt hands every other box to the recording
    // backend.
    shell::SetMessageBoxAnswerer([question](const QString& text, plat::UINT) {
        return text == question ? std::optional<int>(plat::IDYES) : std::nullopt;
    });
    Post(plat::WM_COMMAND, ID_PROFILE_DELETE);
    // The answerer is process-wide, so it is removed right after the command, before any later box
    // can reach it.
    shell::SetMessageBoxAnswerer(nullptr);
    EXPECT_EQ(store.deleted, QStringList{Profile().uuid});
    // The answered question never reaches the backend, so only the 505 box is recorded.
    EXPECT_EQ(Texts(), QStringList{res::FormatString(505, {QStringLiteral("desk")})});
}

TEST_F(CtrlWndCommands, NewProfileRespectsTheLimitAndTheSaveResult)
{
    Make();
    // ProfileCount is the larger of the two counts, 10 here; at that count the command shows 5043
    // and goes no further.
    store.profileCount = 3;
    store.allProfileCount = 10; // other users' profiles count towards the limit
    Post(plat::WM_COMMAND, ID_PROFILE_NEW);
    // At 9 the limit passes, and a failed save shows 5005 with no wizard.
    store.allProfileCount = 9;
    store.saveResult = false;
    Post(plat::WM_COMMAND, ID_PROFILE_NEW);
    EXPECT_TRUE(dialogs.runs.empty());
    store.saveResult = true;
    // With the save succeeding the wizard runs and no further box appears.
    Post(plat::WM_COMMAND, ID_PROFILE_NEW);
    EXPECT_EQ(dialogs.runs, std::vector<int>{shell::FEATURE_WIZARD});
    EXPECT_EQ(Texts(), (QStringList{res::LoadString(5043), res::LoadString(5005)}));
}

// Help opens the built manual (laid out as the package installs it) in the
// user's language, through the desktop's opener; a manual that is missing or
// that nothing opens is said so, with the file.
TEST_F(CtrlWndCommands, HelpOpensTheManualInTheUsersLanguageOrSaysWhyNot)
{
    const QString builtPrograms = QStringLiteral(LUMATRA_BINARY_DIR "/apps");
    QString programDir = builtPrograms;
    bool opens = true;
    QStringList opened;
    // Captured by reference, so reassigning programDir later moves where the window looks for the
    // manual.
    deps.programDir = [&] { return programDir; };
    // Records each file handed to the desktop opener; returning opens makes the opening succeed or
    // fail.
    deps.openDocument = [&](const QString& file) {
        opened.append(file);
        return opens;
    };
    Make();
    // French has no manual of its own and falls back to English.
    for (const auto& [locale, language] : {std::pair{QLocale(QLocale::Japanese, QLocale::Japan), "ja"},
                                           std::pair{QLocale(QLocale::English, QLocale::UnitedKingdom), "en"},
                                           std::pair{QLocale(QLocale::French, QLocale::France), "en"}}) {
        // The window takes the language from the default QLocale; the system locale is restored at
        // the end.
        QLocale::setDefault(locale);
        opened.clear();
        Post(plat::WM_COMMAND, ID_HELP_MANUAL);
        const QString expected = shell::ManualFolder(builtPrograms) + QStringLiteral("/%1/index.html").arg(language);
        EXPECT_EQ(opened, QStringList{expected}) << qPrintable(locale.name());
        // The expected page exists in the build tree, so the manual must have been built.
        EXPECT_TRUE(QFileInfo(expected).isFile()) << qPrintable(expected);
    }
    EXPECT_TRUE(Texts().isEmpty());

    // The opener now fails; the locale is still French, so the page named is the English contents
    // page.
    opens = false;
    // The command message takes the same path as the menu item.
    Post(WM_APP_CTRLWND_COMMAND, CTRLWND_COMMAND_HELP);
    const QString english = shell::ManualPageFile(builtPrograms, shell::ManualPage::Contents, QStringLiteral("en"));
    // One box: 5046, a newline, then 5106 naming the file that failed to open.
    EXPECT_EQ(Texts(), QStringList{res::LoadString(5046) + QLatin1Char('\n') + res::FormatString(5106, {english})});

    QTemporaryDir elsewhere;
    // An empty temporary directory has no manual, so the opener is never called.
    programDir = elsewhere.path();
    opened.clear();
    Post(plat::WM_COMMAND, ID_HELP_MANUAL);
    EXPECT_TRUE(opened.isEmpty());
    const QString missing = shell::ManualPageFile(programDir, shell::ManualPage::Contents, QStringLiteral("en"));
    // value(1) is the second box, after the 5106 one, since boxes was not cleared; 5105 names the
    // missing file.
    EXPECT_EQ(Texts().value(1), res::LoadString(5046) + QLatin1Char('\n') + res::FormatString(5105, {missing}));
    QLocale::setDefault(QLocale::system());
}
