// The remote desktop's session layer: remote sessions of the user coming
// and going (on the simulated PC and on a fake logind on a private bus), the
// disconnect of such sessions, the remote-desktop server's availability from
// a fake systemd, and the engine action each change becomes.
#include "link/EngineTypes.h"
#include "platform/linux/LogindPowerSession.h"
#include "platform/linux/SystemdRemoteDesktopServer.h"
#include "platform/sim/SimPowerSession.h"
#include "platform/sim/SimRemoteDesktopServer.h"
#include "shell/RemoteSessionControl.h"
#include "store/DataBase.h"
#include "support/PrivateBus.h"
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

TEST(RemoteSessionControl, SimulatedPcReportsAndEndsTheUsersRemoteSessions)
{
    plat::sim::CSimPowerMachine& pc = plat::sim::CSimPowerMachine::Instance();
    pc.Reset();
    CRemoteSessionControl sessions(std::make_unique<plat::sim::CSimPowerSession>(),
                                   std::make_unique<plat::sim::CSimRemoteDesktopServer>());
    CHeard heard;
    ASSERT_TRUE(sessions.FollowRemoteSessions(heard.Recorder()));
    EXPECT_TRUE(sessions.IsActiveConsoleSession());

    // Another user's remote session is none of this program's business.
    ASSERT_TRUE(pc.OpenSession(QStringLiteral("8"), QStringLiteral("someone-else"), true));
    ASSERT_TRUE(pc.OpenSession(QStringLiteral("7"), pc.OwnUser(), true));
    ASSERT_TRUE(WaitFor([&] { return heard.changes.size() == 1; }));
    EXPECT_EQ(heard.changes, std::vector<bool>{true});
    EXPECT_FALSE(sessions.IsActiveConsoleSession());

    // Cutting the client off ends the session, and its end is reported.
    EXPECT_TRUE(sessions.DisconnectSession());
    EXPECT_EQ(pc.DisconnectRequests(), 1);
    ASSERT_TRUE(WaitFor([&] { return heard.changes.size() == 2; }));
    EXPECT_EQ(heard.changes, (std::vector<bool>{true, false}));
    EXPECT_TRUE(sessions.IsActiveConsoleSession());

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
    ASSERT_TRUE(pc.OpenSession(QStringLiteral("9"), pc.OwnUser(), true));
    QCoreApplication::processEvents();
    EXPECT_EQ(heard.changes.size(), 2u);
    pc.Reset();
}

TEST(RemoteSessionControl, LogindRemoteSessionsOfTheUserComeGoAndAreEnded)
{
    constexpr uid_t kUid = 1000;
    qunsetenv("XDG_SESSION_ID");
    CPrivateBus bus;
    ASSERT_TRUE(bus.Start()) << bus.Error().toStdString();
    ASSERT_TRUE(bus.StartFake(CPrivateBus::FixturePath(QStringLiteral("fake_logind.py")),
                              {QStringLiteral("--uid"), QString::number(kUid), QStringLiteral("--user"),
                               QStringLiteral("hana"), QStringLiteral("--max-delay-ms"), QStringLiteral("20000")}))
        << bus.Error().toStdString();
    QDBusConnection test = bus.Connect(QStringLiteral("test"));
    auto mock = [&](const QString& method, const QVariantList& args) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.DBus.Mock"), method);
        call.setArguments(args);
        return test.call(call, QDBus::Block, 25000);
    };
    CRemoteSessionControl sessions(
        std::make_unique<plat::linuxbackend::CLogindPowerSession>(bus.Connect(QStringLiteral("program")), QString(),
                                                                  kUid),
        std::make_unique<plat::sim::CSimRemoteDesktopServer>());
    CHeard heard;
    ASSERT_TRUE(sessions.FollowRemoteSessions(heard.Recorder()));

    mock(QStringLiteral("AddRemoteSession"), {QStringLiteral("r2"), uint(2000), QStringLiteral("yuki")});
    mock(QStringLiteral("AddRemoteSession"), {QStringLiteral("r1"), uint(kUid), QStringLiteral("hana")});
    ASSERT_TRUE(WaitFor([&] { return !heard.changes.empty(); }));
    EXPECT_EQ(heard.changes, std::vector<bool>{true});
    EXPECT_FALSE(sessions.IsActiveConsoleSession());

    EXPECT_TRUE(sessions.DisconnectSession());
    ASSERT_TRUE(WaitFor([&] { return heard.changes.size() == 2; }));
    EXPECT_EQ(heard.changes, (std::vector<bool>{true, false}));
    EXPECT_TRUE(sessions.IsActiveConsoleSession());
    // Only the user's session was ended: the other user's is still there.
    const QDBusMessage other = mock(QStringLiteral("RemoveSession"), {QStringLiteral("r2")});
    EXPECT_EQ(other.type(), QDBusMessage::ReplyMessage) << other.errorMessage().toStdString();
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
