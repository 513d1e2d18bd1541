#pragma once

// Tests of the BlueZ host against the fake bluetoothd of tests/fixtures on a
// private bus: one adapter "hci0" (LumatraPC) and the phones a test adds.
// Waits for what arrives over the bus are bounded generously in real time.

#include "platform/linux/BluezHost.h"
#include "support/PrivateBus.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bluez_test {

constexpr int kBusWaitMs = 30000;
const QString kServiceClass = QStringLiteral("56b68e2f-20e3-42be-87f2-72b5da6efb67");
const QString kAdapterPath = QStringLiteral("/org/bluez/hci0");
constexpr plat::bt::BtAddr kPhoneA = 0x112233445566;
constexpr plat::bt::BtAddr kPhoneB = 0x223344556677;

inline QString DevicePath(plat::bt::BtAddr address)
{
    return kAdapterPath + QStringLiteral("/dev_") + plat::bt::FormatAddress(address).replace(QLatin1Char(':'), QLatin1Char('_'));
}

// Pumps the test thread's events until done() holds; false at the deadline.
inline bool WaitUntil(const std::function<bool()>& done, int limitMs = kBusWaitMs)
{
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Both ends of a link: the one handed to the daemon and the phone's (which a
// phone simulator started as a process inherits).
struct SocketPair {
    int daemonEnd = -1;
    int phoneEnd = -1;
    SocketPair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            daemonEnd = fds[0];
            phoneEnd = fds[1];
            ::fcntl(daemonEnd, F_SETFD, FD_CLOEXEC);
        }
    }
    void ClosePhoneEnd()
    {
        if (phoneEnd >= 0) {
            ::close(phoneEnd);
            phoneEnd = -1;
        }
    }
    ~SocketPair()
    {
        CloseDaemonEnd();
        ClosePhoneEnd();
    }
    void CloseDaemonEnd()
    {
        if (daemonEnd >= 0) {
            ::close(daemonEnd);
            daemonEnd = -1;
        }
    }
};

class BluezFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bus.Start()) << qPrintable(m_bus.Error());
        ASSERT_TRUE(m_bus.StartMock(CPrivateBus::FixturePath(QStringLiteral("bluez/fake_bluez.py")),
                                    QStringLiteral("org.bluez")))
            << qPrintable(m_bus.Error());
        ASSERT_EQ(Mock(QStringLiteral("AddAdapter"), {QStringLiteral("hci0"), QStringLiteral("LumatraPC")}).type(),
                  QDBusMessage::ReplyMessage);
    }

    void TearDown() override { m_host.reset(); }

    void StartHost() { m_host = std::make_unique<plat::linuxbk::CBluezHost>(m_bus.Connection()); }

    // A call of the fake's test interface (org.bluez.Mock on "/").
    QDBusMessage Mock(const QString& method, const QVariantList& arguments)
    {
        return Call(QStringLiteral("/"), QStringLiteral("org.bluez.Mock"), method, arguments);
    }
    QDBusMessage Call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), path, interface, method);
        call.setArguments(arguments);
        return m_bus.Connection().call(call, QDBus::Block, kBusWaitMs);
    }
    // Changes properties of a fake object (emitting PropertiesChanged).
    void SetProperties(const QString& path, const QString& interface, const QVariantMap& properties)
    {
        ASSERT_EQ(Call(path, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("UpdateProperties"),
                       {interface, properties})
                      .type(),
                  QDBusMessage::ReplyMessage);
    }

    void AddPhone(plat::bt::BtAddr address, const QString& name, bool paired, uint32_t cls = 0x5A020C)
    {
        ASSERT_EQ(Mock(QStringLiteral("AddPhone"),
                       {QStringLiteral("hci0"), plat::bt::FormatAddress(address), name, cls, paired})
                      .type(),
                  QDBusMessage::ReplyMessage);
    }

    // The phone connects to the PC's service over the pair; the fake's
    // answer (an error when the link was refused).
    QDBusMessage ConnectIn(plat::bt::BtAddr address, SocketPair& pair, const QString& uuid = kServiceClass)
    {
        const QDBusMessage reply = Mock(QStringLiteral("IncomingConnection"),
                                        {QVariant::fromValue(QDBusObjectPath(DevicePath(address))), uuid,
                                         QVariant::fromValue(QDBusUnixFileDescriptor(pair.daemonEnd))});
        pair.CloseDaemonEnd(); // the PC holds its own copy now
        return reply;
    }

    // The PC connects out to the phone through the daemon (StartHost first);
    // the link's far end is the pair's phone end. Null when the connect failed.
    std::unique_ptr<plat::bt::IRfcommSocket> ConnectOut(plat::bt::BtAddr address, SocketPair& pair)
    {
        const QDBusMessage staged = Mock(QStringLiteral("SetPeerSocket"),
                                         {QVariant::fromValue(QDBusObjectPath(DevicePath(address))),
                                          QVariant::fromValue(QDBusUnixFileDescriptor(pair.daemonEnd))});
        pair.CloseDaemonEnd();
        if (staged.type() != QDBusMessage::ReplyMessage) {
            return nullptr;
        }
        int error = 0;
        return m_host->Connect(address, QUuid(kServiceClass), &error);
    }

    struct Profile {
        QString owner;
        QString uuid;
        QVariantMap options;
    };
    // The profiles registered now, by path.
    std::map<QString, Profile> Profiles()
    {
        std::map<QString, Profile> profiles;
        const QDBusMessage reply = Mock(QStringLiteral("RegisteredProfiles"), {});
        if (reply.type() != QDBusMessage::ReplyMessage) {
            ADD_FAILURE() << qPrintable(reply.errorMessage());
            return profiles;
        }
        const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            Profile profile;
            QDBusObjectPath path;
            list.beginStructure();
            list >> profile.owner >> path >> profile.uuid >> profile.options;
            list.endStructure();
            profiles[path.path()] = profile;
        }
        list.endArray();
        return profiles;
    }

    CPrivateBus m_bus;
    std::unique_ptr<plat::linuxbk::CBluezHost> m_host;
};

} // namespace bluez_test
