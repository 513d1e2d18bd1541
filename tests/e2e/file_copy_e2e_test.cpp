// A file copy between the processes, on the demonstration's simulated system
// as scripts/sim-setup prepares it, with its wireless service lumatrad
// running: lumatra-phone connects as the profile's phone, lumatra switches the
// Wi-Fi through the service (its own access point, or the phone's hotspot),
// and the phone logs in to the share with the login it remembers and copies
// its folder into the profile folder; through the simulated share, and once
// through a real Samba share on a private loopback smbd.
#include "E2EProgram.h"
#include "SimSystem.h"

#include "elev/Lumatra_ElevCom.h"
#include "fixtures/LoopbackSmbServer.h"
#include "platform/linux/UsershareNetShare.h"
#include "platform/sim/SimWlan.h"
#include "support/PrivateBus.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

using namespace e2e;

namespace {

class FileCopyE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SetUpSimSystem(&m_sim));
        QString problem;
        ASSERT_TRUE(StartSimService(m_sim, &m_service, &problem)) << qPrintable(problem);
    }
    void TearDown() override
    {
        if (!m_sim.root.isEmpty()) {
            QDir(m_sim.root).removeRecursively();
        }
    }

    void StartLumatra()
    {
        m_lumatra.Start(LumatraProgram(), {}, m_sim.env);
        ASSERT_TRUE(m_lumatra.WaitFor(QStringLiteral("CBluetoothCommunication::StartBluetoothServer()")))
            << qPrintable(m_lumatra.Output());
    }

    int RunPhone(const QStringList& options, QString* output) { return RunConnectingPhone(m_sim, options, output); }

    QStringList CopyOptions(const QString& passwordFile) const
    {
        return {QStringLiteral("--scenario"),
                QStringLiteral("copy"),
                QStringLiteral("--profile"),
                m_sim.profileName,
                QStringLiteral("--share"),
                m_sim.shareName,
                QStringLiteral("--folder"),
                m_sim.root + QStringLiteral("/phone/DCIM"),
                QStringLiteral("--user"),
                m_sim.env.value(QStringLiteral("LUMATRA_SIM_USER")),
                QStringLiteral("--password-file"),
                passwordFile};
    }

    // The phone's three files are in the profile folder as they were on the
    // phone, and the PC ended the copy (sequence type given), without the
    // password in its trace.
    void ExpectTheCopyArrived(const QString& phone, const QString& sequence = QStringLiteral("SQT_FILE_SYNC_BY_SP"))
    {
        EXPECT_TRUE(phone.contains(QStringLiteral("SEND FILESYNC_FINISH_INFO code=0 updated=3 kept=0")))
            << qPrintable(phone);
        const QDir share(m_sim.root + QStringLiteral("/home/share"));
        EXPECT_EQ(share.entryList(QDir::Files),
                  (QStringList{QStringLiteral("memo.txt"), QStringLiteral("photo-0001.jpg"),
                               QStringLiteral("photo-0002.jpg")}));
        for (const QString& name : {QStringLiteral("memo.txt"), QStringLiteral("photo-0002.jpg")}) {
            QFile copied(share.filePath(name));
            QFile original(m_sim.root + QStringLiteral("/phone/DCIM/") + name);
            ASSERT_TRUE(copied.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly)) << qPrintable(name);
            EXPECT_EQ(copied.readAll(), original.readAll()) << qPrintable(name);
        }
        ASSERT_TRUE(m_lumatra.WaitFor(QStringLiteral("SetSequenceType  %1->SQT_NONE").arg(sequence)))
            << qPrintable(m_lumatra.Output());
        const QString trace = m_lumatra.Output();
        EXPECT_TRUE(trace.contains(QStringLiteral("->") + sequence));
        EXPECT_FALSE(trace.contains(QStringLiteral("the phone on the link is not the profile's"))) << qPrintable(trace);
        EXPECT_FALSE(trace.contains(QStringLiteral("lumatra-demo"))) << "the password never reaches the trace";
    }

    // The simulated Wi-Fi as the service left it.
    plat::sim::SimWlanState Wifi() const
    {
        plat::sim::CSimWlan wlan;
        wlan.SetBackingFile(m_sim.env.value(QStringLiteral("LUMATRA_SIM_WIFI")));
        return wlan.State();
    }

    SimSystem m_sim;
    Program m_service;
    Program m_lumatra;
};

} // namespace

TEST_F(FileCopyE2E, PhoneStartedCopyPutsThePhonesFilesIntoTheProfileFolder)
{
    StartLumatra();
    QString phone;
    const int exit = RunPhone(CopyOptions(m_sim.env.value(QStringLiteral("LUMATRA_SIM_PASSWORD_FILE"))), &phone);
    ASSERT_EQ(exit, 0) << qPrintable(phone) << qPrintable(m_lumatra.Output()) << qPrintable(m_service.Output());
    // The PC's access point came up through the service and told its address.
    EXPECT_TRUE(phone.contains(QStringLiteral("RECV FILESYNC_START_CONFIRM_ACK code=0 address=192.168.137.1")))
        << qPrintable(phone) << qPrintable(m_service.Output());
    ExpectTheCopyArrived(phone);
    // The service switched the access point on for the copy and off at its end.
    ASSERT_TRUE(m_service.WaitFor(QStringLiteral("GetCommand LUMATRA_SERVICE_COMMAND_DEACTIVATEPROFILE")))
        << qPrintable(m_service.Output());
    EXPECT_TRUE(m_service.Output().contains(QStringLiteral("GetCommand LUMATRA_SERVICE_COMMAND_ACTIVATEPROFILE")));
}

// The phone asks for its own hotspot: the PC joins it through the service's
// tethering channel, hands the phone its address there, and goes back to its
// home network at the end of the copy.
TEST_F(FileCopyE2E, CopyOverThePhonesHotspotJoinsItAndLeavesIt)
{
    StartLumatra();
    QString phone;
    const int exit = RunPhone(CopyOptions(m_sim.env.value(QStringLiteral("LUMATRA_SIM_PASSWORD_FILE"))) +
                                  QStringList{QStringLiteral("--network-mode"), QStringLiteral("1")},
                              &phone);
    ASSERT_EQ(exit, 0) << qPrintable(phone) << qPrintable(m_lumatra.Output()) << qPrintable(m_service.Output());
    EXPECT_TRUE(phone.contains(QStringLiteral("RECV FILESYNC_START_CONFIRM_ACK code=0 address=192.168.43.100")))
        << qPrintable(phone);
    ExpectTheCopyArrived(phone);

    ASSERT_TRUE(m_service.WaitFor(QStringLiteral("ExecuteCommand Tethering OFF[00000000]")))
        << qPrintable(m_service.Output());
    EXPECT_TRUE(m_service.Output().contains(QStringLiteral("ExecuteCommand Tethering ON[00000000]")));
    QDeadlineTimer deadline(kDeadlineMs);
    auto home = [this] {
        const plat::sim::SimWlanState wifi = Wifi();
        return wifi.adapter.connected && wifi.adapter.connectionProfile == QStringLiteral("HomeNetwork");
    };
    while (!home() && !deadline.hasExpired()) {
        QThread::msleep(100);
    }
    EXPECT_TRUE(home()) << "the PC is back on its home network";
    EXPECT_FALSE(m_service.Output().contains(QStringLiteral("phone-hotspot-key"))) << "no key in the service's trace";
}

// A copy started on the PC, as scripts/run --copy shows it: lumatra-cli
// starts it over the session bus (the main window's copy button, the
// direction towards the PC, the default conflict choice) and gives the
// password when the copy window asks; the waiting phone copies its folder.
TEST_F(FileCopyE2E, PcStartedCopyDrivenOverTheSessionBus)
{
    CPrivateBus bus;
    ASSERT_TRUE(bus.Start()) << qPrintable(bus.Error());
    m_sim.env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.Address());
    Program phone;
    ASSERT_TRUE(StartListeningPhone(&m_sim, &phone,
                                    {QStringLiteral("--timeout"), QStringLiteral("60"), QStringLiteral("--scenario"),
                                     QStringLiteral("copy"), QStringLiteral("--profile"), m_sim.profileName,
                                     QStringLiteral("--share"), m_sim.shareName, QStringLiteral("--folder"),
                                     m_sim.root + QStringLiteral("/phone/DCIM")},
                                    m_sim.env))
        << qPrintable(phone.Output());
    m_lumatra.Start(LumatraProgram(), {}, m_sim.env);
    ASSERT_TRUE(m_lumatra.WaitFor(QStringLiteral("CLumatraBusService::Register com.quillmark.Lumatra")))
        << qPrintable(m_lumatra.Output());

    QProcess cli;
    cli.setProcessEnvironment(m_sim.env);
    cli.setStandardInputFile(m_sim.env.value(QStringLiteral("LUMATRA_SIM_PASSWORD_FILE")));
    cli.start(QStringLiteral(LUMATRA_BINARY_DIR "/apps/lumatra-cli"),
              {QStringLiteral("copy"), QStringLiteral("--direction"), QStringLiteral("to-pc"),
               QStringLiteral("--password-stdin")});
    ASSERT_TRUE(cli.waitForFinished(90000)) << qPrintable(m_lumatra.Output());
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAll().constData();
    ASSERT_TRUE(phone.Finish(90000)) << qPrintable(phone.Output());
    const QString lines = phone.Output();
    ASSERT_EQ(phone.ExitCode(), 0) << qPrintable(lines) << qPrintable(m_lumatra.Output());
    EXPECT_TRUE(lines.contains(QStringLiteral("RECV FILESYNC_START direction=1 policy=0"))) << qPrintable(lines);
    EXPECT_TRUE(lines.contains(QStringLiteral("SEND FILESYNC_GET_LOGININFO"))) << "the password was asked for";
    ExpectTheCopyArrived(lines, QStringLiteral("SQT_FILE_SYNC_BY_PC"));
    EXPECT_TRUE(m_lumatra.Output().contains(QStringLiteral("CSyncPage010Progress::OnProgress( 100 % )")));
}

// The same copy through Samba: the profile folder is a usershare of the
// profile's user on a private smbd, made by the program's usershare backend;
// the phone reaches it with smbclient at the loopback address.
TEST_F(FileCopyE2E, PhoneStartedCopyThroughALoopbackSambaShare)
{
    const QString why = fixtures::CLoopbackSmbServer::WhyUnavailable();
    if (!why.isEmpty()) {
        GTEST_SKIP() << "no private Samba server: " << qPrintable(why);
    }
    fixtures::CLoopbackSmbServer server;
    QString error;
    ASSERT_TRUE(server.Start(&error)) << qPrintable(error);
    const QString user = m_sim.env.value(QStringLiteral("LUMATRA_SIM_USER"));
    const QString passwordFile = m_sim.env.value(QStringLiteral("LUMATRA_SIM_PASSWORD_FILE"));
    QFile secret(passwordFile);
    ASSERT_TRUE(secret.open(QIODevice::ReadOnly));
    ASSERT_TRUE(server.AddUser(user, QString::fromUtf8(secret.readLine()).trimmed()));

    qputenv("LUMATRA_SMB_CONF", QFile::encodeName(server.ConfigFile()));
    CLumatra_ElevCom usershares(std::make_shared<plat::linuxbackend::CUsershareNetShare>(), {::geteuid(), user});
    const QString folder = m_sim.root + QStringLiteral("/home/share");
    uint32_t status = 0;
    const bool shared = usershares.Init(0) == elev::S_OK &&
                        usershares.ShareCreate(m_sim.shareName, folder, QStringLiteral("LUMATRA"), &status) ==
                            elev::S_OK &&
                        usershares.ShareAddUser(folder, user, &status) == elev::S_OK;
    qunsetenv("LUMATRA_SMB_CONF");
    ASSERT_TRUE(shared) << status;

    StartLumatra();
    QString phone;
    const int exit = RunPhone(CopyOptions(passwordFile) + QStringList{QStringLiteral("--smb-port"),
                                                                      QString::number(server.Port()),
                                                                      QStringLiteral("--share-host"),
                                                                      QStringLiteral("127.0.0.1")},
                              &phone);
    ASSERT_EQ(exit, 0) << qPrintable(phone) << qPrintable(m_lumatra.Output()) << qPrintable(server.Log());
    EXPECT_TRUE(phone.contains(QStringLiteral("LOGIN OK //127.0.0.1/") + m_sim.shareName)) << qPrintable(phone);
    ExpectTheCopyArrived(phone);
    EXPECT_FALSE(phone.contains(QStringLiteral("lumatra-demo"))) << "the phone printed the password";
}
