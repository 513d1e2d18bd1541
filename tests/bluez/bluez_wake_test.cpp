// Wake on Bluetooth with BlueZ: the profiles' phones get WakeAllowed on their
// device objects of the fake bluetoothd, through the program's client and the
// profile store's register/unregister pass.
#include "BluezFixture.h"

#include "platform/linux/BluezWakeOnBt.h"
#include "shell/Trace.h"
#include "transport/BtAddress.h"
#include "transport/CtrlBluetoothVndWakeOnBt.h"

#include <QDBusVariant>

using namespace bluez_test;

namespace {

class BluezWakeTest : public BluezFixture {
protected:
    bool WakeAllowed(plat::bt::BtAddr address)
    {
        const QDBusMessage reply = Call(DevicePath(address), QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("Get"), {QStringLiteral("org.bluez.Device1"), QStringLiteral("WakeAllowed")});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage);
        return reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
    }

    std::unique_ptr<CCtrlBluetooth_VndWakeOnBt> Client()
    {
        return std::make_unique<CCtrlBluetooth_VndWakeOnBt>(
            std::make_unique<plat::linuxbk::CBluezWakeOnBt>(m_bus.Connection()));
    }
};

// The daemon arms only devices it offers WakeAllowed on (input devices).
TEST_F(BluezWakeTest, RegisteringAWakeCapableDeviceAllowsItToWakeThePcAndUnregisteringTakesThatBack)
{
    constexpr uint32_t kKeyboardClass = 0x002540;
    AddPhone(kPhoneA, QStringLiteral("Keyboard"), true, kKeyboardClass);
    AddPhone(kPhoneB, QStringLiteral("Mouse"), true, kKeyboardClass);
    auto client = Client();
    ASSERT_TRUE(client->HasLibrary());
    const uint64_t deviceA = HostToAddressValue(kPhoneA);
    const uint64_t deviceB = HostToAddressValue(kPhoneB);

    EXPECT_TRUE(client->RegisterDevice(deviceA));
    EXPECT_TRUE(client->RegisterDevice(deviceA)); // again: still fine
    EXPECT_TRUE(WakeAllowed(kPhoneA));
    EXPECT_FALSE(WakeAllowed(kPhoneB));

    EXPECT_TRUE(client->UnregisterDevice(deviceB)); // not registered: fine
    EXPECT_TRUE(client->UnregisterDevice(deviceA));
    EXPECT_FALSE(WakeAllowed(kPhoneA));
}

// A phone has no WakeAllowed: registering it fails with the reason traced,
// and taking it back counts as done.
TEST_F(BluezWakeTest, APhoneCannotBeArmedAndTheReasonIsTraced)
{
    AddPhone(kPhoneA, QStringLiteral("PhoneA"), true);
    auto client = Client();
    const uint64_t phone = HostToAddressValue(kPhoneA);
    QString trace;
    shell::SetTraceSink([&trace](const QString& line) { trace += line; });
    shell::ConfigureTrace({true, QStringLiteral("Lumatra"), {}});
    EXPECT_FALSE(client->RegisterDevice(phone));
    EXPECT_TRUE(client->UnregisterDevice(phone));
    shell::ConfigureTrace({});
    shell::SetTraceSink(nullptr);
    EXPECT_TRUE(trace.contains(QStringLiteral("RegisterDevice Return<0> Result<-2/VNDWAKEONBTAPI_ERROR_PARAMETER>")))
        << qPrintable(trace);
    EXPECT_TRUE(trace.contains(QStringLiteral("offers no wake for this device"))) << qPrintable(trace);
}

TEST_F(BluezWakeTest, APhoneTheDaemonDoesNotKnowCannotBeRegistered)
{
    auto client = Client();
    const uint64_t unknown = HostToAddressValue(0x0A0B0C0D0E0F);
    EXPECT_FALSE(client->RegisterDevice(unknown));
    EXPECT_TRUE(client->UnregisterDevice(unknown)); // nothing to take back
}

TEST_F(BluezWakeTest, WithoutAnAdapterOrADaemonThereIsNothingToWakeThePc)
{
    ASSERT_EQ(Mock(QStringLiteral("RemoveAdapter"), {QStringLiteral("hci0")}).type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(Client()->HasLibrary());

    // A bus without the daemon.
    CPrivateBus empty;
    ASSERT_TRUE(empty.Start()) << qPrintable(empty.Error());
    CCtrlBluetooth_VndWakeOnBt client(std::make_unique<plat::linuxbk::CBluezWakeOnBt>(empty.Connection()));
    EXPECT_FALSE(client.HasLibrary());
    EXPECT_FALSE(client.RegisterDevice(HostToAddressValue(kPhoneA)));
}

} // namespace
