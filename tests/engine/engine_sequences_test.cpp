// Feature sequences carried by the engine: the initial setting end to end,
// and how requests end when authentication settles at version 1.
#include "EngineHarness.h"

#include "platform/Registry.h"
#include "platform/sim/SimPowerSession.h"
#include "shell/Trace.h"

#include <QGuiApplication>
#include <QScreen>

#include <mutex>

#include <gtest/gtest.h>

namespace {

// Builds one complete outgoing-style frame for a category and command around the writer's payload
// bytes. The EXPECT is non-fatal, so a build failure is reported against the calling test while
// whatever frame the message holds is still returned.
QByteArray Frame(uint32_t category, uint32_t command, const CPayloadWriter& payload)
{
    CBluetoothMessage message;
    EXPECT_TRUE(message.BuildFrameFromPayload(category, command, false, payload.Bytes()));
    return message.GetFrame();
}

// Shorthand for a frame with an empty payload, used for bare notices such as the phone's Bluetooth
// disconnect.
QByteArray PhoneFrame(uint32_t category, uint32_t command)
{
    return Frame(category, command, CPayloadWriter());
}

// Decodes a captured frame back into a message so tests can inspect its fields. The consumed count
// is dropped, so only the first message in the bytes is read; callers check IsDataCorrect where a
// clean parse matters.
CBluetoothMessage Parse(const QByteArray& frame)
{
    CBluetoothMessage message;
    uint32_t consumed = 0;
    message.ParseFrame(reinterpret_cast<const uint8_t*>(frame.constData()), static_cast<uint32_t>(frame.size()),
                       &consumed);
    return message;
}

// Scans the harness's record of sent frames from the newest backwards, so a command sent more than
// once yields its latest copy. nullptr means it was never sent, which every caller asserts before
// dereferencing.
const CSentFrame* LastSent(const CEngineHarness& h, uint32_t category, uint32_t command)
{
    for (auto it = h.sent.rbegin(); it != h.sent.rend(); ++it) {
        if (it->category == category && it->command == command) {
            return &*it;
        }
    }
    return nullptr;
}

// Writes the host, user, folder, profile and password values the initial setting reads into the
// shared store, then resets the simulated share manager. CDataBase and CSimShareManager are
// singletons, so each setup test calls this before connecting to start from known values.
void PrepareSetup(uint32_t model)
{
    CDataBase* store = CDataBase::Instance();
    store->GetAppData().m_dwPcModel.Set(model);
    store->GetAppData().m_strHostName.Set(QStringLiteral("NOTEBOOK"));
    store->GetAppData().m_strUserName.Set(QStringLiteral("taro"));
    store->GetLinkData().m_strFolderName.Set(QStringLiteral("LUMATRA_0001"));
    store->GetLinkData().m_strFolderPath.Set(QStringLiteral("/home/taro/Phone"));
    store->GetLinkData().m_strProfileName.Set(QStringLiteral("My phone"));
    store->GetLinkData().m_strPassword.Set(QStringLiteral("secret"));
    CSimShareManager::Instance().Reset();
}

// Connects for an initial setting and stops where the wizard asks for the folder.
void ConnectForSetup(CEngineHarness& h)
{
    // The simulated phone answers as version 2, the form in which the initial setting proceeds as
    // far as the folder prompt.
    CPhoneScenario phone;
    phone.version = 2;
    h.AttachPhone(phone);
    h.Start();
    h.engine->Action(CActionRecord::Of(ACT_USER_START_INITIAL_SETTING, CEngineHarness::kPhone));
    h.Settle();
    ASSERT_EQ(h.engine->GetStatus(), STS_WAIT_INPUT_SHARE_FOLDER);
}

} // namespace

// Drives a whole version-2 initial setting for a model outside the CORVANA classes: access point
// offer and share creation, credential exchange, network confirmation, setting confirmation, then
// the finish and its progress trail.
TEST(EngineInitialSetting, VersionTwoSetupJoinsThePhoneNetworkAndKeepsTheShare)
{
    CEngineHarness h;
    PrepareSetup(CONF_PCMODEL_OTHER);
    ConnectForSetup(h);

    // The folder input both sends the MYWIFI offer and creates the share named by m_strFolderName,
    // which is checked right after the offer.
    h.engine->Action(CActionRecord::Of(ACT_PC_INPUT_SHARE_FOLDER));
    h.Settle();
    const CSentFrame* offer = LastSent(h, MYWIFI, MYWIFI_INITIAL_SETTING);
    ASSERT_NE(offer, nullptr);
    {
        // Another model class: four empty strings and the bytes 0, 2, 0.
        const CBluetoothMessage m = Parse(offer->frame);
        ASSERT_TRUE(m.IsDataCorrect());
        EXPECT_EQ(m.Strings(), QStringList({QString(), QString(), QString(), QString()}));
        EXPECT_EQ(m.Bytes(), (std::vector<uint8_t>{0, 2, 0}));
    }
    EXPECT_TRUE(CSimShareManager::Instance().HasShare(QStringLiteral("LUMATRA_0001")));
    EXPECT_EQ(CDataBase::Instance()->GetAppData().m_strCreatedShare.Get(), QStringLiteral("LUMATRA_0001"));

    CPayloadWriter ack;
    // The MYWIFI acknowledgement: byte 0, an address the engine stores as the phone's WLAN MAC
    // (checked below), then the remaining byte and address fields.
    ack.Byte(0).Address(0x0000665544332211ull).Byte(1).Address(0).Byte(2);
    h.Deliver(Frame(MYWIFI, MYWIFI_INITIAL_SETTING_ACK, ack));
    h.Settle();
    // The acknowledgement moves the engine on to FILESYNC_INITIAL_SETTING, whose six strings come
    // from PrepareSetup in the order host name, folder name, user name, password, profile name,
    // folder path.
    const CSentFrame* credentials = LastSent(h, FILESYNC, FILESYNC_INITIAL_SETTING);
    ASSERT_NE(credentials, nullptr);
    {
        const CBluetoothMessage m = Parse(credentials->frame);
        ASSERT_TRUE(m.IsDataCorrect());
        EXPECT_EQ(m.Strings(), QStringList({QStringLiteral("NOTEBOOK"), QStringLiteral("LUMATRA_0001"),
                                            QStringLiteral("taro"), QStringLiteral("secret"),
                                            QStringLiteral("My phone"), QStringLiteral("/home/taro/Phone")}));
    }
    EXPECT_EQ(CDataBase::Instance()->GetLinkData().m_qwSpWLanMacAddr.Get(), 0x0000665544332211ull);

    // The phone's folder answer is result 0 plus a phone-side path. After it the engine waits for
    // the phone to describe the network.
    CPayloadWriter folderAck;
    folderAck.Byte(0).String(QStringLiteral("/sdcard/Lumatra"));
    h.Deliver(Frame(FILESYNC, FILESYNC_INITIAL_SETTING_ACK, folderAck));
    h.Settle();
    EXPECT_EQ(h.engine->GetStatus(), STS_WAIT_NETWORK_CONFIRM);

    // A tethering description with the phone's SSID, key and security strings. The engine joins
    // that network, so the simulated wireless service records PhoneAP as its last SSID.
    CPayloadWriter network;
    network.Byte(NETWORK_TETHERING).Byte(0).String(QStringLiteral("PhoneAP")).String(QStringLiteral("k"))
        .String(QStringLiteral("WPA2-PSK")).String(QStringLiteral("AES-CCMP"));
    h.Deliver(Frame(SETTING, SETTING_NETWORK_CONFIRM, network));
    h.Settle();
    EXPECT_EQ(CSimWirelessService::Instance().GetCounters().lastSsid, QStringLiteral("PhoneAP"));
    const CSentFrame* networkAck = LastSent(h, SETTING, SETTING_NETWORK_CONFIRM_ACK);
    ASSERT_NE(networkAck, nullptr);
    // The byte at offset 16 of the acknowledgement is compared with 0. The busy-answer test below
    // reads the same position for its 250 and 251 codes.
    EXPECT_EQ(static_cast<uint8_t>(networkAck->frame.at(16)), 0);
    const CSentFrame* confirm = LastSent(h, FILESYNC, FILESYNC_SETTING_CONFIRM);
    ASSERT_NE(confirm, nullptr);
    {
        const CBluetoothMessage m = Parse(confirm->frame);
        ASSERT_TRUE(m.IsDataCorrect());
        // The setting confirmation's first string must equal this fixed address once the PC has
        // joined PhoneAP.
        EXPECT_EQ(m.String(0), std::optional<QString>(QStringLiteral("192.168.43.20")));
    }
    EXPECT_EQ(h.engine->GetStatus(), STS_WAIT_FILESYNC_SETTING_CONFIRM_ACK);

    CPayloadWriter done;
    done.Byte(0);
    h.Deliver(Frame(FILESYNC, FILESYNC_SETTING_CONFIRM_ACK, done));
    h.Settle();
    // Result 0 with lParam SQT_INIT_SETTING is how a successful initial setting is reported to the
    // control window.
    EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(0));
    EXPECT_EQ(h.PostedOf(WM_APP_CTRLWND_FINISHED).back().lParam, SQT_INIT_SETTING);
    // HasShare passed earlier, so the share was created. An empty m_strCreatedShare after success
    // means the engine no longer records it as one of its own to undo.
    EXPECT_TRUE(CDataBase::Instance()->GetAppData().m_strCreatedShare.Get().isEmpty()) << "the share is kept";
    std::vector<plat::WPARAM> progress;
    for (const CPosted& p : h.PostedOf(WM_APP_CTRLWND_PROGRESS)) {
        progress.push_back(p.wParam);
    }
    // The progress wParams are compared in posting order. The values climb to 100, restart at 20
    // and reach 100 again, so one setup posts two progress runs.
    EXPECT_EQ(progress, (std::vector<plat::WPARAM>{50, 100, 20, 40, 80, 100}));
    // After the finish, the tethering-off counter shows the engine turned the phone's network off
    // exactly once.
    EXPECT_EQ(CSimWirelessService::Instance().GetCounters().tetheringOff, 1) << "the PC left the phone's network";
}

// A table-driven check that the MYWIFI_INITIAL_SETTING offer depends on the configured PC model
// and the OS identifier. Each row builds a fresh harness and store values.
TEST(EngineInitialSetting, AccessPointOfferFollowsTheModelClass)
{
    struct Case {
        uint32_t model;
        uint16_t os;
        QStringList strings;
        std::vector<uint8_t> bytes;
    };
    const QString ssid = QStringLiteral("DIRECT-QV-P0A1B2C3D4E5F");
    // With OS 0xFFFF, CORVANA offers a DIRECT- SSID, a generated key and bytes 1,1,1. With OS 13
    // it offers the fixed TEST SSID, a numeric key and a first byte of 0. The unsupported CORVANA
    // class sends four empty strings with 0,1,2, and model 0 sends empty strings with 0,0,0.
    const Case cases[] = {
        {CONF_PCMODEL_CORVANA, 0xFFFF,
         {ssid, QStringLiteral("sim-ap-key-0001"), QStringLiteral("WPA2-PSK"), QStringLiteral("AES-CCMP")},
         {1, 1, 1}},
        {CONF_PCMODEL_CORVANA, 13,
         {QStringLiteral("TEST"), QStringLiteral("9035172846"), QStringLiteral("WPA2-PSK"), QStringLiteral("AES-CCMP")},
         {0, 1, 1}},
        {CONF_PCMODEL_UNSUPPOERT_CORVANA, 0xFFFF, {QString(), QString(), QString(), QString()}, {0, 1, 2}},
        {0, 0xFFFF, {QString(), QString(), QString(), QString()}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Labels any failure with the model in hex and the OS value, so the failing row can be
        // identified inside the loop.
        SCOPED_TRACE(testing::Message() << std::hex << c.model << " os " << c.os);
        CEngineHarness h;
        PrepareSetup(c.model);
        ConnectForSetup(h);
        // The OS identifier is set after connecting and before the folder input, so it governs the
        // offer built for that input.
        plat::sim::SetOsIdentifier(c.os);
        h.engine->Action(CActionRecord::Of(ACT_PC_INPUT_SHARE_FOLDER));
        h.Settle();
        const CSentFrame* offer = LastSent(h, MYWIFI, MYWIFI_INITIAL_SETTING);
        ASSERT_NE(offer, nullptr);
        const CBluetoothMessage m = Parse(offer->frame);
        EXPECT_EQ(m.Strings(), c.strings);
        EXPECT_EQ(m.Bytes(), c.bytes);
        EXPECT_FALSE(CSimAccessPoint::Instance().IsUp()) << "reading the credentials leaves the access point off";
    }
}

// The SSID and key described on the first generation-2 systems are settings:
// changed values go out instead of the defaults, and the key reaches no trace.
TEST(EngineInitialSetting, GenerationTwoAccessPointTakesItsSettings)
{
    // Collects every trace line through a sink. The mutex lets lines arrive on whatever thread the
    // engine traces from while the test later reads the list.
    QStringList traced;
    std::mutex lock;
    shell::SetTraceSink([&](const QString& line) {
        std::lock_guard guard(lock);
        traced.append(line);
    });
    shell::TraceSettings trace;
    trace.enabled = true;
    // Tracing is switched on so the engine really emits lines. The final non-empty check relies on
    // this; otherwise the key check could pass with nothing traced at all.
    shell::ConfigureTrace(trace);
    plat::IRegistry& registry = plat::Registry();
    // Writes a REG_SZ value under kLumatraKeyPath in HKEY_LOCAL_MACHINE of the platform registry
    // and returns the call's status, which the assertions below require to be 0.
    const auto set = [&registry](const char* name, const QString& value) {
        return registry.SetValue(plat::HKEY_LOCAL_MACHINE, kLumatraKeyPath, QString::fromLatin1(name), plat::REG_SZ,
                                 plat::RegStringData(value, true));
    };
    ASSERT_EQ(set("InitialSettingApSSID", QStringLiteral("LAB-AP")), 0);
    ASSERT_EQ(set("InitialSettingApKey", QStringLiteral("k3y-of-the-lab")), 0);
    QStringList strings;
    {
        // The harness lives in an inner scope, so the engine is destroyed before the registry
        // values and the trace configuration are removed below.
        CEngineHarness h;
        PrepareSetup(CONF_PCMODEL_CORVANA);
        ConnectForSetup(h);
        plat::sim::SetOsIdentifier(13);
        h.engine->Action(CActionRecord::Of(ACT_PC_INPUT_SHARE_FOLDER));
        h.Settle();
        const CSentFrame* offer = LastSent(h, MYWIFI, MYWIFI_INITIAL_SETTING);
        ASSERT_NE(offer, nullptr);
        strings = Parse(offer->frame).Strings();
    }
    // Clean-up runs before the EXPECTs, so a failed expectation still leaves neither the registry
    // values nor the trace sink behind for later tests.
    registry.DeleteValue(plat::HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("InitialSettingApSSID"));
    registry.DeleteValue(plat::HKEY_LOCAL_MACHINE, kLumatraKeyPath, QStringLiteral("InitialSettingApKey"));
    shell::ConfigureTrace(shell::TraceSettings{});
    shell::SetTraceSink(nullptr);
    // The offer carries the registry SSID and key in place of the TEST values the previous test
    // expects for the same model and OS 13. The security strings are unchanged.
    EXPECT_EQ(strings, (QStringList{QStringLiteral("LAB-AP"), QStringLiteral("k3y-of-the-lab"),
                                    QStringLiteral("WPA2-PSK"), QStringLiteral("AES-CCMP")}));
    // The lock is taken before reading traced, because the sink appends under the same mutex.
    std::lock_guard guard(lock);
    EXPECT_FALSE(traced.isEmpty());
    EXPECT_TRUE(traced.filter(QStringLiteral("k3y-of-the-lab")).isEmpty()) << "the key was traced";
}

// A share of the same name already pointing at /elsewhere makes the folder step fail. The setup
// then finishes with SHARE_ALREADY_USED before any MYWIFI offer is sent.
TEST(EngineInitialSetting, ShareFailuresEndTheSetupWithTheirCode)
{
    CEngineHarness h;
    PrepareSetup(CONF_PCMODEL_OTHER);
    CSimShareManager::Instance().AddForeignShare(QStringLiteral("LUMATRA_0001"), QStringLiteral("/elsewhere"));
    ConnectForSetup(h);
    h.engine->Action(CActionRecord::Of(ACT_PC_INPUT_SHARE_FOLDER));
    h.Settle();
    EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_ERROR_SHARE_ALREADY_USED));
    EXPECT_EQ(LastSent(h, MYWIFI, MYWIFI_INITIAL_SETTING), nullptr);
}

// With a version-1 phone, VNC and tethering requests end as UNSUPPORTED and the high-temperature
// cancel ends as OK_SLEEP. Each run must also end the phone session, return the engine to idle and
// disconnect exactly once.
TEST(EngineVersionOne, RequestsWithoutAVersionOneFormEndInsteadOfHanging)
{
    struct Case {
        int action;
        ResultCode result;
    };
    for (const Case c : {Case{ACT_USER_START_VNC, CTRLWND_RESULT_ERROR_UNSUPPORTED},
                         Case{ACT_USER_START_TETHRING, CTRLWND_RESULT_ERROR_UNSUPPORTED},
                         Case{ACT_PC_HIGH_TEMP_CANCEL, CTRLWND_RESULT_OK_SLEEP}}) {
        SCOPED_TRACE(ActionName(c.action).toStdString());
        CEngineHarness h;
        // The OS identifier is set before the engine starts, so it is in place when the request is
        // handled.
        plat::sim::SetOsIdentifier(11);
        CPhoneScenario phone;
        phone.version = 1;
        h.AttachPhone(phone);
        h.Start();
        h.engine->Action(CActionRecord::Of(c.action, CEngineHarness::kPhone));
        h.Settle();
        EXPECT_EQ(h.phone->GetOutcome(), CPhoneSession::Outcome::Done);
        EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(c.result));
        EXPECT_EQ(h.engine->GetStatus(), STS_IDLE);
        EXPECT_EQ(h.bt.disconnects, 1);
    }
}

TEST(EngineVersionOne, RequestsArrivingWhileAHandshakeEndsAreBusy)
{
    // A remote-desktop reconnection waits for the phone's certify answer
    // (version 2) or has just been authenticated at version 1: a request
    // queued from outside now, not the pending one run again, must not send
    // its first message into that conversation.
    struct Request {
        int action;
        bool busy; // answered with 0x80000001; otherwise ignored
    };
    const Request requests[] = {
        {ACT_USER_START_FILESYNC, true}, {ACT_USER_START_INITIAL_SETTING, true},
        {ACT_USER_START_VNC, true},      {ACT_USER_START_TETHRING, true},
        {ACT_USER_TETHRING_CANCEL, true}, {ACT_PC_RDP_DISCNNECT, false},
    };
    // Each handshake status is paired with the link version it belongs to, and every request runs
    // against a fresh harness forced into that status through the test setters.
    for (const auto& [status, version] : {std::pair{STS_WAIT_CONNECT_CERTIFY_ACK1, 2},
                                          std::pair{STS_WAIT_CONNECT_CERTIFY_ACK3, 1}}) {
        for (const Request& r : requests) {
            SCOPED_TRACE(testing::Message() << ActionName(r.action).toStdString() << " version " << version);
            CEngineHarness h;
            h.Start(false);
            SetLinkProtocolVersion(version);
            h.engine->SetStateForTest(status, SQT_RDP);
            h.engine->SetFlagsForTest(false, false, 0, true);
            // RunHandlerForTest feeds the record straight to the handler in the forced status, so
            // the request meets the handshake exactly as set up above.
            h.engine->RunHandlerForTest(CActionRecord::Of(r.action, CEngineHarness::kPhone));
            plat::PumpMessages();
            // Busy requests finish with ERROR_BUSY, while the RDP disconnect finishes nothing. In
            // both cases nothing is sent, and the status, sequence type and tethering flag stay as
            // the setters left them.
            if (r.busy) {
                EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_ERROR_BUSY));
            } else {
                EXPECT_FALSE(h.Finished());
            }
            EXPECT_TRUE(h.sent.empty());
            EXPECT_EQ(h.engine->GetStatus(), status);
            EXPECT_EQ(h.engine->GetSequenceType(), SQT_RDP);
            EXPECT_TRUE(h.engine->IsTetheringActive());
        }
    }
}

TEST(EngineUserStart, PendingRequestRunAgainAfterACancelIsDropped)
{
    // The handshake queued the pending request again, then a reset or a lost
    // link ended the sequence before it ran: the request must neither connect
    // again nor report anything, whatever status the engine is in now.
    const int requests[] = {ACT_USER_START_FILESYNC, ACT_USER_START_INITIAL_SETTING, ACT_USER_START_VNC,
                            ACT_USER_START_TETHRING, ACT_USER_TETHRING_CANCEL, ACT_PC_RDP_DISCNNECT};
    // Both idle and handshake statuses are tried with each version, so the drop must not depend on
    // the status the engine happens to be in.
    for (const auto& [status, version] : {std::pair{STS_IDLE, 2}, std::pair{STS_IDLE, 1},
                                          std::pair{STS_WAIT_CONNECT_CERTIFY_ACK3, 2},
                                          std::pair{STS_WAIT_CONNECT_CERTIFY_ACK1, 1}}) {
        for (int action : requests) {
            SCOPED_TRACE(testing::Message() << ActionName(action).toStdString() << " in "
                                            << StatusName(status).toStdString() << " version " << version);
            CEngineHarness h;
            h.Start(false);
            SetLinkProtocolVersion(version);
            // Idle pairs with SQT_NONE, and the handshake statuses pair with SQT_RDP as in the
            // previous test.
            h.engine->SetStateForTest(status, status == STS_IDLE ? SQT_NONE : SQT_RDP);
            h.engine->SetFlagsForTest(false, false, 0, true);
            CActionRecord rerun = CActionRecord::Of(action, CEngineHarness::kPhone);
            // fromPending marks the record as the re-queued copy. This is the only difference from
            // the requests in the previous test, which are answered busy instead.
            rerun.fromPending = true;
            h.engine->RunHandlerForTest(rerun);
            plat::PumpMessages();
            // An empty posted_ list rules out both finish and progress messages, and zero connects
            // rules out a new link attempt.
            EXPECT_TRUE(h.posted_.empty());
            EXPECT_TRUE(h.sent.empty());
            EXPECT_EQ(h.bt.connects, 0);
            EXPECT_EQ(h.engine->GetStatus(), status);
        }
    }
}

TEST(EngineUserStart, CancelWhileConnectingReportsOnceAndClosesALateLink)
{
    CEngineHarness h;
    h.Start(false);
    // Starting a file sync directly puts the engine in STS_WAIT_CONNECT. ACT_RESET then cancels
    // it, and only afterwards does the connect result arrive.
    h.engine->RunHandlerForTest(CActionRecord::Of(ACT_USER_START_FILESYNC, CEngineHarness::kPhone));
    ASSERT_EQ(h.engine->GetStatus(), STS_WAIT_CONNECT);
    h.engine->RunHandlerForTest(CActionRecord::Of(ACT_RESET));
    CActionRecord late = CActionRecord::Of(ACT_PC_CONNECT);
    // A transportResult of 0 makes the late connect report success, so the engine is handed an
    // open link for a sequence that no longer exists.
    late.transportResult = 0;
    h.engine->RunHandlerForTest(late);
    plat::PumpMessages();
    const auto finished = h.PostedOf(WM_APP_CTRLWND_FINISHED);
    ASSERT_EQ(finished.size(), 1u) << "one 0xA208 for the cancelled copy";
    // The single finish carries wParam 0.
    EXPECT_EQ(finished[0].wParam, 0u);
    EXPECT_EQ(h.engine->GetStatus(), STS_IDLE);
    EXPECT_EQ(h.bt.disconnects, 2) << "the cancel closed the link, and the late one is closed too";
    EXPECT_TRUE(h.sent.empty()) << "no CONNECT_SYNC on the late link";
}

namespace {
// A phone-started copy up to the PC's answer to FILESYNC_START_CONFIRM.
void PhoneStartsCopy(CEngineHarness& h, uint64_t phoneOnLink)
{
    // Role::Start makes the simulated phone open the connection itself. The profile added is
    // stored for phoneOnLink, so callers pass kPhone for a matching profile and any other address
    // for a foreign one.
    CPhoneScenario phone;
    phone.role = CPhoneScenario::Role::Start;
    h.AttachPhone(phone);
    h.Start();
    h.AddPhoneProfile(phoneOnLink);
    h.PhoneConnects();
    h.Settle();
    ASSERT_EQ(h.engine->GetStatus(), STS_WAIT_RDP_OR_FILESYNC_START);

    // FILESYNC_START_CONFIRM is delivered only after the engine waits for it; callers then inspect
    // the PC's FILESYNC_START_CONFIRM_ACK.
    h.Deliver(CEngineHarness::StartConfirmFrame());
    h.Settle();
}
} // namespace

TEST(EngineFileCopy, PhoneStartedCopyAfterAWakePutsThePcBackToSleepAtTheEnd)
{
    CEngineHarness h;
    // The resume state begins as WAITING. The copy moves it to SP_WORKING, and the end moves it to
    // NONE with one sleep request.
    linkdata::SetResumeState(CONF_RESUME_WAITING);
    PhoneStartsCopy(h, CEngineHarness::kPhone);
    EXPECT_EQ(h.engine->GetSequenceType(), SQT_FILE_SYNC_BY_SP);
    EXPECT_EQ(h.engine->GetStatus(), STS_WAIT_FILESYNC_START_INFO);
    EXPECT_EQ(linkdata::ResumeState(), CONF_RESUME_SP_WORKING);
    EXPECT_TRUE(CSimAccessPoint::Instance().IsUp());
    const CSentFrame* ack = LastSent(h, FILESYNC, FILESYNC_START_CONFIRM_ACK);
    ASSERT_NE(ack, nullptr);
    {
        const CBluetoothMessage m = Parse(ack->frame);
        // The acknowledgement holds exactly one numeric value, 0, and one string, the address
        // expected while the PC's access point is up.
        EXPECT_EQ(m.Values().size(), 1u);
        EXPECT_EQ(m.Value(0), std::optional<uint32_t>(0));
        EXPECT_EQ(m.String(0), std::optional<QString>(QStringLiteral("192.168.137.1")));
    }
    h.Deliver(Frame(FILESYNC, FILESYNC_START_INFO, CPayloadWriter().Byte(0)));
    CPayloadWriter finish;
    // The finish payload is byte 0 followed by two 32-bit values, 3 and 0. The copy then ends with
    // result 0.
    finish.Byte(0).UInt32(3).UInt32(0);
    h.Deliver(Frame(FILESYNC, FILESYNC_FINISH_INFO, finish));
    h.Settle();
    EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(0));
    EXPECT_FALSE(CSimAccessPoint::Instance().IsUp());
    // One sleep request is made because the copy began in the WAITING resume state; the access
    // point is down again by then.
    EXPECT_EQ(CSimCriticalSuspend::Instance().SleepRequests(), 1);
    EXPECT_EQ(linkdata::ResumeState(), CONF_RESUME_NONE);
}

TEST(EngineFileCopy, PhoneStartedCopyOfAnotherPhonesProfileIsRefused)
{
    CEngineHarness h;
    // The profile is stored for an address other than the connecting phone's. The acknowledgement
    // carries 255, and the engine waits for the disconnect without raising its access point.
    PhoneStartsCopy(h, 0x0000112233445566ull);
    const CSentFrame* ack = LastSent(h, FILESYNC, FILESYNC_START_CONFIRM_ACK);
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(Parse(ack->frame).Value(0), std::optional<uint32_t>(255));
    EXPECT_EQ(h.engine->GetStatus(), STS_WAIT_DISCONNECT);
    EXPECT_FALSE(CSimAccessPoint::Instance().IsUp()) << "no Wi-Fi for a stranger";
    // Moving the harness clock on by 3000 ms ends the wait for the disconnect without the phone
    // hanging up, and the sequence finishes with SP_NG.
    h.Advance(3000);
    EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_ERROR_SP_NG));
}

TEST(EngineFileCopy, PhoneRequestWhileBusyIsAnswered250ForTheSamePhoneElse251)
{
    struct Case {
        int action;
        uint32_t command; // in its category
        uint32_t ackCategory, ackCommand;
        int sequenceType;
        const char* profile;
        uint8_t code;
    };
    // A request naming "mine" (stored for kPhone) while SQT_VNC runs is answered 250. Naming
    // "other" is answered 251, and so is naming "mine" while the sequence type is SQT_UNKNOWN.
    const Case cases[] = {
        {ACT_RECV_FILESYNC_START_CONFIRM, FILESYNC_START_CONFIRM, FILESYNC, FILESYNC_START_CONFIRM_ACK, SQT_VNC, "mine",
         250},
        {ACT_RECV_FILESYNC_START_CONFIRM, FILESYNC_START_CONFIRM, FILESYNC, FILESYNC_START_CONFIRM_ACK, SQT_VNC, "other",
         251},
        {ACT_RECV_RDP_START, RDP_START, RDP, RDP_START_ACK, SQT_VNC, "mine", 250},
        {ACT_RECV_RDP_START, RDP_START, RDP, RDP_START_ACK, SQT_VNC, "other", 251},
        {ACT_RECV_RDP_START, RDP_START, RDP, RDP_START_ACK, SQT_UNKNOWN, "mine", 251},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ActionName(c.action).toStdString() << " " << c.profile << " "
                                        << SequenceTypeName(c.sequenceType).toStdString());
        CEngineHarness h;
        h.Start(false);
        CDataBase* store = CDataBase::Instance();
        // Both profiles carry the app's user SID and differ only in name and phone address, so the
        // answer can depend only on those.
        store->GetAppData().m_strUserSID.Set(QStringLiteral("S-1-22-1-1000"));
        for (const auto& [name, address] : {std::pair<const char*, uint64_t>{"mine", CEngineHarness::kPhone},
                                            std::pair<const char*, uint64_t>{"other", 0x0000112233445566ull}}) {
            CDataSetProfile profile;
            profile.PC_ProfileName.Set(QString::fromLatin1(name));
            profile.PC_UserSID.Set(QStringLiteral("S-1-22-1-1000"));
            profile.SP_BluetoothMacAddr.Set(address);
            store->AddProfile(profile);
        }
        // Selecting index 0 makes "mine", the first profile added, the current one.
        store->SelectProfile(0);
        h.engine->SetStateForTest(STS_WAIT_VNC_START_ACK, c.sequenceType);
        CPayloadWriter request;
        request.String(QString::fromLatin1(c.profile));
        CActionRecord record = CActionRecord::Of(c.action);
        // The request payload holds only the profile name. It is framed with the case's category
        // and request command, parsed, and attached to the record, so the handler reads it as a
        // received message.
        record.message = std::make_shared<const CBluetoothMessage>(Parse(Frame(c.ackCategory, c.command, request)));
        h.engine->RunHandlerForTest(record);
        plat::PumpMessages();
        const CSentFrame* ack = LastSent(h, c.ackCategory, c.ackCommand);
        ASSERT_NE(ack, nullptr);
        EXPECT_EQ(static_cast<uint8_t>(ack->frame.at(16)), c.code);
        EXPECT_EQ(h.engine->GetStatus(), STS_WAIT_VNC_START_ACK) << "the running sequence goes on";
        // Answering 250 or 251 records no error for the running sequence.
        EXPECT_EQ(h.engine->GetBtLastError(), 0u);
    }
}

TEST(EngineVnc, ViewerIsReadyWithResult7AndTheEngineKeepsTheVncStatus)
{
    CEngineHarness h;
    CPhoneScenario phone;
    h.AttachPhone(phone);
    h.Start();
    h.engine->Action(CActionRecord::Of(ACT_USER_START_VNC, CEngineHarness::kPhone));
    h.Settle();
    const CSentFrame* start = LastSent(h, VNC, VNC_START);
    ASSERT_NE(start, nullptr);
    const CBluetoothMessage m = Parse(start->frame);
    ASSERT_TRUE(m.IsDataCorrect());
    // The expected VNC_START values come from the primary screen's available geometry, so they
    // follow whatever screen the test runs on.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The work area's bottom edge first, then its right edge.
    EXPECT_EQ(m.Value(0), std::optional<uint32_t>(area.y() + area.height()));
    EXPECT_EQ(m.Value(1), std::optional<uint32_t>(area.x() + area.width()));

    CPayloadWriter ack;
    ack.Byte(0);
    // The acknowledgement is result 0, seven strings (an address, two others, then the SSID, key
    // and security pair), and the port 5900, which the engine stores in m_dwVncPort.
    for (const char* s : {"192.168.43.1", "t2", "t3", "PhoneAP", "key", "WPA2-PSK", "AES-CCMP"}) {
        ack.String(QString::fromLatin1(s));
    }
    ack.UInt32(5900);
    h.Deliver(Frame(VNC, VNC_START_ACK, ack));
    h.Settle();
    EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_OK_VNC_READY));
    EXPECT_EQ(h.PostedOf(WM_APP_CTRLWND_FINISHED).back().lParam, SQT_VNC);
    // After OK_VNC_READY the engine keeps STS_VNC_STARTING and SQT_VNC until the user stops the
    // viewer.
    EXPECT_EQ(h.engine->GetStatus(), STS_VNC_STARTING);
    EXPECT_EQ(h.engine->GetSequenceType(), SQT_VNC);
    EXPECT_EQ(CDataBase::Instance()->GetLinkData().m_dwVncPort.Get(), 5900);
    std::vector<plat::WPARAM> progress;
    for (const CPosted& p : h.PostedOf(WM_APP_CTRLWND_PROGRESS)) {
        progress.push_back(p.wParam);
    }
    // Five progress steps from 0 to 80 are posted; no 100 is posted for this sequence.
    EXPECT_EQ(progress, (std::vector<plat::WPARAM>{0, 20, 40, 60, 80}));

    // Stopping the viewer returns the engine to idle with SQT_NONE, turns tethering off once and
    // leaves the phone's network.
    h.engine->Action(CActionRecord::Of(ACT_USER_VNC_STOP));
    h.Settle();
    EXPECT_EQ(h.engine->GetStatus(), STS_IDLE);
    EXPECT_EQ(h.engine->GetSequenceType(), SQT_NONE);
    EXPECT_EQ(CSimWirelessService::Instance().GetCounters().tetheringOff, 1);
    EXPECT_FALSE(CSimWirelessService::Instance().GetCounters().joined);
}

TEST(EngineRemoteDesktop, WholeRemoteDesktopVisitEndsWithResult6AndSleep)
{
    CEngineHarness h;
    plat::sim::SetOsIdentifier(0xFFFF);
    plat::sim::CSimPowerMachine::Instance().Reset();
    CPhoneScenario caller;
    caller.role = CPhoneScenario::Role::Start;
    h.AttachPhone(caller);
    h.Start();
    CDataBase* store = CDataBase::Instance();
    // The profile's SID matches the app's, and its address is kPhone, the address the harness
    // reports as the remote, so the phone that connects matches this profile.
    store->GetAppData().m_strUserSID.Set(QStringLiteral("S-1-22-1-1000"));
    store->GetAppData().m_strHostName.Set(QStringLiteral("NOTEBOOK"));
    CDataSetProfile profile;
    profile.PC_ProfileName.Set(QStringLiteral("My phone"));
    profile.PC_UserSID.Set(QStringLiteral("S-1-22-1-1000"));
    profile.UUID.Set(QStringLiteral("00000000-0000-0000-0000-000000000001"));
    profile.SP_BluetoothMacAddr.Set(CEngineHarness::kPhone);
    store->AddProfile(profile);
    // The resume state WAITING becomes RDP_MESSAGE once the remote desktop start is acknowledged.
    linkdata::SetResumeState(CONF_RESUME_WAITING);
    h.bt.remote = CEngineHarness::kPhone;
    h.PhoneConnects();
    h.Settle();

    // The phone asks for remote desktop over its own access point.
    CPayloadWriter start;
    // RDP_START carries the profile name, NETWORK_TETHERING and the phone's access point
    // credentials. The acknowledgement echoes 0 and NETWORK_TETHERING with an address and the host
    // name.
    start.String(QStringLiteral("My phone")).Byte(NETWORK_TETHERING);
    for (const char* s : {"PhoneAP", "key", "WPA2-PSK", "AES-CCMP"}) {
        start.String(QString::fromLatin1(s));
    }
    h.Deliver(Frame(RDP, RDP_START, start));
    h.Settle();
    const CSentFrame* ack = LastSent(h, RDP, RDP_START_ACK);
    ASSERT_NE(ack, nullptr);
    {
        const CBluetoothMessage m = Parse(ack->frame);
        EXPECT_EQ(m.Bytes(), (std::vector<uint8_t>{0, NETWORK_TETHERING}));
        EXPECT_EQ(m.Strings(), QStringList({QStringLiteral("192.168.43.20"), QStringLiteral("NOTEBOOK")}));
    }
    EXPECT_EQ(h.engine->GetStatus(), STS_WAIT_RDP_CONNECT);
    EXPECT_EQ(linkdata::ResumeState(), CONF_RESUME_RDP_MESSAGE);

    // The phone hangs up and its client connects: no sleep in between.
    h.Deliver(PhoneFrame(CONNECT, CONNECT_BLUETOOTH_DISCONNECT));
    h.Settle();
    // Zero sleep requests and an unchanged status show that the phone hanging up in
    // STS_WAIT_RDP_CONNECT does not end the visit.
    EXPECT_EQ(CSimCriticalSuspend::Instance().SleepRequests(), 0);
    EXPECT_EQ(h.engine->GetStatus(), STS_WAIT_RDP_CONNECT);
    h.engine->Action(CActionRecord::Of(ACT_PC_RDP_CONNECT));
    h.Settle();
    EXPECT_EQ(h.engine->GetStatus(), STS_RDP);

    // The client leaves: the PC reconnects to say the phase is over.
    CPhoneScenario answerer;
    // A fresh answering phone is attached because the PC now dials kPhone itself (lastAddress) to
    // send exactly one RDP_START_COMPLETE.
    h.AttachPhone(answerer);
    h.engine->Action(CActionRecord::Of(ACT_PC_RDP_DISCNNECT, CEngineHarness::kPhone));
    h.Settle();
    EXPECT_EQ(h.bt.lastAddress, CEngineHarness::kPhone);
    EXPECT_EQ(h.CountSent(RDP, RDP_START_COMPLETE), 1);
    EXPECT_EQ(h.engine->GetStatus(), STS_RDP);
    h.Deliver(PhoneFrame(CONNECT, CONNECT_BLUETOOTH_DISCONNECT));
    h.Settle();
    // Only the phone's disconnect after RDP_START_COMPLETE finishes the visit with OK_RDP_DONE,
    // one sleep request and an idle engine.
    EXPECT_EQ(h.FinishedResult(), std::optional<ResultCode>(CTRLWND_RESULT_OK_RDP_DONE));
    EXPECT_EQ(CSimCriticalSuspend::Instance().SleepRequests(), 1);
    EXPECT_EQ(h.engine->GetStatus(), STS_IDLE);
}

TEST(EngineRemoteDesktop, PhoneCancelDisconnectsAClientWhereTheServerCanAndAbsorbsItsNotice)
{
    CEngineHarness h;
    plat::sim::CSimPowerMachine& pc = plat::sim::CSimPowerMachine::Instance();
    pc.Reset();
    // Session "7" belongs to the machine's own user, and the server is set to offer client
    // disconnects, so the phone's stop is carried out by disconnecting that client.
    ASSERT_TRUE(pc.OpenRemoteDesktopSession(QStringLiteral("7"), pc.OwnUser()));
    pc.SetClientDisconnectOffered(true);
    h.Start(false);
    h.engine->SetStateForTest(STS_RDP, SQT_RDP);
    h.engine->RunHandlerForTest(CActionRecord::Of(ACT_RECV_RDP_STOP));
    plat::PumpMessages();
    EXPECT_EQ(pc.DisconnectRequests(), 1);
    EXPECT_TRUE(pc.HasSession(QStringLiteral("7"))) << "the session and its work stay";
    EXPECT_EQ(h.CountSent(RDP, RDP_CANCEL_ACK), 1);
    // The cancel is recorded as CANCELED in the last error, and exactly one RDP_CANCEL_ACK is
    // sent.
    EXPECT_EQ(h.engine->GetBtLastError(), CTRLWND_RESULT_ERROR_CANCELED);
    // The client's disconnect notice is the engine's own doing.
    h.engine->RunHandlerForTest(CActionRecord::Of(ACT_PC_RDP_DISCNNECT, CEngineHarness::kPhone));
    plat::PumpMessages();
    // Zero connects and an unchanged STS_RDP show that the notice was absorbed rather than treated
    // as the client leaving on its own.
    EXPECT_EQ(h.bt.connects, 0);
    EXPECT_EQ(h.engine->GetStatus(), STS_RDP);
    // The power machine is a singleton, so it is reset to keep session "7" out of later tests.
    pc.Reset();
}

TEST(EngineRemoteDesktop, PhoneCancelLeavesAClientTheServerCannotDisconnect)
{
    CEngineHarness h;
    plat::sim::CSimPowerMachine& pc = plat::sim::CSimPowerMachine::Instance();
    pc.Reset();
    // No client disconnect is offered here. The disconnect request is still counted once, but the
    // client stays connected.
    ASSERT_TRUE(pc.OpenRemoteDesktopSession(QStringLiteral("7"), pc.OwnUser()));
    h.Start(false);
    h.engine->SetStateForTest(STS_RDP, SQT_RDP);
    h.engine->RunHandlerForTest(CActionRecord::Of(ACT_RECV_RDP_STOP));
    plat::PumpMessages();
    EXPECT_EQ(pc.DisconnectRequests(), 1);
    EXPECT_TRUE(pc.HasSession(QStringLiteral("7")));
    EXPECT_EQ(h.CountSent(RDP, RDP_CANCEL_ACK), 1);
    // The client leaves later by itself: the cancelled phase is over, so the
    // PC does not connect to the phone to tell it a second end.
    ASSERT_TRUE(pc.ClientLeaves(QStringLiteral("7")));
    h.engine->RunHandlerForTest(CActionRecord::Of(ACT_PC_RDP_DISCNNECT, CEngineHarness::kPhone));
    plat::PumpMessages();
    EXPECT_EQ(h.bt.connects, 0);
    EXPECT_EQ(h.engine->GetStatus(), STS_RDP);
    // The last error stays CANCELED: the late departure neither reconnects nor replaces the
    // cancel's result.
    EXPECT_EQ(h.engine->GetBtLastError(), CTRLWND_RESULT_ERROR_CANCELED);
    pc.Reset();
}

TEST(EngineFileCopy, AStopDuringTheWaitAfterAResumeChangesNoWifi)
{
    CEngineHarness h;
    // The PC woke a moment ago: the engine waits 8 s before it touches Wi-Fi.
    plat::CTimerService::Instance().Advance(1000);
    // The resume time is set to the current virtual time and nothing advances the clock
    // afterwards, so the 8 s wait has not elapsed when PhoneStartsCopy returns.
    CDataBase::Instance()->SetResumeTime(plat::NowMs());
    PhoneStartsCopy(h, CEngineHarness::kPhone);
    EXPECT_FALSE(h.engine->IsQuiet()) << "the handler waits on the virtual clock";
    // The program exits during the wait: the engine's stop ends it at once,
    // and the phone is told that nothing comes of its request.
    h.engine.reset();
    plat::PumpMessages();
    EXPECT_FALSE(CSimAccessPoint::Instance().IsUp());
    const CSentFrame* ack = LastSent(h, FILESYNC, FILESYNC_START_CONFIRM_ACK);
    ASSERT_NE(ack, nullptr);
    // The refusal still reaches the phone as value 255, and the access point was never raised.
    EXPECT_EQ(Parse(ack->frame).Value(0), std::optional<uint32_t>(255));
}
