// The wizard window bases: button modes, navigation through 0xA206 and the
// history, cancel and the busy query, pressed buttons, the moving icon, and
// a screenshot of a page with Japanese text.
#include "UiScreenshot.h"

#include "platform/Message.h"
#include "resources/StringTable.h"
#include "shell/AppMessages.h"
#include "ui/BasePage.h"
#include "ui/LumatraPropertySheetBase.h"
#include "ui/MovingIcon.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs plat::PumpMessages until it returns zero or less, so the messages posted so far get
// delivered; the tests call it after each posted action because page changes, presses and cancel
// only take effect on delivery.
void Pump()
{
    while (plat::PumpMessages() > 0) {
    }
}

// A page that goes where the test says when Next is pressed.
class CTestPage : public CBasePage {
public:
    // The header label goes through MakeHeader; the screenshot test later looks for the colour it
    // expects this header text to be drawn in.
    CTestPage(int id, int next, bool keep) : CBasePage(id, QStringLiteral("ページ %1").arg(id), PAGE_KIND_WIZARD),
                                             m_nNext(next), m_bKeep(keep)
    {
        auto* layout = new QVBoxLayout(this);
        m_pHeader = new QLabel(QStringLiteral("スマートフォンの設定を確認しています。"), this);
        MakeHeader(m_pHeader);
        layout->addWidget(m_pHeader);
        layout->addWidget(new QLabel(QStringLiteral("本文のテキスト：ファイル送受信"), this));
    }
    // Register is what the tests see as the (PAGE_KIND_WIZARD, page handle) entry in
    // FakeControl::registrations, and the current value of mode decides the buttons each time the
    // page becomes active.
    void OnSetActive() override
    {
        ++shown;
        Register();
        SetButtons(mode);
    }
    // The move is only requested here: the sheet changes page when the posted message is
    // delivered, so CurrentPage still reports this page until the next Pump.
    void OnWizardNext() override
    {
        ++nextPressed;
        SetNextPage(m_nNext, m_bKeep);
        GoNext();
    }
    // Records every notice, so the notification test can check both that one arrived and its
    // wParam.
    void OnNotify(plat::WPARAM wParam, plat::LPARAM lParam, plat::MSG&) override
    {
        notices.emplace_back(wParam, lParam);
    }
    // Public so a test can choose the buttons before activation; the default WIZBUTTONS_NEXT
    // leaves Back disabled, which the navigation test relies on.
    int mode = WIZBUTTONS_NEXT;
    int shown = 0;
    int nextPressed = 0;
    std::vector<std::pair<plat::WPARAM, plat::LPARAM>> notices;

private:
    // Id of the page SetNextPage targets on Next.
    int m_nNext;
    // Passed to SetNextPage: true keeps the history so Back can return, false reduces it to the
    // target page.
    bool m_bKeep;
    QLabel* m_pHeader;
};

// A control window that records what the pages post and answers the busy query.
struct FakeControl {
    // Value returned for WM_APP_CTRLWND_GETBUSY; the cancel test tries 0, 1 and 16.
    uint32_t busy = 0;
    // lParam of each WM_APP_CTRLWND_WIZARD request, in arrival order.
    std::vector<plat::LPARAM> requests;
    std::vector<std::pair<plat::WPARAM, plat::LPARAM>> registrations;
    // Every handled message and any unknown message answers 0, except the busy query.
    plat::CFunctionWindow window{[this](plat::MSG& msg) -> plat::LRESULT {
        switch (msg.message) {
        case WM_APP_CTRLWND_WIZARD:
            requests.push_back(msg.lParam);
            return 0;
        case WM_APP_CTRLWND_SETRESULTWND:
            registrations.emplace_back(msg.wParam, msg.lParam);
            return 0;
        case WM_APP_CTRLWND_GETBUSY:
            return busy;
        default:
            return 0;
        }
    }};
};

// Pages form a cycle 101 to 102 (history kept), 102 to 103 (history emptied), 103 to 101 (kept).
// control is declared before sheet because members are built in declaration order and sheet takes
// control's window handle.
struct Sheet {
    FakeControl control;
    std::vector<int> storedIds;
    CLumatraPropertySheetBase sheet{QStringLiteral("Feliora"), control.window.GetSafeHwnd()};
    CTestPage* p1 = new CTestPage(101, 102, true);
    CTestPage* p2 = new CTestPage(102, 103, false);
    CTestPage* p3 = new CTestPage(103, 101, true);
    Sheet()
    {
        // Collects each page id the sheet reports, so tests can see which page was stored last.
        sheet.SetPageIdSink([this](int id) { storedIds.push_back(id); });
        sheet.AddPage(p1);
        sheet.AddPage(p2);
        sheet.AddPage(p3);
        // Pumping after Begin means every test starts with page 101 active and registered with the
        // control window.
        sheet.Begin();
        Pump();
    }
};

// Expected state of each button for one mode; cancelText is a string-table id compared through
// res::LoadString.
struct ModeCase {
    int mode;
    bool backShown, backEnabled, nextShown, nextEnabled, finishShown, cancelShown;
    int cancelText;
};

TEST(WizardBases, ButtonModesShowAndEnableTheButtonsTheyName)
{
    // Back is shown in all modes but HIDDEN and CANCEL_ONLY and enabled only in BACK_NEXT; Finish
    // is enabled exactly when shown; the two CLOSE modes give Cancel a different text id.
    const ModeCase cases[] = {
        {WIZBUTTONS_NONE, true, false, false, false, false, true, 543},
        {WIZBUTTONS_NEXT, true, false, true, true, false, true, 543},
        {WIZBUTTONS_NEXT_DISABLED, true, false, true, false, false, true, 543},
        {WIZBUTTONS_NEXT_ELEVATE, true, false, true, true, false, true, 543},
        {WIZBUTTONS_BACK_NEXT, true, true, true, true, false, true, 543},
        {WIZBUTTONS_FINISH, true, false, false, false, true, false, 543},
        {WIZBUTTONS_CLOSE, true, false, false, false, false, true, 523},
        {WIZBUTTONS_CLOSE_NEXT, true, false, true, true, false, true, 523},
        {WIZBUTTONS_HIDDEN, false, false, false, false, false, false, 543},
        {WIZBUTTONS_CANCEL_ONLY, false, false, false, false, false, true, 543},
    };
    // One sheet serves every case, so each SetButtons must fully replace what the previous mode
    // set, including the Next icon.
    Sheet s;
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.mode);
        s.sheet.SetButtons(c.mode);
        EXPECT_EQ(s.sheet.GetButtonMode(), c.mode);
        EXPECT_EQ(s.sheet.BackButton()->isVisibleTo(&s.sheet), c.backShown);
        EXPECT_EQ(s.sheet.BackButton()->isEnabled(), c.backEnabled);
        EXPECT_EQ(s.sheet.NextButton()->isVisibleTo(&s.sheet), c.nextShown);
        EXPECT_EQ(s.sheet.NextButton()->isEnabled(), c.nextEnabled);
        // Only NEXT_ELEVATE gives Next an icon; the following mode in the table checks it is
        // cleared again.
        EXPECT_EQ(s.sheet.NextButton()->icon().isNull(), c.mode != WIZBUTTONS_NEXT_ELEVATE);
        EXPECT_EQ(s.sheet.FinishButton()->isVisibleTo(&s.sheet), c.finishShown);
        EXPECT_EQ(s.sheet.FinishButton()->isEnabled(), c.finishShown);
        EXPECT_EQ(s.sheet.CancelButton()->isVisibleTo(&s.sheet), c.cancelShown);
        EXPECT_EQ(s.sheet.CancelButton()->text(), res::LoadString(c.cancelText));
    }
    // Without buttons the window cannot be closed either.
    s.sheet.SetButtons(WIZBUTTONS_HIDDEN);
    // HIDDEN also drops the close hint from the window flags and a visible-button mode restores
    // it.
    EXPECT_FALSE(s.sheet.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    s.sheet.SetButtons(WIZBUTTONS_NEXT);
    EXPECT_TRUE(s.sheet.windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

TEST(WizardBases, NavigationFollowsTheTargetAndBackOnlyReturnsThroughKeptHistory)
{
    Sheet s;
    EXPECT_EQ(s.sheet.CurrentPage(), s.p1);
    EXPECT_EQ(s.storedIds, (std::vector<int>{101}));
    EXPECT_EQ(s.control.registrations.back(),
              (std::pair<plat::WPARAM, plat::LPARAM>(PAGE_KIND_WIZARD, s.p1->GetSafeHwnd())));

    // The page changes only when the page's own 0xA206 arrives.
    s.sheet.NextButton()->click();
    // The click only requested the move; nothing changes until the message is pumped.
    EXPECT_EQ(s.sheet.CurrentPage(), s.p1);
    Pump();
    EXPECT_EQ(s.sheet.CurrentPage(), s.p2);
    // p1 keeps history, so both ids are listed.
    EXPECT_EQ(s.sheet.HistoryIds(), (std::vector<int>{101, 102}));

    // 101 -> 102 kept the history: Back returns.
    EXPECT_FALSE(s.sheet.BackButton()->isEnabled()) << "the page's mode has no Back";
    // Back is disabled in this mode, so the handler is called directly instead of through the
    // button.
    s.p2->OnWizardBack();
    Pump();
    EXPECT_EQ(s.sheet.CurrentPage(), s.p1);

    // 102 -> 103 empties it: Back stays.
    s.sheet.NextButton()->click();
    Pump();
    s.sheet.NextButton()->click();
    Pump();
    EXPECT_EQ(s.sheet.CurrentPage(), s.p3);
    EXPECT_EQ(s.sheet.HistoryIds(), (std::vector<int>{103}));
    s.p3->OnWizardBack();
    Pump();
    // With one entry in the history there is nothing to return to, so the page stays.
    EXPECT_EQ(s.sheet.CurrentPage(), s.p3);
    EXPECT_EQ(s.storedIds.back(), 103);
}

TEST(WizardBases, PressedButtonsRunTheirHandlerEvenWhenDisabled)
{
    Sheet s;
    s.sheet.SetButtons(WIZBUTTONS_NONE);
    // Posting the press reaches OnWizardNext even though WIZBUTTONS_NONE disabled Next.
    s.sheet.PostPressButton(WIZBUTTON_NEXT);
    EXPECT_EQ(s.p1->nextPressed, 0); // posted, not yet delivered
    Pump();
    EXPECT_EQ(s.sheet.CurrentPage(), s.p2);
}

TEST(WizardBases, CancelResetsTheSequenceUnlessThePhoneIsCopyingAndStopsNavigation)
{
    for (uint32_t busy : {0u, 1u, 16u}) {
        SCOPED_TRACE(busy);
        Sheet s;
        s.control.busy = busy;
        s.sheet.show();
        // A Next already posted when Cancel is clicked must not move the page after cancel.
        s.p1->OnWizardNext(); // a move under way when the user cancels
        s.sheet.CancelButton()->click();
        Pump();
        EXPECT_TRUE(s.p1->IsCancelled());
        EXPECT_EQ(s.sheet.CurrentPage(), s.p1);
        EXPECT_EQ(s.sheet.result(), QDialog::Rejected);
        EXPECT_FALSE(s.sheet.isVisible());
        // With busy 0 or 1 one wizard request with lParam 0x1005 is sent; with 16 none is.
        EXPECT_EQ(s.control.requests, busy == 16 ? std::vector<plat::LPARAM>{} : std::vector<plat::LPARAM>{0x1005});
    }
}

TEST(WizardBases, NotificationsReachTheRegisteredPage)
{
    Sheet s;
    // Posted to the page's own handle; it reaches OnNotify with wParam 40.
    plat::PostMessage(s.p1->GetSafeHwnd(), WM_APP_CTRLWND_RESULT, 40, 0);
    Pump();
    ASSERT_EQ(s.p1->notices.size(), 1u);
    EXPECT_EQ(s.p1->notices[0].first, 40u);
}

TEST(WizardBases, MovingIconTravelsAlongItsTrack)
{
    // Expected: left is the first rect's right edge plus 15 (48 + 15 = 63), width is the gap
    // between the rects minus the third argument and 30 (312 − 48 − 16 − 30 = 218).
    const auto track = CMovingIcon::ComputeTrack(QRect(0, 0, 48, 48), QRect(312, 0, 48, 48), 16);
    EXPECT_EQ(track.left, 48 + 15);
    EXPECT_EQ(track.width, 312 - 48 - 16 - 30);

    CMovingIcon hiding(CMovingIcon::OverRange::Hide);
    // A hiding icon shows no marker until progress is set.
    EXPECT_FALSE(hiding.IsMarkerShown());
    const auto t = hiding.GetTrack();
    for (int p : {0, 50, 100}) {
        hiding.SetProgress(p);
        EXPECT_TRUE(hiding.IsMarkerShown());
        // Integer arithmetic: at 50 the marker sits at left + width * 50 / 100, halfway along.
        EXPECT_EQ(hiding.MarkerLeft(), t.left + t.width * p / 100);
    }
    // Past 100 the Hide mode removes the marker.
    hiding.SetProgress(101);
    EXPECT_FALSE(hiding.IsMarkerShown());

    CMovingIcon ignoring(CMovingIcon::OverRange::Ignore);
    ignoring.SetProgress(40);
    // Ignore drops the out-of-range value and keeps the marker at the last valid progress, 40.
    ignoring.SetProgress(150);
    EXPECT_TRUE(ignoring.IsMarkerShown());
    EXPECT_EQ(ignoring.MarkerLeft(), t.left + t.width * 40 / 100);
}

TEST(WizardBases, ScreenshotOfAPageRendersItsText)
{
    Sheet s;
    auto* row = new CMovingIcon(CMovingIcon::OverRange::Hide, s.p1);
    s.p1->layout()->addWidget(row);
    row->SetProgress(50);
    // An empty string from CheckWindow means the check passed and wizard_bases.png was written to
    // ScreenshotDir.
    EXPECT_EQ(uitest::CheckWindow(s.sheet, QStringLiteral("wizard_bases")), "");
    const QString path = QDir(uitest::ScreenshotDir()).filePath(QStringLiteral("wizard_bases.png"));
    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(uitest::HasColour(image, qRgb(0, 51, 153))); // the header text was drawn
}

} // namespace
