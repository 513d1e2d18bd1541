// The remote desktop's session layer: remote-desktop clients of the user
// coming and going (on the simulated PC and on a fake logind on a private
// bus), their disconnect where the server offers one and never the end of a
// session, the remote-desktop server's availability from a fake systemd, and
// the engine action each change becomes.
#include "link/EngineTypes.h"
#include "platform/linux/LogindPowerSession.h"
#include "platform/linux/SystemdRemoteDesktopServer.h"
#include "platform/sim/SimPowerSession.h"
#include "platform/sim/SimRemoteDesktopServer.h"
#include "shell/RemoteSessionControl.h"
#include "store/DataBase.h"
#include "platform/Clock.h"
#include "support/PrivateBus.h"
#include "support/UnixSocketTable.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include <vector>

namespace {

using support::WaitFor;

struct CHeard {
    std::vector<bool> changes;
    std::function<void(bool)> Recorder()
    {
        return [this](bool connected) { changes.push_back(connected); };
    }
};

} // namespace

TEST(RemoteSessionControl, SimulatedPcReportsTheUsersClientsAndNeverEndsASession)
{
    plat::sim::CSimPowerMachine& pc = plat::sim::CSimPowerMachine::Instance();
    pc.Reset();
    CRemoteSessionControl sessions(std::make_unique<plat::sim::CSimPowerSession>(),
                                   std::make_unique<plat::sim::CSimRemoteDesktopServer>());
    CHeard heard;
    ASSERT_TRUE(sessions.FollowRemoteSessions(heard.Recorder()));
    EXPECT_TRUE(sessions.IsActiveConsoleSession());

    // Another user's client and the user's SSH login are none of this
    // program's business.
    ASSERT_TRUE(pc.OpenRemoteDesktopSession(QStringLiteral("8"), QStringLiteral("someone-else")));
    ASSERT_TRUE(pc.OpenSession(QStringLiteral("6"), pc.OwnUser(), true));
    ASSERT_TRUE(pc.OpenRemoteDesktopSession(QStringLiteral("7"), pc.OwnUser()));
    ASSERT_TRUE(WaitFor([&] { return heard.changes.size() == 1; }));
    EXPECT_EQ(heard.changes, std::vector<bool>{true});
    EXPECT_FALSE(sessions.IsActiveConsoleSession());

    // A server without a way to disconnect a client: the client is left,
    // and no session is ended (the user's work stays).
    EXPECT_FALSE(sessions.DisconnectClients());
    EXPECT_EQ(pc.DisconnectRequests(), 1);
    EXPECT_FALSE(sessions.IsActiveConsoleSession());
    for (const char* id : {"6", "7", "8"}) {
        EXPECT_TRUE(pc.HasSession(QString::fromLatin1(id))) << id;
    }

    // A server that offers one: the client goes, its session stays, and its
    // leaving is reported.
    pc.SetClientDisconnectOffered(true);
    EXPECT_TRUE(sessions.DisconnectClients());
    ASSERT_TRUE(WaitFor([&] { return heard.changes.size() == 2; }));
    EXPECT_EQ(heard.changes, (std::vector<bool>{true, false}));
    EXPECT_TRUE(sessions.IsActiveConsoleSession());
    EXPECT_TRUE(pc.HasSession(QStringLiteral("7")));
    EXPECT_FALSE(sessions.DisconnectClients()) << "no client left to disconnect";

    // The client comes back to the same session.
    ASSERT_TRUE(pc.ClientReturns(QStringLiteral("7")));
    ASSERT_TRUE(WaitFor([&] { return heard.changes.size() == 3; }));
    EXPECT_EQ(heard.changes.back(), true);

    // The layer never holds a sleep back.
    ASSERT_TRUE(pc.SleepFromElsewhere());
    EXPECT_TRUE(WaitFor([&] { return pc.CurrentPhase() == plat::sim::CSimPowerMachine::Phase::Asleep; }));
    pc.Wake();

    // The server's availability is the simulated server's.
    plat::sim::CSimRemoteDesktopServer::SetAvailable(false);
    EXPECT_FALSE(sessions.IsRemoteDesktopAvailable());
    plat::sim::CSimRemoteDesktopServer::SetAvailable(true);
    EXPECT_TRUE(sessions.IsRemoteDesktopAvailable());

    // No reports after the program stops following.
    EXPECT_TRUE(sessions.FollowRemoteSessions(nullptr));
    ASSERT_TRUE(pc.OpenRemoteDesktopSession(QStringLiteral("9"), pc.OwnUser()));
    QCoreApplication::processEvents();
    EXPECT_EQ(heard.changes.size(), 3u);
    pc.Reset();
}

TEST(RemoteSessionControl, LogindXrdpClientsComeAndGoAndNoSessionIsEnded)
{
    constexpr uid_t kUid = 1000;
    qunsetenv("XDG_SESSION_ID");
    CPrivateBus bus;
    ASSERT_TRUE(bus.Start()) << bus.Error().toStdString();
    // logind ends a session when asked by one allowed to: an ended session
    // would be lost work, so the fake would end it too.
    ASSERT_TRUE(bus.StartFake(CPrivateBus::FixturePath(QStringLiteral("fake_logind.py")),
                              {QStringLiteral("--uid"), QString::number(kUid), QStringLiteral("--user"),
                               QStringLiteral("hana"), QStringLiteral("--max-delay-ms"), QStringLiteral("20000"),
                               QStringLiteral("--allow-terminate")}))
        << bus.Error().toStdString();
    QDBusConnection test = bus.Connect(QStringLiteral("test"));
    auto mock = [&](const QString& method, const QVariantList& args) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.DBus.Mock"), method);
        call.setArguments(args);
        return test.call(call, QDBus::Block, 25000);
    };
    const QString table = bus.TempPath(QStringLiteral("unix"));
    ASSERT_TRUE(support::WriteUnixSocketTable(table, {}, {}));
    CRemoteSessionControl sessions(
        std::make_unique<plat::linuxbackend::CLogindPowerSession>(
            bus.Connect(QStringLiteral("program")), QString(), kUid,
            plat::linuxbackend::CXrdpClients({QStringLiteral("xrdp-sesman")}, table)),
        std::make_unique<plat::sim::CSimRemoteDesktopServer>());
    CHeard heard;
    ASSERT_TRUE(sessions.FollowRemoteSessions(heard.Recorder()));

    // An SSH login and a session that was there before the client: left alone.
    mock(QStringLiteral("AddSshSession"), {QStringLiteral("s1"), uint(kUid), QStringLiteral("hana")});
    ASSERT_TRUE(support::WriteUnixSocketTable(table, {10}, {10}));
    mock(QStringLiteral("AddServerSession"), {QStringLiteral("r1"), uint(kUid), QStringLiteral("hana"),
                                              QStringLiteral("xrdp-sesman"), QStringLiteral(":10")});
    ASSERT_TRUE(WaitFor([&] { return !heard.changes.empty(); }));
    EXPECT_EQ(heard.changes, std::vector<bool>{true});
    EXPECT_FALSE(sessions.IsActiveConsoleSession());

    // The phone cancels: xrdp offers no way to drop the client alone, so the
    // client is left connected and no session is ended.
    EXPECT_FALSE(sessions.DisconnectClients());
    QCoreApplication::processEvents();
    EXPECT_EQ(heard.changes, std::vector<bool>{true});
    for (const char* id : {"r1", "s1"}) {
        const QDBusMessage exists = test.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                           QStringLiteral("/org/freedesktop/login1/session/") + QLatin1String(id),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"))
                << QStringLiteral("org.freedesktop.login1.Session") << QStringLiteral("Id"),
            QDBus::Block, 25000);
        EXPECT_EQ(exists.type(), QDBusMessage::ReplyMessage) << id << ": the session was ended";
    }

    // The client disconnects by itself: its leaving is followed, though its
    // session stays.
    ASSERT_TRUE(support::WriteUnixSocketTable(table, {10}, {}));
    plat::CTimerService::Instance().Advance(plat::linuxbackend::CLogindPowerSession::kClientPollMs);
    ASSERT_TRUE(WaitFor([&] { return heard.changes.size() == 2; }));
    EXPECT_EQ(heard.changes, (std::vector<bool>{true, false}));
    EXPECT_TRUE(sessions.IsActiveConsoleSession());
    sessions.FollowRemoteSessions(nullptr);
}

TEST(RemoteSessionControl, TheServerIsAvailableWhenItsUnitIsEnabled)
{
    CPrivateBus bus;
    ASSERT_TRUE(bus.Start()) << bus.Error().toStdString();
    ASSERT_TRUE(bus.StartMock(QStringLiteral("systemd"), QStringLiteral("org.freedesktop.systemd1")))
        << bus.Error().toStdString();
    QDBusConnection test = bus.Connect(QStringLiteral("test"));
    QDBusMessage add = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.systemd1"),
                                                      QStringLiteral("/org/freedesktop/systemd1"),
                                                      QStringLiteral("org.freedesktop.DBus.Mock"),
                                                      QStringLiteral("AddMethod"));
    add.setArguments({QStringLiteral("org.freedesktop.systemd1.Manager"), QStringLiteral("GetUnitFileState"),
                      QStringLiteral("s"), QStringLiteral("s"),
                      QStringLiteral("states = {'xrdp.service': 'enabled', 'grd.service': 'enabled-runtime', "
                                     "'off.service': 'disabled', 'gone.service': 'masked'}\n"
                                     "if args[0] not in states:\n"
                                     "    raise dbus.exceptions.DBusException('no unit', "
                                     "name='org.freedesktop.systemd1.NoSuchUnit')\n"
                                     "ret = states[args[0]]")});
    const QDBusMessage added = test.call(add, QDBus::Block, 25000);
    ASSERT_EQ(added.type(), QDBusMessage::ReplyMessage) << added.errorMessage().toStdString();

    struct Case {
        const char* unit;
        bool available;
    };
    for (const Case c : {Case{"xrdp.service", true}, Case{"grd.service", true}, Case{"off.service", false},
                         Case{"gone.service", false}, Case{"unknown.service", false},
                         Case{"-xrdp.service", false}, Case{"../xrdp.service", false}, Case{"xrdp", false},
                         Case{"xrdp.service\n", false}}) {
        SCOPED_TRACE(c.unit);
        plat::linuxbackend::CSystemdRemoteDesktopServer server(bus.Connect(QStringLiteral("program")),
                                                              QString::fromUtf8(c.unit));
        EXPECT_EQ(server.IsAvailable(), c.available);
    }
    // No systemd on the bus: not available.
    CPrivateBus empty;
    ASSERT_TRUE(empty.Start());
    plat::linuxbackend::CSystemdRemoteDesktopServer none(empty.Connect(QStringLiteral("program-without-systemd")),
                                                         QStringLiteral("xrdp.service"));
    EXPECT_FALSE(none.IsAvailable());
}

TEST(RemoteSessionControl, EachChangeBecomesTheEngineActionOfTheWorkProfile)
{
    CDataBase store;
    EXPECT_EQ(RemoteDesktopAction(true, store)->type, ACT_PC_RDP_CONNECT);
    EXPECT_FALSE(RemoteDesktopAction(false, store).has_value()) << "no work profile: nothing to tell";

    for (const uint32_t version : {1u, 2u, 0x00020002u}) {
        SCOPED_TRACE(version);
        CDataBase withProfile;
        withProfile.GetAppData().m_strUserSID.Set(QStringLiteral("S-1-22-1-1000"));
        CDataSetProfile profile;
        profile.UUID.Set(QStringLiteral("00000000-0000-0000-0000-000000000001"));
        profile.PC_ProfileName.Set(QStringLiteral("My phone"));
        profile.PC_UserSID.Set(QStringLiteral("S-1-22-1-1000"));
        profile.SP_BluetoothMacAddr.Set(0xA1B2C3D4E5F6ull);
        profile.PC_ProtocolVersion.Set(version);
        withProfile.AddProfile(profile);
        ASSERT_NE(withProfile.LoadWorkProfile(QStringLiteral("My phone")), nullptr);
        const auto action = RemoteDesktopAction(false, withProfile);
        ASSERT_TRUE(action.has_value());
        EXPECT_EQ(action->type, version == 1 ? ACT_PC_RDP_DISCNNECT_V1 : ACT_PC_RDP_DISCNNECT);
        EXPECT_EQ(action->phoneAddress, version == 1 ? 0u : 0xA1B2C3D4E5F6ull);
    }
}
