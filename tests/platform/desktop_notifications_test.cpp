// Desktop notifications (the tray's balloons on Linux) against a fake
// notification daemon on a private bus: plain text whatever the daemon reads,
// one balloon replacing the last, a click on the showing one reported as the
// balloon click, and a missing daemon costing nothing but an id of 0.
#include "platform/linux/DesktopNotifications.h"
#include "platform/linux/QtNotificationArea.h"
#include "support/PrivateBus.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using plat::linuxbackend::CDesktopNotifications;
using plat::linuxbackend::CQtNotificationArea;

using support::WaitFor;

namespace {

// One notification as the fake daemon recorded it: its id, summary, body, the actions flattened
// into one string such as "default|Feliora", and the id it asked to replace, 0 when none.
struct CShown {
    uint32_t id = 0;
    QString summary;
    QString body;
    QString actions;
    uint32_t replaces = 0;
};

// Fake notification daemon on its own private bus; ok is false when the bus or the fixture script
// failed to start, and every test asserts it before use.
class NotificationDaemon {
public:
    explicit NotificationDaemon(const QString& capabilities)
    {
        // The capabilities string goes to the fixture script as a command-line argument; the tests
        // vary it to see how the body is sent.
        ok = bus.Start() && bus.StartFake(CPrivateBus::FixturePath(QStringLiteral("fake_notifications.py")),
                                          {QStringLiteral("--capabilities"), capabilities});
    }

    // The code under test gets its own connection, named "client", apart from the one Call uses.
    QDBusConnection Client() { return bus.Connect(QStringLiteral("client")); }

    // Fetches every notification the daemon was shown, decoding each structure field by field; the
    // app name is read and dropped, and a failed call gives an empty list.
    std::vector<CShown> Shown()
    {
        const QDBusMessage reply = Call(QStringLiteral("Shown"), {});
        std::vector<CShown> shown;
        if (reply.type() != QDBusMessage::ReplyMessage) {
            return shown;
        }
        const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            CShown s;
            QString app;
            list.beginStructure();
            // The stream order must match the structure's layout exactly; reading one field out of
            // place shifts every field after it.
            list >> s.id >> app >> s.summary >> s.body >> s.actions >> s.replaces;
            list.endStructure();
            shown.push_back(s);
        }
        list.endArray();
        return shown;
    }
    // Makes the daemon act as though the user clicked the notification with this id.
    void Click(uint32_t id) { Call(QStringLiteral("Click"), {QVariant::fromValue(id)}); }
    QList<uint> Closed()
    {
        const QDBusMessage reply = Call(QStringLiteral("Closed"), {});
        return reply.type() == QDBusMessage::ReplyMessage ? qdbus_cast<QList<uint>>(reply.arguments().at(0))
                                                          : QList<uint>();
    }

    CPrivateBus bus;
    bool ok = false;

private:
    // Calls the test-only interface at the standard notifications name and path, blocking for up
    // to 30 seconds.
    QDBusMessage Call(const QString& method, const QVariantList& args)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.lumatra.Test.Notifications"), method);
        call.setArguments(args);
        return bus.Connection().call(call, QDBus::Block, 30000);
    }
};

} // namespace

TEST(DesktopNotifications, BodyIsPlainTextWhateverTheDaemonReads)
{
    struct Case {
        QString capabilities;
        QString shownBody;
    };
    // A daemon that reads markup gets the body escaped, so it shows the same literal text; one
    // that does not gets the text unchanged.
    const Case cases[] = {
        {QStringLiteral("body body-markup actions"), QStringLiteral("a &lt;b&gt;bold&lt;/b&gt; &amp; more")},
        {QStringLiteral("body actions"), QStringLiteral("a <b>bold</b> & more")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capabilities.toStdString());
        NotificationDaemon daemon(c.capabilities);
        ASSERT_TRUE(daemon.ok) << daemon.bus.Error().toStdString();
        CDesktopNotifications notifications(daemon.Client(), QStringLiteral("lumatra"));
        const uint32_t id = notifications.Show(QStringLiteral("Feliora"), QStringLiteral("a <b>bold</b> & more"));
        EXPECT_NE(id, 0u);
        const auto shown = daemon.Shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].summary, QStringLiteral("Feliora"));
        EXPECT_EQ(shown[0].body, c.shownBody);
        // The default action carries the summary as its label.
        EXPECT_EQ(shown[0].actions, QStringLiteral("default|Feliora"));
    }
}

TEST(DesktopNotifications, ClickAndCloseReachTheHandlersAndAMissingDaemonGivesZero)
{
    NotificationDaemon daemon(QStringLiteral("body actions"));
    ASSERT_TRUE(daemon.ok) << daemon.bus.Error().toStdString();
    CDesktopNotifications notifications(daemon.Client(), QStringLiteral("lumatra"));
    std::vector<uint32_t> clicked;
    std::vector<uint32_t> closed;
    notifications.SetClickHandler([&](uint32_t id) { clicked.push_back(id); });
    notifications.SetClosedHandler([&](uint32_t id) { closed.push_back(id); });
    const uint32_t first = notifications.Show(QStringLiteral("t"), QStringLiteral("one"));
    // Passing the earlier id asks the daemon to replace that notification, and the same id comes
    // back.
    const uint32_t replaced = notifications.Show(QStringLiteral("t"), QStringLiteral("two"), first);
    EXPECT_EQ(replaced, first);
    daemon.Click(first);
    // Clicks and closes arrive as bus signals, so the test waits for the handler instead of
    // checking at once.
    ASSERT_TRUE(WaitFor([&] { return !clicked.empty(); }));
    EXPECT_EQ(clicked, std::vector<uint32_t>{first});
    EXPECT_TRUE(notifications.Close(first));
    ASSERT_TRUE(WaitFor([&] { return !closed.empty(); }));
    EXPECT_EQ(daemon.Closed(), QList<uint>{first});

    // A private bus with no daemon on it: Show returns 0 instead of failing and Close returns
    // false.
    CPrivateBus empty;
    ASSERT_TRUE(empty.Start());
    CDesktopNotifications none(empty.Connect(QStringLiteral("no-daemon")), QStringLiteral("lumatra"));
    EXPECT_EQ(none.Show(QStringLiteral("t"), QStringLiteral("x")), 0u);
    EXPECT_FALSE(none.Close(1));
}

TEST(DesktopNotifications, AreaShowsOneBalloonAtATimeAndReportsAClickOnIt)
{
    NotificationDaemon daemon(QStringLiteral("body actions"));
    ASSERT_TRUE(daemon.ok) << daemon.bus.Error().toStdString();
    CQtNotificationArea area(daemon.Client());
    std::vector<plat::TrayEvent> events;
    area.SetListener([&](plat::TrayEvent event) { events.push_back(event); });
    plat::TrayUpdate update;
    update.tooltip = QStringLiteral("Feliora");
    update.balloonTitle = QStringLiteral("Feliora");
    update.balloonText = QStringLiteral("first");
    area.Notify(plat::TrayAction::Add, update);
    update.balloonText = QStringLiteral("second");
    area.Notify(plat::TrayAction::Modify, update);
    auto shown = daemon.Shown();
    // The Add and the Modify each send a balloon, two in all.
    ASSERT_EQ(shown.size(), 2u) << "balloons go out even where there is no tray";
    EXPECT_EQ(shown[1].replaces, shown[0].id) << "the second replaces the first";

    // A click on an id the area never showed is ignored, so only the click on the current balloon
    // becomes an event.
    daemon.Click(shown[1].id + 100);
    daemon.Click(shown[1].id);
    ASSERT_TRUE(WaitFor([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<plat::TrayEvent>{plat::TrayEvent::BalloonClick}) << "another id is not ours";

    update.balloonText = QString();
    // Clearing the balloon text closes the notification that is showing.
    area.Notify(plat::TrayAction::Modify, update);
    EXPECT_EQ(daemon.Closed(), QList<uint>{shown[1].id}) << "an empty text removes the balloon";
}
