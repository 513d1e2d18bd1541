// The main program and the companion-app simulator as processes on the
// simulated platform: a private LUMATRA_ROOT with one profile, the simulated
// radio on free loopback ports, the diagnostic trace on. Everything waits for
// the expected output with a generous deadline; nothing sleeps for a
// protocol time-out.
#include "E2EProgram.h"

#include "link/BluetoothMessage.h"
#include "link/LinkCodes.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

using namespace e2e;

namespace {

const QString kLumatra = QStringLiteral(LUMATRA_BINARY_DIR "/apps/lumatra");
const QString kPhone = QStringLiteral(LUMATRA_BINARY_DIR "/tools/phone/lumatra-phone");
const QString kUuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

class LumatraE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        const QString root = m_root.path();
        const QString settings = root + QStringLiteral("/var/lib/quillmark/lumatra");
        ASSERT_TRUE(QDir().mkpath(settings));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/home/share")));
        QFile ini(settings + QStringLiteral("/Settings.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        const QString section = QStringLiteral("[LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\");
        ini.write(QStringLiteral("%1]\nCurrentProfileUUID=%2\n\n%1Profile\\%2\\]\n"
                                 "PC_UserSID=S-1-22-1-%3\nPC_ProfileName=e2e\nPC_BluetoothID=LumatraPC\n"
                                 "PC_BluetoothMacAddr=FFEEDDCCBBAA\nPC_FolderName=LUMATRA_%2\n"
                                 "PC_FolderPath=%4/home/share\nPC_ProtocolVersion=2\nSP_BluetoothID=PhoneA\n"
                                 "SP_BluetoothMacAddr=665544332211\nSP_FolderPath=/sdcard/share\n")
                      .arg(section, kUuid)
                      .arg(::getuid())
                      .arg(root)
                      .toUtf8());
        ini.close();
        // The simulated machine hive: DebugPrint on, so the trace shows.
        QFile registry(root + QStringLiteral("/registry.txt"));
        ASSERT_TRUE(registry.open(QIODevice::WriteOnly));
        registry.write("H 80000002\nV software%5CQuillmark%5CLumatra DebugPrint 4 01000000\n");
        registry.close();

        m_pcPort = FreePort();
        ASSERT_NE(m_pcPort, 0);
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("LUMATRA_ROOT"), root);
        m_env.insert(QStringLiteral("LUMATRA_PLATFORM"), QStringLiteral("sim"));
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_env.insert(QStringLiteral("LUMATRA_SIM_REGISTRY"), root + QStringLiteral("/registry.txt"));
        m_env.insert(QStringLiteral("LUMATRA_SIM_BT_LOCAL"), QStringLiteral("AA:BB:CC:DD:EE:FF LumatraPC"));
        m_env.insert(QStringLiteral("LUMATRA_SIM_BT_LISTEN"), QStringLiteral("127.0.0.1:%1").arg(m_pcPort));
        m_env.insert(QStringLiteral("LUMATRA_SIM_BT_PHONES"),
                     QStringLiteral("11:22:33:44:55:66 127.0.0.2:%1 PhoneA 5A020C").arg(FreePort()));
        // The first OS generation, where the phone may also speak version 1.
        m_env.insert(QStringLiteral("LUMATRA_SIM_OS_ID"), QStringLiteral("11"));
        m_env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    }

    void StartLumatra()
    {
        m_lumatra.Start(kLumatra, {}, m_env);
        ASSERT_TRUE(m_lumatra.WaitFor(QStringLiteral("CBluetoothCommunication::StartBluetoothServer()")))
            << qPrintable(m_lumatra.Output());
    }

    // Runs lumatra-phone as the phone, connecting to the PC. The PC's server
    // may still be coming up: a refused connection is retried.
    int RunPhone(const QStringList& options, QString* output)
    {
        QDeadlineTimer deadline(kDeadlineMs);
        for (;;) {
            Program phone;
            QStringList arguments{QStringLiteral("--connect"), QStringLiteral("--port"), QString::number(m_pcPort),
                                  QStringLiteral("--bind"), QStringLiteral("127.0.0.2"),
                                  QStringLiteral("--timeout"), QStringLiteral("30")};
            phone.Start(kPhone, arguments + options, m_env);
            if (!phone.Finish(60000)) {
                *output = phone.Output();
                return -1;
            }
            *output = phone.Output();
            if (output->contains(QLatin1String("CONNECTED")) || deadline.hasExpired()) {
                return phone.ExitCode();
            }
            QThread::msleep(100);
        }
    }

    bool WaitSettled(qsizetype mark) { return WaitLinkSettled(m_lumatra, mark); }

    QTemporaryDir m_root;
    QProcessEnvironment m_env;
    quint16 m_pcPort = 0;
    Program m_lumatra;
};

} // namespace

TEST_F(LumatraE2E, PhoneStartedHandshakeAtBothVersions)
{
    StartLumatra();
    for (const char* version : {"2", "1"}) {
        SCOPED_TRACE(version);
        const qsizetype mark = m_lumatra.Output().size();
        QString phone;
        EXPECT_EQ(RunPhone({QStringLiteral("--version"), QLatin1String(version), QStringLiteral("--scenario"),
                            QStringLiteral("disconnect")},
                           &phone),
                  0)
            << qPrintable(phone);
        EXPECT_TRUE(phone.contains(QStringLiteral("HANDSHAKE OK version=%1").arg(QLatin1String(version))))
            << qPrintable(phone);
        // The PC held the link through the handshake to the phone's request.
        EXPECT_TRUE(m_lumatra.WaitFor(QStringLiteral("Act_RecvRequestDisconnect"), mark));
        EXPECT_TRUE(m_lumatra.WaitFor(QStringLiteral("SetStatus( STS_IDLE )"), mark));
        EXPECT_TRUE(m_lumatra.Running());
        ASSERT_TRUE(WaitSettled(mark)) << qPrintable(m_lumatra.Output().mid(mark));
    }
}

TEST_F(LumatraE2E, WrongAnswerIsRefusedWith253)
{
    StartLumatra();
    // At version 1 the phone proves itself in CONNECT_CERTIFY_ACK2; at
    // version 2 a malformed challenge is refused the same way.
    const std::vector<QStringList> phones = {
        {QStringLiteral("--version"), QStringLiteral("1"), QStringLiteral("--scenario"), QStringLiteral("wrong-answer")},
        {QStringLiteral("--version"), QStringLiteral("2"), QStringLiteral("--scenario"),
         QStringLiteral("malformed-challenge")},
    };
    for (const QStringList& options : phones) {
        SCOPED_TRACE(qPrintable(options.join(QLatin1Char(' '))));
        const qsizetype mark = m_lumatra.Output().size();
        QString phone;
        EXPECT_EQ(RunPhone(options, &phone), 1) << qPrintable(phone);
        EXPECT_TRUE(phone.contains(QStringLiteral("RECV CONNECT_CERTIFY_NG reason=253"))) << qPrintable(phone);
        EXPECT_TRUE(m_lumatra.Running());
        ASSERT_TRUE(WaitSettled(mark)) << qPrintable(m_lumatra.Output().mid(mark));
    }

    // And the next phone is served.
    QString phone;
    EXPECT_EQ(RunPhone({QStringLiteral("--scenario"), QStringLiteral("disconnect")}, &phone), 0) << qPrintable(phone);
}

TEST_F(LumatraE2E, MalformedAndJunkFramesAreIgnored)
{
    StartLumatra();
    // A frame whose reserved byte is set, a frame of an unknown category and
    // plain junk, from the profile's phone address.
    CBluetoothMessage reserved;
    ASSERT_TRUE(reserved.BuildFrame(CONNECT, CONNECT_SYNC, nullptr, 0));
    QByteArray badFrame = reserved.GetFrame();
    badFrame[8] = 1;
    CBluetoothMessage unknown;
    ASSERT_TRUE(unknown.BuildFrame(42, 1, nullptr, 0));
    QByteArray junk;
    for (int i = 0; i < 40; ++i) {
        junk.append(static_cast<char>(0xA5 ^ i));
    }

    const qsizetype mark = m_lumatra.Output().size();
    bool sent = false;
    QDeadlineTimer deadline(kDeadlineMs);
    while (!sent && !deadline.hasExpired()) {
        QTcpSocket socket;
        socket.bind(QHostAddress(QStringLiteral("127.0.0.2")));
        socket.connectToHost(QHostAddress::LocalHost, m_pcPort);
        if (!socket.waitForConnected(2000)) {
            QThread::msleep(100);
            continue;
        }
        socket.write(badFrame);
        socket.write(unknown.GetFrame());
        socket.write(junk);
        // Everything is handed to the system before the link is closed; the
        // PC reads it all before it sees the end of the stream.
        sent = socket.waitForBytesWritten(kDeadlineMs) && socket.bytesToWrite() == 0;
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState) {
            socket.waitForDisconnected(kDeadlineMs);
        }
        break;
    }
    ASSERT_TRUE(sent);
    // The PC took the junk and the link's end without starting anything.
    ASSERT_TRUE(WaitSettled(mark)) << qPrintable(m_lumatra.Output().mid(mark));
    EXPECT_TRUE(m_lumatra.Output().mid(mark).contains(QStringLiteral("Act_Disconnect Status<STS_IDLE>")));
    QString phone;
    EXPECT_EQ(RunPhone({QStringLiteral("--scenario"), QStringLiteral("disconnect")}, &phone), 0) << qPrintable(phone);
    EXPECT_TRUE(phone.contains(QStringLiteral("HANDSHAKE OK version=2"))) << qPrintable(phone);
    EXPECT_TRUE(m_lumatra.Running());
}

TEST_F(LumatraE2E, SecondInstanceHandsItsCommandOverAndStopEndsTheFirst)
{
    StartLumatra();
    Program second;
    second.Start(kLumatra, {QStringLiteral("/STARTUP")}, m_env);
    ASSERT_TRUE(second.Finish());
    EXPECT_EQ(second.ExitCode(), 0);
    EXPECT_TRUE(m_lumatra.WaitFor(QStringLiteral("command from another instance: 2")));
    EXPECT_TRUE(m_lumatra.Running());

    Program stop;
    stop.Start(kLumatra, {QStringLiteral("/stop")}, m_env);
    ASSERT_TRUE(stop.Finish());
    EXPECT_EQ(stop.ExitCode(), 0);
    ASSERT_TRUE(m_lumatra.Finish());
    EXPECT_EQ(m_lumatra.ExitCode(), 0);
    const QString trace = m_lumatra.Output();
    EXPECT_TRUE(trace.contains(QStringLiteral("CFileSharingUtilityCtrlWnd::ExitApplication( 1 )")));
    EXPECT_TRUE(trace.contains(QStringLiteral("CBluetoothCommunication::ThreadMain() out")));
    EXPECT_TRUE(trace.contains(QStringLiteral("----- END -----")));
    // Started without XDG_RUNTIME_DIR, the program chose its own runtime
    // directory: the toolkit had nothing to warn about.
    EXPECT_FALSE(trace.contains(QStringLiteral("QStandardPaths"))) << qPrintable(trace);
    EXPECT_FALSE(stop.Output().contains(QStringLiteral("QStandardPaths"))) << qPrintable(stop.Output());

    // With nobody running, "/STOP" simply ends.
    Program again;
    again.Start(kLumatra, {QStringLiteral("/STOP")}, m_env);
    ASSERT_TRUE(again.Finish());
    EXPECT_EQ(again.ExitCode(), 0);
}

namespace {

// Logout, a service stop or kill sends SIGTERM: the program runs its staged
// exit (the engine is reset and stopped) instead of dying at once.
TEST_F(LumatraE2E, TerminationSignalRunsTheStagedExit)
{
    StartLumatra();
    m_lumatra.Terminate();
    ASSERT_TRUE(m_lumatra.Finish());
    EXPECT_EQ(m_lumatra.ExitCode(), 0);
    const QString trace = m_lumatra.Output();
    EXPECT_TRUE(trace.contains(QStringLiteral("CFileSharingUtilityApp signal 15: exit"))) << qPrintable(trace);
    EXPECT_TRUE(trace.contains(QStringLiteral("CFileSharingUtilityCtrlWnd::ExitApplication( 1 )")));
    EXPECT_TRUE(trace.contains(QStringLiteral("CBluetoothCommunication::Act_Reset"))) << qPrintable(trace);
    EXPECT_TRUE(trace.contains(QStringLiteral("----- END -----")));
}

// "/STOP" sent while the first instance is still in its "/STARTUP" wait is
// answered at once and ends that start-up; it is not lost.
TEST_F(LumatraE2E, StopDuringTheStartupWaitIsTaken)
{
    m_lumatra.Start(kLumatra, {QStringLiteral("/STARTUP")}, m_env);
    ASSERT_TRUE(m_lumatra.WaitFor(QStringLiteral("----- START -----"))) << qPrintable(m_lumatra.Output());
    QThread::msleep(1000);
    Program stop;
    stop.Start(kLumatra, {QStringLiteral("/STOP")}, m_env);
    ASSERT_TRUE(stop.Finish());
    EXPECT_EQ(stop.ExitCode(), 0);
    EXPECT_FALSE(stop.Output().contains(QStringLiteral("no running instance answered"))) << qPrintable(stop.Output());
    ASSERT_TRUE(m_lumatra.Finish());
    const QString trace = m_lumatra.Output();
    EXPECT_TRUE(trace.contains(QStringLiteral("command from another instance: 5"))) << qPrintable(trace);
    EXPECT_TRUE(trace.contains(QStringLiteral("----- END -----")));
    EXPECT_FALSE(trace.contains(QStringLiteral("StartBluetoothServer()"))) << qPrintable(trace);
}

} // namespace
