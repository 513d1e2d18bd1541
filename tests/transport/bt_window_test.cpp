// The in-box transport window on the simulated radio.

#include "SimPhoneEnd.h"
#include "TransportFixture.h"

#include "platform/sim/SimBluetooth.h"
#include "shell/ResultCodes.h"
#include "transport/BtAddress.h"
#include "transport/BtService.h"
#include "transport/FileSharingUtilityBtWndForMS.h"

using namespace transport_test;

namespace {

// Every test shares the one simulated radio instance, so each test configures it itself and the
// fixture resets it afterwards.
plat::sim::CSimBluetooth& Radio()
{
    return plat::sim::CSimBluetooth::Instance();
}

// Host form keeps the text's byte order, so "AA:BB:CC:DD:EE:FF" gives 0xAABBCCDDEEFF. The
// program's address value reverses the six bytes, giving 0xFFEEDDCCBBAA, and its text is that
// value in hex without colons. Parsing needs six colon-separated hex pairs, so five pairs, a
// non-hex digit, no colons and an empty string all fail.
TEST(BtAddressTest, ValueHostFormAndText)
{
    const auto host = plat::bt::ParseAddress(QStringLiteral("AA:BB:CC:DD:EE:FF"));
    ASSERT_TRUE(host);
    EXPECT_EQ(*host, 0x0000AABBCCDDEEFFull);
    EXPECT_EQ(HostToAddressValue(*host), 0x0000FFEEDDCCBBAAull);
    EXPECT_EQ(AddressValueToHost(0x0000FFEEDDCCBBAAull), 0x0000AABBCCDDEEFFull);
    EXPECT_EQ(AddressValueText(0x0000FFEEDDCCBBAAull), QStringLiteral("FFEEDDCCBBAA"));
    EXPECT_EQ(plat::bt::FormatAddress(*host), QStringLiteral("AA:BB:CC:DD:EE:FF"));
    for (const char* bad : {"AA:BB:CC:DD:EE", "AA:BB:CC:DD:EE:FG", "AABBCCDDEEFF", ""}) {
        EXPECT_FALSE(plat::bt::ParseAddress(QString::fromLatin1(bad))) << bad;
    }
}

TEST(SimRadioConfigTest, EntriesThatDoNotParseAreReported)
{
    // Only two phone entries parse. The "bad entry" item and the one whose class field is "zz" are
    // rejected, and the trailing "unpaired" word clears the paired flag of the last entry.
    Radio().Configure(QStringLiteral("AA:BB:CC:DD:EE:FF"), QStringLiteral("localhost"),
                      QStringLiteral("11:22:33:44:55:66 127.0.0.2:7000 Ok 20C;"
                                     "bad entry;"
                                     "22:33:44:55:66:77 127.0.0.3:7000 NoClass zz;"
                                     "33:44:55:66:77:88 127.0.0.4:7000 Unp 5A020C unpaired"));
    EXPECT_EQ(Radio().Problems().size(), 4); // local, listen, two phones
    ASSERT_EQ(Radio().Phones().size(), 2u);
    EXPECT_TRUE(Radio().Phones()[0].paired);
    EXPECT_FALSE(Radio().Phones()[1].paired);
    EXPECT_EQ(Radio().Phones()[1].classOfDevice, 0x5A020Cu);
    // An empty configuration leaves the shared radio with no local adapter and no phones for the
    // next test.
    Radio().Configure({}, {}, {});
}

class BtWindowTest : public ::testing::Test {
protected:
    void Configure(const QString& local)
    {
        // The phone end listens at a free port on 127.0.0.2. Only the PhoneA entry points at that
        // port, so a client link to PhoneA reaches it. The Headset and the unpaired PhoneB point
        // at port 1.
        const uint16_t port = phone.Listen("127.0.0.2");
        Radio().Configure(local, QStringLiteral("127.0.0.1:0"),
                          QStringLiteral("11:22:33:44:55:66 127.0.0.2:%1 PhoneA 5A020C;"
                                         "33:44:55:66:77:88 127.0.0.4:1 Headset 240404;"
                                         "22:33:44:55:66:77 127.0.0.3:1 PhoneB 20C unpaired")
                              .arg(port));
    }
    ~BtWindowTest() override { Radio().Configure({}, {}, {}); }

    // Separate recorders keep the window's own notices, the I/O thread's link notices and the
    // search results apart, so each test counts only what one source posted.
    CRecorder parent;
    CRecorder io;
    CRecorder search;
    CPhoneEnd phone;
};

TEST_F(BtWindowTest, StartWithoutARadioStillReports)
{
    // An empty local entry leaves the simulated radio without an adapter. Start still posts its
    // notice, and the window stays not ready.
    Configure(QString());
    CFileSharingUtilityBtWndForMS window(parent.Hwnd());
    window.Start(0, 0);
    EXPECT_TRUE(parent.WaitFor(WM_APP_CTRLWND_BLUETOOTH));
    EXPECT_FALSE(window.IsReady());
}

TEST_F(BtWindowTest, StartFindsTheRadioAndKeepsItsNameAndAddress)
{
    Configure(QStringLiteral("AA:BB:CC:DD:EE:FF LumatraPC"));
    CFileSharingUtilityBtWndForMS window(parent.Hwnd());
    QString stored;
    uint64_t address = 0;
    window.SetRadioSink([&](const QString& name, uint64_t value) {
        stored = name;
        address = value;
    });
    window.Start(0, 0);
    auto notice = parent.WaitFor(WM_APP_CTRLWND_BLUETOOTH);
    ASSERT_TRUE(notice);
    // With a radio found, both parameters of the notice are zero.
    EXPECT_EQ(notice->wParam, 0u);
    EXPECT_EQ(notice->lParam, 0);
    EXPECT_TRUE(window.IsReady());
    EXPECT_EQ(stored, QStringLiteral("LumatraPC"));
    // The program's address value, as the phones' addresses are kept.
    EXPECT_EQ(address, 0xFFEEDDCCBBAAull);
    window.Stop();
    EXPECT_FALSE(window.IsReady());
}

TEST_F(BtWindowTest, SearchReportsPhonesInItsOrder)
{
    Configure(QStringLiteral("AA:BB:CC:DD:EE:FF LumatraPC"));
    CFileSharingUtilityBtWndForMS window(parent.Hwnd());
    window.Start(0, 0);
    // EnumSmartPhone returns at once and its results arrive later on the search window, so the
    // test polls until the end notice shows up.
    ASSERT_TRUE(window.EnumSmartPhone(search.Hwnd()));
    // Each call to All() first pumps pending messages, so every pass sees the notices posted since
    // the last one.
    auto ended = [&] {
        for (const Notice& n : search.All()) {
            if (n.wParam == CTRLWND_NOTIFY_SEARCH_END) {
                return true;
            }
        }
        return false;
    };
    QElapsedTimer timer;
    timer.start();
    while (!ended() && timer.elapsed() < 5000) {
        QThread::msleep(1);
    }
    window.StopEnumSmartPhone();

    // Device notices, the list, the device notices again, the end; the
    // headset appears nowhere.
    const QString a = QStringLiteral("665544332211");
    const QString b = QStringLiteral("776655443322");
    const QStringList deviceA{QStringLiteral("PhoneA"), a};
    const QStringList deviceB{QStringLiteral("PhoneB"), b};
    const std::vector<std::pair<plat::WPARAM, QStringList>> expected = {
        {CTRLWND_NOTIFY_SEARCH_DEVICE, deviceA}, {CTRLWND_NOTIFY_SEARCH_DEVICE, deviceB},
        {CTRLWND_NOTIFY_SEARCH_LIST, {a, b}},    {CTRLWND_NOTIFY_SEARCH_DEVICE, deviceA},
        {CTRLWND_NOTIFY_SEARCH_DEVICE, deviceB}, {CTRLWND_NOTIFY_SEARCH_END, {}},
    };
    const auto& all = search.All();
    // An equal count means no notice beyond these, so nothing for the Headset entry slipped in.
    ASSERT_EQ(all.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(all[i].message, WM_APP_CTRLWND_RESULT) << i;
        EXPECT_EQ(all[i].wParam, expected[i].first) << i;
        // The end notice carries no text list. value_or turns a missing list into an empty one, so
        // it compares equal to the expected {}.
        EXPECT_EQ(all[i].texts.value_or(QStringList()), expected[i].second) << i;
        EXPECT_EQ(all[i].lParam, 0) << i;
    }
}

TEST_F(BtWindowTest, SearchWithoutRadioEndsEmpty)
{
    Configure(QString());
    CFileSharingUtilityBtWndForMS window(parent.Hwnd());
    // Without a radio, and even without Start, the search is accepted, and its first result is
    // already the end.
    ASSERT_TRUE(window.EnumSmartPhone(search.Hwnd()));
    auto end = search.WaitFor(WM_APP_CTRLWND_RESULT);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->wParam, CTRLWND_NOTIFY_SEARCH_END);
    EXPECT_EQ(end->lParam, 0);
    window.StopEnumSmartPhone();
}

TEST_F(BtWindowTest, ServerAndClientThroughTheIoThread)
{
    Configure(QStringLiteral("AA:BB:CC:DD:EE:FF LumatraPC"));
    // This is the non-serial variant of the I/O thread, reporting link results to the io recorder.
    // The window is given this one thread for both of its thread ids.
    StartedThread thread(false, io.Hwnd());
    CFileSharingUtilityBtWndForMS window(parent.Hwnd());
    window.Start(thread.thread->GetThreadId(), thread.thread->GetThreadId());

    // Server: the service is published until the destroy request returns.
    EXPECT_TRUE(window.CreateCOMM_Server());
    // A server request answers with the incoming side in wParam.
    auto result = io.WaitFor(WM_APP_COMM_CONNECT_RESULT);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->wParam, THREAD_LINK_SIDE_INCOMING);
    QElapsedTimer timer;
    timer.start();
    // The test polls rather than checking at once, so publication need not come before the connect
    // result.
    while (!Radio().IsServicePublished(LumatraServiceClass()) && timer.elapsed() < 5000) {
        QThread::msleep(1);
    }
    EXPECT_TRUE(Radio().IsServicePublished(LumatraServiceClass()));
    EXPECT_TRUE(window.DestroyCOMM_Server());
    // This is checked with no wait, because DestroyCOMM_Server returns only after the service is
    // withdrawn.
    EXPECT_FALSE(Radio().IsServicePublished(LumatraServiceClass()));

    // Client: the link to the phone, and who is on it.
    EXPECT_TRUE(window.CreateCOMM_Client(0x0000665544332211));
    result = io.WaitFor(WM_APP_COMM_CONNECT_RESULT);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->lParam, 0);
    EXPECT_EQ(window.GetRemoteAddress(), 0x0000665544332211u);
    ASSERT_TRUE(phone.Accept());
    EXPECT_TRUE(window.DestroyCOMM_Client());
    // After the destroy, the remote address is cleared to zero.
    EXPECT_EQ(window.GetRemoteAddress(), 0u);
    EXPECT_TRUE(phone.SeesClose());
    EXPECT_TRUE(io.WaitFor(WM_APP_COMM_DISCONNECTED));
}

TEST_F(BtWindowTest, RequestsWithoutThreadsDoNothing)
{
    Configure(QStringLiteral("AA:BB:CC:DD:EE:FF LumatraPC"));
    CFileSharingUtilityBtWndForMS window(parent.Hwnd());
    // Start was never called here, so no thread ids are set. The requests still return true, but
    // no link reaches the phone end within Accept's bound of 100, and no remote address is kept.
    EXPECT_TRUE(window.CreateCOMM_Server());
    EXPECT_TRUE(window.CreateCOMM_Client(0x0000665544332211));
    EXPECT_TRUE(window.DestroyCOMM_Client());
    EXPECT_FALSE(phone.Accept(100));
    EXPECT_EQ(window.GetRemoteAddress(), 0u);
}

} // namespace

TEST_F(BtWindowTest, RadioLossAndArrivalReachTheControlWindow)
{
    Configure(QStringLiteral("AA:BB:CC:DD:EE:FF LumatraPC"));
    CFileSharingUtilityBtWndForMS window(parent.Hwnd());
    window.Start(0, 0);
    ASSERT_TRUE(parent.WaitFor(WM_APP_CTRLWND_BLUETOOTH));
    ASSERT_TRUE(window.IsReady());

    // Gone: the control window hears that Bluetooth was switched off.
    Configure(QString());
    auto off = parent.WaitFor(WM_APP_CTRLWND_POWEROFF);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->lParam, static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_POWER_OFF));
    EXPECT_FALSE(window.IsReady());

    // Back, under another name: started again, and the new name is kept.
    Configure(QStringLiteral("AA:BB:CC:DD:EE:FF OtherPC"));
    ASSERT_TRUE(parent.WaitFor(WM_APP_CTRLWND_BLUETOOTH));
    EXPECT_TRUE(window.IsReady());
    EXPECT_EQ(window.GetRadioName(), QStringLiteral("OtherPC"));
    // WaitFor already took the earlier power-off notice out of the recorder, so zero here means
    // the radio's return posted none.
    EXPECT_EQ(parent.Count(WM_APP_CTRLWND_POWEROFF), 0);
}

TEST_F(BtWindowTest, ARadioChangeBeforeStartIsLeftToStart)
{
    Configure(QString());
    CFileSharingUtilityBtWndForMS window(parent.Hwnd());
    // The radio comes and goes before Start. The sleep gives any notice time to be posted, and
    // Count pumps it, yet neither change is reported.
    Configure(QStringLiteral("AA:BB:CC:DD:EE:FF LumatraPC"));
    Configure(QString());
    QThread::msleep(20);
    EXPECT_EQ(parent.Count(WM_APP_CTRLWND_BLUETOOTH), 0);
    EXPECT_EQ(parent.Count(WM_APP_CTRLWND_POWEROFF), 0);
}
