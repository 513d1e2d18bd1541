// The engine's remote desktop, remote smartphone view and high-temperature
// stop against the simulated phone's side of them, at both protocol
// versions, with the waits on the virtual clock.
#include "EngineHarness.h"

#include "PhoneRemote.h"
#include "platform/sim/SimPowerSession.h"
#include "platform/sim/SimRemoteDesktopServer.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr int64_t kRdpWaitMs = 300000;
const QString kProfile = QStringLiteral("My phone");

// A system that accepts the version: version 1 only on the first
// generation (an edition with a remote-desktop server), version 2 on a later
// one.
void UseVersion(int version)
{
    plat::sim::SetOsIdentifier(version == 1 ? 11 : 0xFFFF);
    plat::sim::SetProductType(version == 1 ? 1 : 0);
}

// The second generation: version 2 only, remote desktop only over the
// phone's access point, and the edition decides whether a server exists.
void UseSecondGeneration(uint32_t product)
{
    plat::sim::SetOsIdentifier(13);
    plat::sim::SetProductType(product);
}

void AddProfile(int version)
{
    CDataBase* store = CDataBase::Instance();
    store->GetAppData().m_strUserSID.Set(QStringLiteral("S-1-22-1-1000"));
    store->GetAppData().m_strHostName.Set(QStringLiteral("NOTEBOOK"));
    CDataSetProfile profile;
    profile.PC_ProfileName.Set(kProfile);
    profile.PC_UserSID.Set(QStringLiteral("S-1-22-1-1000"));
    profile.UUID.Set(QStringLiteral("00000000-0000-0000-0000-000000000001"));
    profile.SP_BluetoothMacAddr.Set(CEngineHarness::kPhone);
    profile.PC_ProtocolVersion.Set(static_cast<uint32_t>(version));
    store->AddProfile(profile);
}

struct RemoteWorld {
    explicit RemoteWorld(int version) : version(version)
    {
        UseVersion(version);
        plat::sim::CSimPowerMachine::Instance().Reset();
        plat::sim::CSimRemoteDesktopServer::SetAvailable(true);
        h.Start();
        AddProfile(version);
    }
    ~RemoteWorld()
    {
        plat::sim::CSimPowerMachine::Instance().Reset();
        plat::sim::CSimRemoteDesktopServer::SetAvailable(true);
        plat::sim::SetProductType(0);
    }

    // The phone connects in and asks for remote desktop.
    void PhoneAsks(CPhoneRemoteScenario remote)
    {
        remote.request = CPhoneRemoteScenario::Request::RemoteDesktop;
        if (remote.profileName.isEmpty()) {
            remote.profileName = kProfile;
        }
        CPhoneScenario phone;
        phone.role = CPhoneScenario::Role::Start;
        phone.version = version;
        phone.makeFeature = [remote] { return MakePhoneRemote(remote); };
        h.AttachPhone(phone);
        h.bt.remote = CEngineHarness::kPhone;
        h.PhoneConnects();
        h.Settle();
    }

    // The phone waits for the PC to connect (the PC's own requests).
    void PhoneAnswers(CPhoneRemoteScenario remote = {})
    {
        CPhoneScenario phone;
        phone.version = version;
        phone.makeFeature = [remote] { return MakePhoneRemote(remote); };
        h.AttachPhone(phone);
    }

    bool PhoneSaid(const QString& line) const { return h.phone->Lines().contains(line); }
    QStringList PhoneLinesStarting(const QString& prefix) const
    {
        return h.phone->Lines().filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(prefix)));
    }

    std::vector<ResultCode> Results() const
    {
        std::vector<ResultCode> results;
        for (const CPosted& p : h.PostedOf(WM_APP_CTRLWND_FINISHED)) {
            results.push_back(static_cast<ResultCode>(p.wParam));
        }
        return results;
    }

    int version;
    CEngineHarness h;
};

} // namespace

TEST(EngineRemoteDesktopWithPhone, WaitSurvivesTheLinkAndEndsWithResult6)
{
    struct Case {
        int version;
        bool clientComes;
        int mode;
        std::vector<ResultCode> results; // every end the control window hears
        bool phoneToldComplete;
    };
    const Case cases[] = {
        {2, false, NETWORK_MYWIFI, {0, CTRLWND_RESULT_OK_RDP_DONE}, true},
        {2, true, NETWORK_MYWIFI, {0, CTRLWND_RESULT_OK_RDP_DONE}, true},
        {2, false, NETWORK_TETHERING, {0, CTRLWND_RESULT_OK_RDP_DONE}, true},
        {1, false, NETWORK_MYWIFI, {0, CTRLWND_RESULT_OK_RDP_DONE}, true},
        // At version 1 the control window ends a client's visit itself.
        {1, true, NETWORK_MYWIFI, {0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " client " << c.clientComes << " mode "
                                        << c.mode);
        RemoteWorld w(c.version);
        linkdata::SetResumeState(CONF_RESUME_WAITING); // woken by the phone
        CPhoneRemoteScenario remote;
        remote.networkMode = static_cast<uint8_t>(c.mode);
        w.PhoneAsks(remote);

        const QString address = c.mode == NETWORK_TETHERING ? QStringLiteral("192.168.43.20") : linkdata::PcIpAddress();
        ASSERT_FALSE(address.isEmpty());
        EXPECT_TRUE(w.PhoneSaid(QStringLiteral("RECV RDP_START_ACK code=0 address=%1 name=NOTEBOOK").arg(address)))
            << w.h.phone->Lines().join(QLatin1Char('\n')).toStdString();
        if (c.mode == NETWORK_MYWIFI) {
            EXPECT_TRUE(CSimAccessPoint::Instance().IsUp());
        } else {
            EXPECT_TRUE(CSimWirelessService::Instance().GetCounters().joined);
        }
        // The phone dropped the link: the end of that link is not the end
        // of the visit, and the PC must not go back to sleep yet.
        EXPECT_EQ(w.Results(), std::vector<ResultCode>{0});
        EXPECT_EQ(w.h.engine->GetStatus(), STS_WAIT_RDP_CONNECT);
        EXPECT_EQ(w.h.engine->GetSequenceType(), SQT_RDP);
        EXPECT_EQ(linkdata::ResumeState(), CONF_RESUME_RDP_MESSAGE);
        EXPECT_EQ(CSimCriticalSuspend::Instance().SleepRequests(), 0);

        w.PhoneAnswers();
        if (c.clientComes) {
            w.h.Advance(kRdpWaitMs / 2);
            w.h.engine->Action(CActionRecord::Of(ACT_PC_RDP_CONNECT));
            w.h.Settle();
            EXPECT_EQ(w.h.engine->GetStatus(), STS_RDP);
            w.h.Advance(kRdpWaitMs); // the client may stay as long as it likes
            EXPECT_EQ(w.Results().size(), 1u);
            w.h.engine->Action(c.version == 1 ? CActionRecord::Of(ACT_PC_RDP_DISCNNECT_V1)
                                              : CActionRecord::Of(ACT_PC_RDP_DISCNNECT, CEngineHarness::kPhone));
            w.h.Settle();
        } else {
            w.h.Advance(kRdpWaitMs - 1);
            EXPECT_EQ(w.h.bt.connects, 0) << "still within the wait";
            w.h.Advance(1);
        }
        EXPECT_EQ(w.Results(), c.results);
        EXPECT_EQ(w.PhoneSaid(QStringLiteral("RECV RDP_START_COMPLETE")), c.phoneToldComplete);
        if (c.phoneToldComplete) {
            EXPECT_EQ(w.h.bt.lastAddress, CEngineHarness::kPhone);
        }
        EXPECT_EQ(w.h.engine->GetStatus(), STS_IDLE);
        EXPECT_FALSE(CSimAccessPoint::Instance().IsUp());
        EXPECT_FALSE(CSimWirelessService::Instance().GetCounters().joined);
        EXPECT_EQ(CSimCriticalSuspend::Instance().SleepRequests(), 1) << "the end of the visit puts the PC to sleep";
    }
}

TEST(EngineRemoteDesktopWithPhone, RefusalsTellThePhoneAndLeaveNoWifiUp)
{
    struct Case {
        const char* name;
        int version;
        std::function<void()> arrange;
        QString profile;
        int mode;
        int phoneCode;
        int64_t endsAfterMs;
        ResultCode result;
    };
    const auto nothing = [] {};
    const auto serverNotReady = [] { plat::sim::CSimRemoteDesktopServer::SetAvailable(false); };
    const Case cases[] = {
        {"too hot", 2, [] { CSimCriticalSuspend::Instance().SetHot(true); }, kProfile, NETWORK_MYWIFI, 243, 3000,
         CTRLWND_RESULT_ERROR_HIGH_TEMPERATURE},
        {"unknown profile", 2, nothing, QStringLiteral("Not mine"), NETWORK_MYWIFI, 255, 3000,
         CTRLWND_RESULT_ERROR_SP_NG},
        {"server not ready", 2, serverNotReady, kProfile, NETWORK_MYWIFI, 234, 3000,
         CTRLWND_RESULT_ERROR_RDP_UNAVAILABLE},
        {"server not ready, phone's access point", 2, serverNotReady, kProfile, NETWORK_TETHERING, 234, 3000,
         CTRLWND_RESULT_ERROR_RDP_UNAVAILABLE},
        // Version 1 knows no code 234: the phone hears 255.
        {"server not ready, version 1", 1, serverNotReady, kProfile, NETWORK_MYWIFI, 255, 3000,
         CTRLWND_RESULT_ERROR_RDP_UNAVAILABLE},
        {"edition without a server", 2, [] { UseSecondGeneration(101); }, kProfile, NETWORK_TETHERING, 234, 3000,
         CTRLWND_RESULT_ERROR_RDP_UNAVAILABLE},
        // The second generation serves remote desktop only over the phone's
        // access point; the phone is told 255 and the PC waits for its end:
        // the refusal is the result.
        {"second generation, the PC's access point", 2, [] { UseSecondGeneration(48); }, kProfile, NETWORK_MYWIFI,
         255, 30000, CTRLWND_RESULT_ERROR_RDP_UNAVAILABLE},
        {"access point fails", 2, [] { CSimAccessPoint::Instance().SetFailing(true); }, kProfile, NETWORK_MYWIFI, 255,
         3000, CTRLWND_RESULT_ERROR_NETWORK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteWorld w(c.version);
        c.arrange();
        CPhoneRemoteScenario remote;
        remote.profileName = c.profile;
        remote.networkMode = static_cast<uint8_t>(c.mode);
        w.PhoneAsks(remote);
        const QStringList acks = w.PhoneLinesStarting(QStringLiteral("RECV RDP_START_ACK"));
        ASSERT_EQ(acks.size(), 1);
        EXPECT_TRUE(acks[0].startsWith(QStringLiteral("RECV RDP_START_ACK code=%1 address= name=").arg(c.phoneCode)))
            << acks[0].toStdString();
        EXPECT_FALSE(CSimAccessPoint::Instance().IsUp()) << "no access point left up for a refused client";
        EXPECT_FALSE(CSimWirelessService::Instance().GetCounters().joined);
        w.h.Advance(c.endsAfterMs - 1);
        EXPECT_FALSE(w.h.Finished());
        w.h.Advance(1);
        EXPECT_EQ(w.Results(), std::vector<ResultCode>{c.result});
        EXPECT_EQ(w.h.engine->GetStatus(), STS_IDLE);
        CSimCriticalSuspend::Instance().Reset();
        CSimAccessPoint::Instance().Reset();
    }
}

// Once nothing more can come from the phone, the remote-desktop sequence
// ends: the PC is no longer busy with it (busy mask 32 gone, so that an exit
// or another feature can go on). The phone may answer the end of the phase
// by asking to disconnect, by saying nothing, or by hanging up.
TEST(EngineRemoteDesktopWithPhone, TheSequenceEndsOnceThePhoneCanSayNothingMore)
{
    enum class Then { AsksToDisconnect, Silent, HangsUp };
    struct Case {
        const char* name;
        CPhoneRemoteScenario::AfterAccept afterAccept;
        std::function<void()> arrange;
        Then then;
        std::vector<ResultCode> results;
    };
    const auto nothing = [] {};
    const auto serverNotReady = [] { plat::sim::CSimRemoteDesktopServer::SetAvailable(false); };
    const auto pcAccessPointOnSecondGeneration = [] { UseSecondGeneration(48); };
    using After = CPhoneRemoteScenario::AfterAccept;
    const Case cases[] = {
        // The phone stays on the link through the whole wait: the PC tells it
        // that the phase is over on that link.
        {"wait expired on the link, the phone asks to disconnect", After::Stay, nothing, Then::AsksToDisconnect,
         {CTRLWND_RESULT_OK_RDP_DONE}},
        {"wait expired on the link, the phone says nothing", After::Stay, nothing, Then::Silent,
         {CTRLWND_RESULT_OK_RDP_DONE}},
        {"wait expired on the link, the phone hangs up", After::Stay, nothing, Then::HangsUp,
         {CTRLWND_RESULT_OK_RDP_DONE}},
        // The phone dropped the link: the PC connects again to tell it.
        {"wait expired after the link dropped, the phone hangs up", After::DropLink, nothing, Then::HangsUp,
         {0, CTRLWND_RESULT_OK_RDP_DONE}},
        // A refusal: the phone has nothing more to say.
        {"refused (no server), the phone hangs up", After::Stay, serverNotReady, Then::HangsUp,
         {CTRLWND_RESULT_ERROR_RDP_UNAVAILABLE}},
        {"refused (no server), the phone asks to disconnect", After::Stay, serverNotReady, Then::AsksToDisconnect,
         {CTRLWND_RESULT_ERROR_RDP_UNAVAILABLE}},
        {"refused (the PC's access point), the phone asks to disconnect", After::Stay,
         pcAccessPointOnSecondGeneration, Then::AsksToDisconnect, {CTRLWND_RESULT_ERROR_RDP_UNAVAILABLE}},
        {"refused (the PC's access point), the phone hangs up", After::Stay, pcAccessPointOnSecondGeneration,
         Then::HangsUp, {CTRLWND_RESULT_ERROR_RDP_UNAVAILABLE}},
        // The phone cancelled and hangs up on the PC's answer.
        {"cancelled, the phone hangs up", After::Cancel, nothing, Then::HangsUp, {CTRLWND_RESULT_ERROR_CANCELED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteWorld w(2);
        c.arrange();
        CPhoneRemoteScenario remote;
        remote.afterAccept = c.afterAccept;
        // Without a word at the end (hanging up or silent), unless it asks to
        // disconnect.
        remote.hangUpAtEnd = c.then != Then::AsksToDisconnect;
        w.PhoneAsks(remote);
        if (w.h.engine->GetStatus() == STS_WAIT_RDP_CONNECT) {
            if (c.afterAccept == After::DropLink) {
                CPhoneRemoteScenario answer;
                answer.hangUpAtEnd = remote.hangUpAtEnd;
                w.PhoneAnswers(answer);
            }
            w.h.Advance(kRdpWaitMs); // no client came
            ASSERT_EQ(w.PhoneLinesStarting(QStringLiteral("RECV RDP_START_COMPLETE")).size(), 1);
        }
        // The phone's automatic answer to the end of the phase is its request
        // to disconnect; otherwise the PC waits for its last word.
        const bool phoneAsked = w.PhoneSaid(QStringLiteral("SEND CONNECT_BLUETOOTH_DISCONNECT"));
        if (!phoneAsked) {
            ASSERT_EQ(w.h.engine->GetStatus(), STS_RDP);
        }
        switch (c.then) {
        case Then::AsksToDisconnect:
            if (!phoneAsked) {
                w.h.Deliver(CEngineHarness::PhoneFrame(CONNECT, CONNECT_BLUETOOTH_DISCONNECT, CPayloadWriter()));
            }
            w.h.Settle();
            break;
        case Then::Silent:
            w.h.Advance(30000);
            break;
        case Then::HangsUp:
            // The transport reports the lost link (and stops the reply timer).
            w.h.engine->OnDisconnected(1, CTRLWND_RESULT_ERROR_BLUETOOTH_DISCONNECT);
            w.h.Settle();
            break;
        }
        EXPECT_EQ(w.Results(), c.results);
        EXPECT_EQ(w.h.engine->GetStatus(), STS_IDLE);
        EXPECT_EQ(w.h.engine->GetSequenceType(), SQT_NONE) << "no longer busy with the remote desktop";
        EXPECT_FALSE(CSimAccessPoint::Instance().IsUp());
        // Nothing is left waiting: a later timer does not end anything again.
        w.h.Advance(kRdpWaitMs);
        EXPECT_EQ(w.Results(), c.results);
        CSimAccessPoint::Instance().Reset();
    }
}

TEST(EngineRemoteDesktopWithPhone, PhoneCancelWhileWaitingEndsTheVisitAndNoSessionOrWork)
{
    enum class Client { None, ConnectedServerCannotDisconnect, ConnectedServerDisconnects };
    for (const Client client :
         {Client::None, Client::ConnectedServerCannotDisconnect, Client::ConnectedServerDisconnects}) {
        SCOPED_TRACE(static_cast<int>(client));
        RemoteWorld w(2);
        plat::sim::CSimPowerMachine& pc = plat::sim::CSimPowerMachine::Instance();
        // The user's SSH login and a remote-desktop session from before the
        // request: neither may be ended.
        ASSERT_TRUE(pc.OpenSession(QStringLiteral("5"), pc.OwnUser(), true));
        ASSERT_TRUE(pc.OpenRemoteDesktopSession(QStringLiteral("6"), pc.OwnUser()));
        ASSERT_TRUE(pc.ClientLeaves(QStringLiteral("6")));
        if (client != Client::None) {
            ASSERT_TRUE(pc.OpenRemoteDesktopSession(QStringLiteral("7"), pc.OwnUser()));
            pc.SetClientDisconnectOffered(client == Client::ConnectedServerDisconnects);
        }
        CPhoneRemoteScenario remote;
        remote.afterAccept = CPhoneRemoteScenario::AfterAccept::Cancel;
        w.PhoneAsks(remote);
        EXPECT_TRUE(w.PhoneSaid(QStringLiteral("RECV RDP_CANCEL_ACK")));
        EXPECT_EQ(w.Results(), std::vector<ResultCode>{CTRLWND_RESULT_ERROR_CANCELED});
        EXPECT_EQ(pc.DisconnectRequests(), client == Client::None ? 0 : 1);
        for (const char* id : {"5", "6"}) {
            EXPECT_TRUE(pc.HasSession(QString::fromLatin1(id))) << id << ": a session was ended";
        }
        if (client != Client::None) {
            EXPECT_TRUE(pc.HasSession(QStringLiteral("7"))) << "the client's session (and work) stays";
            // Disconnected where the server can, left connected otherwise.
            const QStringList withClient = plat::sim::CSimPowerSession().RemoteSessions();
            EXPECT_EQ(withClient.contains(QStringLiteral("7")), client == Client::ConnectedServerCannotDisconnect);
        }
        EXPECT_FALSE(CSimAccessPoint::Instance().IsUp());
        EXPECT_EQ(w.h.engine->GetStatus(), STS_IDLE);
    }
}

TEST(EngineVncWithPhone, EachAnswerOfThePhoneEndsAsItShould)
{
    struct Case {
        int version;
        uint8_t phoneCode;
        ResultCode joinResult; // the wireless service's answer to joining the phone's access point
        ResultCode result;
    };
    const Case cases[] = {
        {2, 0, 0, CTRLWND_RESULT_OK_VNC_READY},
        {2, 161, 0, CTRLWND_RESULT_ERROR_UNSUPPORTED},
        {2, 235, 0, CTRLWND_RESULT_ERROR_VNC_NOT_INSTALLED},
        {2, 236, 0, CTRLWND_RESULT_ERROR_TETHERING_DENIED},
        {2, 237, 0, CTRLWND_RESULT_ERROR_AIRPLANE},
        {2, 239, 0, CTRLWND_RESULT_ERROR_VNC_SERVER},
        {2, 240, 0, CTRLWND_RESULT_ERROR_SP_BUSY2},
        {2, 241, 0, CTRLWND_RESULT_ERROR_ECO_MODE},
        {2, 249, 0, CTRLWND_RESULT_ERROR_SP_WLAN},
        {2, 250, 0, CTRLWND_RESULT_ERROR_SP_BUSY},
        {2, 7, 0, CTRLWND_RESULT_ERROR_SP_NG},
        {2, 0, CTRLWND_RESULT_ERROR_WLAN_SETTING, CTRLWND_RESULT_ERROR_WLAN_SETTING},
        // Version 1 has no remote smartphone view.
        {1, 0, 0, CTRLWND_RESULT_ERROR_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " code " << int(c.phoneCode) << " join "
                                        << std::hex << c.joinResult);
        RemoteWorld w(c.version);
        CSimWirelessService::Instance().SetTetheringOnResult(c.joinResult);
        CPhoneRemoteScenario remote;
        remote.vncCode = c.phoneCode;
        remote.vncPort = 5901;
        w.PhoneAnswers(remote);
        w.h.engine->Action(CActionRecord::Of(ACT_USER_START_VNC, CEngineHarness::kPhone));
        w.h.Settle();
        ASSERT_EQ(w.Results(), std::vector<ResultCode>{c.result});
        EXPECT_EQ(w.h.PostedOf(WM_APP_CTRLWND_FINISHED).back().lParam, SQT_VNC);
        if (c.version == 2) {
            // The work area reaches the phone: its bottom first, its right edge second.
            const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
            EXPECT_TRUE(w.PhoneSaid(QStringLiteral("RECV VNC_START bottom=%1 right=%2")
                                        .arg(area.y() + area.height())
                                        .arg(area.x() + area.width())));
        }
        if (c.result != CTRLWND_RESULT_OK_VNC_READY) {
            EXPECT_EQ(w.h.engine->GetStatus(), STS_IDLE);
            EXPECT_FALSE(CSimWirelessService::Instance().GetCounters().joined);
            continue;
        }
        std::vector<plat::WPARAM> progress;
        for (const CPosted& p : w.h.PostedOf(WM_APP_CTRLWND_PROGRESS)) {
            progress.push_back(p.wParam);
        }
        EXPECT_EQ(progress, (std::vector<plat::WPARAM>{0, 20, 40, 60, 80}));
        EXPECT_EQ(CDataBase::Instance()->GetLinkData().m_dwVncPort.Get(), 5901u);
        EXPECT_TRUE(CSimWirelessService::Instance().GetCounters().joined);
        EXPECT_EQ(w.h.engine->GetStatus(), STS_VNC_STARTING);
        EXPECT_EQ(w.h.engine->GetSequenceType(), SQT_VNC);
        // The viewer runs without a timer and without the link.
        w.h.Advance(kRdpWaitMs);
        EXPECT_EQ(w.h.engine->GetStatus(), STS_VNC_STARTING);
        // The viewer closes: the PC leaves the phone's access point.
        w.h.engine->Action(CActionRecord::Of(ACT_USER_VNC_STOP));
        w.h.Settle();
        EXPECT_EQ(w.h.engine->GetStatus(), STS_IDLE);
        EXPECT_EQ(w.h.engine->GetSequenceType(), SQT_NONE);
        EXPECT_FALSE(CSimWirelessService::Instance().GetCounters().joined);
        EXPECT_EQ(w.Results().size(), 1u) << "a clean stop reports nothing more";
    }
}

TEST(EngineHighTemperatureWithPhone, AHotPcStopsWhatRunsAndAsksThePhoneToLetItSleep)
{
    enum class Stage { Idle, WaitingWithLink, WaitingWithoutLink, ClientConnected };
    struct Case {
        const char* name;
        int version;
        Stage stage;
        bool phoneAnswers;
        bool phoneToldSleep;
    };
    const Case cases[] = {
        {"idle", 2, Stage::Idle, true, true},
        {"idle, the phone is silent", 2, Stage::Idle, false, true},
        {"idle, version 1", 1, Stage::Idle, true, false},
        {"remote-desktop wait on the link", 2, Stage::WaitingWithLink, true, true},
        {"remote-desktop wait after the link dropped", 2, Stage::WaitingWithoutLink, true, true},
        {"remote-desktop client connected", 2, Stage::ClientConnected, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteWorld w(c.version);
        if (c.stage != Stage::Idle) {
            CPhoneRemoteScenario remote;
            remote.afterAccept = c.stage == Stage::WaitingWithLink ? CPhoneRemoteScenario::AfterAccept::Stay
                                                                   : CPhoneRemoteScenario::AfterAccept::DropLink;
            w.PhoneAsks(remote);
            ASSERT_EQ(w.h.engine->GetStatus(), STS_WAIT_RDP_CONNECT);
            if (c.stage == Stage::ClientConnected) {
                w.h.engine->Action(CActionRecord::Of(ACT_PC_RDP_CONNECT));
                w.h.Settle();
                ASSERT_EQ(w.h.engine->GetStatus(), STS_RDP);
            }
        }
        const size_t endsBefore = w.Results().size();
        if (c.stage != Stage::WaitingWithLink) {
            CPhoneRemoteScenario remote;
            remote.answerSleep = c.phoneAnswers;
            w.PhoneAnswers(remote);
        }
        const int connectsBefore = w.h.bt.connects;
        w.h.engine->Action(CActionRecord::Of(ACT_PC_HIGH_TEMP_CANCEL, CEngineHarness::kPhone));
        w.h.Settle();
        // Unless the phone is still on the link, the PC connects to tell it.
        EXPECT_EQ(w.h.bt.connects - connectsBefore, c.stage == Stage::WaitingWithLink ? 0 : 1);
        if (!c.phoneAnswers) {
            ASSERT_EQ(w.Results().size(), endsBefore);
            w.h.Advance(30000);
        }
        EXPECT_EQ(w.PhoneSaid(QStringLiteral("RECV PC_SLEEP reason=1")), c.phoneToldSleep);
        ASSERT_EQ(w.Results().size(), endsBefore + 1);
        EXPECT_EQ(w.Results().back(), CTRLWND_RESULT_OK_SLEEP);
        EXPECT_EQ(w.h.engine->GetStatus(), STS_IDLE);
        EXPECT_FALSE(CSimAccessPoint::Instance().IsUp());
    }
}
