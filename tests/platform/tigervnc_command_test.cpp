// TigerVNC's viewer as the remote smartphone viewer: which hosts and ports
// reach its argument vector, the parameters it is given, how its log lines
// are read, and the real viewer under its own X server: ending by itself on
// a refused connection, and showing the simulated phone's screen server
// until it is closed; and which viewer each platform makes.
#include "platform/RemoteViewer.h"
#include "platform/linux/TigerVncCommand.h"
#include "platform/linux/TigerVncViewer.h"
#include "platform/sim/SimRemoteViewer.h"

#include "PhoneRfbServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

using namespace plat::linuxbackend;

namespace {

// Each case gives a host, a port and whether VncViewerArguments must return an argument vector; a
// rejected case returns no value at all, not a partial list.
TEST(TigerVncCommand, OnlyAddressesAndHostNamesWithAValidPortReachTheArguments)
{
    struct Case {
        const char* host;
        uint32_t port;
        bool accepted;
    };
    // Ports run from 1 to 65535. A host must be a dotted IPv4 address with four octets of at most
    // 255, or a DNS name whose labels don't end in a hyphen. A leading dash, whitespace, a
    // newline, a colon or a slash is refused, so the host can't be read as an option or as another
    // address form.
    for (const Case c : {
             Case{"192.168.43.1", 5900, true},
             Case{"phone-1.local", 1, true},
             Case{"p", 65535, true},
             Case{"192.168.43.1", 0, false},
             Case{"192.168.43.1", 65536, false},
             Case{"", 5900, false},
             Case{"-via=evil", 5900, false},
             Case{"-FullScreen", 5900, false},
             Case{"host name", 5900, false},
             Case{"host\nname", 5900, false},
             Case{"host::5901", 5900, false},
             Case{"999.1.1.1", 5900, false},
             Case{"1.2.3", 5900, false},
             Case{"a-.example", 5900, false},
             Case{"/tmp/vnc.sock", 5900, false},
         }) {
        const auto args = VncViewerArguments(QString::fromUtf8(c.host), c.port, {});
        EXPECT_EQ(args.has_value(), c.accepted) << c.host << " port " << c.port;
        if (args) {
            // The target is always the last argument, written host::port, the VNC form that names
            // a TCP port instead of a display number.
            EXPECT_EQ(args->last(), QStringLiteral("%1::%2").arg(QString::fromUtf8(c.host)).arg(c.port));
        }
    }
    // 254 characters is one more than a DNS name may have.
    EXPECT_FALSE(VncViewerArguments(QString(254, QLatin1Char('a')), 5900, {}).has_value());
}

TEST(TigerVncCommand, TheViewerGetsItsOwnParameterNamesAndExitsOnFatalErrors)
{
    // Default options. The whole vector is compared in order, so adding, removing or reordering
    // any parameter means changing this list.
    const auto args = VncViewerArguments(QStringLiteral("10.0.0.2"), 5901, {});
    ASSERT_TRUE(args.has_value());
    // AlertOnFatalError=0 and ReconnectOnError=0 are what the refused-connection test depends on
    // for the viewer to end by itself. The -Log value keeps every source at level 30 but raises
    // CConnection to 100, which lets its initialisation line reach stderr.
    const QStringList expected{
        "-FullScreen=0",      "-FullColor=1",     "-LowColorLevel=2",    "-PreferredEncoding=ZRLE",
        "-AutoSelect=0",      "-Shared=0",        "-SendClipboard=1",    "-AcceptClipboard=1",
        "-ViewOnly=0",        "-MenuKey=F8",      "-AlertOnFatalError=0", "-ReconnectOnError=0",
        // The connection's own log tells when the session is set up.
        "-Log=*:stderr:30,CConnection:stderr:100",
        "10.0.0.2::5901",
    };
    EXPECT_EQ(*args, expected);

    // Option values are checked as well. A space inside a value would add a second option, so the
    // whole vector is refused.
    CVncViewerOptions bad;
    bad.preferredEncoding = QStringLiteral("ZRLE -via=x");
    EXPECT_FALSE(VncViewerArguments(QStringLiteral("10.0.0.2"), 5901, bad).has_value());
    bad = {};
    bad.menuKey = QStringLiteral("F8 -x");
    EXPECT_FALSE(VncViewerArguments(QStringLiteral("10.0.0.2"), 5901, bad).has_value());
    bad = {};
    // The default low colour level is 2 and is accepted above; 3 is refused.
    bad.lowColourLevel = 3;
    EXPECT_FALSE(VncViewerArguments(QStringLiteral("10.0.0.2"), 5901, bad).has_value());
}

TEST(TigerVncCommand, LogLinesGiveTheSessionState)
{
    // Classification uses both the source prefix and the message, so the same message without its
    // CConn: prefix (the last case) stays None.
    struct Case {
        const char* line;
        VncViewerEvent event;
    };
    for (const Case c : {
             // Connected to host only marks Connecting. Running comes from the pixel-format line
             // or from initialisation done in either case. Failed covers a refused connection, an
             // unresolved name, an ended stream and failed authentication; other progress lines
             // are None.
             Case{" CConn:       Connected to host 192.168.43.1 port 5900", VncViewerEvent::Connecting},
             Case{" CConn:       Using pixel format depth 24 (32bpp) little-endian rgb888", VncViewerEvent::Running},
             // The end of the session's set-up, printed by every version
             // (1.12 in lower case); current versions print the pixel
             // format only when they change it.
             Case{" CConnection: initialisation done", VncViewerEvent::Running},
             Case{" CConnection: Initialisation done", VncViewerEvent::Running},
             Case{" CConnection: reading server initialisation", VncViewerEvent::None},
             Case{" CConnection: Authentication success!", VncViewerEvent::None},
             Case{" CConn:       unable to connect to socket: Connection refused (111)", VncViewerEvent::Failed},
             Case{" CConn:       unable to resolve host by name: Name or service not known (-2)",
                  VncViewerEvent::Failed},
             Case{" CConn:       End of stream", VncViewerEvent::Failed},
             Case{" CConn:       Authentication failure: No password configured", VncViewerEvent::Failed},
             Case{" CConnection: Server supports RFB protocol version 3.8", VncViewerEvent::None},
             Case{" DecodeManager: Detected 2 CPU core(s)", VncViewerEvent::None},
             Case{"TigerVNC Viewer 64-bit v1.12.0", VncViewerEvent::None},
             Case{"Sun Dec 13 07:17:54 2026", VncViewerEvent::None},
             Case{"", VncViewerEvent::None},
             Case{"Connected to host 1.2.3.4 port 1", VncViewerEvent::None},
         }) {
        EXPECT_EQ(ClassifyVncViewerLine(QString::fromUtf8(c.line)), c.event) << c.line;
    }
}

// An X server of its own on the first free display number, for the real viewer.
class CTestXServer {
public:
    // A server that is still running is terminated, with up to 30 seconds to finish, so no X
    // server outlives the test.
    ~CTestXServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(30000);
        }
    }

    // Tries display numbers 91 to 159, skipping any whose lock file or socket already exists. It
    // returns false at once if the program can't start at all, and also when every number has
    // failed.
    bool Start(const QString& program)
    {
        for (int display = 91; display < 160; ++display) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)) ||
                QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display))) {
                continue;
            }
            m_process.setProgram(program);
            m_process.setArguments({QStringLiteral(":%1").arg(display), QStringLiteral("-nolisten"),
                                    QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                    QStringLiteral("640x480x24")});
            m_process.start();
            if (!m_process.waitForStarted(30000)) {
                return false;
            }
            // The server is usable only once its socket has appeared; otherwise it is killed and
            // the next number is tried.
            if (WaitForSocket(display)) {
                m_display = QStringLiteral(":%1").arg(display);
                return true;
            }
            m_process.kill();
            m_process.waitForFinished(30000);
        }
        return false;
    }

    QString Display() const { return m_display; }

private:
    // Polls every 100 ms for up to 30 seconds; waitForFinished serves as the sleep and also
    // notices an early exit of the server.
    bool WaitForSocket(int display)
    {
        QElapsedTimer waited;
        waited.start();
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(display);
        while (waited.elapsed() < 30000) {
            if (m_process.state() == QProcess::NotRunning) {
                return false; // taken by another server meanwhile
            }
            if (QFile::exists(socket)) {
                return true;
            }
            m_process.waitForFinished(100);
        }
        return false;
    }

    QProcess m_process;
    QString m_display;
};

TEST(TigerVncViewer, ARefusedConnectionIsReportedAndTheViewerEndsByItself)
{
    // Both programs must be on PATH; if either is missing the test is skipped, not failed.
    const QString viewer = QStandardPaths::findExecutable(QStringLiteral("vncviewer"));
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (viewer.isEmpty() || xvfb.isEmpty()) {
        GTEST_SKIP() << "TigerVNC's vncviewer or Xvfb is not installed (package tigervnc-viewer, xvfb)";
    }
    CTestXServer x;
    ASSERT_TRUE(x.Start(xvfb)) << "no X server could be started";

    // A port that was just free on the loopback interface refuses connections.
    QTcpServer probe;
    // Port 0 lets the system pick a free port, and closing the probe leaves nothing listening on
    // it.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const uint32_t port = probe.serverPort();
    probe.close();

    const auto args = VncViewerArguments(QStringLiteral("127.0.0.1"), port, {});
    ASSERT_TRUE(args.has_value());
    // HOME is pointed at this directory through the environment below.
    QTemporaryDir home; // the viewer's own files stay out of the user's home
    ASSERT_TRUE(home.isValid());
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // DISPLAY points the viewer at the test's own server instead of the user's desktop.
    env.insert(QStringLiteral("DISPLAY"), x.Display());
    env.insert(QStringLiteral("HOME"), home.path());
    process.setProcessEnvironment(env);
    // Merged channels put the viewer's stderr log into the readAll below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(viewer, *args);
    ASSERT_TRUE(process.waitForStarted(30000));
    // The viewer has up to two minutes to give up. If it hangs, it is killed so that no process
    // outlives the test.
    const bool ended = process.waitForFinished(120000);
    if (!ended) {
        process.kill();
        process.waitForFinished(30000);
    }
    ASSERT_TRUE(ended) << "the viewer waited instead of exiting on the failed connection";

    // The log must contain a failure and no Running line, since no session was ever set up.
    bool failed = false;
    bool running = false;
    for (const QString& line : QString::fromLocal8Bit(process.readAll()).split(QLatin1Char('\n'))) {
        failed = failed || ClassifyVncViewerLine(line) == VncViewerEvent::Failed;
        running = running || ClassifyVncViewerLine(line) == VncViewerEvent::Running;
    }
    EXPECT_TRUE(failed);
    EXPECT_FALSE(running);
}

} // namespace

namespace {

// Sets an environment variable for the test's scope (the viewer inherits it).
class CScopedEnv {
public:
    // m_had tells an unset variable apart from one set to an empty value, which qgetenv returns
    // alike. The name pointer is kept, so it must outlive the object; every use here passes a
    // string literal.
    CScopedEnv(const char* name, const QByteArray& value) : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        m_old = qgetenv(name);
        qputenv(name, value);
    }
    // Puts back the old value, or removes the variable if it was unset, so later code sees the
    // environment as before.
    ~CScopedEnv()
    {
        if (m_had) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

// The real viewer, followed in the user's language whatever it is: a German
// desktop would make TigerVNC print "Verbunden mit Rechner ..." instead of
// "Connected to host ...".
TEST(TigerVncViewer, TheRealViewerShowsThePhonesScreenServerAndClosesOnRequest)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (QStandardPaths::findExecutable(QStringLiteral("vncviewer")).isEmpty() || xvfb.isEmpty()) {
        GTEST_SKIP() << "TigerVNC's vncviewer or Xvfb is not installed (package tigervnc-viewer, xvfb)";
    }
    CTestXServer x;
    ASSERT_TRUE(x.Start(xvfb)) << "no X server could be started";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The viewer started by CTigerVncViewer inherits DISPLAY and HOME from this process, so they
    // are set here for the whole test.
    CScopedEnv display("DISPLAY", x.Display().toUtf8());
    CScopedEnv homeDir("HOME", home.path().toUtf8());

    // Each pass runs a complete session: once with the environment as it is, once with German
    // messages.
    for (const bool german : {false, true}) {
        SCOPED_TRACE(german ? "in German" : "in the test's language");
        // German messages (LANGUAGE) in a locale every system has.
        std::optional<CScopedEnv> lang;
        std::optional<CScopedEnv> language;
        std::optional<CScopedEnv> messages;
        if (german) {
            lang.emplace("LANG", "C.UTF-8");
            language.emplace("LANGUAGE", "de");
            messages.emplace("LC_MESSAGES", "C.UTF-8");
        }

        // Port 0 lets the screen server pick a free port, which Port() reads back.
        CPhoneRfbServer screen;
        QString error;
        ASSERT_TRUE(screen.Start(QStringLiteral("127.0.0.1"), 0, &error)) << error.toStdString();

        // The viewer is declared after the screen server, so it is destroyed first.
        CTigerVncViewer viewer;
        std::vector<plat::ViewerEvent> events;
        auto heard = [&](plat::ViewerEvent e) { return std::find(events.begin(), events.end(), e) != events.end(); };
        // Runs the Qt event loop in 50 ms steps, because the viewer's events arrive through it. It
        // stops early once Exited is heard, so a viewer that died doesn't cost the full 60
        // seconds, and it returns whether the awaited event arrived.
        auto waitFor = [&](plat::ViewerEvent e) {
            QElapsedTimer waited;
            waited.start();
            while (!heard(e) && !heard(plat::ViewerEvent::Exited) && waited.elapsed() < 60000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            }
            return heard(e);
        };
        // The callback only records events; the two lambdas above read that record.
        ASSERT_EQ(viewer.Start(QStringLiteral("127.0.0.1"), screen.Port(), plat::CRemoteViewerOptions(),
                               [&](plat::ViewerEvent e) { events.push_back(e); }),
                  plat::VIEWER_OK);
        ASSERT_TRUE(waitFor(plat::ViewerEvent::Running)) << "the viewer did not show the phone's screen";
        EXPECT_TRUE(heard(plat::ViewerEvent::Started));
        EXPECT_TRUE(heard(plat::ViewerEvent::Connecting));
        EXPECT_FALSE(heard(plat::ViewerEvent::Failed));
        // Exactly one connection reached the screen server.
        EXPECT_EQ(screen.ViewersServed(), 1);
        EXPECT_TRUE(viewer.IsRunning());
        // The viewer asks for the picture once its window is up.
        QElapsedTimer drawn;
        drawn.start();
        // Waits until a picture has gone out, the viewer has ended, or 60 seconds have passed.
        while (screen.PicturesSent() == 0 && viewer.IsRunning() && drawn.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        EXPECT_GE(screen.PicturesSent(), 1) << "the viewer asked for the picture and got it";

        // Closed as the program closes it: a close, not a crash.
        EXPECT_EQ(viewer.Close(), plat::VIEWER_OK);
        ASSERT_TRUE(waitFor(plat::ViewerEvent::Exited));
        EXPECT_TRUE(heard(plat::ViewerEvent::Closing));
        EXPECT_FALSE(viewer.IsRunning());
        EXPECT_TRUE(screen.WaitUntilViewerLeft(30000));
    }
}

// The simulated platform uses the simulated viewer unless a demonstration
// asks for the real one; the real platform always has the real one.
TEST(TigerVncViewer, ThePlatformsViewerIsTheRealOneWhereAsked)
{
    // setting is the environment value for the simulated viewer. Only the exact value vncviewer
    // selects the real viewer on the simulated platform; the Linux platform is checked only with
    // the variable unset.
    struct Case {
        plat::PlatformKind kind;
        const char* setting; // LUMATRA_SIM_VIEWER (null: unset)
        bool real;
    };
    for (const Case& c : {Case{plat::PlatformKind::Sim, nullptr, false},
                          Case{plat::PlatformKind::Sim, "something-else", false},
                          Case{plat::PlatformKind::Sim, "vncviewer", true},
                          Case{plat::PlatformKind::Linux, nullptr, true}}) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        if (c.setting) {
            qputenv("LUMATRA_SIM_VIEWER", c.setting);
        } else {
            qunsetenv("LUMATRA_SIM_VIEWER");
        }
        const std::unique_ptr<plat::IRemoteViewer> viewer = plat::CreateRemoteViewer(c.kind);
        // The two casts together check that the factory returns exactly one of the two classes.
        EXPECT_EQ(dynamic_cast<CTigerVncViewer*>(viewer.get()) != nullptr, c.real);
        EXPECT_EQ(dynamic_cast<plat::sim::CSimRemoteViewer*>(viewer.get()) != nullptr, !c.real);
    }
    // Unset again so the last case's value doesn't reach later tests.
    qunsetenv("LUMATRA_SIM_VIEWER");
}
