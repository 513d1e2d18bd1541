// The power and session layer on both backends: the simulated PC, and logind
// (a fake logind on a private bus). Sleep is announced, held back by the
// delay lock until the program lets it go, and resumed; refusals come back as
// codes; remote-desktop clients of the own user come and go while their
// sessions stay, an SSH login is no client, and no session is ever ended;
// another user taking the console is told.
#include "platform/linux/LogindPowerSession.h"
#include "platform/Clock.h"
#include "platform/Message.h"
#include "platform/sim/SimPowerSession.h"
#include "support/PrivateBus.h"
#include "support/UnixSocketTable.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace plat;
using plat::sim::CSimPowerMachine;

namespace {

// Records every call as a line: "sleep", "resume", "shutdown",
// "session <change> <id> <user>".
class CRecordingListener : public IPowerSessionListener {
public:
    // Each callback only appends a line, so the test can compare the whole call order at once.
    void OnPrepareForSleep() override { lines.append(QStringLiteral("sleep")); }
    void OnResume() override { lines.append(QStringLiteral("resume")); }
    void OnPrepareForShutdown() override { lines.append(QStringLiteral("shutdown")); }
    void OnSessionChange(const SessionEvent& event) override
    {
        // Indexed by int(event.change), so this order must match the order of the change values:
        // index 2 gives "other-user-console".
        static const char* names[] = {"console-connect", "console-disconnect", "other-user-console",
                                      "remote-connect", "remote-disconnect"};
        // trimmed drops the trailing space left when userName is empty.
        lines.append(QStringLiteral("session %1 %2 %3")
                         .arg(QLatin1String(names[int(event.change)]), event.sessionId, event.userName)
                         .trimmed());
    }
    // One line per listener call, in the order the calls were delivered.
    QStringList lines;
};

using support::WaitFor;

class SimPowerSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The simulated machine is one shared instance, so its phase, counters and sessions are
        // reset before each test and nothing carries over from the one before.
        Machine().Reset();
        ASSERT_EQ(m_power.Start(&m_listener), POWER_OK);
    }
    // The test of an announced sleep calls Stop itself, so this is then a second Stop.
    void TearDown() override { m_power.Stop(); }
    static CSimPowerMachine& Machine() { return CSimPowerMachine::Instance(); }
    // The tests check m_listener only after this runs the pending events, and the test of Stop
    // shows calls still queued at Stop never arrive.
    void Deliver() { QCoreApplication::processEvents(); }

    CRecordingListener m_listener;
    sim::CSimPowerSession m_power;
};

TEST_F(SimPowerSessionTest, SleepWaitsForTheDelayAndResumeTakesItAgain)
{
    // The delay is held as soon as Start succeeds, before any sleep is asked for.
    EXPECT_TRUE(m_power.HoldsDelay());
    EXPECT_EQ(m_power.RequestSuspend(), POWER_OK);
    Deliver();
    EXPECT_EQ(m_listener.lines, QStringList{QStringLiteral("sleep")});
    EXPECT_EQ(Machine().CurrentPhase(), CSimPowerMachine::Phase::SleepAnnounced);
    // While the phase is SleepAnnounced, a second request is refused with busy instead of being
    // queued.
    EXPECT_EQ(m_power.RequestSuspend(), POWER_ERROR_BUSY) << "a second request while the sleep is under way";

    // The phase is checked straight after, with no Deliver, so letting the delay go moves the
    // machine to Asleep at once.
    m_power.ReleaseDelay();
    EXPECT_EQ(Machine().CurrentPhase(), CSimPowerMachine::Phase::Asleep);
    EXPECT_EQ(Machine().Sleeps(), 1);

    // Wake succeeds only from Asleep; the resume also makes the session take the delay again.
    EXPECT_TRUE(Machine().Wake());
    Deliver();
    EXPECT_EQ(m_listener.lines.last(), QStringLiteral("resume"));
    EXPECT_TRUE(m_power.HoldsDelay());
    EXPECT_FALSE(Machine().Wake()) << "already awake";
}

TEST_F(SimPowerSessionTest, RefusedSuspendLeavesThePcAwake)
{
    // Scripts exactly one refusal with this code; the next request goes through.
    Machine().RefuseSuspends(1, POWER_ERROR_ACCESS_DENIED);
    EXPECT_EQ(m_power.RequestSuspend(), POWER_ERROR_ACCESS_DENIED);
    Deliver();
    EXPECT_TRUE(m_listener.lines.isEmpty());
    EXPECT_EQ(Machine().CurrentPhase(), CSimPowerMachine::Phase::Awake);
    EXPECT_EQ(m_power.RequestSuspend(), POWER_OK) << "only the scripted number of refusals";
    // Both the refused request and the accepted one are counted, giving 2.
    EXPECT_EQ(Machine().SuspendRequests(), 2);
}

TEST_F(SimPowerSessionTest, StoppingLetsAnAnnouncedSleepGoOnAndDropsUndeliveredCalls)
{
    // A sleep the program did not ask for; Stop comes before Deliver, so the queued "sleep" call
    // is dropped and the held delay no longer blocks the machine from going Asleep.
    EXPECT_TRUE(Machine().SleepFromElsewhere());
    m_power.Stop();
    Deliver();
    EXPECT_TRUE(m_listener.lines.isEmpty());
    EXPECT_EQ(Machine().CurrentPhase(), CSimPowerMachine::Phase::Asleep);
}

TEST_F(SimPowerSessionTest, SessionChanges)
{
    const QString me = Machine().OwnUser();
    // s1 yields no listener line, as the message says.
    EXPECT_TRUE(Machine().OpenSession(QStringLiteral("s1"), me, true)) << "not told: an SSH login is no client";
    // Only this session of the own user yields a line (remote-connect r1); r2 of another user
    // yields none.
    EXPECT_TRUE(Machine().OpenRemoteDesktopSession(QStringLiteral("r1"), me));
    EXPECT_TRUE(Machine().OpenRemoteDesktopSession(QStringLiteral("r2"), QStringLiteral("yuki")))
        << "not told: another user";
    // Session ids are unique across both kinds of session, so reusing r1 is refused.
    EXPECT_FALSE(Machine().OpenSession(QStringLiteral("r1"), me, true)) << "ids are unique";
    // Lists only sessions of the own user that have a connected client.
    EXPECT_EQ(m_power.RemoteSessions(), QStringList{QStringLiteral("r1")});
    // The client leaves and comes back: its session stays all along.
    EXPECT_TRUE(Machine().ClientLeaves(QStringLiteral("r1")));
    EXPECT_TRUE(m_power.RemoteSessions().isEmpty());
    EXPECT_TRUE(Machine().HasSession(QStringLiteral("r1")));
    EXPECT_FALSE(Machine().ClientLeaves(QStringLiteral("s1"))) << "an SSH login has no client";
    EXPECT_TRUE(Machine().ClientReturns(QStringLiteral("r1")));
    // The server offers no way to disconnect a client by default: it stays.
    EXPECT_EQ(m_power.DisconnectClient(QStringLiteral("r1")), POWER_ERROR_NOT_SUPPORTED);
    // A refused disconnect leaves the client listed.
    EXPECT_EQ(m_power.RemoteSessions(), QStringList{QStringLiteral("r1")});
    Machine().SetClientDisconnectOffered(true);
    // Succeeds once the machine offers it: the client goes (a remote-disconnect line) but the
    // session does not.
    EXPECT_EQ(m_power.DisconnectClient(QStringLiteral("r1")), POWER_OK);
    EXPECT_TRUE(Machine().HasSession(QStringLiteral("r1"))) << "the session and its work stay";
    // With no client left, r1 counts as not found, like the SSH login s1 and the unknown r9 below.
    EXPECT_EQ(m_power.DisconnectClient(QStringLiteral("r1")), POWER_ERROR_NOT_FOUND) << "no client any more";
    EXPECT_EQ(m_power.DisconnectClient(QStringLiteral("s1")), POWER_ERROR_NOT_FOUND);
    EXPECT_EQ(m_power.DisconnectClient(QStringLiteral("r9")), POWER_ERROR_NOT_FOUND);
    // The program's own session is refused outright rather than reported as not found.
    EXPECT_EQ(m_power.DisconnectClient(m_power.OwnSessionId()), POWER_ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Machine().HasSession(QStringLiteral("s1")));

    // c2 belongs to another user; activating it takes the console from the own session.
    EXPECT_TRUE(Machine().OpenSession(QStringLiteral("c2"), QStringLiteral("yuki"), false));
    EXPECT_TRUE(Machine().ActivateSession(QStringLiteral("c2")));
    EXPECT_FALSE(m_power.IsOwnSessionActive());
    EXPECT_TRUE(Machine().ActivateSession(m_power.OwnSessionId()));
    // Reactivating the own session gives the console back, which adds a console-connect line.
    EXPECT_TRUE(m_power.IsOwnSessionActive());
    Machine().AnnounceShutdown();
    Deliver();

    // Traced: 706 connect, ClientLeaves disconnect, ClientReturns connect, the offered
    // DisconnectClient disconnect, then c2's activation giving console-disconnect of session 1
    // followed by other-user-console, reactivation giving console-connect, and finally shutdown;
    // s1 and r2 add nothing.
    EXPECT_EQ(m_listener.lines,
              (QStringList{QStringLiteral("session remote-connect r1 ") + me,
                           QStringLiteral("session remote-disconnect r1 ") + me,
                           QStringLiteral("session remote-connect r1 ") + me,
                           QStringLiteral("session remote-disconnect r1 ") + me,
                           QStringLiteral("session console-disconnect 1 ") + me,
                           QStringLiteral("session other-user-console c2 yuki"),
                           QStringLiteral("session console-connect 1 ") + me, QStringLiteral("shutdown")}));
}

// --- logind ---

const QString kFake = QStringLiteral(LUMATRA_SOURCE_DIR "/tests/fixtures/fake_logind.py");
const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");
// The same uid is passed to the fake as --uid and to the program, so the fake's sessions for it
// count as the program's own user.
constexpr uid_t kUid = 1000;

class LogindPowerSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qunsetenv("XDG_SESSION_ID"); // the own session is the one logind gives the process
        // Every test gets its own private bus; a failure message carries its error text.
        ASSERT_TRUE(m_bus.Start()) << m_bus.Error().toStdString();
        // The fake logind runs as user "hana"; --max-delay-ms is the bound after which it sleeps
        // even with a delay lock held, which the sleep log check below tells apart from a release.
        ASSERT_TRUE(m_bus.StartFake(kFake, {QStringLiteral("--uid"), QString::number(kUid), QStringLiteral("--user"),
                                            QStringLiteral("hana"), QStringLiteral("--max-delay-ms"),
                                            QStringLiteral("20000")}))
            << m_bus.Error().toStdString();
        // The test talks to the fake over its own connection, apart from the program's.
        m_test = m_bus.Connect(QStringLiteral("logind-test"));
        // xrdp's sessions and the kernel's socket table the test writes.
        m_table = m_bus.TempPath(QStringLiteral("unix"));
        // Starts with no xrdp sessions and no clients, so none are known at Start.
        ASSERT_TRUE(support::WriteUnixSocketTable(m_table, {}, {}));
        // Server sessions count as xrdp when they carry the name listed here, the same value the
        // AddServerSession calls below pass; the socket table file is where clients are looked up.
        m_power = std::make_unique<linuxbackend::CLogindPowerSession>(
            m_bus.Connect(QStringLiteral("logind-program")), QString(), kUid,
            linuxbackend::CXrdpClients({QStringLiteral("xrdp-sesman")}, m_table));
        // Start runs after the table is written, so its first look sees that state.
        ASSERT_EQ(m_power->Start(&m_listener), POWER_OK);
    }

    // The sessions xrdp serves (display numbers) and those with a client.
    void XrdpDisplays(const QList<int>& sessions, const QList<int>& withClient)
    {
        // Rewrites the table: sessions are the display numbers xrdp serves, withClient those with
        // a client connected; ({10, 11}, {11}) means display 10 has lost its client.
        ASSERT_TRUE(support::WriteUnixSocketTable(m_table, sessions, withClient));
    }
    // The program's next look at the clients.
    void NextLook() { plat::CTimerService::Instance().Advance(linuxbackend::CLogindPowerSession::kClientPollMs); }
    // How many lines begin with the text, once there are times of them or
    // the wait is over.
    int Heard(const QString& start, int times)
    {
        // Counts lines that start with the text, so a prefix without the user name matches too.
        const auto count = [&] {
            return std::count_if(m_listener.lines.begin(), m_listener.lines.end(),
                                 [&](const QString& line) { return line.startsWith(start); });
        };
        // The result of the wait is ignored; the count after it is returned, so callers see both
        // too few and too many lines.
        WaitFor([&] { return count() >= times; });
        return static_cast<int>(count());
    }
    bool SessionExists(const QString& id)
    {
        // Getting the Id property gives a reply only if the session object exists; for an ended
        // session the fake answers with an error.
        return Ask(QStringLiteral("/org/freedesktop/login1/session/") + id, QStringLiteral("org.freedesktop.DBus.Properties"),
                   QStringLiteral("Get"), {QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Id")})
                   .type() == QDBusMessage::ReplyMessage;
    }
    QStringList CalledMethods()
    {
        // The mock's record of every call the fake received, each as a structure of time, method
        // name and an array of arguments.
        const QDBusMessage reply = Mock(QStringLiteral("GetCalls"));
        const QDBusArgument calls = reply.arguments().value(0).value<QDBusArgument>();
        QStringList methods;
        calls.beginArray();
        while (!calls.atEnd()) {
            qulonglong time = 0;
            QString method;
            calls.beginStructure();
            calls >> time >> method;
            QDBusVariant ignored;
            // The argument array is read to its end even though it is unused, so the stream sits
            // at the end of the structure before endStructure.
            calls.beginArray();
            while (!calls.atEnd()) {
                calls >> ignored;
            }
            calls.endArray();
            calls.endStructure();
            methods.append(method);
        }
        calls.endArray();
        return methods;
    }

    // A call of the test to the fake; its reply.
    QDBusMessage Ask(const QString& path, const QString& interface, const QString& method, const QVariantList& args = {})
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kLogind, path, interface, method);
        call.setArguments(args);
        // Blocks for up to 25000 ms, above the fake's 20000 ms delay bound.
        return m_test.call(call, QDBus::Block, 25000);
    }
    QDBusMessage Mock(const QString& method, const QVariantList& args = {})
    {
        // The mock control interface lives on the manager's object path.
        return Ask(QStringLiteral("/org/freedesktop/login1"), kMock, method, args);
    }
    // The tests compare it with "awake", "announced" and "asleep".
    QString Phase() { return Mock(QStringLiteral("GetPhase")).arguments().value(0).toString(); }
    int DelayInhibitors()
    {
        // Each entry reads as what, who, why, mode, uid, pid.
        const QDBusMessage reply = Ask(QStringLiteral("/org/freedesktop/login1"),
                                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors"));
        const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
        int count = 0;
        list.beginArray();
        while (!list.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            list.beginStructure();
            list >> what >> who >> why >> mode >> uid >> pid;
            list.endStructure();
            // what is compared whole, so an entry counts only if it names exactly sleep or exactly
            // shutdown and its mode is delay.
            count += ((what == QStringLiteral("sleep") || what == QStringLiteral("shutdown")) &&
                      mode == QStringLiteral("delay"))
                         ? 1
                         : 0;
        }
        list.endArray();
        return count;
    }
    bool Heard(const QString& line)
    {
        // Needs an exact line, unlike the overload that counts prefixes.
        return WaitFor([&] { return m_listener.lines.contains(line); });
    }

    // Members are destroyed in reverse order, so m_power goes before m_listener, m_test and the
    // bus it is connected through.
    CPrivateBus m_bus;
    // Replaced in SetUp by the connection from m_bus.Connect.
    QDBusConnection m_test{QStringLiteral("unset")};
    CRecordingListener m_listener;
    // Built in SetUp, once the bus and the fake are running.
    std::unique_ptr<linuxbackend::CLogindPowerSession> m_power;
    QString m_table;
};

TEST_F(LogindPowerSessionTest, SleepWaitsForTheDelayInhibitorAndResumeTakesItAgain)
{
    // No session id is passed to the constructor, and the id comes back as "1".
    EXPECT_EQ(m_power->OwnSessionId(), QStringLiteral("1")) << "given by logind for the process";
    EXPECT_TRUE(m_power->IsOwnSessionActive());
    // Two inhibitors of mode delay: one naming sleep, one naming shutdown.
    EXPECT_EQ(DelayInhibitors(), 2) << "one for sleep, one for shutdown";
    EXPECT_TRUE(m_power->HoldsDelay()) << m_power->DelayRefusal().toStdString();

    EXPECT_EQ(m_power->RequestSuspend(), POWER_OK);
    ASSERT_TRUE(Heard(QStringLiteral("sleep")));
    // The fake stays in the announced phase while the program's delay lock is held.
    EXPECT_EQ(Phase(), QStringLiteral("announced")) << "held back while the suspend work runs";

    m_power->ReleaseDelay();
    // HoldsDelay turns false at once, while the fake's own phase change is waited for.
    EXPECT_FALSE(m_power->HoldsDelay());
    ASSERT_TRUE(WaitFor([&] { return Phase() == QStringLiteral("asleep"); }));
    // One entry per sleep; true means the sleep began on release of the lock.
    EXPECT_EQ(qdbus_cast<QList<bool>>(Mock(QStringLiteral("GetSleepLog")).arguments().value(0)), QList<bool>{true})
        << "the sleep began because the lock was released, not because the bound ran out";

    EXPECT_EQ(Mock(QStringLiteral("Wake")).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(Heard(QStringLiteral("resume")));
    EXPECT_TRUE(m_power->HoldsDelay());
    // Waited for, since the program's new locks reach the fake only after the resume.
    EXPECT_TRUE(WaitFor([&] { return DelayInhibitors() == 2; }));
}

TEST_F(LogindPowerSessionTest, RefusalsComeBackAsCodes)
{
    const struct {
        const char* error;
        int code;
    } cases[] = {
        {"org.freedesktop.DBus.Error.AccessDenied", POWER_ERROR_ACCESS_DENIED},
        {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", POWER_ERROR_ACCESS_DENIED},
        {"org.freedesktop.login1.OperationInProgress", POWER_ERROR_BUSY},
        {"org.freedesktop.DBus.Error.Failed", POWER_ERROR_SERVICE_NOT_ACTIVE},
    };
    for (const auto& c : cases) {
        // Each case scripts one refusal and makes one request, so every request meets its own
        // error.
        Mock(QStringLiteral("RefuseSuspend"), {QString::fromLatin1(c.error)});
        EXPECT_EQ(m_power->RequestSuspend(), c.code) << c.error;
    }
    // No refusal moved the fake out of awake, and the program announced no sleep.
    EXPECT_EQ(Phase(), QStringLiteral("awake"));
    EXPECT_FALSE(m_listener.lines.contains(QStringLiteral("sleep")));
}

TEST_F(LogindPowerSessionTest, RemoteDesktopClientsAreFollowedByTheirConnectionAndNoSessionIsEnded)
{
    const QString connect = QStringLiteral("session remote-connect r1 hana");
    // A prefix without the user name, so it also matches a line with any user.
    const QString disconnect = QStringLiteral("session remote-disconnect r1");
    // An SSH login of the user (Remote=yes) is no remote-desktop client, nor
    // is another user's xrdp session.
    Mock(QStringLiteral("AddSshSession"), {QStringLiteral("s1"), uint(kUid), QStringLiteral("hana")});
    // Written before the sessions are added, so both clients are present from the start.
    XrdpDisplays({10, 11}, {10, 11});
    Mock(QStringLiteral("AddServerSession"), {QStringLiteral("r2"), uint(2000), QStringLiteral("yuki"),
                                              QStringLiteral("xrdp-sesman"), QStringLiteral(":11")});
    // xrdp's session of the user (Remote=no: xrdp gives PAM no remote host)
    // with its client connected to the session's display.
    Mock(QStringLiteral("AddServerSession"), {QStringLiteral("r1"), uint(kUid), QStringLiteral("hana"),
                                              QStringLiteral("xrdp-sesman"), QStringLiteral(":10.0")});
    // The display ":10.0" is matched to display 10 in the table; exactly one connect line is
    // heard.
    ASSERT_EQ(Heard(connect, 1), 1);
    EXPECT_EQ(m_power->RemoteSessions(), QStringList{QStringLiteral("r1")});

    // The client disconnects: the session stays, the client is gone.
    XrdpDisplays({10, 11}, {11});
    // Advances the virtual clock by one poll interval, so the program reads the table again.
    NextLook();
    ASSERT_EQ(Heard(disconnect, 1), 1);
    EXPECT_TRUE(m_power->RemoteSessions().isEmpty());
    // The client left, but the logind session still exists.
    EXPECT_TRUE(SessionExists(QStringLiteral("r1")));
    // It comes back to the same session, which makes no new one.
    XrdpDisplays({10, 11}, {10, 11});
    NextLook();
    ASSERT_EQ(Heard(connect, 2), 2);
    NextLook();
    // A further look with no change, then both the message queue and the Qt events are drained, so
    // any repeated line would have arrived.
    plat::PumpMessages();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_listener.lines.count(connect), 2) << "told once per connection";

    // No session is ever ended for a disconnect: xrdp offers no way to
    // disconnect a client alone, so the client is left as it is.
    EXPECT_EQ(m_power->DisconnectClient(QStringLiteral("r1")), POWER_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(m_power->DisconnectClient(QStringLiteral("s1")), POWER_ERROR_NOT_FOUND);
    EXPECT_EQ(m_power->DisconnectClient(QStringLiteral("r9")), POWER_ERROR_NOT_FOUND);
    EXPECT_EQ(m_power->DisconnectClient(QStringLiteral("1")), POWER_ERROR_ACCESS_DENIED);
    // The mock's call record shows the program never asked logind to end a session.
    EXPECT_FALSE(CalledMethods().contains(QStringLiteral("TerminateSession")));
    EXPECT_TRUE(SessionExists(QStringLiteral("r1")));
    EXPECT_TRUE(SessionExists(QStringLiteral("s1")));
    EXPECT_EQ(m_power->RemoteSessions(), QStringList{QStringLiteral("r1")});

    // The session ends (the user logged out in it): its client has gone too.
    Mock(QStringLiteral("RemoveSession"), {QStringLiteral("r1")});
    // Removing the session ends its client as well, giving the second disconnect line.
    ASSERT_EQ(Heard(disconnect, 2), 2);
    EXPECT_TRUE(m_power->RemoteSessions().isEmpty());
    // Neither the SSH login nor the other user's session ever produced a line.
    EXPECT_EQ(m_listener.lines.filter(QStringLiteral("s1")), QStringList());
    EXPECT_EQ(m_listener.lines.filter(QStringLiteral("r2")), QStringList());
}

TEST_F(LogindPowerSessionTest, AServerSessionThatWasOpenAlreadyIsFollowedFromItsState)
{
    // A program started while a client is connected knows of it without
    // being told; its leaving is told.
    m_power->Stop();
    // The table and the session are set up while the program is stopped, so it is not told of them
    // as they happen.
    XrdpDisplays({12}, {12});
    Mock(QStringLiteral("AddServerSession"), {QStringLiteral("r3"), uint(kUid), QStringLiteral("hana"),
                                              QStringLiteral("xrdp-sesman"), QStringLiteral(":12")});
    ASSERT_EQ(m_power->Start(&m_listener), POWER_OK);
    // After the new Start, r3 is already listed from the state it read.
    EXPECT_EQ(m_power->RemoteSessions(), QStringList{QStringLiteral("r3")});
    XrdpDisplays({12}, {});
    NextLook();
    ASSERT_EQ(Heard(QStringLiteral("session remote-disconnect r3"), 1), 1);
    // The client present at Start never produced a connect line.
    EXPECT_EQ(m_listener.lines.filter(QStringLiteral("remote-connect")), QStringList());
}

TEST_F(LogindPowerSessionTest, AnotherUserTakingTheConsoleAndShutdownAreTold)
{
    // A session of another user on seat0, which is not the program's.
    Mock(QStringLiteral("AddSession"), {QStringLiteral("c2"), QStringLiteral("seat0"), uint(2000),
                                        QStringLiteral("yuki"), true});
    // Setting the own session inactive on the fake's property stands for the console switching
    // away.
    Ask(QStringLiteral("/org/freedesktop/login1/session/1"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Set"),
        {QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Active"),
         QVariant::fromValue(QDBusVariant(false))});
    ASSERT_TRUE(Heard(QStringLiteral("session other-user-console c2 yuki")));
    // The own session's loss of the console is told before the other user's takeover.
    EXPECT_EQ(m_listener.lines.first(), QStringLiteral("session console-disconnect 1 hana"));

    Ask(QStringLiteral("/org/freedesktop/login1/session/1"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Set"),
        {QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Active"),
         QVariant::fromValue(QDBusVariant(true))});
    // Setting Active back to true yields console-connect for session 1.
    ASSERT_TRUE(Heard(QStringLiteral("session console-connect 1 hana")));

    Mock(QStringLiteral("AnnounceShutdown"));
    ASSERT_TRUE(Heard(QStringLiteral("shutdown")));
}

TEST(LogindPowerSessionAbsent, StartWithoutLogindSaysSo)
{
    CPrivateBus bus;
    ASSERT_TRUE(bus.Start()) << bus.Error().toStdString();
    // Built without an xrdp client list, on a bus where no logind answers.
    linuxbackend::CLogindPowerSession power(bus.Connect(QStringLiteral("no-logind")), QString(), kUid);
    CRecordingListener listener;
    // Start returns service-not-active and holds no delay; suspend requests then return the same
    // code.
    EXPECT_EQ(power.Start(&listener), POWER_ERROR_SERVICE_NOT_ACTIVE);
    EXPECT_FALSE(power.HoldsDelay());
    EXPECT_EQ(power.RequestSuspend(), POWER_ERROR_SERVICE_NOT_ACTIVE);
}

} // namespace
