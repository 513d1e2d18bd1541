// The BlueZ host against the fake bluetoothd: the radio and its arrival and
// loss, the published service, incoming and outgoing links, pairing through
// the agent, and discovery.
#include "bluez/BluezFixture.h"

#include "platform/Poller.h"

#include <QDBusConnection>

#include <atomic>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

using namespace bluez_test;

namespace {

// Sends text over one end and reads it at the other (bounded wait).
bool Carries(int from, int to, const QByteArray& text)
{
    if (::send(from, text.constData(), text.size(), MSG_NOSIGNAL) != text.size()) {
        return false;
    }
    QByteArray got;
    QDeadlineTimer deadline(kBusWaitMs);
    while (got.size() < text.size() && !deadline.hasExpired()) {
        plat::CPoller poller;
        poller.AddReadable(to);
        if (poller.Wait(100) > 0) {
            char buffer[256];
            const ssize_t n = ::recv(to, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) {
                break;
            }
            got.append(buffer, n);
        }
    }
    return got == text;
}

bool SocketCarries(plat::bt::IRfcommSocket& socket, int phoneEnd)
{
    const QByteArray out("from the PC");
    int error = 0;
    if (socket.Send(reinterpret_cast<const uint8_t*>(out.constData()), out.size(), &error) != out.size()) {
        return false;
    }
    char buffer[64] = {};
    QDeadlineTimer deadline(kBusWaitMs);
    ssize_t n = -1;
    while (n < out.size() && !deadline.hasExpired()) {
        n = ::recv(phoneEnd, buffer, sizeof buffer, MSG_DONTWAIT);
        QThread::msleep(2);
    }
    if (QByteArray(buffer, static_cast<int>(std::max<ssize_t>(n, 0))) != out) {
        return false;
    }
    return Carries(phoneEnd, socket.Fd(), QByteArray("from the phone"));
}

// A listener with its published service, as the listen thread makes them.
struct Listening {
    std::unique_ptr<plat::bt::IRfcommListener> listener;
    std::unique_ptr<plat::bt::IServiceRecord> record;
};

Listening Listen(plat::bt::IBluetoothHost& host)
{
    Listening listening;
    int error = 0;
    listening.listener = host.CreateListener(&error);
    if (!listening.listener || !listening.listener->Bind(&error)) {
        ADD_FAILURE() << "no listener: " << error;
        return listening;
    }
    const auto channel = listening.listener->Channel(&error);
    listening.record = host.PublishService(QUuid(kServiceClass), QStringLiteral(" "), channel.value_or(0), &error);
    if (!listening.record || !listening.listener->Listen(1, &error)) {
        ADD_FAILURE() << "not published: " << error;
    }
    return listening;
}

std::unique_ptr<plat::bt::IRfcommSocket> AcceptNow(plat::bt::IRfcommListener& listener)
{
    int error = 0;
    if (!plat::IsReadableNow(listener.Fd())) {
        return nullptr;
    }
    return listener.Accept(&error);
}

} // namespace

TEST_F(BluezFixture, RadioIsThePoweredDefaultAdapterAndFollowsItsArrivalAndLoss)
{
    SetProperties(kAdapterPath, QStringLiteral("org.bluez.Adapter1"),
                  {{QStringLiteral("Address"), QStringLiteral("AA:BB:CC:DD:EE:FF")}});
    StartHost();
    plat::bt::RadioInfo radio;
    bool found = false;
    int error = 0;
    ASSERT_TRUE(m_host->FindFirstRadio(&radio, &found, &error));
    EXPECT_TRUE(found);
    EXPECT_EQ(radio.address, 0xAABBCCDDEEFFu);
    EXPECT_EQ(radio.name, QStringLiteral("LumatraPC"));

    std::atomic<int> told{0};
    const uint64_t listener = m_host->AddRadioListener([&] { ++told; });
    auto radioNow = [&] { return m_host->FindFirstRadio(&radio, &found, &error); };

    // Switched off: no radio, as the program must say that Bluetooth is not ready.
    SetProperties(kAdapterPath, QStringLiteral("org.bluez.Adapter1"), {{QStringLiteral("Powered"), false}});
    ASSERT_TRUE(WaitUntil([&] { return told >= 1 && !radioNow(); }));
    EXPECT_FALSE(found);
    EXPECT_EQ(error, ENETDOWN);

    SetProperties(kAdapterPath, QStringLiteral("org.bluez.Adapter1"), {{QStringLiteral("Powered"), true}});
    ASSERT_TRUE(WaitUntil([&] { return told >= 2 && radioNow(); }));

    // Removed at run time, and a new one plugged in.
    ASSERT_EQ(Mock(QStringLiteral("RemoveAdapter"), {QStringLiteral("hci0")}).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(WaitUntil([&] { return told >= 3 && !radioNow(); }));
    EXPECT_EQ(error, ENODEV);
    ASSERT_EQ(Mock(QStringLiteral("AddAdapter"), {QStringLiteral("hci1"), QStringLiteral("Other")}).type(),
              QDBusMessage::ReplyMessage);
    ASSERT_TRUE(WaitUntil([&] { return told >= 4 && radioNow(); }));
    EXPECT_EQ(radio.name, QStringLiteral("Other"));

    m_host->RemoveRadioListener(listener);
}

TEST(BluezNoDaemonTest, NoDaemonMeansNoRadio)
{
    // A bus without bluetoothd: the host starts and reports no radio.
    CPrivateBus bare;
    ASSERT_TRUE(bare.Start()) << qPrintable(bare.Error());
    plat::linuxbk::CBluezHost host(bare.Connection());
    plat::bt::RadioInfo radio;
    bool found = true;
    int error = 0;
    EXPECT_FALSE(host.FindFirstRadio(&radio, &found, &error));
    EXPECT_FALSE(found);
    EXPECT_EQ(host.CreateListener(&error), nullptr);
    EXPECT_EQ(error, ENODEV);
}

TEST_F(BluezFixture, ServiceIsPublishedAsServerProfileWhileListening)
{
    StartHost();
    Listening listening = Listen(*m_host);
    ASSERT_TRUE(listening.record);
    auto profiles = Profiles();
    ASSERT_EQ(profiles.size(), 1u);
    const Profile& profile = profiles.begin()->second;
    EXPECT_EQ(profile.owner, m_bus.Connection().baseService());
    EXPECT_EQ(profile.uuid, kServiceClass);
    // The instance name is one space, no comment; channel 0 lets the daemon
    // listen on a channel the kernel picks; authorization is not put to the
    // desktop's agent; no role, as the same registration carries the links
    // the program connects out.
    const QVariantMap expected{{QStringLiteral("Name"), QStringLiteral(" ")},
                               {QStringLiteral("Channel"), QVariant::fromValue<quint16>(0)},
                               {QStringLiteral("RequireAuthentication"), true},
                               {QStringLiteral("RequireAuthorization"), false},
                               {QStringLiteral("AutoConnect"), false}};
    EXPECT_EQ(profile.options, expected);

    int error = 0;
    EXPECT_TRUE(listening.record->Withdraw(&error));
    EXPECT_TRUE(Profiles().empty());
    EXPECT_FALSE(listening.record->Withdraw(&error));

    // A record that goes out of scope is withdrawn too.
    listening = {};
    listening = Listen(*m_host);
    EXPECT_EQ(Profiles().size(), 1u);
    listening.record.reset();
    EXPECT_TRUE(Profiles().empty());
}

TEST_F(BluezFixture, OneListenerAtATime)
{
    StartHost();
    Listening first = Listen(*m_host);
    int error = 0;
    auto second = m_host->CreateListener(&error);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->Bind(&error));
    EXPECT_EQ(error, EADDRINUSE);
    first.listener.reset();
    EXPECT_TRUE(second->Bind(&error));
}

TEST_F(BluezFixture, IncomingLinksOnlyFromBondedPhones)
{
    AddPhone(kPhoneA, QStringLiteral("PhoneA"), true);
    AddPhone(kPhoneB, QStringLiteral("PhoneB"), false);
    const plat::bt::BtAddr kPairedOnly = 0x334455667788;
    AddPhone(kPairedOnly, QStringLiteral("PairedOnly"), false);
    // Paired and trusted but without a stored bond.
    SetProperties(DevicePath(kPairedOnly), QStringLiteral("org.bluez.Device1"),
                  {{QStringLiteral("Paired"), true}, {QStringLiteral("Trusted"), true}});
    StartHost();
    std::atomic<int> asked{0};
    m_host->SetPairingConfirmation([&](const plat::bt::PairingQuestion&) {
        ++asked;
        return true;
    });
    Listening listening = Listen(*m_host);
    ASSERT_TRUE(listening.listener);

    struct Case {
        const char* what;
        plat::bt::BtAddr address;
        bool accepted;
    };
    const Case cases[] = {
        // A pairing the phone starts is not this program's: refused unasked.
        {"unpaired phone", kPhoneB, false},
        {"paired, not bonded", kPairedOnly, false},
        {"bonded phone", kPhoneA, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SocketPair pair;
        const QDBusMessage reply = ConnectIn(c.address, pair);
        EXPECT_EQ(reply.type() == QDBusMessage::ReplyMessage, c.accepted) << qPrintable(reply.errorName());
        auto socket = AcceptNow(*listening.listener);
        ASSERT_EQ(socket != nullptr, c.accepted);
        if (socket) {
            EXPECT_EQ(socket->RemoteAddress(), c.address);
            EXPECT_TRUE(SocketCarries(*socket, pair.phoneEnd));
        }
    }
    EXPECT_EQ(asked, 0);
}

TEST_F(BluezFixture, IncomingLinkRefusedWhileNoListenWaits)
{
    AddPhone(kPhoneA, QStringLiteral("PhoneA"), true);
    StartHost();
    Listening listening = Listen(*m_host);
    SocketPair first;
    ASSERT_EQ(ConnectIn(kPhoneA, first).type(), QDBusMessage::ReplyMessage);
    // The backlog of one is taken: a second phone is refused until accept.
    SocketPair second;
    EXPECT_EQ(ConnectIn(kPhoneA, second).type(), QDBusMessage::ErrorMessage);
    // Gone with the listener: the waiting link is closed, no new one is taken.
    listening.listener.reset();
    char byte = 0;
    EXPECT_EQ(::recv(first.phoneEnd, &byte, 1, 0), 0);
    SocketPair third;
    EXPECT_EQ(ConnectIn(kPhoneA, third).type(), QDBusMessage::ErrorMessage);
}

// The service is published before the listener listens: a phone that comes
// in between waits for the accept instead of being turned away.
TEST_F(BluezFixture, PhoneComingBeforeTheListenWaitsForTheAccept)
{
    AddPhone(kPhoneA, QStringLiteral("PhoneA"), true);
    StartHost();
    int error = 0;
    auto listener = m_host->CreateListener(&error);
    ASSERT_TRUE(listener && listener->Bind(&error)) << error;
    auto record = m_host->PublishService(QUuid(kServiceClass), QStringLiteral(" "), 0, &error);
    ASSERT_TRUE(record) << error;
    SocketPair pair;
    ASSERT_EQ(ConnectIn(kPhoneA, pair).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(listener->Listen(1, &error)) << error;
    auto socket = AcceptNow(*listener);
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->RemoteAddress(), kPhoneA);
}

TEST_F(BluezFixture, AdapterVanishingMidLinkEndsTheLink)
{
    AddPhone(kPhoneA, QStringLiteral("PhoneA"), true);
    StartHost();
    std::atomic<int> told{0};
    const uint64_t id = m_host->AddRadioListener([&] { ++told; });
    Listening listening = Listen(*m_host);
    SocketPair pair;
    ASSERT_EQ(ConnectIn(kPhoneA, pair).type(), QDBusMessage::ReplyMessage);
    auto socket = AcceptNow(*listening.listener);
    ASSERT_TRUE(socket);

    ASSERT_EQ(Mock(QStringLiteral("RemoveAdapter"), {QStringLiteral("hci0")}).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(WaitUntil([&] { return told >= 1; }));
    plat::CPoller poller;
    poller.AddReadable(socket->Fd());
    ASSERT_GT(poller.Wait(-1), 0);
    uint8_t byte = 0;
    int error = 0;
    EXPECT_EQ(socket->Recv(&byte, 1, &error), 0); // the link is closed, as by the phone
    m_host->RemoveRadioListener(id);
}

TEST_F(BluezFixture, OutgoingLinkThroughConnectProfile)
{
    AddPhone(kPhoneA, QStringLiteral("PhoneA"), true);
    StartHost();
    int error = 0;
    // Nobody answers: the connect fails and leaves nothing behind.
    EXPECT_EQ(m_host->Connect(kPhoneA, QUuid(kServiceClass), &error), nullptr);
    EXPECT_NE(error, 0);
    EXPECT_EQ(m_host->Connect(0x010203040506, QUuid(kServiceClass), &error), nullptr);
    EXPECT_EQ(error, EHOSTUNREACH);

    SocketPair pair;
    ASSERT_EQ(Mock(QStringLiteral("SetPeerSocket"), {QVariant::fromValue(QDBusObjectPath(DevicePath(kPhoneA))),
                                                      QVariant::fromValue(QDBusUnixFileDescriptor(pair.daemonEnd))})
                  .type(),
              QDBusMessage::ReplyMessage);
    pair.CloseDaemonEnd();
    auto socket = m_host->Connect(kPhoneA, QUuid(kServiceClass), &error);
    ASSERT_TRUE(socket) << error;
    EXPECT_EQ(socket->RemoteAddress(), kPhoneA);
    EXPECT_TRUE(SocketCarries(*socket, pair.phoneEnd));

    // Connecting out publishes no service: the client profile has no record.
    const auto profiles = Profiles();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles.begin()->second.uuid, kServiceClass);
    EXPECT_EQ(profiles.begin()->second.options.value(QStringLiteral("Role")).toString(), QStringLiteral("client"));
}

// The daemon takes one registration per service class: while the service is
// published, connecting out goes through its registration; otherwise through
// a client-only one, which gives way when the service is published again.
TEST_F(BluezFixture, ConnectingOutWhilePublishedAndAfterwardsUsesOneRegistrationPerClass)
{
    AddPhone(kPhoneA, QStringLiteral("PhoneA"), true);
    StartHost();
    auto connectOut = [&] {
        SocketPair pair;
        auto socket = ConnectOut(kPhoneA, pair);
        return socket && SocketCarries(*socket, pair.phoneEnd);
    };

    Listening listening = Listen(*m_host);
    ASSERT_TRUE(listening.record);
    EXPECT_TRUE(connectOut());
    EXPECT_EQ(Profiles().size(), 1u);

    listening = {};
    EXPECT_TRUE(connectOut());
    auto profiles = Profiles();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles.begin()->second.options.value(QStringLiteral("Role")).toString(), QStringLiteral("client"));

    // Published again: the client-only registration gives way, and a phone
    // can come in.
    listening = Listen(*m_host);
    ASSERT_TRUE(listening.record);
    profiles = Profiles();
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_FALSE(profiles.begin()->second.options.contains(QStringLiteral("Role")));
    SocketPair incoming;
    ASSERT_EQ(ConnectIn(kPhoneA, incoming).type(), QDBusMessage::ReplyMessage);
    auto socket = AcceptNow(*listening.listener);
    ASSERT_TRUE(socket);
    EXPECT_TRUE(SocketCarries(*socket, incoming.phoneEnd));
}

// True once the phone's end reads the end of the link (within the bus wait).
bool PhoneSeesTheLinkEnd(int phoneEnd)
{
    pollfd entry{phoneEnd, POLLIN, 0};
    char byte = 0;
    return ::poll(&entry, 1, kBusWaitMs) == 1 && ::recv(phoneEnd, &byte, 1, MSG_DONTWAIT) == 0;
}

// The daemon keeps a descriptor of every link it hands over: a link ends when
// the program lets go of its socket, and when the daemon asks the program to
// let the device go, before the program answers.
TEST_F(BluezFixture, ALinkEndsWhenTheProgramLetsGoAndWhenTheDaemonAsks)
{
    AddPhone(kPhoneA, QStringLiteral("PhoneA"), true);
    StartHost();
    SocketPair first;
    auto socket = ConnectOut(kPhoneA, first);
    ASSERT_TRUE(socket);
    socket.reset();
    EXPECT_TRUE(PhoneSeesTheLinkEnd(first.phoneEnd));

    SocketPair second;
    socket = ConnectOut(kPhoneA, second);
    ASSERT_TRUE(socket);
    ASSERT_EQ(Mock(QStringLiteral("AskToDisconnect"), {QVariant::fromValue(QDBusObjectPath(DevicePath(kPhoneA)))})
                  .type(),
              QDBusMessage::ReplyMessage);
    EXPECT_TRUE(PhoneSeesTheLinkEnd(second.phoneEnd));
}

TEST_F(BluezFixture, PairingIsPutToTheUserThroughTheAgent)
{
    AddPhone(kPhoneB, QStringLiteral("PhoneB"), false);
    ASSERT_EQ(Mock(QStringLiteral("SetPasskey"), {QVariant::fromValue(QDBusObjectPath(DevicePath(kPhoneB))), 4711u})
                  .type(),
              QDBusMessage::ReplyMessage);
    StartHost();

    // Runs AuthenticateDevice on a worker thread, as the I/O thread does,
    // while this thread (the main thread) answers the question.
    auto authenticate = [&](int* error) {
        std::atomic<bool> done{false};
        bool result = false;
        std::thread worker([&] {
            result = m_host->AuthenticateDevice(kPhoneB, error);
            done = true;
        });
        const bool finished = WaitUntil([&] { return done.load(); });
        worker.join();
        EXPECT_TRUE(finished);
        return result;
    };
    plat::bt::DeviceInfo info;
    int error = 0;

    // No way to ask the user: refused.
    EXPECT_FALSE(authenticate(&error));
    EXPECT_EQ(error, EACCES);

    std::vector<plat::bt::PairingQuestion> questions;
    bool answer = false;
    m_host->SetPairingConfirmation([&](const plat::bt::PairingQuestion& question) {
        questions.push_back(question);
        return answer;
    });
    EXPECT_FALSE(authenticate(&error));
    EXPECT_EQ(error, EACCES);
    ASSERT_TRUE(m_host->GetDeviceInfo(kPhoneB, &info, &error));
    EXPECT_FALSE(info.authenticated);

    answer = true;
    EXPECT_TRUE(authenticate(&error));
    ASSERT_TRUE(m_host->GetDeviceInfo(kPhoneB, &info, &error));
    EXPECT_TRUE(info.authenticated);
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[1].address, kPhoneB);
    EXPECT_EQ(questions[1].name, QStringLiteral("PhoneB"));
    EXPECT_EQ(questions[1].passkey, std::optional<uint32_t>(4711));

    // Already paired: nothing more to ask.
    EXPECT_TRUE(authenticate(&error));
    EXPECT_EQ(questions.size(), 2u);
}

TEST_F(BluezFixture, InquiryFindsDevicesInRangeWithTheirClass)
{
    AddPhone(kPhoneA, QStringLiteral("PhoneA"), true);
    ASSERT_EQ(Mock(QStringLiteral("AddInRange"), {QStringLiteral("hci0"), QStringLiteral("22:33:44:55:66:77"),
                                                   QStringLiteral("PhoneB"), 0x5A020Cu})
                  .type(),
              QDBusMessage::ReplyMessage);
    ASSERT_EQ(Mock(QStringLiteral("AddInRange"), {QStringLiteral("hci0"), QStringLiteral("33:44:55:66:77:88"),
                                                   QStringLiteral("Headset"), 0x240404u})
                  .type(),
              QDBusMessage::ReplyMessage);
    StartHost();

    plat::bt::InquiryParams remembered;
    remembered.issueInquiry = false;
    remembered.returnUnknown = false;
    std::vector<plat::bt::DeviceInfo> devices;
    int error = 0;
    ASSERT_TRUE(m_host->Inquiry(remembered, &devices, &error));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].address, kPhoneA);
    EXPECT_TRUE(devices[0].authenticated);

    ASSERT_TRUE(m_host->Inquiry(plat::bt::InquiryParams{}, &devices, &error));
    std::map<plat::bt::BtAddr, plat::bt::DeviceInfo> found;
    for (const auto& device : devices) {
        found[device.address] = device;
    }
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[kPhoneA].classOfDevice, 0x5A020Cu);
    EXPECT_EQ(found[kPhoneB].name, QStringLiteral("PhoneB"));
    EXPECT_FALSE(found[kPhoneB].authenticated);
    EXPECT_EQ(found[0x334455667788].classOfDevice, 0x240404u);
    // Discovery ran and was stopped again.
    const QDBusMessage discovering = Call(kAdapterPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                          QStringLiteral("Get"),
                                          {QStringLiteral("org.bluez.Adapter1"), QStringLiteral("Discovering")});
    EXPECT_FALSE(discovering.arguments().value(0).value<QDBusVariant>().variant().toBool());
}

TEST(BluezPolicyTest, PolicyFileIsAcceptedByTheBusDaemon)
{
    CPrivateBus bus;
    EXPECT_TRUE(bus.Start({QStringLiteral(LUMATRA_SOURCE_DIR "/data/dbus/lumatra-bluez.conf")}))
        << qPrintable(bus.Error());
}
