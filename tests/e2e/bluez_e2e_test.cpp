// lumatra on the real platform's Bluetooth host, against the fake bluetoothd
// on a private bus: it publishes its service, authenticates lumatra-phone
// over a link the daemon passes as a descriptor, refuses a phone without a
// bond, and follows the adapter's loss and return.
#include "E2EProgram.h"
#include "bluez/BluezFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

using namespace bluez_test;
using e2e::kDeadlineMs;
using e2e::Program;

namespace {

// Both binaries are run from the build tree, at paths fixed at compile time through
// LUMATRA_BINARY_DIR.
const QString kLumatra = QStringLiteral(LUMATRA_BINARY_DIR "/apps/lumatra");
const QString kPhone = QStringLiteral(LUMATRA_BINARY_DIR "/tools/phone/lumatra-phone");
// One UUID does three jobs in Settings.ini below: it is CurrentProfileUUID, it names the profile's
// own section, and it is part of PC_FolderName. That is how lumatra finds this profile and takes
// it as the current one.
const QString kProfileUuid = QStringLiteral("5b2e7e86-1c1c-4f41-9d32-7a4f0b6a9c11");

class BluezE2E : public BluezFixture {
protected:
    void SetUp() override
    {
        // If the base SetUp fails fatally, there is no fake daemon or bus to register phones with,
        // so the setup stops here.
        BluezFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // PhoneA is the phone named in the profile written below; PhoneB differs only in the last
        // argument, and the first test expects it to be refused.
        AddPhone(kPhoneA, QStringLiteral("PhoneA"), true);
        AddPhone(kPhoneB, QStringLiteral("PhoneB"), false);
        // A QTemporaryDir can fail to create its directory, and every path written below lies
        // under it.
        ASSERT_TRUE(m_root.isValid());
        const QString root = m_root.path();
        const QString settings = root + QStringLiteral("/var/lib/quillmark/lumatra");
        ASSERT_TRUE(QDir().mkpath(settings));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/home/share")));
        // The machine file: the trace on, no question about the OS.
        const QString machineDir = root + QStringLiteral("/etc/lumatra");
        ASSERT_TRUE(QDir().mkpath(machineDir));
        // The directory and, below, the file are writable only by their owner and readable by
        // everyone.
        QFile::setPermissions(machineDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                              QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        QFile machine(machineDir + QStringLiteral("/machine.ini"));
        ASSERT_TRUE(machine.open(QIODevice::WriteOnly));
        machine.write("[LOCAL_MACHINE\\SOFTWARE\\Quillmark\\Common\\]\nDisableFutureOSWarning=1\n\n"
                      "[LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\]\nDebugPrint=1\n");
        machine.close();
        QFile::setPermissions(machine.fileName(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        // One profile with PhoneA.
        QFile ini(settings + QStringLiteral("/Settings.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        const QString section = QStringLiteral("[LOCAL_MACHINE\\software\\Quillmark\\Lumatra\\");
        // The two-argument arg() fills %1 with the section prefix and %2 with the UUID at every
        // place they occur. The chained calls then fill the lowest markers left: %3 gets the uid
        // and %4 gets the root. So PC_FolderPath becomes <root>/home/share, the directory created
        // above.
        ini.write(QStringLiteral("%1]\nCurrentProfileUUID=%2\n\n%1Profile\\%2\\]\n"
                                 "PC_UserSID=S-1-22-1-%3\nPC_ProfileName=e2e\nPC_BluetoothID=LumatraPC\n"
                                 "PC_FolderName=LUMATRA_%2\nPC_FolderPath=%4/home/share\nPC_ProtocolVersion=2\n"
                                 "SP_BluetoothID=PhoneA\nSP_BluetoothMacAddr=665544332211\n"
                                 "SP_FolderPath=/sdcard/share\n")
                      .arg(section, kProfileUuid)
                      .arg(::getuid())
                      .arg(root)
                      .toUtf8());
        ini.close();
        // The environment starts from the private bus's own, so lumatra reaches the fake
        // bluetoothd. LUMATRA_ROOT points it at the tree built above.
        m_env = m_bus.Environment();
        m_env.insert(QStringLiteral("LUMATRA_ROOT"), root);
        m_env.insert(QStringLiteral("LUMATRA_PLATFORM"), QStringLiteral("linux"));
        // The offscreen platform lets the GUI program run without a display.
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    }

    // Starts lumatra and waits until its service is published.
    void StartLumatra()
    {
        // The trace line and the registration are awaited in turn: the first shows the server was
        // started, and the second shows the daemon actually holds its profile.
        m_lumatra.Start(kLumatra, {}, m_env);
        ASSERT_TRUE(m_lumatra.WaitFor(QStringLiteral("CBluetoothCommunication::StartBluetoothServer()")))
            << qPrintable(m_lumatra.Output());
        ASSERT_TRUE(WaitForService(true)) << qPrintable(m_lumatra.Output());
    }

    // WaitUntil polls the fake daemon's profiles. A profile counts as published if it has
    // kServiceClass as its UUID and a Role other than "client"; a profile with no Role reads as an
    // empty string and also counts. The first such profile makes the check return published; if
    // there is none, it returns !published. So WaitForService(false) waits until no server profile
    // is left.
    bool WaitForService(bool published)
    {
        return WaitUntil([&] {
            for (const auto& entry : Profiles()) {
                if (entry.second.uuid == kServiceClass &&
                    entry.second.options.value(QStringLiteral("Role")).toString() != QLatin1String("client")) {
                    return published;
                }
            }
            return !published;
        });
    }

    // The directory is created when the fixture is constructed and is removed, with its contents,
    // when the fixture is destroyed.
    QTemporaryDir m_root;
    QProcessEnvironment m_env;
    Program m_lumatra;
};

TEST_F(BluezE2E, PhoneAuthenticatesOverPassedLinkAndUnpairedPhoneIsRefused)
{
    StartLumatra();

    // A phone without a bond: refused before a byte reaches the engine.
    {
        SocketPair pair;
        // The refusal must come back as an error reply to the connection call itself.
        EXPECT_EQ(ConnectIn(kPhoneB, pair).type(), QDBusMessage::ErrorMessage);
        // The refused connection must leave lumatra's server profile registered.
        EXPECT_TRUE(WaitForService(true)); // still waiting for a phone
    }

    // The profile's phone: the handshake runs over the descriptor.
    const qsizetype mark = m_lumatra.Output().size();
    // Here SocketPair is taken to be a connected pair: the phone gets phoneEnd, and ConnectIn
    // passes the other end through the daemon to lumatra as a descriptor.
    SocketPair pair;
    Program phone;
    // The child inherits the descriptor and is told its number on the command line. The
    // "disconnect" scenario ends the session with a disconnect request.
    phone.Start(kPhone,
                {QStringLiteral("--connect"), QStringLiteral("--fd"), QString::number(pair.phoneEnd),
                 QStringLiteral("--scenario"), QStringLiteral("disconnect"), QStringLiteral("--timeout"),
                 QStringLiteral("60")},
                m_env);
    // Once the child is started, the test's own copy of that end is closed, so that only the phone
    // holds it.
    pair.ClosePhoneEnd(); // the phone process has its own
    const QDBusMessage reply = ConnectIn(kPhoneA, pair);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
    // The 120 s wait is longer than the phone's own 60 s timeout, so the phone ends on its own
    // terms first.
    ASSERT_TRUE(phone.Finish(120000)) << qPrintable(phone.Output());
    EXPECT_EQ(phone.ExitCode(), 0) << qPrintable(phone.Output());
    EXPECT_TRUE(phone.Output().contains(QStringLiteral("HANDSHAKE OK version=2"))) << qPrintable(phone.Output());
    // The search starts at mark, so only trace lines written after the handshake began can match.
    EXPECT_TRUE(m_lumatra.WaitFor(QStringLiteral("Act_RecvRequestDisconnect"), mark))
        << qPrintable(m_lumatra.Output().mid(mark));
    EXPECT_TRUE(m_lumatra.Running());
}

TEST_F(BluezE2E, AdapterLossAndReturnReachTheProgram)
{
    StartLumatra();
    const qsizetype mark = m_lumatra.Output().size();
    // Removing hci0 from the fake daemon must reach lumatra's power-off handling, and that
    // handling must show up in the new trace.
    ASSERT_EQ(Mock(QStringLiteral("RemoveAdapter"), {QStringLiteral("hci0")}).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(m_lumatra.WaitFor(QStringLiteral("OnPowerOff LP<82000001>"), mark))
        << qPrintable(m_lumatra.Output().mid(mark));

    // A second mark keeps the search for the adapter's return apart from the lines the removal
    // produced.
    const qsizetype back = m_lumatra.Output().size();
    // The adapter comes back with the same name as PC_BluetoothID in the profile.
    ASSERT_EQ(Mock(QStringLiteral("AddAdapter"), {QStringLiteral("hci0"), QStringLiteral("LumatraPC")}).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_TRUE(m_lumatra.WaitFor(QStringLiteral("CFileSharingUtilityCtrlWnd::OnBluetooth"), back))
        << qPrintable(m_lumatra.Output().mid(back));
    // Once the adapter is back, lumatra must register its service again.
    EXPECT_TRUE(WaitForService(true)) << qPrintable(m_lumatra.Output().mid(back));
    EXPECT_TRUE(m_lumatra.Running());
}

} // namespace

// The daemon arms only input devices for wake: the profile's phone is tried,
// refused, and the trace says why.
TEST_F(BluezE2E, TheProfilesPhoneCannotBeArmedForWakeAndTheTraceSaysWhy)
{
    StartLumatra();
    // The RegisterDevice failure and its explanation are both searched from the start of the
    // trace, because they come right after startup.
    EXPECT_TRUE(m_lumatra.WaitFor(QStringLiteral(
        "CCtrlBluetooth_VndWakeOnBt::RegisterDevice Return<0> Result<-2/VNDWAKEONBTAPI_ERROR_PARAMETER>")))
        << qPrintable(m_lumatra.Output());
    EXPECT_TRUE(m_lumatra.WaitFor(QStringLiteral("offers no wake for this device")));
}
