// The tethering window offscreen against a scripted control window: it
// registers, moves its icon on the steps (not past 100), and closes at the
// end of the sequence with the result's message or silently; a screenshot.
#include "UiScreenshot.h"

#include "platform/MessageBox.h"
#include "resources/StringTable.h"
#include "shell/AppMessages.h"
#include "store/DataBase.h"
#include "ui/MovingIcon.h"
#include "ui/TetheringconnectDlg.h"

#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Drains the message queue until a pump handles nothing, so posted notifications and any work they
// trigger have landed before the next assertion.
void Pump()
{
    while (plat::PumpMessages() > 0) {
    }
}

// Each test gets a fresh temporary root exported as LUMATRA_ROOT, a recording message-box backend,
// and a database whose only profile, "PhoneA", is selected. TearDown undoes these steps in reverse
// order.
class TetheringWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If the temporary directory could not be created, the test stops here, before any global
        // backend or instance is replaced.
        ASSERT_TRUE(m_root.isValid());
        qputenv("LUMATRA_ROOT", m_root.path().toUtf8());
        plat::SetMessageBoxBackend(&boxes);
        CDataBase::SetInstance(&store);
        CDataSetProfile profile;
        profile.PC_ProfileName.Set(QStringLiteral("PhoneA"));
        profile.UUID.Set(QStringLiteral("00000000-0000-0000-0000-000000000001"));
        profile.PC_BluetoothID.Set(QStringLiteral("LumatraPC"));
        profile.SP_BluetoothID.Set(QStringLiteral("PhoneA"));
        store.AddProfile(profile);
        store.SelectProfile(0);
    }
    void TearDown() override
    {
        // The window is destroyed and its messages are drained while the database and message-box
        // backend are still installed, so any handler that runs during destruction still finds
        // them.
        window.reset();
        Pump();
        CDataBase::SetInstance(nullptr);
        plat::SetMessageBoxBackend(nullptr);
        qunsetenv("LUMATRA_ROOT");
    }

    // start is passed straight to the dialog. The final pump lets the page post its registration
    // to the control window, which is what sets registered before Notify is used.
    void Open(bool start)
    {
        window = std::make_unique<CTetheringconnectDlg>(start, control.GetSafeHwnd());
        window->Begin();
        window->show();
        Pump();
    }
    // Posts to whichever window registered last, so it must come after Open. The wParam carries a
    // step value, and the lParam carries either NOTIFY_STEP or a result code.
    void Notify(plat::WPARAM wParam, plat::LPARAM lParam)
    {
        plat::PostMessage(registered, WM_APP_CTRLWND_RESULT, wParam, lParam);
        Pump();
    }

    QTemporaryDir m_root;
    plat::CRecordingMessageBox boxes;
    CDataBase store;
    // Set from the lParam of each WM_APP_CTRLWND_SETRESULTWND. The end-of-sequence test expects it
    // back at 0, which means the page sends a second registration with a zero lParam when it
    // closes.
    plat::HWND registered = 0;
    int registrations = 0;
    // A scripted control window that reacts only to registration and answers 0 to every message.
    plat::CFunctionWindow control{[this](plat::MSG& msg) -> plat::LRESULT {
        if (msg.message == WM_APP_CTRLWND_SETRESULTWND) {
            registered = static_cast<plat::HWND>(msg.lParam);
            ++registrations;
        }
        return 0;
    }};
    // Held by pointer so that TearDown can destroy it before the globals are reset, and so that
    // each Open call can replace the previous window.
    std::unique_ptr<CTetheringconnectDlg> window;
};

} // namespace

TEST_F(TetheringWindow, Screenshot)
{
    Open(true);
    Notify(50, CTetheringConnect::NOTIFY_STEP);
    // Step 50 is sent before the capture so that the screenshot shows the marker in its moved
    // position. An empty string from CheckWindow means the check passed.
    EXPECT_EQ(uitest::CheckWindow(*window, QStringLiteral("tethering_118")), "");
}

TEST_F(TetheringWindow, StepsMoveTheIconAndTheEndClosesTheWindow)
{
    Open(true);
    CTetheringConnect* page = window->Page();
    ASSERT_NE(registered, 0u);
    EXPECT_TRUE(page->IsStart());
    EXPECT_EQ(page->StepText(), QStringLiteral("接続を確認しています。"));
    EXPECT_EQ(window->GetButtonMode(), WIZBUTTONS_CANCEL_ONLY);
    EXPECT_FALSE(page->Icon()->IsMarkerShown());
    // The marker only becomes visible once a step has arrived.
    Notify(50, CTetheringConnect::NOTIFY_STEP);
    ASSERT_TRUE(page->Icon()->IsMarkerShown());
    const int at50 = page->Icon()->MarkerLeft();
    // 101 is above the upper bound of 100, so the marker stays where step 50 put it.
    Notify(101, CTetheringConnect::NOTIFY_STEP);
    EXPECT_EQ(page->Icon()->MarkerLeft(), at50) << "above 100 the icon stays";
    EXPECT_TRUE(window->isVisible());


    Notify(0, CTRLWND_RESULT_OK_TETHERING_ON);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(boxes.Shown().empty()) << "tethering on closes silently";
    EXPECT_EQ(registered, 0u) << "unregistered at the end";
}

TEST_F(TetheringWindow, EndMessagesFollowTheResult)
{
    struct Case {
        ResultCode result;
        int message; // 0: none
    };
    // Only the message ID shown for each code is checked. 0x8100001A is a raw code with no named
    // constant here, and it is expected to produce message 5031.
    const Case cases[] = {
        {CTRLWND_RESULT_OK_TETHERING_OFF, 0},
        {CTRLWND_RESULT_ERROR_CANCELED, 0},
        {CTRLWND_RESULT_ERROR_TETHERING_DENIED, 5067},
        {CTRLWND_RESULT_ERROR_BLUETOOTH_SUSPEND, 5016},
        {CTRLWND_RESULT_ERROR_TETHERING_STOPPED, 5079},
        {0x8100001A, 5031},
    };
    // Each case opens a new window with start false, which replaces the previous one. Clearing the
    // recorded boxes first means only this case's message is counted.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.result);
        boxes.Clear();
        Open(false);
        Notify(0, static_cast<plat::LPARAM>(c.result));
        EXPECT_FALSE(window->isVisible());
        if (c.message == 0) {
            EXPECT_TRUE(boxes.Shown().empty());
        } else {
            ASSERT_EQ(boxes.Shown().size(), 1u);
            EXPECT_EQ(boxes.Shown()[0].text, res::LoadString(c.message));
        }
    }
}
