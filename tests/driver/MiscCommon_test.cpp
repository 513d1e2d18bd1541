/*
 * Tests the embedded-controller and registry client CMiscCommon against a simulated system driver
 * whose shared SimDriverState each test scripts before acting. DriverTest resets that state before
 * and after every test and empties the simulated hive, so neither a scripted failure nor a stored
 * key carries into the next test. The tests follow the client's call order: Open (or OpenDriver
 * then InitSession), then registry or controller requests, with result codes checked at each step.
 * One test covers the Linux backend with no driver, and one covers the byte layout of a registry
 * record.
 */
#include "driver/MiscCommon.h"
#include "platform/Clock.h"
#include "platform/linux/NoSystemDriver.h"
#include "platform/sim/SimRegistry.h"
#include "platform/sim/SimSystemDriver.h"

#include <gtest/gtest.h>

using namespace MiscCommon;
using plat::sim::CSimDriverControl;
using plat::sim::SimDriverState;

namespace {

class DriverTest : public ::testing::Test {
protected:
    // Every test starts with the device present and an empty hive, so RegKeyExists cannot be
    // satisfied by an earlier test's keys.
    void SetUp() override
    {
        CSimDriverControl::Instance().Reset();
        Script([](SimDriverState& s) { s.present = true; });
        plat::sim::SimRegistry()->Clear();
    }
    void TearDown() override { CSimDriverControl::Instance().Reset(); }

    // Runs fn on the shared state through With; the 0 exists only so the callback returns
    // something, as With hands back its callback's result (State relies on that).
    static void Script(const std::function<void(SimDriverState&)>& fn)
    {
        CSimDriverControl::Instance().With([&](SimDriverState& s) {
            fn(s);
            return 0;
        });
    }
    // Returns a copy of the state taken inside With, so counters read afterwards are a snapshot,
    // not live values.
    static SimDriverState State()
    {
        return CSimDriverControl::Instance().With([](SimDriverState& s) { return s; });
    }
};

TEST_F(DriverTest, LinuxHasNoDevice)
{
    // With no system driver, Open reports no device, yet later calls answer MISC_RESULT_NOT_OPEN,
    // the same as on a client that was never opened.
    CMiscCommon client(std::make_unique<plat::linux_backend::CNoSystemDriver>());
    EXPECT_EQ(client.Open(), MISC_RESULT_NO_DEVICE);
    EXPECT_FALSE(client.IsReady());
    EXPECT_FALSE(client.GetErrorText().isEmpty());
    uint8_t status = 0;
    uint8_t o[4] = {};
    EXPECT_EQ(client.CallEmbeddedController(EC_SUB_TEMPERATURE, 255, 255, &status, o), MISC_RESULT_NOT_OPEN);
    const uint32_t one = 1;
    EXPECT_EQ(client.SetRegistry(plat::HKEY_LOCAL_MACHINE, QStringLiteral("k"), QStringLiteral("v"), plat::REG_DWORD,
                                 &one, 4),
              MISC_RESULT_NOT_OPEN);
}

TEST_F(DriverTest, OpenResults)
{
    struct Case {
        const char* what;
        std::function<void(SimDriverState&)> script;
        int open;
    };
    // Each case's script runs after presence is set, so "absent" can turn presence back off; the
    // expected code also decides IsReady and whether an error text exists.
    const Case cases[] = {
        {"absent", [](SimDriverState& s) { s.present = false; }, MISC_RESULT_NO_DEVICE},
        {"cannot open", [](SimDriverState& s) { s.openFails = true; }, MISC_RESULT_CANNOT_OPEN},
        {"session refused", [](SimDriverState& s) { s.sessionFails = true; }, MISC_RESULT_PLATFORM_ERROR},
        {"ready", [](SimDriverState&) {}, MISC_RESULT_OK},
    };
    for (const Case& c : cases) {
        // Reset again per case, since a flag such as openFails from the previous case would
        // otherwise still apply.
        CSimDriverControl::Instance().Reset();
        Script([](SimDriverState& s) { s.present = true; });
        Script(c.script);
        CMiscCommon client;
        EXPECT_EQ(client.Open(), c.open) << c.what;
        EXPECT_EQ(client.IsReady(), c.open == MISC_RESULT_OK) << c.what;
        EXPECT_EQ(client.GetErrorText().isEmpty(), c.open == MISC_RESULT_OK) << c.what;
    }
    // The device is not shared: a second client cannot open it.
    CMiscCommon first;
    ASSERT_EQ(first.Open(), MISC_RESULT_OK);
    EXPECT_EQ(first.GetDriverVersion(), QStringLiteral("1.0.0.1"));
    // The second client is refused while the first holds the device, and the same object succeeds
    // once the first is closed, without being rebuilt.
    CMiscCommon second;
    EXPECT_EQ(second.Open(), MISC_RESULT_CANNOT_OPEN);
    first.Close();
    EXPECT_EQ(second.Open(), MISC_RESULT_OK);
}

TEST_F(DriverTest, ArgumentsHiveAndSession)
{
    CMiscCommon client;
    // OpenDriver opens without a session, so registry writes answer NOT_READY until InitSession
    // succeeds.
    ASSERT_EQ(client.OpenDriver(), MISC_RESULT_OK);
    const uint32_t one = 1;
    const QString key = QStringLiteral("software\\Quillmark\\Lumatra\\");
    EXPECT_EQ(client.SetRegistry(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("A"), plat::REG_DWORD, &one, 4),
              MISC_RESULT_NOT_READY); // no session yet
    ASSERT_EQ(client.InitSession(), MISC_RESULT_OK);
    // Even with a session, HKEY_CURRENT_USER is refused as NOT_READY; only HKEY_LOCAL_MACHINE is
    // written here.
    EXPECT_EQ(client.SetRegistry(plat::HKEY_CURRENT_USER, key, QStringLiteral("A"), plat::REG_DWORD, &one, 4),
              MISC_RESULT_NOT_READY);
    EXPECT_EQ(client.SetRegistry(plat::HKEY_LOCAL_MACHINE, QString(), QStringLiteral("A"), plat::REG_DWORD, &one, 4),
              MISC_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(client.SetRegistry(plat::HKEY_LOCAL_MACHINE, key, QString(), plat::REG_DWORD, &one, 4),
              MISC_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(client.CreateRegKey(plat::HKEY_LOCAL_MACHINE, QString()), MISC_RESULT_INVALID_ARGUMENT);
    // No request reached the driver: every rejection above is decided inside the client.
    EXPECT_EQ(State().registryRequests, 0);
    EXPECT_EQ(client.SetRegistry(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("A"), plat::REG_DWORD, &one, 4),
              MISC_RESULT_OK);
    EXPECT_TRUE(client.GetErrorText().isEmpty());
}

TEST_F(DriverTest, RegistryOperationsReachTheHive)
{
    CMiscCommon client;
    ASSERT_EQ(client.Open(), MISC_RESULT_OK);
    auto hive = plat::sim::SimRegistry();
    const QString key = QStringLiteral("software\\Quillmark\\Lumatra\\Profile\\abc\\");
    // The encoded string is 6 bytes, the size the queries below expect.
    const QByteArray text = plat::RegStringData(QStringLiteral("abc"), false);
    // Setting a value creates its key path.
    ASSERT_EQ(client.SetRegistry(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("S"), plat::REG_SZ, text.constData(),
                                 static_cast<uint32_t>(text.size())),
              MISC_RESULT_OK);
    bool exists = false;
    ASSERT_EQ(client.RegKeyExists(plat::HKEY_LOCAL_MACHINE, key, &exists), MISC_RESULT_OK);
    EXPECT_TRUE(exists);

    uint32_t type = 0;
    uint32_t size = 0;
    // Name "s" finds value "S", so names match regardless of case; a null data pointer asks only
    // for the type and the size.
    ASSERT_EQ(client.QueryRegistry(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("s"), &type, nullptr, &size),
              MISC_RESULT_OK);
    EXPECT_EQ(type, plat::REG_SZ);
    EXPECT_EQ(size, 6u);
    char small[4] = {};
    uint32_t smallSize = sizeof small;
    // A 4-byte buffer is too small: the call fails, and the size is updated to the 6 bytes needed.
    EXPECT_EQ(client.QueryRegistry(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("S"), &type, small, &smallSize),
              MISC_RESULT_PLATFORM_ERROR);
    EXPECT_EQ(smallSize, 6u);
    char buffer[16] = {};
    uint32_t bufferSize = sizeof buffer;
    ASSERT_EQ(client.QueryRegistry(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("S"), &type, buffer, &bufferSize),
              MISC_RESULT_OK);
    EXPECT_EQ(QByteArray(buffer, static_cast<qsizetype>(bufferSize)), text);
    EXPECT_EQ(client.QueryRegistry(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("none"), &type, buffer, &bufferSize),
              MISC_RESULT_PLATFORM_ERROR);

    ASSERT_EQ(client.DelRegValue(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("S")), MISC_RESULT_OK);
    // Deleting a value that is already gone is a platform error, not success.
    EXPECT_EQ(client.DelRegValue(plat::HKEY_LOCAL_MACHINE, key, QStringLiteral("S")), MISC_RESULT_PLATFORM_ERROR);
    ASSERT_EQ(client.CreateRegKey(plat::HKEY_LOCAL_MACHINE, key + QStringLiteral("sub")), MISC_RESULT_OK);
    // Deleting a key takes its subtree.
    ASSERT_EQ(client.DelRegKey(plat::HKEY_LOCAL_MACHINE, QStringLiteral("software\\Quillmark\\Lumatra\\Profile")),
              MISC_RESULT_OK);
    // The key under Profile is gone too, which shows DelRegKey removed the whole subtree.
    ASSERT_EQ(client.RegKeyExists(plat::HKEY_LOCAL_MACHINE, key, &exists), MISC_RESULT_OK);
    EXPECT_FALSE(exists);
    EXPECT_EQ(client.DelRegKey(plat::HKEY_LOCAL_MACHINE, key), MISC_RESULT_PLATFORM_ERROR);
    // The failed delete leaves a nonzero platform error for the caller to read.
    EXPECT_NE(client.GetLastPlatformError(), 0);
}

TEST_F(DriverTest, RegistryRecordLayout)
{
    plat::CDriverRegistryRecord record;
    record.tag = plat::CDriverRegistryRecord::kTagWrite;
    record.type = plat::REG_DWORD;
    record.path = QStringLiteral("k");
    record.name = QStringLiteral("nm");
    // The value is the DWORD 1, stored little-endian.
    record.data = QByteArray("\x01\x00\x00\x00", 4);
    record.dataLength = 4;
    const QByteArray bytes = record.Build();
    // Header: tag, type 4, size 24+4+6+4=38, name offset 4, data offset 10, length 4.
    const QByteArray expected = QByteArray("RegW") + QByteArray("\x04\0\0\0", 4) + QByteArray("\x26\0\0\0", 4) +
                                QByteArray("\x04\0\0\0", 4) + QByteArray("\x0A\0\0\0", 4) +
                                QByteArray("\x04\0\0\0", 4) + QByteArray("k\0\0\0", 4) + QByteArray("n\0m\0\0\0", 6) +
                                QByteArray("\x01\0\0\0", 4);
    // The offsets count from the end of the 24-byte header: path bytes 0 to 3, name 4 to 9, data
    // 10 to 13.
    EXPECT_EQ(bytes, expected);
    plat::CDriverRegistryRecord back;
    ASSERT_TRUE(plat::CDriverRegistryRecord::Parse(bytes, &back));
    EXPECT_EQ(back.path, QStringLiteral("k"));
    EXPECT_EQ(back.name, QStringLiteral("nm"));
    EXPECT_EQ(back.data, record.data);
    // Sizes and offsets that do not fit are rejected.
    EXPECT_FALSE(plat::CDriverRegistryRecord::Parse(bytes.left(30), &back));
    QByteArray badOffset = bytes;
    // Byte 16 is the low byte of the data offset; 0x40 (64) points past the 14-byte body.
    badOffset[16] = 0x40;
    EXPECT_FALSE(plat::CDriverRegistryRecord::Parse(badOffset, &back));
    QByteArray noTerminator = bytes;
    // Byte 26 is part of the path's two-byte terminator; with 'x' there, the path is not
    // terminated before the name begins.
    noTerminator[26] = 'x';
    EXPECT_FALSE(plat::CDriverRegistryRecord::Parse(noTerminator, &back));
}

TEST_F(DriverTest, EmbeddedControllerAnswers)
{
    CMiscCommon client;
    ASSERT_EQ(client.Open(), MISC_RESULT_OK);
    Script([](SimDriverState& s) {
        // Sixteen-bit values come back as low byte o[1] and high byte o[2]: 0x0123 gives o[1]=0x23
        // and o[2]=0x01.
        s.temperatureLimit = 0x0123;
        s.temperature = 0x0045;
    });
    uint8_t status = 0xFF;
    uint8_t o[4] = {};
    ASSERT_EQ(client.CallEmbeddedController(EC_SUB_TEMPERATURE_LIMIT, 255, 255, &status, o), MISC_RESULT_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(o[2] * 256 + o[1], 0x0123);
    ASSERT_EQ(client.CallEmbeddedController(EC_SUB_TEMPERATURE, 255, 255, &status, o), MISC_RESULT_OK);
    EXPECT_EQ(o[2] * 256 + o[1], 0x45);

    // Arguments 0,0 read the setting, shown in bit 0x04 of o[1]; 1,3 turns it on and 1,1 turns the
    // simulated criticalSuspend off again.
    ASSERT_EQ(client.CallEmbeddedController(EC_SUB_CRITICAL_SUSPEND, 0, 0, &status, o), MISC_RESULT_OK);
    EXPECT_EQ(o[1] & 0x04, 0);
    ASSERT_EQ(client.CallEmbeddedController(EC_SUB_CRITICAL_SUSPEND, 1, 3, &status, o), MISC_RESULT_OK);
    ASSERT_EQ(client.CallEmbeddedController(EC_SUB_CRITICAL_SUSPEND, 0, 0, &status, o), MISC_RESULT_OK);
    EXPECT_EQ(o[1] & 0x04, 0x04);
    ASSERT_EQ(client.CallEmbeddedController(EC_SUB_CRITICAL_SUSPEND, 1, 1, &status, o), MISC_RESULT_OK);
    EXPECT_FALSE(State().criticalSuspend);

    // An unknown subfunction still returns MISC_RESULT_OK from the call; the controller's refusal
    // appears only in status.
    ASSERT_EQ(client.CallEmbeddedController(0x42, 0, 0, &status, o), MISC_RESULT_OK);
    EXPECT_NE(status, 0); // unknown subfunction: the controller refuses
    // A request failing in the driver itself surfaces as a platform error rather than as a status.
    Script([](SimDriverState& s) { s.failRequests = 1; });
    EXPECT_EQ(client.CallEmbeddedController(EC_SUB_TEMPERATURE, 255, 255, &status, o), MISC_RESULT_PLATFORM_ERROR);
}

TEST_F(DriverTest, BusyControllerIsAskedOnceMoreAfterThePause)
{
    CMiscCommon client;
    ASSERT_EQ(client.Open(), MISC_RESULT_OK);
    Script([](SimDriverState& s) {
        // One busy answer: the client pauses, then asks again, giving two requests and the second
        // answer's data.
        s.busyAnswers = 1;
        s.temperature = 0x0102;
    });
    const int64_t start = plat::NowMs();
    uint8_t status = 0xFF;
    uint8_t o[4] = {};
    ASSERT_EQ(client.CallEmbeddedController(EC_SUB_TEMPERATURE, 255, 255, &status, o), MISC_RESULT_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(o[2] * 256 + o[1], 0x0102); // the restored request was answered
    EXPECT_EQ(State().functionRequests, 2);
    // Elapsed time on plat::NowMs equals the 100 ms pause exactly, so this test relies on that
    // clock advancing by the pause alone.
    EXPECT_EQ(plat::NowMs() - start, 100);

    // Busy twice: two attempts only, the busy status comes back.
    Script([](SimDriverState& s) {
        // The counter is zeroed so it counts only the next call; with two busy answers the client
        // stops after its second attempt and passes the busy status back with MISC_RESULT_OK.
        s.busyAnswers = 2;
        s.functionRequests = 0;
    });
    ASSERT_EQ(client.CallEmbeddedController(EC_SUB_TEMPERATURE, 255, 255, &status, o), MISC_RESULT_OK);
    EXPECT_EQ(status, plat::CDriverFunctionRecord::kStatusBusy);
    EXPECT_EQ(State().functionRequests, 2);
}

} // namespace
