// The main program on a maker's notebook of the simulated platform: the
// maker's driver present and the PC listed as supported, so the program
// takes the vendor Bluetooth stack (the simulated library of the build) and
// the serial I/O thread, with the settings in the registry. The companion-app
// simulator reaches the PC through the stack's server port, a pseudo-terminal
// the stack bridges to loopback TCP; the profile's phone is registered for
// wake on Bluetooth through the simulated wake library.
#include "E2EProgram.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace e2e;

namespace {

const QString kLumatra = QStringLiteral(LUMATRA_BINARY_DIR "/apps/lumatra");
const QString kPhone = QStringLiteral(LUMATRA_BINARY_DIR "/tools/phone/lumatra-phone");
const QString kVendorDir = QStringLiteral(LUMATRA_BINARY_DIR "/vendor");
const QString kUuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// Lines of the simulated machine hive (see CSimRegistry's backing file).
class CHiveFile {
public:
    // Stores the text plus a terminating NUL as two bytes per character, low byte first, under
    // type 1; "FV-" becomes the hex 460056002d000000.
    void String(const QString& key, const QString& name, const QString& text)
    {
        QByteArray data;
        const QString terminated = text + QChar(0);
        for (QChar c : terminated) {
            data.append(static_cast<char>(c.unicode() & 0xFF)).append(static_cast<char>(c.unicode() >> 8));
        }
        Value(key, name, 1, data);
    }
    // Copies the four bytes of value in host byte order under type 4, so on a little-endian host 1
    // is written as 01000000.
    void DWord(const QString& key, const QString& name, uint32_t value)
    {
        Value(key, name, 4, QByteArray(reinterpret_cast<const char*>(&value), 4));
    }
    // Same as DWord but eight bytes under type 11: on a little-endian host 0xFFEEDDCCBBAA becomes
    // aabbccddeeff0000.
    void QWord(const QString& key, const QString& name, uint64_t value)
    {
        Value(key, name, 11, QByteArray(reinterpret_cast<const char*>(&value), 8));
    }
    // Writes the header line and then every value line in the order it was added. It fails only if
    // the file cannot be opened or nothing is written; the header alone is never empty.
    bool Save(const QString& path) const
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("H 80000002\n" + m_lines) > 0;
    }

private:
    // Percent-encodes key and name so their backslashes and spaces cannot break the
    // space-separated fields; "software\Quillmark\Lumatra" becomes software%5CQuillmark%5CLumatra.
    // The data follows as lowercase hex.
    void Value(const QString& key, const QString& name, int type, const QByteArray& data)
    {
        m_lines += "V " + QUrl::toPercentEncoding(key) + ' ' + QUrl::toPercentEncoding(name) + ' ' +
                   QByteArray::number(type) + ' ' + data.toHex() + '\n';
    }
    // Collects lines in call order with no check for duplicates, so setting a value twice writes
    // two lines.
    QByteArray m_lines;
};

// Unlike the INI-based fixture, the settings and profile live only in the simulated hive, together
// with the paths of the two vendor libraries from the build.
class VendorBtE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        const QString root = m_root.path();
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/var/lib/quillmark/lumatra")));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/home/share")));

        const QString lumatra = QStringLiteral("software\\Quillmark\\Lumatra");
        const QString profile = lumatra + QStringLiteral("\\Profile\\") + kUuid;
        CHiveFile hive;
        hive.DWord(lumatra, QStringLiteral("DebugPrint"), 1);
        hive.String(lumatra, QStringLiteral("VndBtAPIPath"), kVendorDir + QStringLiteral("/libVndBtAPI.so"));
        hive.String(lumatra, QStringLiteral("VndWakeOnBtAPIPath"), kVendorDir + QStringLiteral("/libVndWakeOnBtAPI.so"));
        // The Support entry for Quillmark, together with the manufacturer and model set in the
        // environment below, is what this test relies on to have the PC listed as supported.
        hive.String(lumatra + QStringLiteral("\\Support"), QStringLiteral("Quillmark"), QStringLiteral("FV-"));
        hive.String(profile, QStringLiteral("PC_UserSID"), QStringLiteral("S-1-22-1-%1").arg(::getuid()));
        hive.String(profile, QStringLiteral("PC_ProfileName"), QStringLiteral("e2e"));
        hive.String(profile, QStringLiteral("PC_BluetoothID"), QStringLiteral("LumatraPC"));
        hive.QWord(profile, QStringLiteral("PC_BluetoothMacAddr"), 0xFFEEDDCCBBAA);
        hive.String(profile, QStringLiteral("PC_FolderName"), QStringLiteral("LUMATRA_") + kUuid);
        hive.String(profile, QStringLiteral("PC_FolderPath"), root + QStringLiteral("/home/share"));
        hive.DWord(profile, QStringLiteral("PC_ProtocolVersion"), 2);
        hive.String(profile, QStringLiteral("SP_BluetoothID"), QStringLiteral("PhoneA"));
        hive.QWord(profile, QStringLiteral("SP_BluetoothMacAddr"), 0x665544332211);
        hive.String(profile, QStringLiteral("SP_FolderPath"), QStringLiteral("/sdcard/share"));
        ASSERT_TRUE(hive.Save(root + QStringLiteral("/registry.txt")));

        // FreePort returns 0 when no port could be had, which the next line rejects.
        m_pcPort = FreePort();
        ASSERT_NE(m_pcPort, 0);
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("LUMATRA_ROOT"), root);
        m_env.insert(QStringLiteral("LUMATRA_PLATFORM"), QStringLiteral("sim"));
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_env.insert(QStringLiteral("LUMATRA_SIM_REGISTRY"), root + QStringLiteral("/registry.txt"));
        m_env.insert(QStringLiteral("LUMATRA_SIM_DRIVER"), QStringLiteral("present"));
        m_env.insert(QStringLiteral("LUMATRA_SIM_MANUFACTURER"), QStringLiteral("Quillmark"));
        m_env.insert(QStringLiteral("LUMATRA_SIM_MODEL"), QStringLiteral("FV-A12"));
        m_env.insert(QStringLiteral("LUMATRA_SIM_HOTKEY_VERSION"), QStringLiteral("V10.03L11M01"));
        m_env.insert(QStringLiteral("LUMATRA_SIM_WIRELESS_SWITCH"), QStringLiteral("1"));
        m_env.insert(QStringLiteral("LUMATRA_SIM_BT_LOCAL"), QStringLiteral("AA:BB:CC:DD:EE:FF LumatraPC"));
        m_env.insert(QStringLiteral("LUMATRA_SIM_BT_LISTEN"), QStringLiteral("127.0.0.1:%1").arg(m_pcPort));
        // The phone's address, name and class, with a second free port for it; this test only ever
        // connects from the phone side, through 127.0.0.2.
        m_env.insert(QStringLiteral("LUMATRA_SIM_BT_PHONES"),
                     QStringLiteral("11:22:33:44:55:66 127.0.0.2:%1 PhoneA 5A020C").arg(FreePort()));
        // With XDG_RUNTIME_DIR removed, the program has to choose its own runtime directory.
        m_env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    }

    QTemporaryDir m_root;
    QProcessEnvironment m_env;
    quint16 m_pcPort = 0;
    Program m_lumatra;
};

TEST_F(VendorBtE2E, ThePhoneAuthenticatesThroughTheVendorStacksSerialPort)
{
    // The waits follow start-up order: model detection, wake registration of the profile's phone,
    // the service record, and the serial I/O thread's connection.
    m_lumatra.Start(kLumatra, {}, m_env);
    ASSERT_TRUE(m_lumatra.WaitFor(QStringLiteral("CFileSharingUtilityApp::GetPCModel() CONF_PCMODEL_CORVANA")))
        << qPrintable(m_lumatra.Output());
    // The profile's phone is registered for wake once the stack is usable.
    ASSERT_TRUE(m_lumatra.WaitFor(QStringLiteral("CCtrlBluetooth_VndWakeOnBt::RegisterDevice [11:22:33:44:55:66]")))
        << qPrintable(m_lumatra.Output());
    ASSERT_TRUE(m_lumatra.WaitFor(QStringLiteral("CFileSharingUtilityBtWnd::AddServiceRecord _BtAddServiceRecord<1/0>")))
        << qPrintable(m_lumatra.Output());
    ASSERT_TRUE(m_lumatra.WaitFor(QStringLiteral("CFileSharingUtilityThread::OnCommConnect<Port:60>")))
        << qPrintable(m_lumatra.Output());

    // The stack takes the phone once its record is out; until then a refused
    // or closed connection is tried again.
    QString output;
    // Stays -1 if the deadline passes before a single run, so the expectation below fails instead
    // of passing on a stale value.
    int code = -1;
    QDeadlineTimer deadline(kDeadlineMs);
    while (!deadline.hasExpired()) {
        Program phone;
        phone.Start(kPhone,
                    {QStringLiteral("--connect"), QStringLiteral("--port"), QString::number(m_pcPort),
                     QStringLiteral("--bind"), QStringLiteral("127.0.0.2"), QStringLiteral("--timeout"),
                     QStringLiteral("30"), QStringLiteral("--scenario"), QStringLiteral("disconnect")},
                    m_env);
        // Each attempt gets 60 seconds to end by itself; if it hangs, the test stops.
        ASSERT_TRUE(phone.Finish(60000));
        output = phone.Output();
        code = phone.ExitCode();
        // Any handshake line ends the retries, a failed one included, so a refused handshake is
        // reported by the checks below rather than retried. A connection that was refused or
        // closed prints no handshake and is tried again.
        if (output.contains(QLatin1String("HANDSHAKE"))) {
            break;
        }
        QThread::msleep(200);
    }
    EXPECT_EQ(code, 0) << qPrintable(output);
    EXPECT_TRUE(output.contains(QStringLiteral("HANDSHAKE OK version=2"))) << qPrintable(output);
    // Shows that the PC kept the link open until the phone's own disconnect request.
    EXPECT_TRUE(m_lumatra.WaitFor(QStringLiteral("Act_RecvRequestDisconnect"))) << qPrintable(m_lumatra.Output());
    EXPECT_TRUE(m_lumatra.Running());
}

} // namespace
