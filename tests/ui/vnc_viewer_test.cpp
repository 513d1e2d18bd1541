// The remote smartphone view on the PC: the owner of the viewer following a
// scripted viewer on the virtual clock (its 10- and 30-second limits and the
// end codes), the main window's start and end of a session, the progress
// window 117 with its screenshot, and the automation interface's report of
// the view's end.
#include "UiScreenshot.h"

#include "automation/LumatraBusService.h"
#include "platform/Clock.h"
#include "platform/Message.h"
#include "platform/MessageBox.h"
#include "platform/sim/SimRemoteViewer.h"
#include "resources/StringTable.h"
#include "shell/AppMessages.h"
#include "shell/CtrlWndServices.h"
#include "store/DataBase.h"
#include "ui/FelioraLauncher.h"
#include "ui/VncStealthDlg.h"
#include "ui/VncconnectDlg.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

using plat::ViewerEvent;
using plat::sim::CSimViewerProgram;
using plat::sim::SimViewerStep;

namespace {

// One message as the recording window received it.
struct CPostedTo {
    plat::UINT message;
    plat::WPARAM wParam;
    plat::LPARAM lParam;
};

// A window that records what it is posted.
class CRecorder {
public:
    // Each message delivered to the function window is appended to posted, in the order it
    // arrived, and answered with 0.
    CRecorder()
        : m_window([this](plat::MSG& msg) {
              posted.push_back({msg.message, msg.wParam, msg.lParam});
              return plat::LRESULT{0};
          })
    {
    }
    plat::HWND Hwnd() const { return m_window.GetSafeHwnd(); }
    // The wParam (or lParam) of each message of that number, in order.
    std::vector<plat::WPARAM> WParamsOf(plat::UINT message) const { return Of(message, &CPostedTo::wParam); }
    std::vector<plat::LPARAM> LParamsOf(plat::UINT message) const { return Of(message, &CPostedTo::lParam); }

    std::vector<CPostedTo> posted;

private:
    // The member pointer selects wParam or lParam, so both accessors share one scan. The result is
    // empty if no message with that number was posted.
    template <typename T>
    std::vector<T> Of(plat::UINT message, T CPostedTo::*field) const
    {
        std::vector<T> found;
        for (const CPostedTo& p : posted) {
            if (p.message == message) {
                found.push_back(p.*field);
            }
        }
        return found;
    }

    plat::CFunctionWindow m_window;
};

// Advances the virtual clock by ms, which fires every timer due in that span, then drains the
// queue. RunClock(0) only drains the queue.
void RunClock(int64_t ms)
{
    plat::CTimerService::Instance().Advance(ms);
    while (plat::PumpMessages() > 0) {
    }
}

class VncViewerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The simulated viewer program is a process-wide singleton, so its script, counters and
        // last host and port would otherwise carry over from the previous test.
        CSimViewerProgram::Instance().Reset();
        plat::SetMessageBoxBackend(&m_boxes);
        CDataBase::SetInstance(&m_store);
    }
    void TearDown() override
    {
        CDataBase::SetInstance(nullptr);
        plat::SetMessageBoxBackend(nullptr);
        CSimViewerProgram::Instance().Reset();
        while (plat::PumpMessages() > 0) {
        }
    }

    // The current profile: the user's phone "PhoneA" paired as "My phone".
    void AddCurrentProfile()
    {
        CDataSetProfile profile;
        profile.UUID.Set(QStringLiteral("00000000-0000-0000-0000-000000000001"));
        profile.PC_ProfileName.Set(QStringLiteral("My phone"));
        profile.PC_BluetoothID.Set(QStringLiteral("NOTEBOOK-BT"));
        profile.SP_BluetoothID.Set(QStringLiteral("PhoneA"));
        m_store.AddProfile(profile);
        // GetCurrentProfile finds the profile through this UUID. The assert stops the test if the
        // lookup fails.
        m_store.GetAppData().CurrentProfileUUID.Set(profile.UUID.Get());
        ASSERT_NE(m_store.GetCurrentProfile(), nullptr);
    }
    // The phone's screen server as the engine recorded it from the phone.
    void SetPhoneServer(const QString& host)
    {
        m_store.GetLinkData().m_strVncHost.Set(host);
        m_store.GetLinkData().m_dwVncPort.Set(5901);
    }
    // Keeps the default launcher environment but makes every viewer it creates the simulated one,
    // which is driven by CSimViewerProgram's script.
    static CLauncherEnvironment WithSimulatedViewer()
    {
        CLauncherEnvironment env = CLauncherEnvironment::Default();
        env.createViewer = [] { return std::make_unique<plat::sim::CSimRemoteViewer>(); };
        return env;
    }

    // Maps each shown box back to whichever of these five string IDs has the same text, in display
    // order. Boxes with any other text are dropped, so an expected empty vector only rules out
    // these five messages.
    std::vector<int> BoxesShown() const
    {
        std::vector<int> ids;
        for (const plat::MessageBoxRequest& box : m_boxes.Shown()) {
            for (int id : {5074, 5075, 5070, 5047, 5072}) {
                if (box.text == res::LoadString(id)) {
                    ids.push_back(id);
                }
            }
        }
        return ids;
    }

    plat::CRecordingMessageBox m_boxes;
    CDataBase m_store;
};

} // namespace

TEST_F(VncViewerTest, TheOwnerOfTheViewerPostsOneEndWithTheRightCode)
{
    using S = SimViewerStep;
    struct Case {
        const char* name;
        std::vector<SimViewerStep> script;
        bool userCloses;          // the session is closed after the script
        int64_t endsAtMs;         // when the end is posted
        bool windowReported;      // 0x8067 (3) reached the main window
        plat::WPARAM endCode;
        int terminations;
    };
    // The first number of each step is a delay in ms after the previous step. This prefix
    // therefore reaches Running at 0+100+100 = 200 ms.
    const std::vector<S> showsScreen = {{0, ViewerEvent::Started}, {100, ViewerEvent::Connecting},
                                        {100, ViewerEvent::Running}};
    auto then = [&](std::vector<S> more) {
        std::vector<S> all = showsScreen;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // The worked times follow from those delays. In "crash", Exited comes 5000 ms after Running,
    // so the end is at 200+5000 = 5200 ms. In "stuck connecting", the end comes at 30000 ms, even
    // though Connecting arrived at 1000 ms. In "never up", the 10 s limit fires long before
    // Started, which is scheduled at 60000 ms. Only these two limit cases kill the viewer.
    const Case cases[] = {
        {"closed normally", showsScreen, true, 300, true, CVncStealthDlg::END_CLOSED, 0},
        {"crash while showing the screen", then({{5000, ViewerEvent::Exited}}), false, 5200, true,
         CVncStealthDlg::END_ERROR_WHILE_RUNNING, 0},
        {"connection lost while showing the screen",
         then({{5000, ViewerEvent::Failed}, {0, ViewerEvent::Closing}, {0, ViewerEvent::Exited}}), false, 5200, true,
         CVncStealthDlg::END_ERROR_WHILE_RUNNING, 0},
        {"server refused the connection",
         {{0, ViewerEvent::Started}, {300, ViewerEvent::Failed}, {0, ViewerEvent::Closing}, {0, ViewerEvent::Exited}},
         false, 300, false, CVncStealthDlg::END_NOT_STARTED, 0},
        {"stuck connecting: ended after 30 s",
         {{0, ViewerEvent::Started}, {1000, ViewerEvent::Connecting}}, false, 30000, false,
         CVncStealthDlg::END_NOT_STARTED, 1},
        {"never up: ended after 10 s", {{60000, ViewerEvent::Started}}, false, 10000, false,
         CVncStealthDlg::END_NOT_STARTED, 1},
        {"dies before it reports anything", {{0, ViewerEvent::Started}, {500, ViewerEvent::Exited}}, false, 500,
         false, CVncStealthDlg::END_NOT_STARTED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSimViewerProgram::Instance().Reset();
        CSimViewerProgram::Instance().SetScript(c.script);
        CRecorder main;
        // Each case builds a new owner that posts to its own recorder, so the recorded messages
        // never mix between cases.
        auto stealth = std::make_unique<CVncStealthDlg>(main.Hwnd(), std::make_unique<plat::sim::CSimRemoteViewer>());
        ASSERT_EQ(stealth->StartVnc(QStringLiteral("192.168.43.1"), 5901), plat::VIEWER_OK);
        EXPECT_EQ(CSimViewerProgram::Instance().LastHost(), QStringLiteral("192.168.43.1"));
        EXPECT_EQ(CSimViewerProgram::Instance().LastPort(), 5901u);
        // Running to one ms before the expected end lets the next check confirm that nothing was
        // posted early. RunClock(1) then reaches the exact ms.
        RunClock(c.endsAtMs - 1);
        if (c.userCloses) {
            // For "closed normally", the close happens at 299 ms. The check below then expects the
            // end to be posted already, without waiting for any timer.
            stealth->CloseViewer();
            RunClock(0);
        }
        EXPECT_EQ(main.WParamsOf(CFelioraLauncher::WM_APP_VIEWER_CLOSED).empty(), !c.userCloses)
            << "no end before its time";
        RunClock(1);
        // The viewer event with wParam 3 is expected only in the cases whose script reached
        // Running.
        EXPECT_EQ(main.WParamsOf(CFelioraLauncher::WM_APP_VIEWER_EVENT),
                  c.windowReported ? std::vector<plat::WPARAM>{3} : std::vector<plat::WPARAM>{});
        EXPECT_EQ(main.WParamsOf(CFelioraLauncher::WM_APP_VIEWER_CLOSED), std::vector<plat::WPARAM>{c.endCode});
        // Terminations counts the owner's forced kills of the viewer program.
        EXPECT_EQ(CSimViewerProgram::Instance().Terminations(), c.terminations);
        // Nothing more arrives later: the end is posted once.
        RunClock(60000);
        EXPECT_EQ(main.WParamsOf(CFelioraLauncher::WM_APP_VIEWER_CLOSED).size(), 1u);
    }
}

TEST_F(VncViewerTest, AViewerThatCannotStartPostsNothing)
{
    struct Case {
        QString host;
        uint32_t port;
        uint32_t startResult;
        uint32_t expected;
    };
    // A host of "-via=elsewhere" and a port of 0 are refused with VIEWER_E_INVALIDARG even though
    // the program would start. A failing start returns its own code.
    for (const Case& c : {Case{QStringLiteral("-via=elsewhere"), 5900, plat::VIEWER_OK, plat::VIEWER_E_INVALIDARG},
                          Case{QStringLiteral("192.168.43.1"), 0, plat::VIEWER_OK, plat::VIEWER_E_INVALIDARG},
                          Case{QStringLiteral("192.168.43.1"), 5900, plat::VIEWER_E_FAIL, plat::VIEWER_E_FAIL}}) {
        SCOPED_TRACE(c.host.toStdString());
        // The second argument is the result the simulated program gives when it is started.
        CSimViewerProgram::Instance().SetScript({}, c.startResult);
        CRecorder main;
        CVncStealthDlg stealth(main.Hwnd(), std::make_unique<plat::sim::CSimRemoteViewer>());
        EXPECT_EQ(stealth.StartVnc(c.host, c.port), c.expected);
        // A full virtual minute covers both the 10 s and 30 s limits, so any leftover timer would
        // have posted by now.
        RunClock(60000);
        EXPECT_TRUE(main.posted.empty());
        // Starts stays 0 in all three cases, including the one where the start call itself is made
        // to fail.
        EXPECT_EQ(CSimViewerProgram::Instance().Starts(), 0);
    }
}

TEST_F(VncViewerTest, TheMainWindowFollowsTheSessionAndComesBack)
{
    struct Case {
        const char* name;
        std::vector<SimViewerStep> script; // empty: the default viewer, closed by the user
        std::optional<int> message;
        bool viewerRunsAfterStart;
    };
    const Case cases[] = {
        {"closed by the user", {}, std::nullopt, true},
        {"crash while showing", {{0, ViewerEvent::Started}, {0, ViewerEvent::Running}, {100, ViewerEvent::Exited}},
         5075, true},
        {"never shows the screen", {{0, ViewerEvent::Started}, {0, ViewerEvent::Failed}, {0, ViewerEvent::Exited}},
         5074, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_boxes.Clear();
        // An empty script lets the default simulated viewer run until it is closed.
        CSimViewerProgram::Instance().SetScript(c.script);
        SetPhoneServer(QStringLiteral("192.168.43.1"));
        CRecorder control;
        CFelioraLauncher window(control.Hwnd(), m_store, WithSimulatedViewer());
        window.StartRemoteViewer();
        EXPECT_TRUE(window.IsRemoteViewerRunning());
        EXPECT_TRUE(window.HasRemoteViewer());
        // 1000 ms is past every scripted step, the last of which falls at 100 ms.
        RunClock(1000);
        if (c.script.empty()) {
            // The viewer shows the phone's screen; the progress window is told.
            EXPECT_EQ(control.LParamsOf(WM_APP_CTRLWND_VNC), std::vector<plat::LPARAM>{3});
            // The main window stays hidden while the viewer shows the phone's screen.
            EXPECT_FALSE(window.isVisible());
            static_cast<QDialog&>(window).reject(); // the user closes the main window: the viewer ends
            RunClock(0);
        }
        EXPECT_FALSE(window.IsRemoteViewerRunning());
        EXPECT_FALSE(window.HasRemoteViewer());
        // In every case the last request is 5. A 4 appears exactly once when an error box is
        // expected, and never when the user closes.
        const std::vector<plat::LPARAM> requests = control.LParamsOf(WM_APP_CTRLWND_VNC);
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back(), 5) << "the phone's server is stopped";
        EXPECT_EQ(std::count(requests.begin(), requests.end(), 4), c.message ? 1 : 0);
        EXPECT_EQ(BoxesShown(), c.message ? std::vector<int>{*c.message} : std::vector<int>{});
        EXPECT_TRUE(window.isVisible()) << "the main window comes back";
        window.hide();
    }
}

TEST_F(VncViewerTest, AFailedViewerStartShows5074AndTellsTheProgressWindow)
{
    // A host containing a newline and "-via=x" is refused, so the viewer program is never started.
    SetPhoneServer(QStringLiteral("phone\n-via=x"));
    CRecorder control;
    CFelioraLauncher window(control.Hwnd(), m_store, WithSimulatedViewer());
    window.StartRemoteViewer();
    // Draining without advancing time is enough, because the failure is reported at once and not
    // by a timer.
    RunClock(0);
    EXPECT_FALSE(window.HasRemoteViewer());
    // The progress window receives a single request, 4, the same value the scripted failures send.
    EXPECT_EQ(control.LParamsOf(WM_APP_CTRLWND_VNC), std::vector<plat::LPARAM>{4});
    EXPECT_EQ(BoxesShown(), std::vector<int>{5074});
    EXPECT_EQ(CSimViewerProgram::Instance().Starts(), 0);
}

TEST_F(VncViewerTest, ProgressWindow117FollowsTheStartAndClosesOnItsEnd)
{
    // ASSERT_NO_FATAL_FAILURE stops the test if the assertion inside AddCurrentProfile failed.
    ASSERT_NO_FATAL_FAILURE(AddCurrentProfile());

    struct Case {
        plat::LPARAM notify;
        std::optional<int> result; // dialog result once closed; nothing: still open
        std::vector<int> boxes;
    };
    // CTRLWND_RESULT_OK_VNC_READY leaves the window open. NOTIFY_VIEWER_RUNNING accepts it.
    // CTRLWND_RESULT_OK and each error reject it, and each error shows its listed box.
    for (const Case& c : {Case{CTRLWND_RESULT_OK_VNC_READY, std::nullopt, {}},
                          Case{CVncconnect::NOTIFY_VIEWER_RUNNING, QDialog::Accepted, {}},
                          Case{CTRLWND_RESULT_OK, QDialog::Rejected, {}},
                          Case{CTRLWND_RESULT_ERROR_VNC_SERVER, QDialog::Rejected, {5070}},
                          Case{CTRLWND_RESULT_ERROR_UNSUPPORTED, QDialog::Rejected, {5072}},
                          Case{CTRLWND_RESULT_ERROR_SP_BUSY2, QDialog::Rejected, {5047}}}) {
        SCOPED_TRACE(c.notify);
        m_boxes.Clear();
        CRecorder control;
        CVncconnectDlg dialog(control.Hwnd());
        std::optional<int> finished;
        // finished stays empty unless the dialog closes, which lets the nullopt case prove that it
        // is still open.
        QObject::connect(&dialog, &QDialog::finished, [&](int r) { finished = r; });
        dialog.Begin();
        dialog.show();
        RunClock(0);
        // The page registered for the control window's notifications.
        EXPECT_EQ(control.LParamsOf(WM_APP_CTRLWND_SETRESULTWND),
                  std::vector<plat::LPARAM>{static_cast<plat::LPARAM>(dialog.Page()->GetSafeHwnd())});
        EXPECT_EQ(dialog.GetButtonMode(), WIZBUTTONS_HIDDEN);
        // The step label is looked up by object name, which is the control ID written as a decimal
        // string.
        auto* step = dialog.findChild<QLabel*>(QString::number(CVncconnect::IDC_STEP));
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->text(), res::LoadString(525));
        // Step 40 comes first, so the result arrives the way it would partway through a running
        // sequence.
        plat::PostMessage(dialog.Page()->GetSafeHwnd(), WM_APP_CTRLWND_RESULT, 40, CVncconnect::NOTIFY_STEP);
        RunClock(0);
        plat::PostMessage(dialog.Page()->GetSafeHwnd(), WM_APP_CTRLWND_RESULT, 0, c.notify);
        RunClock(0);
        EXPECT_EQ(finished, c.result);
        EXPECT_EQ(BoxesShown(), c.boxes);
        dialog.hide();
    }
}

// The progress window as the user sees it while the phone's screen server
// starts (also run with the English texts).
TEST_F(VncViewerTest, ScreenshotOfTheProgressWindow117)
{
    ASSERT_NO_FATAL_FAILURE(AddCurrentProfile());
    CRecorder control;
    CVncconnectDlg dialog(control.Hwnd());
    dialog.Begin();
    dialog.show();
    RunClock(0);
    plat::PostMessage(dialog.Page()->GetSafeHwnd(), WM_APP_CTRLWND_RESULT, 40, CVncconnect::NOTIFY_STEP);
    RunClock(0);
    EXPECT_EQ(uitest::CheckWindow(dialog, QStringLiteral("dialog_117_vnc_connect")), "");
    // The capture is read back from the screenshot directory to check for a colour that only the
    // drawn header provides.
    const QString path = QDir(uitest::ScreenshotDir()).filePath(QStringLiteral("dialog_117_vnc_connect.png"));
    // The bracketed name matches the profile's SP_BluetoothID, "PhoneA", not its PC_ProfileName,
    // "My phone".
    EXPECT_TRUE(uitest::VisibleTexts(dialog).contains(QStringLiteral("[PhoneA]")));
    EXPECT_TRUE(uitest::HasColour(QImage(path), qRgb(0, 51, 153))) << "the header is drawn";
    dialog.hide();
}

// The automation interface follows the view from its progress window to the
// viewer's end and reports the end as the windows give it.
TEST_F(VncViewerTest, BusServiceReportsTheEndOfTheView)
{
    struct Case {
        const char* name;
        std::vector<SimViewerStep> script; // empty: the default viewer, closed over the bus
        std::optional<plat::LPARAM> progressResult; // the progress window's result instead of a viewer
        ResultCode result;
        int message; // the text reported (0: none)
    };
    const Case cases[] = {
        {"closed over the bus", {}, std::nullopt, CTRLWND_RESULT_OK, 0},
        {"crash while showing", {{0, ViewerEvent::Started}, {0, ViewerEvent::Running}, {100, ViewerEvent::Exited}},
         std::nullopt, automation::kViewerFailed, 5075},
        {"never shows the screen", {{0, ViewerEvent::Started}, {0, ViewerEvent::Failed}, {0, ViewerEvent::Exited}},
         std::nullopt, automation::kViewerFailed, 5074},
        {"the phone's server failed", {}, CTRLWND_RESULT_ERROR_VNC_SERVER, CTRLWND_RESULT_ERROR_VNC_SERVER, 5070},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSimViewerProgram::Instance().SetScript(c.script);
        SetPhoneServer(QStringLiteral("192.168.43.1"));
        CRecorder control;
        CFelioraLauncher window(control.Hwnd(), m_store, WithSimulatedViewer());
        // The service is given the shared recorder as its control window and a getter that returns
        // this case's launcher.
        CLumatraBusService service(control.Hwnd(), m_store, [&window] { return &window; });
        std::vector<uint> started;
        std::vector<std::pair<uint, QString>> finished;
        QObject::connect(&service, &CLumatraBusService::Started, [&](uint type) { started.push_back(type); });
        QObject::connect(&service, &CLumatraBusService::Finished,
                         [&](uint result, const QString& text) { finished.emplace_back(result, text); });
        auto dialog = std::make_unique<CVncconnectDlg>(control.Hwnd());
        // The dialog is handed to the service before Begin. The service reports FEATURE_VNC as
        // started and its state is "viewer" from then on.
        service.OnDialog(shell::FEATURE_VNC, dialog.get());
        dialog->Begin();
        dialog->show();
        EXPECT_EQ(started, std::vector<uint>{shell::FEATURE_VNC});
        EXPECT_EQ(service.GetStatus().value(QStringLiteral("state")).toString(), QStringLiteral("viewer"));
        // The progress-result case never starts a viewer. Its result comes only from the progress
        // window.
        if (c.progressResult) {
            plat::PostMessage(dialog->Page()->GetSafeHwnd(), WM_APP_CTRLWND_RESULT, 0, *c.progressResult);
            RunClock(0);
        } else {
            window.StartRemoteViewer();
            RunClock(1000);
            // After 1000 ms only the default viewer is still held, because the scripted viewers
            // have exited by 100 ms.
            if (window.HasRemoteViewer()) {
                // The viewer shows the screen: the control window tells the progress window.
                plat::PostMessage(dialog->Page()->GetSafeHwnd(), WM_APP_CTRLWND_RESULT, 0,
                                  CVncconnect::NOTIFY_VIEWER_RUNNING);
                RunClock(0);
                EXPECT_TRUE(finished.empty()) << "the view goes on once its progress window closed";
                // Stopping over the bus ends the default viewer, which is reported as
                // CTRLWND_RESULT_OK with no text.
                service.StopViewer();
            } else {
                // A viewer that failed closes the progress window with no result of its own.
                plat::PostMessage(dialog->Page()->GetSafeHwnd(), WM_APP_CTRLWND_RESULT, 0, CTRLWND_RESULT_OK);
            }
            RunClock(0);
        }
        // Exactly one Finished arrives per case. After it, the status is back to "idle".
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].first, static_cast<uint>(c.result));
        // An empty QString is expected when no message is reported.
        EXPECT_EQ(finished[0].second, c.message == 0 ? QString() : res::LoadString(c.message));
        EXPECT_EQ(service.GetStatus().value(QStringLiteral("state")).toString(), QStringLiteral("idle"));
        window.hide();
    }
}
