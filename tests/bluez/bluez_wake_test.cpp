// Wake on Bluetooth with BlueZ: the profiles' phones get WakeAllowed on their
// device objects of the fake bluetoothd, through the program's client and the
// profile store's register/unregister pass.
#include "BluezFixture.h"

#include "platform/linux/BluezWakeOnBt.h"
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

TEST_F(BluezWakeTest, RegisteringAPhoneAllowsItToWakeThePcAndUnregisteringTakesThatBack)
{
    AddPhone(kPhoneA, QStringLiteral("PhoneA"), true);
    AddPhone(kPhoneB, QStringLiteral("PhoneB"), true);
    auto client = Client();
    ASSERT_TRUE(client->HasLibrary());
    const uint64_t phoneA = HostToAddressValue(kPhoneA);
    const uint64_t phoneB = HostToAddressValue(kPhoneB);

    EXPECT_TRUE(client->RegisterDevice(phoneA));
    EXPECT_TRUE(client->RegisterDevice(phoneA)); // again: still fine
    EXPECT_TRUE(WakeAllowed(kPhoneA));
    EXPECT_FALSE(WakeAllowed(kPhoneB));

    EXPECT_TRUE(client->UnregisterDevice(phoneB)); // not registered: fine
    EXPECT_TRUE(client->UnregisterDevice(phoneA));
    EXPECT_FALSE(WakeAllowed(kPhoneA));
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
