// The vendor stack's transport window over the simulated stack (loaded as
// the program loads it) and the serial I/O thread: the API and the module's
// state on the virtual clock, the server and client ports with the phone's
// side as TCP on loopback, ports of other programs, the connect chain's
// failures, and the device search.
#include "TransportFixture.h"
#include "VendorLibraries.h"

#include "shell/ResultCodes.h"
#include "transport/BtAddress.h"
#include "transport/FileSharingUtilityBtWnd.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

using namespace transport_test;

namespace {

constexpr uint64_t kPhoneA = 0x665544332211; // 11:22:33:44:55:66
const char* const kLocal = "AA:BB:CC:DD:EE:FF LumatraPC";

class VendorBtWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.IsValid());
        m_listenPort = FreePort();
        m_phonePort = FreePort();
        Configure("");
    }
    void TearDown() override
    {
        m_window.reset();
        m_io.reset();
        Configure("");
    }

    static uint16_t FreePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    void Configure(const char* vendor, const QString& extraPhones = QString())
    {
        const QByteArray listen = QStringLiteral("127.0.0.1:%1").arg(m_listenPort).toLatin1();
        const QByteArray phones = (QStringLiteral("11:22:33:44:55:66 127.0.0.2:%1 PhoneA 5A020C").arg(m_phonePort) +
                                   extraPhones)
                                      .toLatin1();
        m_sim.Get<void (*)(const char*, const char*, const char*, const char*)>("SimVndBtConfigure")(
            kLocal, listen.constData(), phones.constData(), vendor);
    }
    void SetModule(bool on) { m_sim.Get<void (*)(int)>("SimVndBtSetModule")(on ? 1 : 0); }
    int Calls(const char* name) { return m_sim.Get<int (*)(const char*)>("SimVndBtCallCount")(name); }
    int ChannelsInUse() { return m_sim.Get<int (*)()>("SimVndBtChannelsInUse")(); }
    int Records() { return m_sim.Get<int (*)()>("SimVndBtRecordCount")(); }
    QString Creator(const char* port)
    {
        char buffer[64] = {};
        m_sim.Get<void (*)(const char*, char*, uint32_t)>("SimVndBtPortCreator")(port, buffer, sizeof buffer);
        return QString::fromLatin1(buffer);
    }

    // The window with the I/O thread (serial variant) as server and client thread.
    void MakeWindow(const QString& library = VendorLibrary("libVndBtAPI.so"))
    {
        m_io = std::make_unique<StartedThread>(true, m_parent.Hwnd());
        m_window = std::make_unique<CFileSharingUtilityBtWnd>(m_parent.Hwnd(), library);
        m_window->SetLocalNameSink([this](const QString& name) { m_localName = name; });
        m_window->SetLocalAddressSink([this](uint64_t address) { m_localAddress = address; });
        m_window->SetPhoneNameSink([this](const QString& name) { m_phoneName = name; });
        m_window->SetWakeUpdate([this] { ++m_wakeUpdates; });
        m_window->Start(m_io->thread->GetThreadId(), m_io->thread->GetThreadId());
    }
    // Lets time pass in steps, handling what each step brings (a window
    // timer's tick is handled before its next one comes).
    void Advance(int64_t ms)
    {
        for (int64_t done = 0; done < ms; done += 100) {
            plat::CTimerService::Instance().Advance(std::min<int64_t>(100, ms - done));
            while (plat::PumpMessages() > 0) {
            }
        }
    }
    // Start, the API opened at the first tick, the local information at the next.
    void MakeReadyWindow()
    {
        MakeWindow();
        Advance(1000); // the API opens; the module reports
        Advance(1000); // the local information is read
        ASSERT_TRUE(m_window->IsReady());
        ASSERT_TRUE(m_parent.WaitFor(WM_APP_CTRLWND_BLUETOOTH));
    }

    CSimLibraryHandle m_sim{"libVndBtAPI.so"};
    CRecorder m_parent;
    std::unique_ptr<StartedThread> m_io;
    std::unique_ptr<CFileSharingUtilityBtWnd> m_window;
    uint16_t m_listenPort = 0;
    uint16_t m_phonePort = 0;
    QString m_localName;
    uint64_t m_localAddress = 0;
    QString m_phoneName;
    int m_wakeUpdates = 0;
};

TEST_F(VendorBtWindowTest, TheApiOpensOnTheTimerAndTheStackBecomesUsable)
{
    Configure("fail=BtOpenAPI");
    MakeWindow();
    Advance(3000);
    EXPECT_EQ(Calls("BtOpenAPI"), 3); // retried every second
    EXPECT_FALSE(m_window->IsReady());

    Configure("");
    Advance(1000);
    EXPECT_EQ(m_window->GetModuleState(), CFileSharingUtilityBtWnd::kModuleOn);
    EXPECT_FALSE(m_window->IsReady()); // the local information comes a second later
    Advance(1000);
    EXPECT_TRUE(m_window->IsReady());
    EXPECT_TRUE(m_parent.WaitFor(WM_APP_CTRLWND_BLUETOOTH));
    EXPECT_EQ(m_localName, QStringLiteral("LumatraPC"));
    EXPECT_EQ(m_localAddress, 0xFFEEDDCCBBAAull) << "the PC's radio address, as the phones' are kept";
    EXPECT_EQ(m_wakeUpdates, 1);
    Advance(5000);
    EXPECT_EQ(Calls("BtOpenAPI"), 1);

    // A changed device name is read again; other events are only traced, an
    // unknown kind as such, kind 0x1100 not at all.
    {
        CTraceLines trace;
        m_localName.clear();
        auto postEvent = m_sim.Get<void (*)(uint32_t, uint32_t)>("SimVndBtPostEvent");
        postEvent(VNDBTAPI_EVENT_DEVICESETTING_CHANGED, 1);
        postEvent(0x1234, 7);
        postEvent(VNDBTAPI_EVENT_IGNORED, 0);
        plat::PumpMessages();
        EXPECT_EQ(m_localName, QStringLiteral("LumatraPC"));
        EXPECT_TRUE(trace.Contains(QStringLiteral("WM_APP_NOTIFYEVENT - Unknown(1234) W:0x0000 L:0x00000007")));
        EXPECT_FALSE(trace.Contains(QStringLiteral("Unknown(1100)")));
    }

    // Stopped and started again, it comes back the same way.
    m_window->Stop();
    EXPECT_FALSE(m_window->IsReady());
    m_window->Start(m_io->thread->GetThreadId(), m_io->thread->GetThreadId());
    Advance(2000);
    EXPECT_TRUE(m_window->IsReady());
}

TEST_F(VendorBtWindowTest, WithoutTheLibraryEveryCallFailsAndNothingBecomesUsable)
{
    CTraceLines trace;
    for (const QString& library : {QString(), VendorLibrary("libMissing.so")}) {
        MakeWindow(library);
        Advance(3000);
        EXPECT_FALSE(m_window->IsReady());
        EXPECT_FALSE(m_window->CreateCOMM_Server());
        EXPECT_FALSE(m_window->EnumSmartPhone(m_parent.Hwnd()));
        m_window.reset();
        m_io.reset();
    }
    EXPECT_TRUE(trace.Contains(QStringLiteral("_BtOpenAPI GetProcAddr Failed")));
    EXPECT_EQ(m_parent.Count(WM_APP_CTRLWND_BLUETOOTH), 0);
}

TEST_F(VendorBtWindowTest, SwitchingTheModuleOffAndOnReportsPowerOffThenUsableAfterItSettled)
{
    MakeReadyWindow();
    SetModule(false);
    auto off = m_parent.WaitFor(WM_APP_CTRLWND_POWEROFF);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->lParam, static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_POWER_OFF));
    EXPECT_FALSE(m_window->IsReady());

    SetModule(true);
    plat::PumpMessages();
    EXPECT_EQ(m_window->GetModuleState(), CFileSharingUtilityBtWnd::kModuleSettling);
    Advance(4999);
    EXPECT_EQ(m_parent.Count(WM_APP_CTRLWND_BLUETOOTH), 0);
    Advance(1);
    EXPECT_EQ(m_parent.Count(WM_APP_CTRLWND_BLUETOOTH), 1);
    EXPECT_TRUE(m_window->IsReady());
}

TEST_F(VendorBtWindowTest, ThePhoneConnectsToTheServerPortAndTheLinkCarriesFrames)
{
    MakeReadyWindow();
    ASSERT_TRUE(m_window->CreateCOMM_Server());
    EXPECT_EQ(m_window->GetServerPort(), 60);
    plat::PumpMessages(); // port created: record published, the I/O thread opens the port
    EXPECT_EQ(Records(), 1);
    ASSERT_TRUE(m_parent.WaitFor(WM_APP_COMM_CONNECT_RESULT));

    QTcpSocket phone;
    phone.bind(QHostAddress(QStringLiteral("127.0.0.2")));
    phone.connectToHost(QHostAddress::LocalHost, m_listenPort);
    ASSERT_TRUE(phone.waitForConnected(5000));
    phone.write(SyncFrame());
    ASSERT_TRUE(phone.waitForBytesWritten(5000));
    auto frame = m_parent.WaitFor(WM_APP_COMM_RECEIVE);
    ASSERT_TRUE(frame && frame->frame);
    EXPECT_EQ(frame->frame->GetFrame(), SyncFrame());
    EXPECT_EQ(m_window->GetRemoteAddress(), kPhoneA);

    // The PC's answer reaches the phone.
    m_io->Send(SyncFrame(CONNECT_SYNC_ACK1));
    QByteArray got;
    while (got.size() < SyncFrame().size() && phone.waitForReadyRead(5000)) {
        got += phone.readAll();
    }
    EXPECT_EQ(got, SyncFrame(CONNECT_SYNC_ACK1));

    // Destroying the server waits for the I/O thread: its disconnect notice
    // is queued by the time the call returns.
    ASSERT_TRUE(m_window->DestroyCOMM_Server());
    EXPECT_EQ(m_parent.Count(WM_APP_COMM_DISCONNECTED), 1);
    EXPECT_EQ(Records(), 0);
    EXPECT_EQ(ChannelsInUse(), 0);
    EXPECT_EQ(Creator("COM60"), QString());
}

TEST_F(VendorBtWindowTest, PortsOfOtherProgramsAreLeftAloneAndOurOwnIsTakenAgain)
{
    Configure("taken=60,61,62,63,64");
    MakeReadyWindow();
    EXPECT_FALSE(m_window->CreateCOMM_Server());
    EXPECT_EQ(ChannelsInUse(), 0); // the channel it assigned is given back
    EXPECT_EQ(Calls("BtDestroyCOMM"), 0);
    for (const char* port : {"COM60", "COM61", "COM62", "COM63", "COM64"}) {
        EXPECT_EQ(Creator(port), QStringLiteral("OtherApp")) << port;
    }
    m_window.reset();
    m_io.reset();

    // A port left by an earlier run of this program is taken again; one of
    // another program is passed over.
    Configure("taken=60;stale=61:Feliora");
    MakeReadyWindow();
    CTraceLines trace;
    ASSERT_TRUE(m_window->CreateCOMM_Server());
    EXPECT_EQ(m_window->GetServerPort(), 61);
    EXPECT_TRUE(trace.Contains(QStringLiteral("CreateCOMM_Server Find & Reuse<Port:61")));
    EXPECT_EQ(Creator("COM60"), QStringLiteral("OtherApp"));
    EXPECT_EQ(Calls("BtDestroyCOMM"), 0);
}

TEST_F(VendorBtWindowTest, ThePcCallsThePhoneThroughTheConnectChain)
{
    QTcpServer phone;
    ASSERT_TRUE(phone.listen(QHostAddress(QStringLiteral("127.0.0.2")), m_phonePort));
    MakeReadyWindow();
    ASSERT_TRUE(m_window->CreateCOMM_Client(kPhoneA));
    EXPECT_EQ(m_window->GetClientPort(), 55);
    auto connected = m_parent.WaitFor(WM_APP_COMM_CONNECT_RESULT);
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->lParam, 0);
    ASSERT_TRUE(phone.waitForNewConnection(5000));
    std::unique_ptr<QTcpSocket> link(phone.nextPendingConnection());
    EXPECT_EQ(m_window->GetRemoteAddress(), kPhoneA);

    m_io->Send(SyncFrame());
    QByteArray got;
    while (got.size() < SyncFrame().size() && link->waitForReadyRead(5000)) {
        got += link->readAll();
    }
    EXPECT_EQ(got, SyncFrame());
    ASSERT_TRUE(m_window->DestroyCOMM_Client());
    EXPECT_EQ(m_window->GetClientPort(), 0);
    EXPECT_EQ(Calls("BtDisconnectSDP"), 1);
}

TEST_F(VendorBtWindowTest, FailuresOfTheConnectChainReachTheControlWindow)
{
    struct Case {
        const char* vendor;
        uint64_t phone;
        plat::UINT message;
        plat::LPARAM reason;
    };
    const Case cases[] = {
        // No RFCOMM channel in the phone's record, or its header ends the result.
        {"nochannel=11:22:33:44:55:66", kPhoneA, WM_APP_COMM_DISCONNECTED, CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT},
        {"cutchannel=11:22:33:44:55:66", kPhoneA, WM_APP_COMM_DISCONNECTED, CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT},
        // A device the stack cannot reach.
        {"", 0x0605040302A1, WM_APP_COMM_DISCONNECTED, CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT},
        // The phone does not answer on its channel: the I/O thread reports the failed connect.
        {"", kPhoneA, WM_APP_COMM_CONNECT_RESULT, CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT},
        // The SDP connection cannot be started at all.
        {"fail=BtConnectSDP", kPhoneA, WM_APP_COMM_DISCONNECTED, CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT},
    };
    for (const Case& c : cases) {
        Configure(c.vendor);
        MakeReadyWindow();
        CTraceLines trace;
        ASSERT_TRUE(m_window->CreateCOMM_Client(c.phone));
        auto notice = m_parent.WaitFor(c.message);
        ASSERT_TRUE(notice) << c.vendor;
        EXPECT_EQ(notice->lParam, c.reason) << c.vendor;
        if (c.message == WM_APP_COMM_DISCONNECTED) {
            EXPECT_EQ(notice->wParam, 1u);
            EXPECT_EQ(m_parent.Count(WM_APP_COMM_CONNECT_RESULT), 0) << c.vendor;
        }
        if (std::string(c.vendor).find("channel") != std::string::npos) {
            EXPECT_TRUE(trace.Contains(QStringLiteral("ConnectCOMM2 SCN-ERROR[0x00] - 0x35")));
        }
        m_window.reset();
        m_io.reset();
        m_parent.Clear();
    }
}

TEST_F(VendorBtWindowTest, TheSearchListsSmartphonesThenTheirNamesThenItsEnd)
{
    const QString others = QStringLiteral(";22:33:44:55:66:77 127.0.0.3:1 Headset 240404"
                                          ";33:44:55:66:77:88 127.0.0.4:1 Hidden 5A020C"
                                          ";44:55:66:77:88:99 127.0.0.5:1 Long 5A020C");
    for (bool allowAll : {false, true}) {
        Configure("hidden=33:44:55:66:77:88;longname=44:55:66:77:88:99", others);
        MakeReadyWindow();
        m_window->SetAllowAllDevices(allowAll);
        CRecorder search;
        ASSERT_TRUE(m_window->EnumSmartPhone(search.Hwnd()));
        auto list = search.WaitFor(WM_APP_CTRLWND_RESULT);
        ASSERT_TRUE(list && list->texts);
        EXPECT_EQ(list->wParam, CTRLWND_NOTIFY_SEARCH_LIST);
        QStringList expected{QStringLiteral("665544332211"), QStringLiteral("998877665544")};
        if (allowAll) {
            expected.insert(1, QStringLiteral("776655443322"));
        }
        EXPECT_EQ(*list->texts, expected);
        for (int i = 0; i < expected.size(); ++i) {
            auto name = search.WaitFor(WM_APP_CTRLWND_RESULT);
            ASSERT_TRUE(name && name->texts);
            EXPECT_EQ(name->wParam, CTRLWND_NOTIFY_SEARCH_DEVICE);
            EXPECT_EQ(name->texts->value(1), expected[i]);
            if (expected[i] == QLatin1String("998877665544")) {
                // The name fills its field: read up to the field's end, no further.
                EXPECT_EQ(name->texts->value(0).size(), 260);
                EXPECT_TRUE(name->texts->value(0).startsWith(QLatin1String("Longxxx")));
            }
        }
        auto end = search.WaitFor(WM_APP_CTRLWND_RESULT);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->wParam, CTRLWND_NOTIFY_SEARCH_END);
        EXPECT_EQ(end->lParam, 0);
        m_window.reset();
        m_io.reset();
    }
}

TEST_F(VendorBtWindowTest, ANameQueryWithUpdateKeepsThePhonesName)
{
    MakeReadyWindow();
    ASSERT_TRUE(m_window->DiscoverSmartPhone(kPhoneA, true));
    plat::PumpMessages();
    EXPECT_EQ(m_phoneName, QStringLiteral("PhoneA"));

    // A query that cannot start leaves the kept name alone.
    Configure("fail=BtDiscoverRemoteName");
    m_phoneName = QStringLiteral("kept");
    EXPECT_FALSE(m_window->DiscoverSmartPhone(kPhoneA, true));
    plat::PumpMessages();
    EXPECT_EQ(m_phoneName, QStringLiteral("kept"));
}

} // namespace
