#include "cli/LumatraCli.h"

#include "automation/BusNames.h"
#include "shell/ResultCodes.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

#include <unistd.h>

namespace cli {
namespace {

const char kUsage[] =
    "usage: lumatra-cli [--json] COMMAND\n"
    "  profiles                       the user's profiles\n"
    "  select UUID|NAME               make a profile the current one\n"
    "  delete UUID|NAME               delete a profile (and its share) as the main window's menu does\n"
    "  copy [--direction to-pc|to-phone] [--policy 0|1|2] [--password-stdin] [--no-wait]\n"
    "                                 start a file copy of the current profile and wait for its end\n"
    "                                 (policy 0 replace, 1 keep, 2 keep both; the password, when the\n"
    "                                 copy asks for it, is the first line of standard input, the next\n"
    "                                 line each time it asks again)\n"
    "  view [--stop] [--no-wait]      show the phone's screen in the viewer and wait until the viewer\n"
    "                                 ends; --stop closes the running viewer\n"
    "  pair --device ADDR --name NAME --folder DIR --password-stdin [--replace]\n"
    "                                 pair the phone of that address through the setup wizard (profile\n"
    "                                 name, profile folder) and wait for its end; the password is the\n"
    "                                 first line of standard input, the next line each time the phone\n"
    "                                 asks again; --replace answers yes when the wizard asks whether to\n"
    "                                 replace the phone's existing profile (a re-pairing)\n"
    "  answer --password-stdin [--no-wait]\n"
    "                                 answer the password request of the running copy (also one the\n"
    "                                 phone started) or pairing: the one that waits, else the next one;\n"
    "                                 then wait for its end (the next line each time it asks again;\n"
    "                                 first line \"waiting\" when none waits yet); --no-wait answers\n"
    "                                 only a request that waits now\n"
    "  cancel                         cancel the running copy or pairing, or close the running viewer\n"
    "  tether on|off [--no-wait]      switch tethering on or off as the main window's switch does\n"
    "                                 and wait for the tethering window's end\n"
    "  status                         the program's state\n"
    "  show main|version|help         show the main window, the version dialog or the manual\n"
    "  exit                           end lumatra as the tray menu's Exit does\n"
    "  watch                          print the program's signals until interrupted (first line:\n"
    "                                 \"watching\", once subscribed)\n";

void Print(const QString& text)
{
    std::fputs(qUtf8Printable(text), stdout);
    std::fflush(stdout);
}

void PrintError(const QString& text)
{
    std::fprintf(stderr, "lumatra-cli: %s\n", qUtf8Printable(text));
}

QString JsonLine(const QJsonValue& value)
{
    const QJsonDocument document = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
}

// The exit code of a refusal by the program.
int RefusalExit(const QString& error)
{
    if (error == automation::kErrorBusy) {
        return EXIT_BUSY;
    }
    if (error == automation::kErrorNoProfile) {
        return EXIT_NO_PROFILE;
    }
    if (error == automation::kErrorNotAvailable) {
        return EXIT_NOT_AVAILABLE;
    }
    if (error == automation::kErrorNotWaiting) {
        return EXIT_NOT_WAITING;
    }
    if (error == automation::kErrorInvalidArgument) {
        return EXIT_USAGE;
    }
    return EXIT_NOT_RUNNING; // no such service, no bus, no answer
}

// A text received from the phone on one line of a terminal: line breaks and
// other control characters are shown as escapes, never passed to it.
QString OneLine(const QString& text)
{
    QString line;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            line += QStringLiteral("\\n");
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7F || (c.unicode() >= 0x80 && c.unicode() < 0xA0)) {
            line += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            line += c;
        }
    }
    return line;
}

QString PhoneEventKindName(uint kind)
{
    switch (kind) {
    case 0: return QStringLiteral("short-message");
    case 1: return QStringLiteral("call");
    case 2: return QStringLiteral("carrier-mail");
    default: return QString::number(kind);
    }
}

bool IsSuccess(uint32_t result)
{
    return result == 0 || ResultCodeName(result).startsWith(QLatin1String("CTRLWND_RESULT_OK"));
}

// Receives the program's signals and prints them.
class CReceiver : public QObject {
    Q_OBJECT
public:
    bool json = false;
    // Answers the password request; cancels the feature; the next line of
    // standard input (nothing at its end, or without --password-stdin).
    std::function<void(const QString&)> answerPassword;
    std::function<void()> cancelCopy;
    std::function<std::optional<QString>()> nextPassword;
    bool watching = false;
    bool barShown = false;

public Q_SLOTS:
    void OnStarted(uint feature)
    {
        Line(QStringLiteral("started"), {{QStringLiteral("feature"), static_cast<int>(feature)}},
             QStringLiteral("started %1").arg(feature));
    }
    void OnProgress(uint percent)
    {
        if (!json && !watching && ::isatty(STDOUT_FILENO)) {
            const int filled = static_cast<int>(percent) * 30 / 100;
            Print(QStringLiteral("\r[%1%2] %3 %").arg(QString(filled, QLatin1Char('#')),
                                                      QString(30 - filled, QLatin1Char(' ')))
                      .arg(percent));
            barShown = true;
            return;
        }
        Line(QStringLiteral("progress"), {{QStringLiteral("percent"), static_cast<int>(percent)}},
             QStringLiteral("progress %1").arg(percent));
    }
    void OnPasswordRequested()
    {
        Line(QStringLiteral("password-requested"), {}, QStringLiteral("password requested"));
        if (watching) {
            return;
        }
        // The program asks again after a refused log-in: one line, one answer.
        const std::optional<QString> password = nextPassword();
        if (!password) {
            PrintError(QStringLiteral("the password is asked for: give it, one line each time, with --password-stdin"));
            cancelCopy();
            return;
        }
        answerPassword(*password);
    }
    void OnFinished(uint result, const QString& text)
    {
        if (barShown) {
            Print(QStringLiteral("\n"));
        }
        Line(QStringLiteral("finished"),
             {{QStringLiteral("result"), static_cast<qint64>(result)}, {QStringLiteral("text"), text}},
             QStringLiteral("finished %1 %2").arg(result, 8, 16, QLatin1Char('0')).arg(text));
        if (!watching) {
            QCoreApplication::exit(IsSuccess(result)                             ? 0
                                   : result == CTRLWND_RESULT_ERROR_CANCELED ? EXIT_CANCELLED
                                                                             : EXIT_FAILED);
        }
    }

    void OnTetheringState(bool on)
    {
        Line(QStringLiteral("tethering"), {{QStringLiteral("on"), on}},
             on ? QStringLiteral("tethering on") : QStringLiteral("tethering off"));
    }
    void OnBattery(uint level)
    {
        Line(QStringLiteral("battery"), {{QStringLiteral("level"), static_cast<int>(level)}},
             QStringLiteral("battery %1").arg(level));
    }
    void OnPhoneEvent(uint kind, const QString& sender, const QString& text, const QString& time)
    {
        Line(QStringLiteral("phone-event"),
             {{QStringLiteral("kind"), static_cast<int>(kind)},
              {QStringLiteral("sender"), sender},
              {QStringLiteral("text"), text},
              {QStringLiteral("time"), time}},
             QStringLiteral("phone-event %1 [%2] %3: %4")
                 .arg(PhoneEventKindName(kind), OneLine(time), OneLine(sender), OneLine(text)));
    }

private:
    void Line(const QString& event, const QJsonObject& fields, const QString& text)
    {
        if (json) {
            QJsonObject object = fields;
            object.insert(QStringLiteral("event"), event);
            Print(JsonLine(object));
        } else {
            Print(text + QLatin1Char('\n'));
        }
    }
};

class CClient {
public:
    explicit CClient(bool json)
        : m_json(json),
          m_bus(QDBusConnection::sessionBus()),
          m_program(automation::kServiceName, automation::kObjectPath, automation::kInterface, m_bus)
    {
        qDBusRegisterMetaType<QList<QVariantMap>>();
        m_receiver.json = json;
        m_receiver.answerPassword = [this](const QString& password) { Simple(QStringLiteral("AnswerPassword"), {password}); };
        m_receiver.cancelCopy = [this] { Simple(QStringLiteral("Cancel"), {}); };
        m_receiver.nextPassword = [this] { return ReadPasswordLine(); };
    }

    // Calls a method; on a refusal prints its text and returns false with *exit set.
    bool Call(const QString& method, const QVariantList& arguments, QDBusMessage* reply, int* exit)
    {
        if (!m_bus.isConnected()) {
            PrintError(QStringLiteral("no session bus"));
            *exit = EXIT_NOT_RUNNING;
            return false;
        }
        *reply = m_program.callWithArgumentList(QDBus::Block, method, arguments);
        if (reply->type() == QDBusMessage::ErrorMessage) {
            PrintError(reply->errorMessage());
            *exit = RefusalExit(reply->errorName());
            return false;
        }
        return true;
    }

    int Profiles()
    {
        QDBusMessage reply;
        int exit = 0;
        if (!Call(QStringLiteral("ListProfiles"), {}, &reply, &exit)) {
            return exit;
        }
        const auto profiles = qdbus_cast<QList<QVariantMap>>(reply.arguments().value(0));
        if (m_json) {
            QJsonArray list;
            for (const QVariantMap& profile : profiles) {
                list.append(QJsonObject::fromVariantMap(profile));
            }
            Print(JsonLine(list));
            return 0;
        }
        for (const QVariantMap& p : profiles) {
            Print(QStringLiteral("%1 %2  %3  %4 (%5)  version %6\n")
                      .arg(p.value(QStringLiteral("current")).toBool() ? QLatin1Char('*') : QLatin1Char(' '))
                      .arg(p.value(QStringLiteral("uuid")).toString(), p.value(QStringLiteral("name")).toString(),
                           p.value(QStringLiteral("phoneName")).toString(),
                           p.value(QStringLiteral("phoneAddress")).toString())
                      .arg(p.value(QStringLiteral("protocolVersion")).toUInt()));
        }
        return 0;
    }

    int Simple(const QString& method, const QVariantList& arguments)
    {
        QDBusMessage reply;
        int exit = 0;
        return Call(method, arguments, &reply, &exit) ? 0 : exit;
    }

    // Deletes a profile; prints the text lumatra shows once it is done.
    int Delete(const QString& profile)
    {
        QDBusMessage reply;
        int exit = 0;
        if (!Call(QStringLiteral("DeleteProfile"), {profile}, &reply, &exit)) {
            return exit;
        }
        const QString text = reply.arguments().value(0).toString();
        Print(m_json ? JsonLine(QJsonObject{{QStringLiteral("deleted"), profile}, {QStringLiteral("text"), text}})
                     : text + QLatin1Char('\n'));
        return 0;
    }

    int Status()
    {
        QDBusMessage reply;
        int exit = 0;
        if (!Call(QStringLiteral("GetStatus"), {}, &reply, &exit)) {
            return exit;
        }
        const QVariantMap status = qdbus_cast<QVariantMap>(reply.arguments().value(0));
        if (m_json) {
            Print(JsonLine(QJsonObject::fromVariantMap(status)));
            return 0;
        }
        for (auto it = status.constBegin(); it != status.constEnd(); ++it) {
            Print(QStringLiteral("%1: %2\n").arg(it.key(), it.value().toString()));
        }
        return 0;
    }

    int Copy(uint direction, uint policy, bool passwordOnStdin, bool wait)
    {
        m_bPasswordOnStdin = passwordOnStdin;
        return StartAndWait(QStringLiteral("StartCopy"), {direction, policy}, wait);
    }

    // Pairs the phone through the setup wizard; the password is the first
    // line of standard input, and the next line each time the phone asks again.
    int Pair(const QString& address, const QString& name, const QString& folder, bool replace)
    {
        m_bPasswordOnStdin = true;
        const std::optional<QString> password = ReadPasswordLine();
        if (!password || password->isEmpty()) {
            PrintError(QStringLiteral("give the password as the first line of standard input"));
            return EXIT_USAGE;
        }
        const QVariantList arguments{address, name, QDir(folder).absolutePath(), *password};
        if (!replace) {
            return StartAndWait(QStringLiteral("StartPairing"), arguments, true);
        }
        return StartAndWait(QStringLiteral("StartPairingWithOptions"),
                            arguments + QVariantList{QVariantMap{{QStringLiteral("replace"), true}}}, true);
    }

    // Answers the password request of the running copy or pairing with the
    // first line of standard input: the request that waits now, or (with
    // wait) the next one; with wait, follows the feature to its end.
    int Answer(bool wait)
    {
        m_bPasswordOnStdin = true;
        if (wait) {
            // Subscribed first: a request that comes after the look below is
            // answered when it arrives.
            FollowFeature();
        }
        QDBusMessage reply;
        int exit = 0;
        if (!Call(QStringLiteral("GetStatus"), {}, &reply, &exit)) {
            return exit;
        }
        const QString state = qdbus_cast<QVariantMap>(reply.arguments().value(0)).value(QStringLiteral("state")).toString();
        if (state == QLatin1String("password") || state == QLatin1String("pairing")) {
            const std::optional<QString> password = ReadPasswordLine();
            if (!password || password->isEmpty()) {
                PrintError(QStringLiteral("give the password as the first line of standard input"));
                return EXIT_USAGE;
            }
            if (!Call(QStringLiteral("AnswerPassword"), {*password}, &reply, &exit)) {
                if (!wait || exit != EXIT_NOT_WAITING) {
                    return exit;
                }
                m_unreadLine = password; // a pairing that asks for nothing now: its next request takes it
            }
        } else if (!wait) {
            PrintError(QStringLiteral("no password is asked for"));
            return EXIT_NOT_WAITING;
        } else {
            // Said once subscribed: a script may let the request come now.
            Print(m_json ? JsonLine(QJsonObject{{QStringLiteral("event"), QStringLiteral("waiting")}})
                         : QStringLiteral("waiting\n"));
        }
        return wait ? WaitForFinished() : 0;
    }

    // The next line of standard input without its line end; nothing at its end.
    std::optional<QString> ReadPasswordLine()
    {
        if (m_unreadLine) {
            return std::exchange(m_unreadLine, std::nullopt);
        }
        if (!m_bPasswordOnStdin || (!m_input.isOpen() && !m_input.open(stdin, QIODevice::ReadOnly))) {
            return std::nullopt;
        }
        QByteArray line = m_input.readLine(1024);
        if (line.isEmpty()) {
            return std::nullopt;
        }
        while (line.endsWith('\n') || line.endsWith('\r')) {
            line.chop(1);
        }
        return QString::fromUtf8(line);
    }

    // Calls a method that starts a feature and, with wait, follows the
    // feature's signals until it ends (exit code from its result).
    int StartAndWait(const QString& method, const QVariantList& arguments, bool wait)
    {
        if (wait) {
            FollowFeature();
        }
        QDBusMessage reply;
        int exit = 0;
        if (!Call(method, arguments, &reply, &exit)) {
            return exit;
        }
        return wait ? WaitForFinished() : 0;
    }

    int Tether(bool on, bool wait)
    {
        if (wait) {
            Subscribe(QStringLiteral("Finished"), SLOT(OnFinished(uint, QString)));
        }
        QDBusMessage reply;
        int exit = 0;
        if (!Call(QStringLiteral("SetTethering"), {on}, &reply, &exit)) {
            return exit;
        }
        if (!reply.arguments().value(0).toBool()) {
            PrintError(on ? QStringLiteral("tethering is already on") : QStringLiteral("tethering is already off"));
            return 0;
        }
        return wait ? WaitForFinished() : 0;
    }

    int Watch()
    {
        m_receiver.watching = true;
        for (const auto& [name, slot] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"Started", SLOT(OnStarted(uint))},
                 {"Progress", SLOT(OnProgress(uint))},
                 {"PasswordRequested", SLOT(OnPasswordRequested())},
                 {"Finished", SLOT(OnFinished(uint, QString))},
                 {"TetheringState", SLOT(OnTetheringState(bool))},
                 {"Battery", SLOT(OnBattery(uint))},
                 {"PhoneEvent", SLOT(OnPhoneEvent(uint, QString, QString, QString))}}) {
            Subscribe(QString::fromLatin1(name), slot);
        }
        // Said once the subscriptions stand: a script may act from here on.
        Print(m_json ? JsonLine(QJsonObject{{QStringLiteral("event"), QStringLiteral("watching")}})
                     : QStringLiteral("watching\n"));
        return QCoreApplication::exec();
    }


private:
    // Runs until the followed window's Finished (its exit code) or the end of lumatra.
    int WaitForFinished()
    {
        QDBusServiceWatcher watcher(automation::kServiceName, m_bus, QDBusServiceWatcher::WatchForUnregistration);
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, [] {
            PrintError(QStringLiteral("lumatra ended"));
            QCoreApplication::exit(EXIT_NOT_RUNNING);
        });
        return QCoreApplication::exec();
    }

    // The signals of a feature followed to its end: its progress, its
    // password requests (answered from standard input) and its end.
    void FollowFeature()
    {
        Subscribe(QStringLiteral("Progress"), SLOT(OnProgress(uint)));
        Subscribe(QStringLiteral("PasswordRequested"), SLOT(OnPasswordRequested()));
        Subscribe(QStringLiteral("Finished"), SLOT(OnFinished(uint, QString)));
    }

    void Subscribe(const QString& signal, const char* slot)
    {
        m_bus.connect(automation::kServiceName, automation::kObjectPath, automation::kInterface, signal, &m_receiver,
                      slot);
    }

    bool m_json;
    bool m_bPasswordOnStdin = false;
    std::optional<QString> m_unreadLine; // read, and left for the next request
    QFile m_input;
    QDBusConnection m_bus;
    QDBusInterface m_program;

private:
    CReceiver m_receiver;
};

} // namespace

int RunLumatraCli(const QStringList& arguments)
{
    QStringList args = arguments;
    const bool json = args.removeAll(QStringLiteral("--json")) > 0;
    const QString command = args.value(0);
    args.removeFirst();
    auto usage = [] {
        std::fputs(kUsage, stderr);
        return EXIT_USAGE;
    };
    CClient client(json);
    if (command == QLatin1String("profiles") && args.isEmpty()) {
        return client.Profiles();
    }
    if (command == QLatin1String("select") && args.size() == 1) {
        return client.Simple(QStringLiteral("SelectProfile"), {args.first()});
    }
    if (command == QLatin1String("delete") && args.size() == 1) {
        return client.Delete(args.first());
    }
    if (command == QLatin1String("show") && args.size() == 1 &&
        QStringList({QStringLiteral("main"), QStringLiteral("version"), QStringLiteral("help")}).contains(args.first())) {
        return client.Simple(QStringLiteral("ShowWindow"), {args.first()});
    }
    if (command == QLatin1String("exit") && args.isEmpty()) {
        return client.Simple(QStringLiteral("Exit"), {});
    }
    if (command == QLatin1String("cancel") && args.isEmpty()) {
        return client.Simple(QStringLiteral("Cancel"), {});
    }
    if (command == QLatin1String("status") && args.isEmpty()) {
        return client.Status();
    }
    if (command == QLatin1String("watch") && args.isEmpty()) {
        return client.Watch();
    }
    if (command == QLatin1String("tether") && !args.isEmpty()) {
        const QString state = args.takeFirst();
        const bool wait = args.removeAll(QStringLiteral("--no-wait")) == 0;
        if ((state != QLatin1String("on") && state != QLatin1String("off")) || !args.isEmpty()) {
            return usage();
        }
        return client.Tether(state == QLatin1String("on"), wait);
    }
    if (command == QLatin1String("answer")) {
        const bool wait = args.removeAll(QStringLiteral("--no-wait")) == 0;
        // The password only ever comes from standard input.
        if (args != QStringList{QStringLiteral("--password-stdin")}) {
            return usage();
        }
        return client.Answer(wait);
    }
    if (command == QLatin1String("pair")) {
        QString address;
        QString name;
        QString folder;
        bool passwordOnStdin = false;
        bool replace = false;
        for (qsizetype i = 0; i < args.size(); ++i) {
            const QString& option = args.at(i);
            const bool hasValue = i + 1 < args.size();
            if (option == QLatin1String("--password-stdin")) {
                passwordOnStdin = true;
            } else if (option == QLatin1String("--replace")) {
                replace = true;
            } else if (option == QLatin1String("--device") && hasValue) {
                address = args.at(++i);
            } else if (option == QLatin1String("--name") && hasValue) {
                name = args.at(++i);
            } else if (option == QLatin1String("--folder") && hasValue) {
                folder = args.at(++i);
            } else {
                return usage();
            }
        }
        // The password only ever comes from standard input.
        if (address.isEmpty() || name.isEmpty() || folder.isEmpty() || !passwordOnStdin) {
            return usage();
        }
        return client.Pair(address, name, folder, replace);
    }
    if (command == QLatin1String("view")) {
        const bool stop = args.removeAll(QStringLiteral("--stop")) > 0;
        const bool wait = args.removeAll(QStringLiteral("--no-wait")) == 0;
        if (!args.isEmpty() || (stop && !wait)) {
            return usage();
        }
        return stop ? client.Simple(QStringLiteral("StopViewer"), {})
                    : client.StartAndWait(QStringLiteral("StartViewer"), {}, wait);
    }
    if (command == QLatin1String("copy")) {
        uint direction = 1;
        uint policy = 0;
        bool passwordOnStdin = false;
        bool wait = true;
        for (qsizetype i = 0; i < args.size(); ++i) {
            const QString& option = args.at(i);
            if (option == QLatin1String("--password-stdin")) {
                passwordOnStdin = true;
            } else if (option == QLatin1String("--no-wait")) {
                wait = false;
            } else if (option == QLatin1String("--direction") && i + 1 < args.size()) {
                const QString value = args.at(++i);
                if (value != QLatin1String("to-pc") && value != QLatin1String("to-phone")) {
                    return usage();
                }
                direction = value == QLatin1String("to-pc") ? 1 : 0;
            } else if (option == QLatin1String("--policy") && i + 1 < args.size()) {
                bool ok = false;
                policy = args.at(++i).toUInt(&ok);
                if (!ok || policy > 2) {
                    return usage();
                }
            } else {
                return usage();
            }
        }
        return client.Copy(direction, policy, passwordOnStdin, wait);
    }
    return usage();
}

} // namespace cli

#include "LumatraCli.moc"
