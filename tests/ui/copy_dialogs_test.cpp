// The conflict-policy dialog and the copy window offscreen against a
// scripted control window: the choices, the progress display and its stored
// percentage, the end of a copy, the password round trip, the result
// messages of a copy started on the PC and the silence of one started by the
// phone; and a screenshot of each.
#include "UiScreenshot.h"

#include "automation/LumatraBusService.h"
#include "platform/MessageBox.h"
#include "resources/StringTable.h"
#include "share/LumatraConfigDlg.h"
#include "share/LumatraSyncDlg.h"
#include "shell/AppMessages.h"
#include "store/DataBase.h"
#include "ui/CopyStartView.h"
#include "ui/MovingIcon.h"
#include "ui/TetheringconnectDlg.h"
#include "ui/UiDialogs.h"

#include <QAccessible>
#include <QApplication>
#include <QCommandLinkButton>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <optional>

#include <gtest/gtest.h>

namespace plat {
std::unique_ptr<IMessageBox> CreateQtMessageBox(); // the desktop's boxes (platform/linux/QtMessageBox.cpp)
}

namespace {

void Pump()
{
    while (plat::PumpMessages() > 0) {
    }
}

// The control window as the copy window sees it: it records the requests
// and registrations and can notify the registered page.
struct ScriptedControl {
    std::vector<std::tuple<plat::UINT, uint64_t, int64_t>> posted;
    plat::HWND registered = 0;
    uint32_t busy = 0;          // the busy mask the pages are told
    QString passwordAtRequest; // the link data's password when the window said it was entered
    plat::CFunctionWindow window{[this](plat::MSG& msg) -> plat::LRESULT {
        if (msg.message == WM_APP_CTRLWND_GETBUSY) {
            return busy;
        }
        if (msg.message == WM_APP_CTRLWND_FILESYNC && msg.lParam == 2) {
            passwordAtRequest = CDataBase::Instance()->GetLinkData().m_strPassword.Get();
        }
        if (msg.message == WM_APP_CTRLWND_SETRESULTWND) {
            registered = static_cast<plat::HWND>(msg.lParam);
        }
        posted.emplace_back(msg.message, msg.wParam, msg.lParam);
        return 0;
    }};
    int Count(plat::UINT message, uint64_t wParam, int64_t lParam) const
    {
        return static_cast<int>(std::count(posted.begin(), posted.end(), std::make_tuple(message, wParam, lParam)));
    }
    void Notify(plat::WPARAM wParam, plat::LPARAM lParam)
    {
        plat::PostMessage(registered, WM_APP_CTRLWND_RESULT, wParam, lParam);
        Pump();
    }
};

// The profile the copy start view shows in its tests: a PC folder too long
// to show whole.
shell::CShellProfile StartViewProfile()
{
    shell::CShellProfile profile;
    profile.pcBluetoothId = QStringLiteral("LumatraPC");
    profile.spBluetoothId = QStringLiteral("PhoneA");
    profile.pcFolderPath = QStringLiteral("/home/taro/Documents/Lumatra/a rather long folder name/PhoneA");
    profile.spFolderPath = QStringLiteral("/sdcard/share");
    return profile;
}

class CopyDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        qputenv("LUMATRA_ROOT", m_root.path().toUtf8());
        plat::SetMessageBoxBackend(&m_boxes);
        CDataBase::SetInstance(&m_store);
        m_store.GetAppData().m_strUserName.Set(QStringLiteral("taro"));
        m_store.GetAppData().m_strUserSID.Set(QStringLiteral("S-1-22-1-1000"));
        CDataSetProfile profile;
        profile.PC_ProfileName.Set(QStringLiteral("PhoneA"));
        profile.PC_UserSID.Set(QStringLiteral("S-1-22-1-1000"));
        profile.UUID.Set(QStringLiteral("00000000-0000-0000-0000-000000000001"));
        profile.PC_BluetoothID.Set(QStringLiteral("LumatraPC"));
        profile.SP_BluetoothID.Set(QStringLiteral("PhoneA"));
        m_store.AddProfile(profile);
        m_store.SelectProfile(0);
        m_store.LoadWorkProfile(QStringLiteral("PhoneA"));
    }
    void TearDown() override
    {
        m_dialog.reset();
        Pump();
        CDataBase::SetInstance(nullptr);
        plat::SetMessageBoxBackend(nullptr);
        qunsetenv("LUMATRA_ROOT");
    }

    CLumatraSyncDlg& Open(int type, bool raise)
    {
        m_dialog = std::make_unique<CLumatraSyncDlg>(type, raise, m_control.window.GetSafeHwnd());
        m_dialog->Begin();
        m_dialog->show();
        Pump();
        return *m_dialog;
    }

    void SetProgress(uint64_t total, uint64_t done, uint64_t size, uint64_t fileDone)
    {
        CDataSetLink& link = m_store.GetLinkData();
        link.m_qwTotalBytes.Set(total);
        link.m_qwTotalBytesDone.Set(done);
        link.m_qwFileSize.Set(size);
        link.m_qwFileBytesDone.Set(fileDone);
    }

    // Cancels the running dialog of the runner once the control window has
    // seen request (wParam, 1 or 2) of WM_APP_CTRLWND_FILESYNC, or after a
    // generous bound.
    void CancelOnRequest(CUiDialogs& dialogs, int type, uint64_t wParam, int64_t lParam)
    {
        auto* watch = new QTimer(m_dialogRunnerGuard.get());
        auto polls = std::make_shared<int>(0);
        QObject::connect(watch, &QTimer::timeout, watch, [=, this, &dialogs] {
            if (m_control.Count(WM_APP_CTRLWND_FILESYNC, wParam, lParam) > 0 || ++*polls > 3000) {
                dialogs.Cancel(type);
                watch->deleteLater();
            }
        });
        watch->start(10);
    }

    QStringList Messages() const
    {
        QStringList texts;
        for (const auto& box : m_boxes.Shown()) {
            texts << box.text;
        }
        return texts;
    }

    QTemporaryDir m_root;
    plat::CRecordingMessageBox m_boxes;
    CDataBase m_store;
    ScriptedControl m_control;
    std::unique_ptr<CLumatraSyncDlg> m_dialog;
    std::unique_ptr<QObject> m_dialogRunnerGuard = std::make_unique<QObject>();
};

} // namespace

TEST_F(CopyDialogs, ConflictDialogStoresTheChosenPolicyOnly)
{
    for (int id : {CLumatraConfigDlg::IDC_REPLACE, CLumatraConfigDlg::IDC_KEEP, CLumatraConfigDlg::IDC_BOTH}) {
        m_store.GetLinkData().m_byConflictPolicy.Set(9);
        CLumatraConfigDlg dialog;
        dialog.show();
        // Enter chooses nothing.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &enter);
        EXPECT_TRUE(dialog.isVisible());
        dialog.Choice(id)->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(m_store.GetLinkData().m_byConflictPolicy.Get(), id - CLumatraConfigDlg::IDC_REPLACE);
    }
    m_store.GetLinkData().m_byConflictPolicy.Set(9);
    CLumatraConfigDlg dialog;
    dialog.show();
    dialog.findChild<QPushButton*>(QString::number(CLumatraConfigDlg::IDC_CANCEL))->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(m_store.GetLinkData().m_byConflictPolicy.Get(), 9) << "cancelling chooses nothing";
}

TEST_F(CopyDialogs, PcStartedWindowStartsOnTheProgressPageAndAsksForTheCopy)
{
    CLumatraSyncDlg& dialog = Open(SYNC_DIALOG_BY_PC, false);
    EXPECT_EQ(dialog.HistoryIds(), (std::vector<int>{114, 113}));
    EXPECT_EQ(m_control.Count(WM_APP_CTRLWND_FILESYNC, 1, 1), 1);
    EXPECT_EQ(m_control.registered, dialog.ProgressPage()->GetSafeHwnd());
    EXPECT_EQ(dialog.GetButtonMode(), WIZBUTTONS_NONE);
    EXPECT_EQ(dialog.ProgressPage()->StepText()->text(), QStringLiteral("接続を確認しています。"));
    EXPECT_EQ(dialog.ProgressPage()->PercentText()->text(), QStringLiteral("0%"));
}

TEST_F(CopyDialogs, ProgressShowsTheOverallPercentAndMovesTheIconFromThePhone)
{
    CLumatraSyncDlg& dialog = Open(SYNC_DIALOG_BY_PC, false);
    CSyncPage010Progress* page = dialog.ProgressPage();
    m_store.GetLinkData().m_byCopyDirection.Set(1);
    SetProgress(0, 0, 0, 0);
    m_control.Notify(0, 2);
    EXPECT_EQ(page->PercentText()->text(), QStringLiteral("0 %")) << "a total of 0 shows 0";
    EXPECT_EQ(page->ProgressBar()->value(), 0);
    EXPECT_EQ(page->StepText()->text(), QStringLiteral("パソコンとスマートフォンでコピーしています。"));

    SetProgress(2000, 500, 1000, 300);
    m_control.Notify(0, 2);
    EXPECT_EQ(page->PercentText()->text(), QStringLiteral("25 %"));
    EXPECT_EQ(page->ProgressBar()->value(), 250);
    EXPECT_EQ(m_store.GetAppData().CurrentProgress.Get(), 25);
    // From the phone to the PC: 30 % of the file puts the icon at 70 % of the
    // way from the PC.
    const CMovingIcon::Track track = page->MovingIcon()->GetTrack();
    EXPECT_TRUE(page->MovingIcon()->IsMarkerShown());
    EXPECT_EQ(page->MovingIcon()->MarkerLeft(), track.left + track.width * 70 / 100);

    // Counts beyond the total are held at the end.
    SetProgress(2000, 5000, 1000, 3000);
    m_control.Notify(0, 2);
    EXPECT_EQ(page->PercentText()->text(), QStringLiteral("100 %"));
    EXPECT_EQ(page->ProgressBar()->value(), 1000);
}

TEST_F(CopyDialogs, EndOfTheCopyStoresTheOutcomeAndClosesOnlyOnSuccess)
{
    struct Case {
        uint8_t status;
        int32_t stored;
        bool closes;
    };
    for (const Case& c : {Case{254, 101, false}, Case{245, 100, false}, Case{7, -1, false}, Case{0, 100, true}}) {
        SCOPED_TRACE(c.status);
        m_boxes.Clear();
        CLumatraSyncDlg& dialog = Open(SYNC_DIALOG_BY_PC, false);
        m_control.Notify(c.status, 3);
        EXPECT_EQ(m_store.GetAppData().CurrentProgress.Get(), c.stored);
        EXPECT_EQ(dialog.ProgressPage()->StepText()->text(), QString());
        EXPECT_EQ(dialog.isVisible(), !c.closes);
        if (c.status == 0) {
            EXPECT_EQ(dialog.ProgressPage()->PercentText()->text(), QStringLiteral("100%"));
            EXPECT_EQ(Messages(), QStringList{QStringLiteral("ファイルのコピーが完了しました。")});
            // The window closed as by Cancel: the control window resets.
            EXPECT_EQ(m_control.Count(WM_APP_CTRLWND_WIZARD, 0, 0x1005), 1);
        } else {
            EXPECT_TRUE(Messages().isEmpty());
        }
        m_control.posted.clear();
    }
}

TEST_F(CopyDialogs, PasswordRequestGoesBackAndTheAnswerReturnsToProgress)
{
    CLumatraSyncDlg& dialog = Open(SYNC_DIALOG_BY_PC, false);
    m_control.Notify(0, 1);
    ASSERT_EQ(dialog.CurrentPage(), dialog.PasswordPage());
    EXPECT_EQ(dialog.GetButtonMode(), WIZBUTTONS_NEXT);
    EXPECT_EQ(m_control.registered, dialog.PasswordPage()->GetSafeHwnd());
    EXPECT_EQ(dialog.PasswordPage()->PasswordField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.PasswordPage()->PasswordField()->maxLength(), 127);
    dialog.PasswordPage()->PasswordField()->setText(QStringLiteral("secret"));
    dialog.NextButton()->click();
    Pump();
    EXPECT_EQ(m_store.GetLinkData().m_strPassword.Get(), QStringLiteral("secret"));
    EXPECT_EQ(m_control.Count(WM_APP_CTRLWND_FILESYNC, 1, 2), 1);
    EXPECT_EQ(dialog.CurrentPage(), dialog.ProgressPage());
    EXPECT_EQ(m_control.Count(WM_APP_CTRLWND_FILESYNC, 1, 1), 1) << "the copy is not started again";

    // A second request finds the field empty again.
    m_control.Notify(0, 1);
    EXPECT_EQ(dialog.PasswordPage()->PasswordField()->text(), QString());
}

TEST_F(CopyDialogs, RaisedWindowOpensOnThePasswordPage)
{
    CLumatraSyncDlg& dialog = Open(SYNC_DIALOG_BY_PC, true);
    EXPECT_EQ(dialog.CurrentPage(), dialog.PasswordPage());
    EXPECT_EQ(m_control.Count(WM_APP_CTRLWND_FILESYNC, 1, 1), 0);
    // Cancel on the password page resets the sequence.
    dialog.CancelButton()->click();
    Pump();
    EXPECT_EQ(m_control.Count(WM_APP_CTRLWND_WIZARD, 0, 0x1005), 1);
    EXPECT_FALSE(dialog.isVisible());
}

// The phone withdraws while the password is asked for: the copy was
// cancelled, and the window says so rather than "an error occurred".
TEST_F(CopyDialogs, APhoneThatWithdrawsDuringThePasswordIsACancelledCopy)
{
    CLumatraSyncDlg& dialog = Open(SYNC_DIALOG_BY_PC, true);
    ASSERT_EQ(dialog.CurrentPage(), dialog.PasswordPage());
    m_control.Notify(0, static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_CANCELED));
    EXPECT_EQ(Messages(), QStringList{QStringLiteral("コピーがキャンセルされました。")});
    EXPECT_FALSE(dialog.isVisible());
}

// A copy the phone started waits on the password page for the user: closing
// the window there ends the wait (the engine answers the phone as for a
// cancel), although the busy mask says the phone copies. On the progress
// page the phone copies on its own and closing leaves it alone.
TEST_F(CopyDialogs, ClosingThePasswordPageOfAPhoneStartedCopyEndsTheWait)
{
    m_control.busy = 16;
    CLumatraSyncDlg& asked = Open(SYNC_DIALOG_BY_SP, true);
    ASSERT_EQ(asked.CurrentPage(), asked.PasswordPage());
    EXPECT_EQ(asked.CancelButton()->text(), QStringLiteral("閉じる"));
    asked.CancelButton()->click();
    Pump();
    EXPECT_EQ(m_control.Count(WM_APP_CTRLWND_WIZARD, 0, 0x1005), 1);
    EXPECT_FALSE(asked.isVisible());

    CLumatraSyncDlg& copying = Open(SYNC_DIALOG_BY_SP, false);
    ASSERT_EQ(copying.CurrentPage(), copying.ProgressPage());
    copying.CancelButton()->click();
    Pump();
    EXPECT_EQ(m_control.Count(WM_APP_CTRLWND_WIZARD, 0, 0x1005), 1) << "the phone's own copy goes on";
}

// The password typed into the copy window does not outlive the window, as
// with the wizard: neither a run the control window's runner ends nor a
// window torn down.
TEST_F(CopyDialogs, ThePasswordIsWipedWhenTheWindowEnds)
{
    CUiDialogs dialogs([this] { return m_control.window.GetSafeHwnd(); }, CWizardServices{});
    dialogs.SetDialogHook([](int, QDialog* dialog) {
        auto* sync = qobject_cast<CLumatraSyncDlg*>(dialog);
        QTimer::singleShot(0, sync, [sync] { sync->EnterPassword(QStringLiteral("secret")); });
    });
    // Closed once the control window was told of the password.
    CancelOnRequest(dialogs, shell::FEATURE_SYNC_BY_PC, 1, 2);
    dialogs.Run(shell::FEATURE_SYNC_BY_PC, 0, true, false);
    Pump();
    EXPECT_EQ(m_control.passwordAtRequest, QStringLiteral("secret"));
    EXPECT_TRUE(m_store.GetLinkData().m_strPassword.Get().isEmpty());

    m_store.GetLinkData().m_strPassword.Set(QStringLiteral("secret"));
    Open(SYNC_DIALOG_BY_PC, true);
    m_dialog.reset();
    EXPECT_TRUE(m_store.GetLinkData().m_strPassword.Get().isEmpty());
}

TEST_F(CopyDialogs, ResultsOfAPcStartedCopyShowTheirMessage)
{
    struct Case {
        ResultCode result;
        const char* text; // nullptr: no message
        bool closes;
    };
    const Case cases[] = {
        {CTRLWND_RESULT_ERROR_PASSWORD, "パスワードの認証に失敗しました。", true},
        {CTRLWND_RESULT_ERROR_CANCELED, "コピーがキャンセルされました。", true},
        {CTRLWND_RESULT_OK_NOTHING_UPDATED, "ファイルのコピーが完了しました。\n更新されたファイルはありません。", true},
        {CTRLWND_RESULT_ERROR_SP_WLAN, "無線LANの接続に失敗しました。", true},
        {CTRLWND_RESULT_ERROR_WLAN_RESTORE, "無線LANの設定復旧に失敗しました。", true},
        {0x8FFFFFFF, "エラーが発生しました。", true},
        {CTRLWND_RESULT_OK_SLEEP, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.result);
        m_boxes.Clear();
        CLumatraSyncDlg& dialog = Open(SYNC_DIALOG_BY_PC, false);
        m_control.Notify(0, static_cast<plat::LPARAM>(c.result));
        EXPECT_EQ(Messages(), c.text ? QStringList{QString::fromUtf8(c.text)} : QStringList());
        EXPECT_EQ(dialog.isVisible(), !c.closes);
    }
}

TEST_F(CopyDialogs, PhoneStartedWindowShowsNoMessagesAndOffersOnlyClose)
{
    CLumatraSyncDlg& dialog = Open(SYNC_DIALOG_BY_SP, false);
    EXPECT_EQ(dialog.GetButtonMode(), WIZBUTTONS_CLOSE);
    EXPECT_EQ(dialog.CancelButton()->text(), QStringLiteral("閉じる"));
    EXPECT_EQ(m_control.Count(WM_APP_CTRLWND_FILESYNC, 2, 1), 1) << "page kind 2: the control window starts nothing";
    dialog.close();
    EXPECT_TRUE(dialog.isVisible()) << "the window's Close is greyed";
    m_control.Notify(0, 2);
    m_control.Notify(0, 3);
    m_control.Notify(0, static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_COPY));
    EXPECT_TRUE(m_boxes.Shown().empty());
}

TEST_F(CopyDialogs, Screenshots)
{
    {
        CLumatraConfigDlg dialog;
        EXPECT_EQ(uitest::CheckWindow(dialog, QStringLiteral("copy_conflict_dialog_112")), "");
    }
    CLumatraSyncDlg& progress = Open(SYNC_DIALOG_BY_PC, false);
    m_store.GetLinkData().m_byCopyDirection.Set(1);
    SetProgress(4000, 1500, 1000, 400);
    m_control.Notify(0, 2);
    EXPECT_EQ(uitest::CheckWindow(progress, QStringLiteral("copy_progress_page_113")), "");
    m_control.Notify(0, 1);
    EXPECT_EQ(uitest::CheckWindow(progress, QStringLiteral("copy_password_page_114")), "");
    // The password page labels its fields as the wizard's password page does.
    auto* password = progress.findChild<QLineEdit*>(QString::number(CSyncPage020Password::IDC_PASSWORD));
    auto* user = progress.findChild<QLineEdit*>(QString::number(CSyncPage020Password::IDC_USER));
    ASSERT_NE(password, nullptr);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(password)->text(QAccessible::Name), res::LoadString(6120));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(user)->text(QAccessible::Name), res::LoadString(6119));
    EXPECT_TRUE(user->isReadOnly());
    CLumatraSyncDlg& phone = Open(SYNC_DIALOG_BY_SP, false);
    EXPECT_EQ(uitest::CheckWindow(phone, QStringLiteral("copy_progress_page_113_phone_started")), "");
}

TEST_F(CopyDialogs, ScreenshotOfTheCopyStartView)
{
    CCopyStartView view;
    view.Fill(StartViewProfile());
    view.ShowDirection(1);
    EXPECT_EQ(uitest::CheckWindow(view, QStringLiteral("copy_start_view_110")), "");
}

TEST_F(CopyDialogs, CopyStartViewShowsTheProfileAndPostsItsButtons)
{
    CCopyStartView view;
    view.SetControlWindow(m_control.window.GetSafeHwnd());
    const shell::CShellProfile profile = StartViewProfile();
    view.Fill(profile);
    view.ShowDirection(0);
    view.show();
    auto text = [&view](int id) { return qobject_cast<QLabel*>(view.Control(id))->text(); };
    EXPECT_EQ(text(CCopyStartView::IDC_PC_NAME), QStringLiteral("[LumatraPC]"));
    EXPECT_EQ(text(CCopyStartView::IDC_PHONE_NAME), QStringLiteral("[PhoneA]"));
    EXPECT_EQ(text(CCopyStartView::IDC_PHONE_FOLDER), QStringLiteral("フォルダー： /sdcard/share"));
    EXPECT_EQ(view.Control(CCopyStartView::IDC_PC_FOLDER)->toolTip(), profile.pcFolderPath);
    EXPECT_TRUE(text(CCopyStartView::IDC_PC_FOLDER).startsWith(QStringLiteral("フォルダー： <a href=")));

    // From the PC to the phone: the right arrow shows; each button is a command.
    EXPECT_FALSE(view.Control(CCopyStartView::IDC_DIRECTION_LEFT)->isVisible());
    EXPECT_TRUE(view.Control(CCopyStartView::IDC_DIRECTION_RIGHT)->isVisible());
    for (int id : {CCopyStartView::IDC_DIRECTION_RIGHT, CCopyStartView::IDC_START_COPY, CCopyStartView::IDC_CANCEL}) {
        qobject_cast<QAbstractButton*>(view.Control(id))->click();
    }
    Pump();
    for (int id : {CCopyStartView::IDC_DIRECTION_RIGHT, CCopyStartView::IDC_START_COPY, CCopyStartView::IDC_CANCEL}) {
        EXPECT_EQ(m_control.Count(plat::WM_COMMAND, static_cast<uint64_t>(id), 0), 1) << id;
    }
    view.Fill(std::nullopt);
    EXPECT_FALSE(view.Control(CCopyStartView::IDC_PC_NAME)->isVisible());
}

// The control window's dialog runner makes the copy dialogs: the conflict
// dialog gives 1 only when a policy was chosen, the copy window runs as the
// one running dialog until it is cancelled, and a type without a window runs
// nothing.
// A feature's message box stays in front: the copy start view that comes
// back while the "copy finished" box waits for its answer (the copy window
// is gone by then) does not cover the box, which the user could otherwise
// reach only by clicking the blocked view.
TEST_F(CopyDialogs, AMessageBoxStaysInFrontOfTheWindowShownAfterIt)
{
    std::unique_ptr<plat::IMessageBox> qtBoxes = plat::CreateQtMessageBox();
    CCopyStartView view;
    view.SetControlWindow(m_control.window.GetSafeHwnd());
    bool boxShown = false;
    bool boxInFront = false;
    QTimer::singleShot(50, &view, [&] {
        QPointer<QMessageBox> box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        boxShown = box != nullptr;
        // The copy has ended: the control window shows the copy start view.
        view.Show();
        view.BringToFront();
        QTimer::singleShot(200, &view, [&, box] {
            boxInFront = box && QApplication::activeWindow() == box.data();
            if (box) {
                box->button(QMessageBox::Ok)->click();
            }
        });
    });
    plat::MessageBoxRequest request;
    request.text = res::LoadString(2008);
    request.caption = QStringLiteral("Feliora");
    EXPECT_EQ(qtBoxes->Show(request), plat::IDOK);
    ASSERT_TRUE(boxShown);
    EXPECT_TRUE(boxInFront) << "the box is the window in front while it waits";
    view.hide();
}

TEST_F(CopyDialogs, DialogRunnerRunsTheConflictDialogAndTheCopyWindow)
{
    CUiDialogs dialogs([this] { return m_control.window.GetSafeHwnd(); }, CWizardServices{});
    std::vector<int> hooked;
    int pressed = CLumatraConfigDlg::IDC_KEEP;
    dialogs.SetDialogHook([&](int type, QDialog* dialog) {
        hooked.push_back(type);
        EXPECT_TRUE(dialogs.IsRunning(type));
        if (auto* config = qobject_cast<CLumatraConfigDlg*>(dialog)) {
            QTimer::singleShot(0, config, [config, &pressed] {
                if (pressed == CLumatraConfigDlg::IDC_CANCEL) {
                    config->reject();
                } else {
                    config->Choice(pressed)->click();
                }
            });
        } else if (auto* sync = qobject_cast<CLumatraSyncDlg*>(dialog)) {
            EXPECT_EQ(sync->Type(), type);
            CancelOnRequest(dialogs, type, type == shell::FEATURE_SYNC_BY_PC ? 1 : 2, 1);
        } else if (auto* tethering = qobject_cast<CTetheringconnectDlg*>(dialog)) {
            EXPECT_TRUE(tethering->Page()->IsStart());
            QTimer::singleShot(0, tethering, [&dialogs, type] { dialogs.Cancel(type); });
        }
    });
    m_store.GetLinkData().m_byConflictPolicy.Set(9);
    EXPECT_EQ(dialogs.Run(shell::FEATURE_CONFIG, 0, false, false), 1);
    EXPECT_EQ(m_store.GetLinkData().m_byConflictPolicy.Get(), 1);
    pressed = CLumatraConfigDlg::IDC_CANCEL;
    EXPECT_EQ(dialogs.Run(shell::FEATURE_CONFIG, 0, false, false), 0) << "no policy, no copy";

    EXPECT_EQ(dialogs.Run(shell::FEATURE_SYNC_BY_PC, 0, false, false), 0);
    Pump();
    EXPECT_EQ(m_control.Count(WM_APP_CTRLWND_FILESYNC, 1, 1), 1) << "the copy window asked for the copy";
    EXPECT_EQ(dialogs.Run(shell::FEATURE_SYNC_BY_SP, 0, false, false), 0);
    Pump();
    EXPECT_EQ(m_control.Count(WM_APP_CTRLWND_FILESYNC, 2, 1), 1);
    EXPECT_FALSE(dialogs.IsRunning(shell::FEATURE_SYNC_BY_SP));

    EXPECT_EQ(dialogs.Run(shell::FEATURE_TETHERING, 0, false, true), 0);
    EXPECT_FALSE(dialogs.IsRunning(shell::FEATURE_TETHERING));
    EXPECT_EQ(hooked, (std::vector<int>{1, 1, 2, 3, 4}));
}

// The automation interface follows the copy window the runner makes: it
// reports the password request, hands the answer to the password page, and
// reports the window's end with its result.
TEST_F(CopyDialogs, BusServiceFollowsTheCopyWindow)
{
    CLumatraBusService service(m_control.window.GetSafeHwnd(), m_store, [] { return nullptr; });
    CUiDialogs dialogs([this] { return m_control.window.GetSafeHwnd(); }, CWizardServices{});
    dialogs.SetDialogHook([&service](int type, QDialog* dialog) { service.OnDialog(type, dialog); });
    std::vector<uint> started;
    std::vector<std::pair<uint, QString>> finished;
    QObject::connect(&service, &CLumatraBusService::Started, [&](uint type) { started.push_back(type); });
    QObject::connect(&service, &CLumatraBusService::Finished,
                     [&](uint result, const QString& text) { finished.emplace_back(result, text); });
    QObject::connect(&service, &CLumatraBusService::PasswordRequested, [&service] {
        EXPECT_EQ(service.GetStatus().value(QStringLiteral("state")).toString(), QStringLiteral("password"));
        service.AnswerPassword(QStringLiteral("demo-password"));
    });

    // Opened for the engine's password request; ended once the answer went out.
    CancelOnRequest(dialogs, shell::FEATURE_SYNC_BY_PC, 1, 2);
    dialogs.Run(shell::FEATURE_SYNC_BY_PC, 0, true, false);
    Pump();
    EXPECT_EQ(started, std::vector<uint>{2});
    EXPECT_EQ(m_control.Count(WM_APP_CTRLWND_FILESYNC, 1, 2), 1);
    EXPECT_EQ(m_control.passwordAtRequest, QStringLiteral("demo-password"));
    EXPECT_TRUE(m_store.GetLinkData().m_strPassword.Get().isEmpty()) << "wiped once the window ended";
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].first, static_cast<uint>(CTRLWND_RESULT_ERROR_CANCELED));
    EXPECT_EQ(finished[0].second, QStringLiteral("コピーがキャンセルされました。"));
    EXPECT_EQ(service.GetStatus().value(QStringLiteral("state")).toString(), QStringLiteral("idle"));
    EXPECT_EQ(service.GetStatus().value(QStringLiteral("lastResult")).toUInt(),
              static_cast<uint>(CTRLWND_RESULT_ERROR_CANCELED));
}

// A copy the phone started: its window asks for the password and closes as
// soon as the copy runs (the program's windows are hidden then); the copy
// goes on and its end, with the engine's result, is what the automation
// interface reports.
TEST_F(CopyDialogs, BusServiceReportsThePhonesCopyWithTheEnginesResult)
{
    struct Case {
        const char* name;
        ResultCode result;
        QString text;
        bool endsBeforeTheWindowCloses;
    };
    const Case cases[] = {
        {"copied", 0, QStringLiteral("ファイルのコピーが完了しました。"), false},
        {"failed while copying", CTRLWND_RESULT_ERROR_COPY, QString(), false},
        {"ended while the window closes", 0, QStringLiteral("ファイルのコピーが完了しました。"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLumatraBusService service(m_control.window.GetSafeHwnd(), m_store, [] { return nullptr; });
        std::vector<uint> started;
        std::vector<uint> progress;
        std::vector<std::pair<uint, QString>> finished;
        QObject::connect(&service, &CLumatraBusService::Started, [&](uint type) { started.push_back(type); });
        QObject::connect(&service, &CLumatraBusService::Progress, [&](uint percent) { progress.push_back(percent); });
        QObject::connect(&service, &CLumatraBusService::Finished,
                         [&](uint result, const QString& text) { finished.emplace_back(result, text); });
        QObject::connect(&service, &CLumatraBusService::PasswordRequested,
                         [&service] { service.AnswerPassword(QStringLiteral("demo-password")); });

        // The engine asks for the password: the window opens on its page.
        m_dialog = std::make_unique<CLumatraSyncDlg>(SYNC_DIALOG_BY_SP, true, m_control.window.GetSafeHwnd());
        CLumatraSyncDlg& dialog = *m_dialog;
        service.OnDialog(shell::FEATURE_SYNC_BY_SP, &dialog);
        dialog.Begin();
        dialog.show();
        Pump();
        EXPECT_EQ(started, std::vector<uint>{shell::FEATURE_SYNC_BY_SP});
        EXPECT_EQ(m_store.GetLinkData().m_strPassword.Get(), QStringLiteral("demo-password"));
        // The copy starts: the program's windows are hidden, this one closes.
        if (c.endsBeforeTheWindowCloses) {
            service.OnPhoneCopyEnded(c.result);
        }
        dialog.reject();
        Pump();
        EXPECT_FALSE(dialog.isVisible());
        if (!c.endsBeforeTheWindowCloses) {
            EXPECT_TRUE(finished.empty()) << "the copy goes on without its window";
            EXPECT_EQ(service.GetStatus().value(QStringLiteral("state")).toString(), QStringLiteral("copying"));
            service.OnPhoneCopyProgress(40);
            EXPECT_EQ(progress, std::vector<uint>{40u}) << "its progress comes from the engine now";
            service.OnPhoneCopyEnded(c.result);
        }
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].first, static_cast<uint>(c.result));
        if (!c.text.isEmpty()) {
            EXPECT_EQ(finished[0].second, c.text);
        }
        EXPECT_NE(finished[0].first, static_cast<uint>(CTRLWND_RESULT_ERROR_CANCELED));
        EXPECT_EQ(service.GetStatus().value(QStringLiteral("state")).toString(), QStringLiteral("idle"));
        EXPECT_EQ(service.GetStatus().value(QStringLiteral("lastResult")).toUInt(), static_cast<uint>(c.result));
        m_dialog.reset();
    }
}

// The automation interface follows the tethering window: Started(4), the
// state "tethering" while it is open, and Finished with the result the
// window was told (its message as the text) or cancelled when it was
// closed without one.
TEST_F(CopyDialogs, BusServiceFollowsTheTetheringWindow)
{
    CLumatraBusService service(m_control.window.GetSafeHwnd(), m_store, [] { return nullptr; });
    CUiDialogs dialogs([this] { return m_control.window.GetSafeHwnd(); }, CWizardServices{});
    std::optional<ResultCode> told;
    QString stateWhileOpen;
    dialogs.SetDialogHook([&](int type, QDialog* dialog) {
        service.OnDialog(type, dialog);
        QTimer::singleShot(0, dialog, [&, type] {
            Pump(); // the window's registration reaches the control window
            stateWhileOpen = service.GetStatus().value(QStringLiteral("state")).toString();
            if (told && m_control.registered != 0) {
                m_control.Notify(0, static_cast<plat::LPARAM>(*told));
            } else {
                dialogs.Cancel(type);
            }
        });
    });
    std::vector<uint> started;
    std::vector<std::pair<uint, QString>> finished;
    QObject::connect(&service, &CLumatraBusService::Started, [&](uint type) { started.push_back(type); });
    QObject::connect(&service, &CLumatraBusService::Finished,
                     [&](uint result, const QString& text) { finished.emplace_back(result, text); });

    const std::vector<std::pair<std::optional<ResultCode>, QString>> cases{
        {CTRLWND_RESULT_OK_TETHERING_ON, QStringLiteral("テザリング：ＯＮ")},
        {CTRLWND_RESULT_OK_TETHERING_OFF, QStringLiteral("テザリング：ＯＦＦ")},
        {CTRLWND_RESULT_ERROR_TETHERING_DENIED, res::LoadString(5067)},
        {std::nullopt, QString()},
    };
    for (const auto& [result, text] : cases) {
        SCOPED_TRACE(result.value_or(0));
        told = result;
        started.clear();
        finished.clear();
        dialogs.Run(shell::FEATURE_TETHERING, 0, false, true);
        Pump();
        EXPECT_EQ(started, std::vector<uint>{4});
        EXPECT_EQ(stateWhileOpen, QStringLiteral("tethering"));
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].first, static_cast<uint>(result.value_or(CTRLWND_RESULT_ERROR_CANCELED)));
        if (result) {
            EXPECT_EQ(finished[0].second, text);
        }
        EXPECT_EQ(service.GetStatus().value(QStringLiteral("state")).toString(), QStringLiteral("idle"));
    }
}
