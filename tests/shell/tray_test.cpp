// The program's tray icon: the click logic on the virtual clock, the balloon
// texts and kinds, the menu's commands and the icon coming back.
#include "ui/UiScreenshot.h"

#include "platform/Clock.h"
#include "platform/sim/SimNotificationArea.h"
#include "resources/StringTable.h"
#include "shell/AppMessages.h"
#include "shell/LumatraTaskTray.h"
#include "shell/Trace.h"
#include "store/DataBase.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using plat::TrayEvent;
using plat::sim::CSimNotificationArea;

// Double-click time given to the simulated area. The click cases advance the virtual clock to one
// millisecond short of it and then onto it, so changing this value moves both edges together.
constexpr int kDoubleClickMs = 400;

// Builds a tray around a simulated notification area, whose ownership passes to the tray, and a
// function window that acts as the control window. Tests drive the area with events and the
// virtual clock, then read back the recorded commands and the area's state.
class TrayTest : public testing::Test {
protected:
    TrayTest()
        : m_control([this](plat::MSG& msg) {
              // Only the command message is recorded, as its wParam in arrival order. Every other
              // message is answered with zero and dropped.
              if (msg.message == WM_APP_CTRLWND_COMMAND) {
                  commands.push_back(static_cast<int>(msg.wParam));
              }
              return plat::LRESULT{0};
          })
    {
        // The store becomes the process-wide instance before the tray exists, and the destructor
        // clears it again. Code that reaches the store through CDataBase's instance therefore sees
        // this fixture's store and never a dangling one.
        CDataBase::SetInstance(&store);
        // The raw pointer is taken before the unique_ptr moves into the tray. It stays valid only
        // while the tray lives.
        auto owned = std::make_unique<CSimNotificationArea>();
        area = owned.get();
        // Set before the tray is built, so every click case below runs on 400 ms.
        area->SetDoubleClickTime(kDoubleClickMs);
        tray = std::make_unique<Lumatra_TaskTray>(std::move(owned), m_control.GetSafeHwnd(), store);
        EXPECT_TRUE(tray->Create());
    }
    // The destructor body runs before members are destroyed. The tray, which owns the area, goes
    // first. Queued messages are then pumped while m_control still exists, and only after that is
    // the global instance cleared.
    ~TrayTest() override
    {
        tray.reset();
        plat::PumpMessages();
        CDataBase::SetInstance(nullptr);
    }

    // Each event is delivered alone and the queue is drained until PumpMessages handles nothing
    // more. A message posted in answer to one event is thus handled before the next event arrives.
    void Fire(std::initializer_list<TrayEvent> events)
    {
        for (TrayEvent event : events) {
            area->Fire(event);
            while (plat::PumpMessages() > 0) {
            }
        }
    }
    // Moves the shared timer service's virtual clock and drains the queue the same way. Timers
    // that come due post their messages, and those messages are handled before the call returns.
    void Advance(int64_t ms)
    {
        plat::CTimerService::Instance().Advance(ms);
        while (plat::PumpMessages() > 0) {
        }
    }

    // Declared before tray, so the store is built before the tray that is given it and destroyed
    // after it.
    CDataBase store;
    // Points into the tray's own area and is not valid once tray is reset.
    CSimNotificationArea* area = nullptr;
    std::unique_ptr<Lumatra_TaskTray> tray;
    std::vector<int> commands;

private:
    // Declared after commands, which its handler appends to. Commands therefore exists before the
    // window can deliver anything, and m_control is destroyed first at teardown.
    plat::CFunctionWindow m_control;
};

// Builds a phone event record. The content defaults to empty, which the voice-call events use.
CEventRecord Event(int kind, const QString& time, const QString& peer, const QString& content = QString())
{
    CEventRecord event;
    event.kind = kind;
    event.dateTime = time;
    event.peer = peer;
    event.content = content;
    return event;
}

} // namespace

TEST_F(TrayTest, CreationAddsTheIconWithTheTitleAndItComesBackWithTheArea)
{
    EXPECT_TRUE(area->HasIcon());
    EXPECT_TRUE(area->HasIconImage());
    EXPECT_EQ(area->Tooltip(), QStringLiteral("Lumatra"));
    // While the area is gone, the shared-folder update has nowhere to show its balloon. After
    // Return and one pump, the icon, its image and its tooltip must all be present again.
    area->Vanish();
    tray->OnSharedFolderChanged();
    EXPECT_FALSE(area->CurrentBalloon()) << "updates while the area is gone fail quietly";
    area->Return();
    plat::PumpMessages();
    EXPECT_TRUE(area->HasIcon());
    EXPECT_TRUE(area->HasIconImage()) << "the icon itself is given again";
    EXPECT_EQ(area->Tooltip(), QStringLiteral("Lumatra"));
}

TEST_F(TrayTest, ClicksAreToldApartOnTheDoubleClickTime)
{
    // folderUpdated is written to m_byCtrlFlag before the events. With 1, a single click opens;
    // with 0, it pops the menu. A double click opens in both cases and never pops the menu.
    struct Case {
        const char* name;
        uint8_t folderUpdated;
        std::vector<TrayEvent> events;
        std::vector<int> commands; // 0xA101 commands once everything has run
        int menus;
    };
    const Case cases[] = {
        {"single click, folder updated: open", 1, {TrayEvent::LeftDown, TrayEvent::LeftUp}, {1}, 0},
        {"single click otherwise: the menu", 0, {TrayEvent::LeftDown, TrayEvent::LeftUp}, {}, 1},
        {"double click: open once",
         1,
         {TrayEvent::LeftDown, TrayEvent::LeftUp, TrayEvent::LeftDoubleClick, TrayEvent::LeftUp},
         {1},
         0},
        {"double click without the flag: open, no menu",
         0,
         {TrayEvent::LeftDown, TrayEvent::LeftUp, TrayEvent::LeftDoubleClick, TrayEvent::LeftUp},
         {1},
         0},
        {"right click: the menu", 1, {TrayEvent::RightUp}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        commands.clear();
        // MenuPopups accumulates on the one area across all cases, so each case compares a
        // difference.
        const int menusBefore = area->MenuPopups();
        store.GetAppData().m_byCtrlFlag.Set(c.folderUpdated);
        for (TrayEvent event : c.events) {
            Fire({event});
        }
        // Trace for a lone LeftDown/LeftUp: at 399 ms nothing has happened yet. The extra
        // millisecond reaches 400 ms, where the single click is decided. The 5000 ms after that
        // let any later timer finish before the totals are compared.
        Advance(kDoubleClickMs - 1);
        // Only two-event cases starting with LeftDown are single clicks. The right click has one
        // event, and the double clicks have four.
        if (c.events.size() == 2 && c.events[0] == TrayEvent::LeftDown) {
            EXPECT_TRUE(commands.empty()) << "a single click waits for the double-click time";
            EXPECT_EQ(area->MenuPopups(), menusBefore);
        }
        Advance(1);
        Advance(5000);
        EXPECT_EQ(commands, c.commands);
        EXPECT_EQ(area->MenuPopups() - menusBefore, c.menus);
    }
}

TEST_F(TrayTest, BalloonClickOpensOnlyAClickableBalloonAndARightClickCancelsIt)
{
    // With the flag at 1, the shared-folder balloon is clickable.
    store.GetAppData().m_byCtrlFlag.Set(1);
    // The shared-folder balloon opens the program one second after the click.
    tray->OnSharedFolderChanged();
    Fire({TrayEvent::BalloonClick});
    // Trace: 999 ms after the click no command has been sent; at 1000 ms command 7 arrives.
    Advance(999);
    EXPECT_TRUE(commands.empty());
    Advance(1);
    EXPECT_EQ(commands, std::vector<int>{7});

    // A right click within the second cancels it (and opens the menu).
    commands.clear();
    Fire({TrayEvent::BalloonClick});
    // The right click lands 500 ms into the second. The 2000 ms that follow would pass the open's
    // due time, yet no command comes. The menu count is 1 because this is the test's first popup.
    Advance(500);
    Fire({TrayEvent::RightUp});
    Advance(2000);
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(area->MenuPopups(), 1);

    // The copy-started balloon is not clickable; its progress keeps that.
    tray->OnPhoneCopyProgress(0);
    tray->OnPhoneCopyProgress(40);
    Fire({TrayEvent::BalloonClick});
    Advance(2000);
    EXPECT_TRUE(commands.empty());
}

TEST_F(TrayTest, BalloonTextsOfEventsFolderAndPhoneCopy)
{
    // The shared-folder balloon carries the program's title and string resource 2002.
    tray->OnSharedFolderChanged();
    ASSERT_TRUE(area->CurrentBalloon());
    EXPECT_EQ(area->CurrentBalloon()->title, QStringLiteral("Lumatra"));
    EXPECT_EQ(area->CurrentBalloon()->text, res::LoadString(2002));

    // A short message followed by a call shows the call; the phone's time is
    // laid out, text from the phone stays as it came.
    tray->OnPhoneEvents({Event(CEventRecord::SHORT_MESSAGE, QStringLiteral("20261213T101500"),
                               QStringLiteral("hana"), QStringLiteral("<b>%s</b>")),
                         Event(CEventRecord::VOICE_CALL, QStringLiteral("20261213T101612"), QStringLiteral("非通知"))});
    // Both events arrive in one call, and the balloon describes the later one, the voice call. Its
    // compact time is laid out with separators.
    ASSERT_TRUE(area->CurrentBalloon());
    EXPECT_EQ(area->CurrentBalloon()->text,
              QStringLiteral("音声着信がありました。\n日時：2026/12/13 10:16:12\n着信相手：非通知"));
    struct Case {
        CEventRecord event;
        QString text;
    };
    // A time with dashes does not fit the compact form and is shown as given. A space between date
    // and time is still laid out. Carrier mail's balloon has no sender or content lines, even
    // though this record carries both.
    const Case cases[] = {
        {Event(CEventRecord::SHORT_MESSAGE, QStringLiteral("2026-12-13"), QStringLiteral("hana"),
               QStringLiteral("<b>%s</b>")),
         QStringLiteral("ショートメールを受信しました。\n日時：2026-12-13\n差出人：hana\n内容：<b>%s</b>")},
        {Event(CEventRecord::CARRIER_MAIL, QStringLiteral("20261213 090000"), QStringLiteral("x"), QStringLiteral("y")),
         QStringLiteral("SPメールを受信しました。\n日時：2026/12/13 09:00:00")},
    };
    for (const Case& c : cases) {
        tray->OnPhoneEvents({c.event});
        ASSERT_TRUE(area->CurrentBalloon());
        EXPECT_EQ(area->CurrentBalloon()->text, c.text);
    }
    // Kind 7 is none of the known event kinds, so the count of balloons shown must not move.
    const int shown = area->BalloonsShown();
    tray->OnPhoneEvents({Event(7, QString(), QString())});
    EXPECT_EQ(area->BalloonsShown(), shown) << "an unknown kind shows nothing";
    tray->OnPhoneEvents({});
    EXPECT_FALSE(area->CurrentBalloon()) << "an empty list removes the balloon";

    // A copy the phone started: names in copy order, the counters' share.
    {
        // The two Bluetooth names go into the work profile under the store's lock.
        std::lock_guard guard(store.GetLock());
        store.GetWorkProfile()->PC_BluetoothID.Set(QStringLiteral("NOTEBOOK"));
        store.GetWorkProfile()->SP_BluetoothID.Set(QStringLiteral("Phone"));
    }
    // Direction 1 names the phone first in the text; direction 0, set later, names the PC first.
    store.GetLinkData().m_byCopyDirection.Set(1);
    EXPECT_EQ(tray->OnPhoneCopyProgress(0), 0);
    ASSERT_TRUE(area->CurrentBalloon());
    EXPECT_EQ(area->CurrentBalloon()->text, QStringLiteral("[Phone]と[NOTEBOOK]でファイルコピーを開始しました。"));
    // Worked share: done 2^61 over total 2^62 gives 50, and the 30 passed in is ignored. 2^61 ×
    // 100 does not fit in 64 bits, so 50 comes out only if that product is never formed.
    store.GetLinkData().m_qwTotalBytes.Set(uint64_t{1} << 62);
    store.GetLinkData().m_qwTotalBytesDone.Set(uint64_t{1} << 61);
    EXPECT_EQ(tray->OnPhoneCopyProgress(30), 50) << "the shown share comes from the counters";
    EXPECT_EQ(area->Tooltip(), QStringLiteral("Lumatra\n[Phone]と[NOTEBOOK]でファイルコピー中\n50%"));
    ASSERT_TRUE(area->CurrentBalloon()) << "progress leaves the balloon";
    store.GetLinkData().m_byCopyDirection.Set(0);
    // Done 2^63 over total 2^62 is 200 percent, shown as 100.
    store.GetLinkData().m_qwTotalBytesDone.Set(uint64_t{1} << 63);
    EXPECT_EQ(tray->OnPhoneCopyProgress(99), 100) << "clamped";
    EXPECT_EQ(area->Tooltip(), QStringLiteral("Lumatra\n[NOTEBOOK]と[Phone]でファイルコピー中\n100%"));
    // Progress 100 ends the copy: the balloon is removed and the tooltip returns to the bare
    // title.
    tray->OnPhoneCopyProgress(100);
    EXPECT_FALSE(area->CurrentBalloon());
    EXPECT_EQ(area->Tooltip(), QStringLiteral("Lumatra"));

    // Texts longer than the record are cut.
    tray->OnPhoneEvents({Event(CEventRecord::SHORT_MESSAGE, QString(), QStringLiteral("a"), QString(400, QLatin1Char('x')))});
    ASSERT_TRUE(area->CurrentBalloon());
    EXPECT_EQ(area->CurrentBalloon()->text.size(), CTrayWnd::kBalloonChars - 1);
}

// The phone's texts (who wrote or called, and what) are the user's: shown
// in the balloon, never written to the trace, as passwords are not.
TEST_F(TrayTest, ThePhonesTextsStayOutOfTheTrace)
{
    // The sink captures trace lines into a local list. It is reset, and tracing turned off, before
    // the list goes out of scope, so later tests never write into a dead reference.
    QStringList trace;
    shell::ConfigureTrace({true, QStringLiteral("Lumatra"), {}});
    shell::SetTraceSink([&trace](const QString& line) { trace << line; });
    tray->OnPhoneEvents({Event(CEventRecord::SHORT_MESSAGE, QStringLiteral("20261213T101500"),
                               QStringLiteral("090-1234-5678"), QStringLiteral("meet at\nthe station"))});
    tray->OnPhoneEvents({Event(CEventRecord::VOICE_CALL, QStringLiteral("20261213T101612"), QStringLiteral("hana"))});
    tray->OnPhoneEvents({Event(CEventRecord::CARRIER_MAIL, QStringLiteral("20261213T101700"),
                               QStringLiteral("yuki@example.jp"), QStringLiteral("dinner"))});
    tray->OnSharedFolderChanged();
    shell::SetTraceSink(nullptr);
    shell::ConfigureTrace({});
    ASSERT_TRUE(area->CurrentBalloon());
    // Four ShowBalloon lines: three for the phone events and one for the folder change.
    EXPECT_EQ(trace.filter(QStringLiteral("ShowBalloon")).size(), 4) << trace.join(QString()).toStdString();
    for (const char* text : {"090-1234-5678", "meet at", "station", "hana", "yuki@example.jp", "dinner"}) {
        EXPECT_TRUE(trace.filter(QString::fromUtf8(text)).isEmpty()) << text << " in " << trace.join(QString()).toStdString();
    }
    // One placeholder line for each of the three phone events.
    EXPECT_EQ(trace.filter(QStringLiteral("text not traced")).size(), 3) << "the program's own texts are traced";
}

TEST_F(TrayTest, MenuItemsSendTheirCommandsAndTheMenuIsDrawn)
{
    // Each pair maps a menu item's resource id to the command number it should send.
    const std::pair<int, int> items[] = {{Lumatra_TaskTray::ID_TRAY_OPEN, 1},
                                         {Lumatra_TaskTray::ID_TRAY_VERSION, 6},
                                         {Lumatra_TaskTray::ID_TRAY_HELP, 9},
                                         {Lumatra_TaskTray::ID_TRAY_EXIT, 4}};
    std::vector<int> expected;
    for (const auto& [id, command] : items) {
        bool found = false;
        // Items are found by the text the string table gives them. A missing item fails the test
        // but still adds its command to the expected list.
        for (QAction* action : tray->Menu().actions()) {
            if (action->text() == res::LoadString(id)) {
                action->trigger();
                found = true;
            }
        }
        EXPECT_TRUE(found) << id;
        expected.push_back(command);
    }
    // Triggering posts the commands; one pump delivers them in trigger order.
    plat::PumpMessages();
    EXPECT_EQ(commands, expected);
    EXPECT_EQ(tray->Menu().defaultAction()->text(), QStringLiteral("開く(&O)..."));
    // Four items plus two separators make six actions.
    EXPECT_EQ(tray->Menu().actions().size(), 6) << "four items and two separators";
}

TEST_F(TrayTest, ScreenshotOfTheMenu)
{
    // An empty result from CheckWindow means the drawn menu matched the stored screenshot.
    EXPECT_EQ(uitest::CheckWindow(tray->Menu(), QStringLiteral("tray_menu_32774")), "");
    tray->Menu().hide();
}

// Runs without the fixture: the area reports itself unavailable before the tray is created. Create
// still succeeds, no icon is added, and a balloon request shows nothing.
TEST(TrayWithoutArea, ProgramRunsWithoutANotificationArea)
{
    CDataBase store;
    plat::CFunctionWindow control([](plat::MSG&) { return plat::LRESULT{0}; });
    auto owned = std::make_unique<CSimNotificationArea>();
    CSimNotificationArea* area = owned.get();
    area->SetAvailable(false);
    Lumatra_TaskTray tray(std::move(owned), control.GetSafeHwnd(), store);
    EXPECT_TRUE(tray.Create());
    EXPECT_FALSE(area->HasIcon());
    tray.OnSharedFolderChanged();
    EXPECT_FALSE(area->CurrentBalloon());
}
