// The automation interface between the processes: lumatra on the simulated
// system with a private session bus, lumatra-phone waiting as the profile's
// phone, and lumatra-cli as the script that drives them: the profiles, the
// choice of one, a copy started on the PC with the password answered over
// the bus, the signals in order, a refusal while a copy waits, and cancel;
// tethering switched on and off through the main window's switch and its
// window, the phone's battery and events reaching a watcher; a profile
// deleted through the main window's menu, and the tray menu's Open and Exit.
#include "AutomationE2E.h"

#include <QRegularExpression>

using namespace e2e;

TEST_F(AutomationE2E, ProfilesAreListedAndChosenByUuidOrName)
{
    StartPhoneAndLumatra();
    const CliRun list = Cli({QStringLiteral("--json"), QStringLiteral("profiles")});
    ASSERT_EQ(list.exit, 0) << qPrintable(list.out);
    const QJsonArray profiles = QJsonDocument::fromJson(list.out.toUtf8()).array();
    ASSERT_EQ(profiles.size(), 1) << qPrintable(list.out);
    const QJsonObject demo = profiles.first().toObject();
    EXPECT_EQ(demo.value(QStringLiteral("name")).toString(), m_sim.profileName);
    EXPECT_EQ(demo.value(QStringLiteral("phoneName")).toString(), QStringLiteral("PhoneA"));
    EXPECT_EQ(demo.value(QStringLiteral("phoneAddress")).toString(), QStringLiteral("11:22:33:44:55:66"));
    EXPECT_EQ(demo.value(QStringLiteral("protocolVersion")).toInt(), 2);
    EXPECT_TRUE(demo.value(QStringLiteral("current")).toBool());

    EXPECT_EQ(Cli({QStringLiteral("select"), demo.value(QStringLiteral("uuid")).toString()}).exit, 0);
    EXPECT_EQ(Cli({QStringLiteral("select"), m_sim.profileName}).exit, 0);
    EXPECT_EQ(Cli({QStringLiteral("select"), QStringLiteral("nobody's phone")}).exit, 4);
    EXPECT_EQ(Cli({QStringLiteral("cancel")}).exit, 6) << "nothing runs";
    EXPECT_EQ(Cli({QStringLiteral("copy"), QStringLiteral("--policy"), QStringLiteral("7")}).exit, 64);
    EXPECT_EQ(Cli({QStringLiteral("tether"), QStringLiteral("sideways")}).exit, 64);
    // The demonstration profile's feature level shows no tethering switch.
    EXPECT_EQ(Cli({QStringLiteral("tether"), QStringLiteral("on")}).exit, 5);
}

// A copy started on the PC: the password goes over the bus when the copy
// window asks for it; the signals come in order and the files arrive.
TEST_F(AutomationE2E, CopyAnswersThePasswordOverTheBusAndReportsItsEnd)
{
    StartPhoneAndLumatra();
    const CliRun copy = Cli({QStringLiteral("--json"), QStringLiteral("copy"), QStringLiteral("--direction"),
                             QStringLiteral("to-pc"), QStringLiteral("--password-stdin")},
                            m_password.toUtf8() + '\n');
    ASSERT_EQ(copy.exit, 0) << qPrintable(copy.out) << qPrintable(m_lumatra.Output());
    QStringList events;
    for (const QJsonObject& line : JsonLines(copy.out)) {
        const QString event = line.value(QStringLiteral("event")).toString();
        if (events.isEmpty() || events.last() != event) {
            events << event;
        }
    }
    EXPECT_EQ(events, (QStringList{QStringLiteral("password-requested"), QStringLiteral("progress"),
                                   QStringLiteral("finished")}))
        << qPrintable(copy.out);
    const QJsonObject finished = JsonLines(copy.out).back();
    EXPECT_EQ(finished.value(QStringLiteral("result")).toInt(), 0);
    EXPECT_EQ(finished.value(QStringLiteral("text")).toString(), QStringLiteral("The file copy is complete."));

    EXPECT_EQ(QDir(m_sim.root + QStringLiteral("/home/share")).entryList(QDir::Files).size(), 3);
    ASSERT_TRUE(m_phone.Finish(30000));
    EXPECT_TRUE(m_phone.Output().contains(QStringLiteral("RECV FILESYNC_START direction=1 policy=0")))
        << qPrintable(m_phone.Output());
    // The phone was offered the version agreed at setup (the profile's) at
    // once, on a program just started.
    EXPECT_TRUE(m_phone.Output().contains(QStringLiteral("RECV CONNECT_CERTIFY offered=2"))) << qPrintable(m_phone.Output());
    EXPECT_FALSE(m_phone.Output().contains(QStringLiteral("RECV CONNECT_CERTIFY offered=0")));
    EXPECT_FALSE(m_lumatra.Output().contains(m_password)) << "the password reached the trace";
}

// The PC refuses the copy when the phone states its network (the wireless
// LAN is off): the phone says goodbye, the copy window shows why and closes,
// and lumatra-cli hears the refusal's reason, not a success.
TEST_F(AutomationE2E, ARefusedCopyEndsWithItsReasonForTheCaller)
{
    m_sim.env.insert(QStringLiteral("LUMATRA_SIM_WLAN"), QStringLiteral("off"));
    StartPhoneAndLumatra();
    const CliRun copy = Cli({QStringLiteral("--json"), QStringLiteral("copy"), QStringLiteral("--password-stdin")},
                            m_password.toUtf8() + '\n');
    EXPECT_EQ(copy.exit, 1) << qPrintable(copy.out) << qPrintable(m_lumatra.Output());
    ASSERT_FALSE(JsonLines(copy.out).empty()) << qPrintable(copy.err);
    const QJsonObject finished = JsonLines(copy.out).back();
    EXPECT_EQ(finished.value(QStringLiteral("event")).toString(), QStringLiteral("finished"));
    EXPECT_EQ(static_cast<uint32_t>(finished.value(QStringLiteral("result")).toDouble()), 0x83000010u);
    EXPECT_EQ(finished.value(QStringLiteral("text")).toString(),
              QStringLiteral("Wi-Fi is off.\nSwitch it on."));
    EXPECT_TRUE(m_lumatra.WaitFor(QStringLiteral("ShowAppMessageBox( Wi-Fi is off.")))
        << qPrintable(m_lumatra.Output());
    ASSERT_TRUE(m_phone.Finish(30000));
    EXPECT_TRUE(m_phone.Output().contains(QStringLiteral("RECV FILESYNC_START_CONFIRM_ACK code=244")))
        << qPrintable(m_phone.Output());
    EXPECT_TRUE(WaitForState(QStringLiteral("idle")));
}

// A copy the phone starts without a login it remembers: the PC's copy window
// asks for the password, lumatra-cli answer gives it from its standard input,
// and the copy's end is the engine's, reported once the files are there (the
// window closed long before, when the copy began).
TEST_F(AutomationE2E, PhoneStartedCopyTakesThePasswordFromLumatraCliAndEndsWithTheCopy)
{
    StartLumatra();
    EXPECT_EQ(Cli({QStringLiteral("answer"), QStringLiteral("--password-stdin"), QStringLiteral("--no-wait")},
                  "unused\n")
                  .exit,
              6)
        << "nothing asks for a password yet";
    EXPECT_EQ(Cli({QStringLiteral("answer")}).exit, 64) << "the password only from standard input";

    QProcess answer;
    answer.setProcessEnvironment(m_sim.env);
    answer.start(CliProgram(), {QStringLiteral("--json"), QStringLiteral("answer"), QStringLiteral("--password-stdin")});
    answer.write(m_password.toUtf8() + '\n');
    answer.closeWriteChannel();
    ASSERT_TRUE(answer.waitForStarted(30000));
    QDeadlineTimer said(kDeadlineMs);
    while (!answer.canReadLine() && !said.hasExpired() && answer.state() == QProcess::Running) {
        answer.waitForReadyRead(100);
    }
    ASSERT_TRUE(answer.canReadLine()) << "lumatra-cli says when it waits";
    const QByteArray first = answer.readLine();
    EXPECT_TRUE(first.contains("\"waiting\"")) << first.constData();

    QString phone;
    const int phoneExit =
        RunConnectingPhone(m_sim,
                           {QStringLiteral("--scenario"), QStringLiteral("copy"), QStringLiteral("--profile"),
                            m_sim.profileName, QStringLiteral("--share"), m_sim.shareName, QStringLiteral("--folder"),
                            m_sim.root + QStringLiteral("/phone/DCIM")},
                           &phone);
    ASSERT_EQ(phoneExit, 0) << qPrintable(phone) << qPrintable(m_lumatra.Output());
    EXPECT_TRUE(phone.contains(QStringLiteral("SEND FILESYNC_GET_LOGININFO"))) << qPrintable(phone);
    EXPECT_TRUE(phone.contains(QStringLiteral("SEND FILESYNC_FINISH_INFO code=0 updated=3"))) << qPrintable(phone);

    ASSERT_TRUE(answer.waitForFinished(90000)) << qPrintable(m_lumatra.Output());
    const QString out = QString::fromUtf8(first + answer.readAllStandardOutput());
    EXPECT_EQ(answer.exitCode(), 0) << qPrintable(out) << answer.readAllStandardError().constData();
    QStringList events;
    for (const QJsonObject& line : JsonLines(out)) {
        const QString event = line.value(QStringLiteral("event")).toString();
        if (events.isEmpty() || events.last() != event) {
            events << event;
        }
    }
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.front(), QStringLiteral("waiting"));
    EXPECT_EQ(events.mid(1, 1), QStringList{QStringLiteral("password-requested")}) << qPrintable(out);
    EXPECT_EQ(events.back(), QStringLiteral("finished")) << qPrintable(out);
    const QJsonObject finished = JsonLines(out).back();
    EXPECT_EQ(finished.value(QStringLiteral("result")).toInt(), 0) << qPrintable(out);
    EXPECT_EQ(finished.value(QStringLiteral("text")).toString(), QStringLiteral("The file copy is complete."));
    EXPECT_EQ(QDir(m_sim.root + QStringLiteral("/home/share")).entryList(QDir::Files).size(), 3);
    EXPECT_FALSE(m_lumatra.Output().contains(m_password)) << "the password reached the trace";
}

// While a copy waits for its password, every other start is refused as busy
// with the text its window shows the user for the running copy: the main
// window's buttons and list their general one, the control window's own
// commands (new and deleted profiles, tethering) what runs. Cancel ends the
// waiting copy, reported as cancelled to a watcher.
TEST_F(AutomationE2E, BusyRefusalAndCancelOfAWaitingCopy)
{
    StartPhoneAndLumatra();
    ASSERT_EQ(Cli({QStringLiteral("copy"), QStringLiteral("--no-wait")}).exit, 0);
    ASSERT_TRUE(WaitForState(QStringLiteral("password"))) << qPrintable(m_lumatra.Output());
    const QString mainWindowText = QStringLiteral("Another feature is in use, so this cannot start.");
    const QString controlWindowText = QStringLiteral("Files are being copied. Not available now.");
    const struct {
        QStringList arguments;
        QString text;
    } starts[] = {
        {{QStringLiteral("copy")}, mainWindowText},
        {{QStringLiteral("view")}, mainWindowText},
        {{QStringLiteral("select"), m_sim.profileName}, mainWindowText},
        {{QStringLiteral("pair"), QStringLiteral("--device"), QStringLiteral("11:22:33:44:55:66"),
          QStringLiteral("--name"), QStringLiteral("again"), QStringLiteral("--folder"), m_sim.root,
          QStringLiteral("--password-stdin")},
         controlWindowText},
        {{QStringLiteral("tether"), QStringLiteral("on")}, controlWindowText},
        {{QStringLiteral("delete"), m_sim.profileName}, controlWindowText},
    };
    for (const auto& start : starts) {
        const CliRun refused = Cli(start.arguments, "password\n");
        EXPECT_EQ(refused.exit, 3) << qPrintable(start.arguments.join(QLatin1Char(' ')));
        EXPECT_TRUE(refused.err.contains(start.text))
            << qPrintable(start.arguments.join(QLatin1Char(' '))) << ": " << qPrintable(refused.err);
    }

    Program watch;
    watch.Start(CliProgram(), {QStringLiteral("--json"), QStringLiteral("watch")}, m_sim.env);
    ASSERT_TRUE(watch.WaitFor(QStringLiteral("\"event\":\"watching\""))) << qPrintable(watch.Output());
    EXPECT_EQ(Cli({QStringLiteral("cancel")}).exit, 0);
    ASSERT_TRUE(watch.WaitFor(QStringLiteral("\"event\":\"finished\""))) << qPrintable(watch.Output());
    EXPECT_TRUE(watch.Output().contains(QStringLiteral("\"result\":%1").arg(0x81000005u))) << qPrintable(watch.Output());
    EXPECT_TRUE(WaitForState(QStringLiteral("idle")));
}

// The main window's tethering switch over the bus: on through the tethering
// window (the PC joins the phone's hotspot through lumatrad), the battery the
// phone reports while it runs, and off (the PC calls the phone again, the
// phone hangs up, the PC leaves the hotspot); the signals in order.
TEST_F(AutomationE2E, TetheringSwitchesOnAndOffThroughTheWindow)
{
    SetFeatureLevel(2);
    const QStringList tethering{QStringLiteral("--timeout"), QStringLiteral("60"), QStringLiteral("--scenario"),
                                QStringLiteral("tethering"), QStringLiteral("--battery"), QStringLiteral("64")};
    ASSERT_NO_FATAL_FAILURE(StartPhoneAndLumatra(tethering));
    Program watch;
    ASSERT_NO_FATAL_FAILURE(StartWatch(&watch, {QStringLiteral("--json")}));

    const CliRun on = Cli({QStringLiteral("--json"), QStringLiteral("tether"), QStringLiteral("on")});
    ASSERT_EQ(on.exit, 0) << qPrintable(on.out + on.err) << qPrintable(m_lumatra.Output())
                          << qPrintable(m_service.Output());
    EXPECT_EQ(JsonLines(on.out).back().value(QStringLiteral("result")).toInt(), 9) << qPrintable(on.out);
    EXPECT_EQ(JsonLines(on.out).back().value(QStringLiteral("text")).toString(), QStringLiteral("Tethering: ON"));
    EXPECT_TRUE(m_service.WaitFor(QStringLiteral("ExecuteCommand Tethering ON[00000000]")))
        << qPrintable(m_service.Output());
    ASSERT_TRUE(watch.WaitFor(QStringLiteral("{\"event\":\"battery\",\"level\":64}"))) << qPrintable(watch.Output());
    ASSERT_TRUE(m_phone.Finish(30000));
    EXPECT_TRUE(m_phone.Output().contains(QStringLiteral("TETHERING ON"))) << qPrintable(m_phone.Output());
    EXPECT_EQ(Status().value(QStringLiteral("tethering")).toBool(), true);
    EXPECT_EQ(Status().value(QStringLiteral("battery")).toInt(), 64);

    // The phone reports its battery while tethering runs.
    const qsizetype mark = m_lumatra.Output().size();
    QString report;
    EXPECT_EQ(RunConnectingPhone(m_sim,
                                 {QStringLiteral("--scenario"), QStringLiteral("tethering-report"),
                                  QStringLiteral("--battery"), QStringLiteral("37")},
                                 &report),
              0)
        << qPrintable(report);
    ASSERT_TRUE(watch.WaitFor(QStringLiteral("{\"event\":\"battery\",\"level\":37}"))) << qPrintable(watch.Output());
    ASSERT_TRUE(WaitLinkSettled(m_lumatra, mark)) << qPrintable(m_lumatra.Output().mid(mark));

    // Off: the PC calls the phone, which waits at the same port again.
    const QString port = m_sim.env.value(QStringLiteral("LUMATRA_SIM_BT_PHONES")).section(QLatin1Char(' '), 1, 1);
    Program phone;
    phone.Start(PhoneProgram(),
                QStringList{QStringLiteral("--listen"), QStringLiteral("--host"), QStringLiteral("127.0.0.2"),
                            QStringLiteral("--port"), port.section(QLatin1Char(':'), 1)} +
                    tethering,
                m_sim.env);
    ASSERT_TRUE(phone.WaitFor(QStringLiteral("LISTEN 127.0.0.2:"))) << qPrintable(phone.Output());
    const CliRun off = Cli({QStringLiteral("--json"), QStringLiteral("tether"), QStringLiteral("off")});
    ASSERT_EQ(off.exit, 0) << qPrintable(off.out + off.err) << qPrintable(m_lumatra.Output());
    EXPECT_EQ(JsonLines(off.out).back().value(QStringLiteral("result")).toInt(), 10) << qPrintable(off.out);
    EXPECT_TRUE(m_service.WaitFor(QStringLiteral("ExecuteCommand Tethering OFF[00000000]")))
        << qPrintable(m_service.Output());
    ASSERT_TRUE(phone.Finish(30000));
    EXPECT_TRUE(phone.Output().contains(QStringLiteral("RECV TETHERING_STOP"))) << qPrintable(phone.Output());
    EXPECT_EQ(Status().value(QStringLiteral("tethering")).toBool(), false);
    EXPECT_EQ(Status().value(QStringLiteral("battery")).toInt(), -1);
    EXPECT_EQ(Cli({QStringLiteral("tether"), QStringLiteral("off")}).exit, 0) << "already off: nothing to do";

    // What a watcher saw, the battery lines aside.
    ASSERT_TRUE(watch.WaitFor(QStringLiteral("\"result\":10"))) << qPrintable(watch.Output());
    QStringList seen;
    for (const QJsonObject& line : JsonLines(watch.Output())) {
        const QString event = line.value(QStringLiteral("event")).toString();
        if (event == QLatin1String("started")) {
            seen << QStringLiteral("started %1").arg(line.value(QStringLiteral("feature")).toInt());
        } else if (event == QLatin1String("tethering")) {
            seen << (line.value(QStringLiteral("on")).toBool() ? QStringLiteral("on") : QStringLiteral("off"));
        } else if (event == QLatin1String("finished")) {
            seen << QStringLiteral("finished %1").arg(line.value(QStringLiteral("result")).toInt());
        }
    }
    EXPECT_EQ(seen.join(QStringLiteral(", ")), QStringLiteral("started 4, on, finished 9, started 4, off, finished 10"))
        << qPrintable(watch.Output());
}

// The phone's events reach a watcher as the tray is handed them: the short
// message with its text as the phone sent it (markup stays text), the call
// with no caller shown, and both records of the carrier mail; the text lines
// keep one event to a line.
TEST_F(AutomationE2E, PhoneEventsReachAWatcher)
{
    ASSERT_NO_FATAL_FAILURE(StartLumatra());
    Program json;
    Program text;
    ASSERT_NO_FATAL_FAILURE(StartWatch(&json, {QStringLiteral("--json")}));
    ASSERT_NO_FATAL_FAILURE(StartWatch(&text, {}));
    QString phone;
    ASSERT_EQ(RunConnectingPhone(m_sim, {QStringLiteral("--scenario"), QStringLiteral("events")}, &phone), 0)
        << qPrintable(phone);

    struct Expected {
        int kind;
        QString sender;
        QString text;
    };
    const std::vector<Expected> expected{
        {0, QStringLiteral("090-1234-5678"), QStringLiteral("今夜は<b>七時</b>に駅で")},
        {1, QStringLiteral("Number withheld"), QString()},
        {2, QStringLiteral("info@example.jp"), QStringLiteral("お知らせ")},
        {2, QStringLiteral("hana@example.jp"), QStringLiteral("写真")},
    };
    // The carrier mail's second record is the last event.
    ASSERT_TRUE(json.WaitFor(QStringLiteral("hana@example.jp"))) << qPrintable(json.Output());
    std::vector<QJsonObject> events;
    for (const QJsonObject& line : JsonLines(json.Output())) {
        if (line.value(QStringLiteral("event")).toString() == QLatin1String("phone-event")) {
            events.push_back(line);
        }
    }
    ASSERT_EQ(events.size(), expected.size()) << qPrintable(json.Output()) << qPrintable(m_lumatra.Output());
    const QRegularExpression time(QStringLiteral("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].value(QStringLiteral("kind")).toInt(), expected[i].kind);
        EXPECT_EQ(events[i].value(QStringLiteral("sender")).toString(), expected[i].sender);
        EXPECT_EQ(events[i].value(QStringLiteral("text")).toString(), expected[i].text);
        EXPECT_TRUE(time.match(events[i].value(QStringLiteral("time")).toString()).hasMatch())
            << qPrintable(events[i].value(QStringLiteral("time")).toString());
    }
    ASSERT_TRUE(text.WaitFor(QStringLiteral("hana@example.jp"))) << qPrintable(text.Output());
    EXPECT_TRUE(text.Output().contains(QRegularExpression(
        QStringLiteral("\\nphone-event short-message \\[[^\\]\\n]+\\] 090-1234-5678: 今夜は<b>七時</b>に駅で\\n"))))
        << qPrintable(text.Output());
}

// The main window's "delete profile": the profile and its share are gone,
// and the reply is the program's closing text. An unknown profile is refused.
TEST_F(AutomationE2E, DeleteProfileRemovesItAndItsShare)
{
    ASSERT_NO_FATAL_FAILURE(StartLumatra());
    const QString shares = m_sim.env.value(QStringLiteral("LUMATRA_SIM_SHARES"));
    auto shareListed = [&] {
        QFile table(shares);
        return table.open(QIODevice::ReadOnly) && QString::fromUtf8(table.readAll()).contains(m_sim.shareName);
    };
    ASSERT_TRUE(shareListed()) << qPrintable(shares);
    EXPECT_EQ(Cli({QStringLiteral("delete"), QStringLiteral("nobody's phone")}).exit, 4);

    const CliRun removed = Cli({QStringLiteral("--json"), QStringLiteral("delete"), m_sim.profileName});
    ASSERT_EQ(removed.exit, 0) << qPrintable(removed.out + removed.err) << qPrintable(m_lumatra.Output());
    const QJsonObject reply = QJsonDocument::fromJson(removed.out.toUtf8()).object();
    EXPECT_TRUE(reply.value(QStringLiteral("text")).toString().contains(m_sim.profileName)) << qPrintable(removed.out);
    const CliRun list = Cli({QStringLiteral("--json"), QStringLiteral("profiles")});
    EXPECT_EQ(QJsonDocument::fromJson(list.out.toUtf8()).array().size(), 0) << qPrintable(list.out);
    EXPECT_FALSE(shareListed()) << "the profile's share stayed";
    EXPECT_EQ(Cli({QStringLiteral("delete"), m_sim.profileName}).exit, 4) << "deleted already";
}

// The tray menu's Open and Help reach the control window as the tray's
// commands, and the main window is shown; Exit ends the program.
TEST_F(AutomationE2E, ShowMainWindowAndExit)
{
    ASSERT_NO_FATAL_FAILURE(StartLumatra());
    EXPECT_EQ(Cli({QStringLiteral("show"), QStringLiteral("sideways")}).exit, 64);
    for (const auto& [what, command] : {std::pair{"main", 1}, std::pair{"help", 9}}) {
        const qsizetype mark = m_lumatra.Output().size();
        ASSERT_EQ(Cli({QStringLiteral("show"), QString::fromLatin1(what)}).exit, 0) << what;
        EXPECT_TRUE(m_lumatra.WaitFor(QStringLiteral("CFileSharingUtilityCtrlWnd::OnCommand( %1 )").arg(command), mark))
            << qPrintable(m_lumatra.Output().mid(mark));
    }
    EXPECT_TRUE(Status().value(QStringLiteral("mainWindow")).toBool()) << qPrintable(m_lumatra.Output());

    ASSERT_EQ(Cli({QStringLiteral("exit")}).exit, 0);
    ASSERT_TRUE(m_lumatra.Finish()) << qPrintable(m_lumatra.Output());
    EXPECT_EQ(m_lumatra.ExitCode(), 0);
    EXPECT_EQ(Cli({QStringLiteral("exit")}).exit, 2) << "lumatra is gone";
}

// A copy the phone starts without a remembered login waits for the PC user's
// password in the copy window; closing that window ("閉じる", here the
// caller's cancel) ends the wait: the phone hears that no password comes,
// the copy ends and the Wi-Fi goes back.
TEST_F(AutomationE2E, ClosingThePasswordWindowOfAPhoneStartedCopyEndsIt)
{
    StartLumatra();
    ASSERT_TRUE(m_lumatra.WaitFor(QStringLiteral("CBluetoothCommunication::StartBluetoothServer()")))
        << qPrintable(m_lumatra.Output());
    const std::unique_ptr<Program> phone =
        StartConnectedPhone(m_sim, {QStringLiteral("--scenario"), QStringLiteral("copy"), QStringLiteral("--profile"),
                                    m_sim.profileName, QStringLiteral("--share"), m_sim.shareName,
                                    QStringLiteral("--folder"), m_sim.root + QStringLiteral("/phone/DCIM")});
    ASSERT_TRUE(phone) << qPrintable(m_lumatra.Output());
    ASSERT_TRUE(phone->WaitFor(QStringLiteral("SEND FILESYNC_GET_LOGININFO"))) << qPrintable(phone->Output());
    ASSERT_TRUE(WaitForState(QStringLiteral("password"))) << qPrintable(m_lumatra.Output());

    EXPECT_EQ(Cli({QStringLiteral("cancel")}).exit, 0);
    ASSERT_TRUE(phone->Finish(30000)) << qPrintable(phone->Output());
    EXPECT_TRUE(phone->Output().contains(QStringLiteral("RECV FILESYNC_GET_LOGININFO_ACK result=255")))
        << qPrintable(phone->Output());
    EXPECT_TRUE(phone->Output().contains(QStringLiteral("SEND FILESYNC_FINISH_INFO code=254")));
    EXPECT_TRUE(m_lumatra.WaitFor(QStringLiteral("SetSequenceType  SQT_FILE_SYNC_BY_SP->SQT_NONE")))
        << qPrintable(m_lumatra.Output());
    EXPECT_TRUE(m_lumatra.Output().contains(QStringLiteral("SetBtLastError  00000000->81000005")))
        << "ended as cancelled";
}
