// The wake-on-Bluetooth client over the simulated vendor library (loaded as
// the program loads it), over answers of every kind, and with no library.
#include "VendorLibraries.h"

#include "shell/Trace.h"
#include "transport/CtrlBluetoothVndWakeOnBt.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace transport_test;

namespace transport_test {

// Sends every trace line into m_lines and switches tracing on with the given settings, so a test
// sees what is traced only while this object lives.
CTraceLines::CTraceLines()
{
    shell::SetTraceSink([this](const QString& line) { m_lines << line; });
    shell::ConfigureTrace({true, QStringLiteral("Lumatra"), QString()});
}

CTraceLines::~CTraceLines()
{
    // Tracing is set back to its default before the sink is cleared, so no further lines arrive at
    // an object that is being destroyed.
    shell::ConfigureTrace({});
    shell::SetTraceSink(nullptr);
}

// Matches substrings, not whole lines, so tests can look for a fragment such as a result code.
// With nothing traced it returns false.
bool CTraceLines::Contains(const QString& text) const
{
    for (const QString& line : m_lines) {
        if (line.contains(text)) {
            return true;
        }
    }
    return false;
}

} // namespace transport_test

namespace {

constexpr uint64_t kPhoneA = 0x665544332211; // 11:22:33:44:55:66
// Never registered, so unregistering it exercises the unknown-phone case. Its lowest byte comes
// first in display order, which is why the call log shows A1:02:03:04:05:06.
constexpr uint64_t kPhoneB = 0x0605040302A1;

class WakeOnBtPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.IsValid());
        Configure("");
    }
    void Configure(const char* config) { m_sim.Get<void (*)(const char*)>("SimVndWakeConfigure")(config); }
    QString Calls() const
    {
        // The buffer is zeroed so the text ends at the first NUL even when the simulator writes
        // less than the buffer holds.
        char buffer[512] = {};
        m_sim.Get<void (*)(char*, uint32_t)>("SimVndWakeCalls")(buffer, sizeof buffer);
        return QString::fromLatin1(buffer);
    }
    // Splits the address into six bytes, lowest first. For kPhoneA that gives 11 22 33 44 55 66,
    // the byte order the simulator's lookup takes.
    bool IsRegistered(uint64_t address) const
    {
        uint8_t bytes[6];
        for (int i = 0; i < 6; ++i) {
            bytes[i] = static_cast<uint8_t>(address >> (8 * i));
        }
        return m_sim.Get<int (*)(const uint8_t*)>("SimVndWakeIsRegistered")(bytes) != 0;
    }
    std::unique_ptr<CCtrlBluetooth_VndWakeOnBt> Client()
    {
        QString error;
        // The load failure is an EXPECT rather than an ASSERT, so the loader's error text is
        // reported and the client is still built, with a null library, for the HasLibrary checks.
        auto library = plat::LoadWakeOnBtPlugin(VendorLibrary("libVndWakeOnBtAPI.so"), &error);
        EXPECT_TRUE(library) << qPrintable(error);
        return std::make_unique<CCtrlBluetooth_VndWakeOnBt>(std::move(library));
    }

    CSimLibraryHandle m_sim{"libVndWakeOnBtAPI.so"};
};

TEST_F(WakeOnBtPluginTest, RegisteringTwiceAndUnregisteringAnUnknownPhoneSucceed)
{
    auto client = Client();
    ASSERT_TRUE(client->HasLibrary());
    CTraceLines trace;
    EXPECT_TRUE(client->RegisterDevice(kPhoneA));
    // The second register gets status -5 (already registered), yet it counts as success, as the
    // trace lines below confirm.
    EXPECT_TRUE(client->RegisterDevice(kPhoneA));
    EXPECT_TRUE(IsRegistered(kPhoneA));
    EXPECT_TRUE(client->UnregisterDevice(kPhoneB));
    EXPECT_TRUE(client->UnregisterDevice(kPhoneA));
    EXPECT_FALSE(IsRegistered(kPhoneA));
    // The library sees the address in display order.
    EXPECT_EQ(Calls(), QStringLiteral("R:11:22:33:44:55:66;R:11:22:33:44:55:66;U:A1:02:03:04:05:06;U:11:22:33:44:55:66;"));
    EXPECT_TRUE(trace.Contains(QStringLiteral("CCtrlBluetooth_VndWakeOnBt::RegisterDevice [11:22:33:44:55:66]")));
    EXPECT_TRUE(trace.Contains(
        QStringLiteral("CCtrlBluetooth_VndWakeOnBt::RegisterDevice Return<0> Result<-5/VNDWAKEONBTAPI_ERROR_ALREADY_REGISTERED>")));
    EXPECT_TRUE(trace.Contains(
        QStringLiteral("CCtrlBluetooth_VndWakeOnBt::UnregisterDevice Return<1> Result<0/VNDWAKEONBTAPI_NO_ERROR>")));
}

TEST_F(WakeOnBtPluginTest, FailuresOfTheLibraryAreReportedNotPassedOn)
{
    auto client = Client();
    // The library is switched off after the client is built, so the failure comes from the call
    // itself and not from loading.
    Configure("btoff");
    CTraceLines trace;
    EXPECT_FALSE(client->RegisterDevice(kPhoneA));
    EXPECT_TRUE(trace.Contains(QStringLiteral("Result<-1/VNDWAKEONBTAPI_ERROR_BTOFF>")));

    // An exception inside the library is caught and reported as failure.
    Configure("throw");
    EXPECT_FALSE(client->RegisterDevice(kPhoneA));
    EXPECT_FALSE(client->UnregisterDevice(kPhoneA));
    EXPECT_FALSE(client->IsSupport());
    EXPECT_TRUE(trace.Contains(QStringLiteral("CCtrlBluetooth_VndWakeOnBt::RegisterDevice exception")));
    EXPECT_TRUE(trace.Contains(QStringLiteral("CCtrlBluetooth_VndWakeOnBt::IsSupport exception")));
}

TEST_F(WakeOnBtPluginTest, ALibraryThatCannotServeIsNotKept)
{
    // This library loads but reports no support, and the client then drops it.
    Configure("unsupported");
    EXPECT_FALSE(Client()->HasLibrary());

    Configure("version=2");
    QString error;
    EXPECT_FALSE(plat::LoadWakeOnBtPlugin(VendorLibrary("libVndWakeOnBtAPI.so"), &error));
    EXPECT_TRUE(error.contains(QLatin1String("version 2"))) << qPrintable(error);

    // An empty path and a file that does not exist are both refused.
    EXPECT_FALSE(plat::LoadWakeOnBtPlugin(QString(), &error));
    QTemporaryDir dir;
    EXPECT_FALSE(plat::LoadWakeOnBtPlugin(dir.filePath(QStringLiteral("libVndWakeOnBtAPI.so")), &error));
    // A library others may replace is not loaded.
    const QString copy = dir.filePath(QStringLiteral("libcopy.so"));
    ASSERT_TRUE(QFile::copy(VendorLibrary("libVndWakeOnBtAPI.so"), copy));
    // A copy of a good library becomes unloadable only because it gains write permission for
    // others.
    QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::WriteOther);
    EXPECT_FALSE(plat::LoadWakeOnBtPlugin(copy, &error));
    EXPECT_TRUE(error.contains(QLatin1String("writable by others"))) << qPrintable(error);
}

// A service that answers each call as told.
class CScriptedWakeService : public plat::IWakeOnBtLibrary {
public:
    // Returned unchanged by both register and unregister. GetSupport always reports hardware,
    // enabled and result 1, so the client keeps the service and only the answer varies between
    // cases.
    plat::WakeOnBtCall answer;
    plat::WakeOnBtCall GetSupport(VndWakeOnBtSupport* support) override
    {
        support->hardware = 1;
        support->enabled = 1;
        plat::WakeOnBtCall call;
        call.found = true;
        call.result = 1;
        return call;
    }
    plat::WakeOnBtCall RegisterDevice(const uint8_t*) override { return answer; }
    plat::WakeOnBtCall UnregisterDevice(const uint8_t*) override { return answer; }
};

TEST(WakeOnBtClientTest, SuccessRulesOfRegisterAndUnregister)
{
    struct Case {
        bool found;
        int32_t result;
        int32_t status;
        bool registerOk;
        bool unregisterOk;
    };
    // Register succeeds on a nonzero result or status -5, and unregister on a nonzero result or
    // status -6. When found is false, both fail. For example, {true, 0, -5} gives register true
    // and unregister false.
    const Case cases[] = {
        {true, 1, 0, true, true},
        {true, 1, -3, true, true},   // nonzero return wins
        {true, 0, 0, false, false},
        {true, 0, -5, true, false},  // already registered
        {true, 0, -6, false, true},  // not registered
        {true, 0, -1, false, false},
        {false, 1, 0, false, false}, // function missing
    };
    for (const Case& c : cases) {
        // A new service for each case, since the client takes ownership of the one it is given.
        auto service = std::make_unique<CScriptedWakeService>();
        service->answer.found = c.found;
        service->answer.result = c.result;
        service->answer.status = c.status;
        CCtrlBluetooth_VndWakeOnBt client(std::move(service));
        ASSERT_TRUE(client.HasLibrary());
        EXPECT_EQ(client.RegisterDevice(kPhoneA), c.registerOk) << c.result << "/" << c.status;
        EXPECT_EQ(client.UnregisterDevice(kPhoneA), c.unregisterOk) << c.result << "/" << c.status;
    }
}

TEST(WakeOnBtClientTest, WithoutALibraryEveryCallFailsSilently)
{
    CCtrlBluetooth_VndWakeOnBt client(nullptr);
    CTraceLines trace;
    EXPECT_FALSE(client.IsSupport());
    EXPECT_FALSE(client.RegisterDevice(kPhoneA));
    EXPECT_FALSE(client.UnregisterDevice(kPhoneA));
    // With no library nothing is traced at all, not even the failures.
    EXPECT_TRUE(trace.Lines().isEmpty());
}

} // namespace
