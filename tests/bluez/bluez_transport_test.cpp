// The transport above the host layer, unchanged, on BlueZ: the I/O thread
// listens and connects out through the fake bluetoothd, and the transport
// window's search keeps only smartphones.
#include "bluez/BluezFixture.h"

#include "platform/MessageBox.h"
#include "shell/ResultCodes.h"
#include "transport/BtAddress.h"
#include "transport/FileSharingUtilityBtWndForMS.h"
#include "transport/TransportFixture.h"

using namespace bluez_test;
using namespace transport_test;

namespace {

class BluezTransportTest : public BluezFixture {
protected:
    void StartInstalled()
    {
        StartHost();
        plat::bt::InstallHost(m_host.get());
    }
    void TearDown() override
    {
        plat::bt::InstallHost(nullptr);
        BluezFixture::TearDown();
    }

    // Reads up to size bytes from the phone's end, until it closes (bounded wait).
    static QByteArray ReadFrom(int fd, int size)
    {
        QByteArray got;
        QDeadlineTimer deadline(kBusWaitMs);
        while (got.size() < size && !deadline.hasExpired()) {
            char buffer[1024];
            const ssize_t n = ::recv(fd, buffer, std::min<int>(size - got.size(), sizeof buffer), MSG_DONTWAIT);
            if (n > 0) {
                got.append(buffer, n);
            } else if (n == 0) {
                break; // closed
            } else {
                QThread::msleep(2);
            }
        }
        return got;
    }

    CRecorder recorder;
};

TEST_F(BluezTransportTest, IoThreadListensAndConnectsOutThroughTheDaemon)
{
    AddPhone(kPhoneA, QStringLiteral("PhoneA"), true);
    StartInstalled();
    StartedThread io(false, recorder.Hwnd());

    // Waiting for the phone publishes the service.
    io.Post(WM_APP_COMM_CONNECT, 1, 1);
    auto result = recorder.WaitFor(WM_APP_COMM_CONNECT_RESULT);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->lParam, 0);
    ASSERT_TRUE(WaitUntil([&] { return Profiles().size() == 1; }));

    SocketPair in;
    ASSERT_EQ(ConnectIn(kPhoneA, in).type(), QDBusMessage::ReplyMessage);
    const QByteArray sync = SyncFrame(CONNECT_SYNC);
    ASSERT_EQ(::send(in.phoneEnd, sync.constData(), sync.size(), MSG_NOSIGNAL), sync.size());
    auto got = recorder.WaitFor(WM_APP_COMM_RECEIVE, kBusWaitMs);
    ASSERT_TRUE(got && got->frame);
    EXPECT_TRUE(got->frame->Is(CONNECT, CONNECT_SYNC));
    EXPECT_EQ(got->wParam, THREAD_LINK_SIDE_INCOMING);
    EXPECT_EQ(CFileSharingUtilityThreadBase::GetRemoteAddress((*io).GetThreadId()), HostToAddressValue(kPhoneA));
    // The accepted phone ended the listen: the record is withdrawn.
    EXPECT_TRUE(WaitUntil([&] { return Profiles().empty(); }));
    io.Disconnect(0);
    EXPECT_EQ(ReadFrom(in.phoneEnd, 1), QByteArray()); // closed by the PC

    // Connecting out goes through ConnectProfile.
    SocketPair out;
    ASSERT_EQ(Mock(QStringLiteral("SetPeerSocket"), {QVariant::fromValue(QDBusObjectPath(DevicePath(kPhoneA))),
                                                      QVariant::fromValue(QDBusUnixFileDescriptor(out.daemonEnd))})
                  .type(),
              QDBusMessage::ReplyMessage);
    out.CloseDaemonEnd();
    io.Post(WM_APP_COMM_CONNECT, 0, static_cast<plat::LPARAM>(HostToAddressValue(kPhoneA)));
    result = recorder.WaitFor(WM_APP_COMM_CONNECT_RESULT, kBusWaitMs);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->lParam, 0);
    EXPECT_EQ(result->wParam, THREAD_LINK_SIDE_OUTGOING);
    const QByteArray frame = SyncFrame(CONNECT_SYNC_ACK1);
    io.Send(frame);
    EXPECT_EQ(ReadFrom(out.phoneEnd, frame.size()), frame);
}

TEST_F(BluezTransportTest, PairingQuestionGoesToAMessageBoxAndNoFailsTheConnect)
{
    AddPhone(kPhoneB, QStringLiteral("PhoneB"), false);
    StartInstalled();
    plat::CRecordingMessageBox boxes;
    plat::SetMessageBoxBackend(&boxes);
    struct Uninstall {
        ~Uninstall() { plat::SetMessageBoxBackend(nullptr); }
    } uninstall;
    CRecorder parent;
    CFileSharingUtilityBtWndForMS window(parent.Hwnd()); // puts the host's pairing questions to the user
    StartedThread io(false, recorder.Hwnd());
    // The question runs on this thread's event loop while the I/O thread waits.
    auto connectResult = [&] {
        io.Post(WM_APP_COMM_CONNECT, 0, static_cast<plat::LPARAM>(HostToAddressValue(kPhoneB)));
        EXPECT_TRUE(WaitUntil([&] { return recorder.Count(WM_APP_COMM_CONNECT_RESULT) > 0; }));
        auto result = recorder.WaitFor(WM_APP_COMM_CONNECT_RESULT);
        return result ? result->lParam : plat::LPARAM(-1);
    };

    // Nobody answers: the box's default is No, and the connect fails.
    EXPECT_EQ(connectResult(), static_cast<plat::LPARAM>(CTRLWND_RESULT_ERROR_BLUETOOTH_CONNECT));
    ASSERT_EQ(boxes.Shown().size(), 1u);
    const plat::MessageBoxRequest box = boxes.Shown()[0];
    EXPECT_TRUE(box.text.contains(QStringLiteral("PhoneB"))) << qPrintable(box.text);
    EXPECT_TRUE(box.text.contains(QStringLiteral("123456"))) << qPrintable(box.text);
    EXPECT_EQ(box.style & plat::MB_TYPEMASK, plat::MB_YESNO);
    EXPECT_EQ(box.style & plat::MB_DEFMASK, plat::MB_DEFBUTTON2);

    // Yes: paired, and the link is made.
    SocketPair out;
    ASSERT_EQ(Mock(QStringLiteral("SetPeerSocket"), {QVariant::fromValue(QDBusObjectPath(DevicePath(kPhoneB))),
                                                      QVariant::fromValue(QDBusUnixFileDescriptor(out.daemonEnd))})
                  .type(),
              QDBusMessage::ReplyMessage);
    out.CloseDaemonEnd();
    boxes.Answer(plat::IDYES);
    EXPECT_EQ(connectResult(), 0);
    EXPECT_EQ(boxes.Shown().size(), 2u);
}

TEST_F(BluezTransportTest, SearchKeepsSmartphonesOnly)
{
    AddPhone(kPhoneA, QStringLiteral("PhoneA"), true);
    for (const auto& [address, name, cls] :
         {std::tuple{"22:33:44:55:66:77", "PhoneB", 0x20Cu}, std::tuple{"33:44:55:66:77:88", "Headset", 0x240404u}}) {
        ASSERT_EQ(Mock(QStringLiteral("AddInRange"), {QStringLiteral("hci0"), QString::fromLatin1(address),
                                                       QString::fromLatin1(name), cls})
                      .type(),
                  QDBusMessage::ReplyMessage);
    }
    StartInstalled();
    CRecorder parent;
    CFileSharingUtilityBtWndForMS window(parent.Hwnd());
    window.Start(0, 0);
    ASSERT_TRUE(window.IsReady());
    EXPECT_EQ(window.GetRadioName(), QStringLiteral("LumatraPC"));

    ASSERT_TRUE(window.EnumSmartPhone(recorder.Hwnd()));
    auto end = recorder.WaitFor(WM_APP_CTRLWND_RESULT, kBusWaitMs);
    // The first notices are the phones; the list comes once they are told.
    std::vector<Notice> notices;
    while (end) {
        notices.push_back(*end);
        if (end->wParam == CTRLWND_NOTIFY_SEARCH_END) {
            break;
        }
        end = recorder.WaitFor(WM_APP_CTRLWND_RESULT, kBusWaitMs);
    }
    window.StopEnumSmartPhone();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().wParam, CTRLWND_NOTIFY_SEARCH_END);
    QStringList list;
    for (const Notice& notice : notices) {
        if (notice.wParam == CTRLWND_NOTIFY_SEARCH_LIST) {
            list = notice.texts.value_or(QStringList());
        }
    }
    list.sort();
    EXPECT_EQ(list, (QStringList{QStringLiteral("665544332211"), QStringLiteral("776655443322")}));
    EXPECT_EQ(notices.size(), 6u); // two phones told twice, the list, the end
}

} // namespace
