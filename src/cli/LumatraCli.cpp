/*
 * Turns a parsed command line into calls on lumatra's session-bus automation interface and maps
 * each outcome to an exit code. RunLumatraCli answers help, version and usage errors itself, and
 * hands a run request to RunCommand, which picks one CClient method per command. CClient makes
 * blocking method calls. For a command that waits, it first subscribes CReceiver's slots to the
 * interface's signals, then starts the feature and runs the Qt event loop until OnFinished, or
 * lumatra leaving the bus, calls QCoreApplication::exit with the code. CReceiver calls back into
 * CClient through three callbacks to read and answer passwords from standard input, and prints
 * each signal as a text line or as one compact JSON object.
 */
#include "cli/LumatraCli.h"

#include "automation/BusNames.h"
#include "cli/CliOptions.h"
#include "cli/CliTexts.h"
#include "shell/ResultCodes.h"

#include <QCoreApplication>
#include <QDBusConnection>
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

// Flushes after every write so that a progress bar redrawn with a carriage return, and event lines
// a script reads through a pipe, show up at once instead of when the buffer fills.
void Print(const QString& text)
{
    std::fputs(qUtf8Printable(text), stdout);
    std::fflush(stdout);
}

// Adds the program prefix and the line end. Standard error is unbuffered in C, so no flush is
// needed here.
void PrintError(const QString& text)
{
    std::fprintf(stderr, "lumatra-cli: %s\n", qUtf8Printable(text));
}

// QJsonDocument holds only an array or an object, so a non-array value goes through toObject; a
// plain number would give {}. Compact output keeps each value on one line, so a script can read
// one JSON value per line.
QString JsonLine(const QJsonValue& value)
{
    const QJsonDocument document = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
}

// The exit code of a refused call, with its message on standard error: the
// program's own refusals carry its text; the bus's errors say that lumatra is
// not there or did not answer, in the tool's own words.
int ReportCallError(const QDBusMessage& reply)
{
    const QString error = reply.errorName();
    // Maps each of lumatra's own error names to its exit code. For example, an error named
    // automation::kErrorBusy prints lumatra's message and returns EXIT_BUSY (3).
    const std::pair<const QString&, int> refusals[] = {
        {automation::kErrorBusy, EXIT_BUSY},
        {automation::kErrorNoProfile, EXIT_NO_PROFILE},
        {automation::kErrorNotAvailable, EXIT_NOT_AVAILABLE},
        {automation::kErrorNotWaiting, EXIT_NOT_WAITING},
        {automation::kErrorInvalidArgument, EXIT_USAGE},
    };
    for (const auto& [name, exit] : refusals) {
        if (error == name) {
            PrintError(reply.errorMessage());
            return exit;
        }
    }
    // Both bus errors mean no one owns lumatra's service name, so the run ends with
    // EXIT_NOT_RUNNING (2).
    if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        PrintError(text::NotRunning());
        return EXIT_NOT_RUNNING;
    }
    // Any other error, such as a timeout, counts as no answer. The bus's message is shown when it
    // has one, otherwise the error name.
    PrintError(text::NoAnswer(reply.errorMessage().isEmpty() ? error : reply.errorMessage()));
    return EXIT_NO_ANSWER;
}

// A text received from the phone on one line of a terminal: line breaks and
// other control characters are shown as escapes, never passed to it.
QString OneLine(const QString& text)
{
    // For example, "a", newline, "b", tab, "c" becomes the literal text a\nb\x09c. The C0 range,
    // DEL and 0x80–0x9F are written as two lowercase hex digits, so ESC shows as \x1b. Every other
    // character, printable non-ASCII included, passes unchanged.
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
    // Kinds 0 to 2 get names. Any other kind is printed as its decimal number, so it still shows.
    switch (kind) {
    case 0: return QStringLiteral("short-message");
    case 1: return QStringLiteral("call");
    case 2: return QStringLiteral("carrier-mail");
    default: return QString::number(kind);
    }
}

bool IsSuccess(uint32_t result)
{
    // Zero counts as success, and so does any code whose name from ResultCodeName starts with
    // CTRLWND_RESULT_OK. Such codes give exit 0 in OnFinished.
    return result == 0 || ResultCodeName(result).startsWith(QLatin1String("CTRLWND_RESULT_OK"));
}

// Receives the program's signals and prints them.
class CReceiver : public QObject {
    Q_OBJECT
public:
    // Set by CClient's constructor. It chooses JSON over text in Line and turns off the progress
    // bar.
    bool json = false;
    // Answers the password request; cancels the feature; the next line of
    // standard input (nothing at its end, or without --password-stdin).
    std::function<void(const QString&)> answerPassword;
    std::function<void()> cancelCopy;
    std::function<std::optional<QString>()> nextPassword;
    // watching is set by Watch. The slots then only report: they never answer a password, never
    // exit the event loop and draw no bar. barShown tells OnFinished that the bar's line still
    // needs its line end.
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
        // The bar is drawn only for a terminal on standard output, without --json and outside
        // watch. In every other case a plain "progress N" line is printed.
        if (!json && !watching && ::isatty(STDOUT_FILENO)) {
            // The bar is 30 cells wide. For example, 50 % gives 150/100 = 15 '#' and 15 spaces,
            // redrawn in place by the leading carriage return.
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
        // Under watch the request is reported but not answered.
        if (watching) {
            return;
        }
        // The program asks again after a refused log-in: one line, one answer.
        const std::optional<QString> password = nextPassword();
        // With no line to give, because standard input ended or reading it is not allowed, the
        // feature is cancelled through Cancel. The wait goes on until Finished arrives or lumatra
        // ends.
        if (!password) {
            PrintError(text::PasswordAskedWithoutStdin());
            cancelCopy();
            return;
        }
        answerPassword(*password);
    }
    void OnFinished(uint result, const QString& text)
    {
        // The bar's line has no line end of its own.
        if (barShown) {
            Print(QStringLiteral("\n"));
        }
        // The text form shows the result as 8 hex digits, so 5 becomes 00000005. JSON carries it
        // as a number, widened to qint64 so a value above 2^31 stays positive.
        Line(QStringLiteral("finished"),
             {{QStringLiteral("result"), static_cast<qint64>(result)}, {QStringLiteral("text"), text}},
             QStringLiteral("finished %1 %2").arg(result, 8, 16, QLatin1Char('0')).arg(text));
        // Outside watch the result picks the exit code: success 0, cancelled EXIT_CANCELLED (10),
        // anything else EXIT_FAILED (1).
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
        // JSON keeps the phone's texts as they are, because the JSON writer escapes them. The text
        // line passes each one through OneLine.
        Line(QStringLiteral("phone-event"),
             {{QStringLiteral("kind"), static_cast<int>(kind)},
              {QStringLiteral("sender"), sender},
              {QStringLiteral("text"), text},
              {QStringLiteral("time"), time}},
             QStringLiteral("phone-event %1 [%2] %3: %4")
                 .arg(PhoneEventKindName(kind), OneLine(time), OneLine(sender), OneLine(text)));
    }

private:
    // Every slot prints through here. With --json the fields get an "event" key; QJsonObject sorts
    // its keys, so the output is for example {"event":"progress","percent":40}. Otherwise the
    // given text is printed with a line end.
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
    // qDBusRegisterMetaType lets qdbus_cast turn ListProfiles' array of maps into a
    // QList<QVariantMap>. The three callbacks capture this. The receiver is a member, so it lives
    // exactly as long as the client.
    explicit CClient(bool json)
        : m_json(json), m_bus(QDBusConnection::sessionBus())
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
        // Without a session bus nothing can be reached. This is reported with exit 2, the same
        // code as an absent lumatra.
        if (!m_bus.isConnected()) {
            PrintError(text::NoSessionBus());
            *exit = EXIT_NOT_RUNNING;
            return false;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(automation::kServiceName, automation::kObjectPath,
                                                           automation::kInterface, method);
        call.setArguments(arguments);
        *reply = m_bus.call(call, QDBus::Block);
        if (reply->type() == QDBusMessage::ErrorMessage) {
            *exit = ReportCallError(*reply);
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
        // A missing reply argument casts to an empty list. Nothing is then printed, and the exit
        // code is 0.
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
            // One line per profile, for example "* <uuid>  <name>  <phone> (<address>)  version
            // 3". The star marks the current profile.
            Print(QStringLiteral("%1 %2  %3  %4 (%5)  version %6\n")
                      .arg(p.value(QStringLiteral("current")).toBool() ? QLatin1Char('*') : QLatin1Char(' '))
                      .arg(p.value(QStringLiteral("uuid")).toString(), p.value(QStringLiteral("name")).toString(),
                           p.value(QStringLiteral("phoneName")).toString(),
                           p.value(QStringLiteral("phoneAddress")).toString())
                      .arg(p.value(QStringLiteral("protocolVersion")).toUInt()));
        }
        return 0;
    }

    // For calls whose reply has nothing to print: returns 0 on success, otherwise the code Call
    // set. The receiver's answer and cancel callbacks also go through here, and their codes are
    // dropped.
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
        // lumatra's own text about the deletion, printed as it comes.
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
        // QVariantMap iterates its keys in sorted order. A value with no string form prints as
        // empty.
        for (auto it = status.constBegin(); it != status.constEnd(); ++it) {
            Print(QStringLiteral("%1: %2\n").arg(it.key(), it.value().toString()));
        }
        return 0;
    }

    int Copy(uint direction, uint policy, bool passwordOnStdin, bool wait)
    {
        // Set before the start, so a password request during the copy reads standard input only
        // when --password-stdin was given.
        m_bPasswordOnStdin = passwordOnStdin;
        return StartAndWait(QStringLiteral("StartCopy"), {direction, policy}, wait);
    }

    // Pairs the phone through the setup wizard; the password is the first
    // line of standard input, and the next line each time the phone asks again.
    int Pair(const QString& address, const QString& name, const QString& folder, bool replace)
    {
        // Pairing always reads its password from standard input. A missing or empty first line is
        // a usage error, raised before any bus call.
        m_bPasswordOnStdin = true;
        const std::optional<QString> password = ReadPasswordLine();
        if (!password || password->isEmpty()) {
            PrintError(text::PasswordFirstLine());
            return EXIT_USAGE;
        }
        // The folder is resolved against this process's working directory, so a relative folder
        // means the one relative to where the command ran.
        const QVariantList arguments{address, name, QDir(folder).absolutePath(), *password};
        // Only a replacing pairing uses the options method. It adds the map {"replace": true} as a
        // fifth argument.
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
        // A GetStatus state of "password" or "pairing" means a request may be waiting.
        const QString state = qdbus_cast<QVariantMap>(reply.arguments().value(0)).value(QStringLiteral("state")).toString();
        if (state == QLatin1String("password") || state == QLatin1String("pairing")) {
            const std::optional<QString> password = ReadPasswordLine();
            if (!password || password->isEmpty()) {
                PrintError(text::PasswordFirstLine());
                return EXIT_USAGE;
            }
            if (!Call(QStringLiteral("AnswerPassword"), {*password}, &reply, &exit)) {
                // Without wait, every refusal ends the command. With wait, only EXIT_NOT_WAITING
                // lets it go on to the wait.
                if (!wait || exit != EXIT_NOT_WAITING) {
                    return exit;
                }
                m_unreadLine = password; // a pairing that asks for nothing now: its next request takes it
            }
        } else if (!wait) {
            PrintError(text::NoPasswordAsked());
            return EXIT_NOT_WAITING;
        } else {
            // Said once subscribed: a script may let the request come now.
            Print(m_json ? JsonLine(QJsonObject{{QStringLiteral("event"), QStringLiteral("waiting")}})
                         : QStringLiteral("waiting\n"));
        }
        // Without wait, the answer's success is the result, and the feature's end is not followed.
        return wait ? WaitForFinished() : 0;
    }

    // The next line of standard input without its line end; nothing at its end.
    std::optional<QString> ReadPasswordLine()
    {
        // A line kept by Answer is handed out first and cleared, so it is used only once.
        if (m_unreadLine) {
            return std::exchange(m_unreadLine, std::nullopt);
        }
        // Standard input is opened on first need and only when the command allows it. m_input then
        // stays open, so each later request takes the next line.
        if (!m_bPasswordOnStdin || (!m_input.isOpen() && !m_input.open(stdin, QIODevice::ReadOnly))) {
            return std::nullopt;
        }
        // A line longer than the limit is split, and its rest becomes the next answer. An empty
        // read means end of input. A blank line still holds its line end, so it yields an empty
        // string, not nullopt.
        QByteArray line = m_input.readLine(1024);
        if (line.isEmpty()) {
            return std::nullopt;
        }
        // Strips both kinds of line end, so "secret\r\n" gives "secret".
        while (line.endsWith('\n') || line.endsWith('\r')) {
            line.chop(1);
        }
        return QString::fromUtf8(line);
    }

    // Calls a method that starts a feature and, with wait, follows the
    // feature's signals until it ends (exit code from its result).
    int StartAndWait(const QString& method, const QVariantList& arguments, bool wait)
    {
        // The subscriptions are made before the start call, so signals sent right after the start
        // reach the receiver.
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
            // Only Finished is subscribed, so no progress bar is drawn and no password is read
            // during tethering.
            Subscribe(QStringLiteral("Finished"), SLOT(OnFinished(uint, QString)));
        }
        QDBusMessage reply;
        int exit = 0;
        if (!Call(QStringLiteral("SetTethering"), {on}, &reply, &exit)) {
            return exit;
        }
        // A false reply means tethering already had the asked state. A note goes to standard
        // error, and the command returns 0 without waiting.
        if (!reply.arguments().value(0).toBool()) {
            PrintError(text::TetheringAlready(on));
            return 0;
        }
        return wait ? WaitForFinished() : 0;
    }

    int Watch()
    {
        m_receiver.watching = true;
        // Seven signals, each connected to its slot. With watching set, no slot exits the loop and
        // no service watcher runs, so the command keeps running until the process is stopped from
        // outside.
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
        // The "watching" line is printed before the loop starts.
        return QCoreApplication::exec();
    }


private:
    // Runs until the followed window's Finished (its exit code) or the end of lumatra.
    int WaitForFinished()
    {
        // The watcher lives in this frame, for the loop's run only. If lumatra leaves the bus
        // first, the loop exits with EXIT_NOT_RUNNING (2). Otherwise exec returns the code
        // OnFinished passed to exit.
        QDBusServiceWatcher watcher(automation::kServiceName, m_bus, QDBusServiceWatcher::WatchForUnregistration);
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, [] {
            PrintError(text::Ended());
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
        // A signal is matched by service, object path, interface and name. The SLOT signature must
        // take the signal's arguments, for example OnFinished(uint, QString) for Finished.
        m_bus.connect(automation::kServiceName, automation::kObjectPath, automation::kInterface, signal, &m_receiver,
                      slot);
    }

    bool m_json;
    // Controls whether ReadPasswordLine may read at all. Copy sets it from --password-stdin; Pair
    // and Answer always set it to true.
    bool m_bPasswordOnStdin = false;
    std::optional<QString> m_unreadLine; // read, and left for the next request
    // Standard input, opened on first read and reused for every later line.
    QFile m_input;
    QDBusConnection m_bus;

private:
    CReceiver m_receiver;
};

// A command line that does not fit: without a command the whole help,
// otherwise the reason, the command's synopsis and a pointer to --help; all
// on standard error.
int ReportUsageError(const CCliRequest& request)
{
    // An empty error means no command was given. The whole help then goes to standard error, and
    // the run exits with 64.
    if (request.error.isEmpty()) {
        std::fputs(qUtf8Printable(text::Help()), stderr);
        return EXIT_USAGE;
    }
    PrintError(request.error);
    // An unknown command has no synopsis, so only the reason and the hint are printed.
    const QString usage = text::CommandUsage(request.command);
    if (!usage.isEmpty()) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(usage));
    }
    std::fprintf(stderr, "%s\n", qUtf8Printable(text::Hint()));
    return EXIT_USAGE;
}

int RunCommand(CClient& client, const CCliRequest& request)
{
    const QString& command = request.command;
    if (command == QLatin1String("profiles")) {
        return client.Profiles();
    }
    if (command == QLatin1String("select")) {
        return client.Simple(QStringLiteral("SelectProfile"), {request.operand});
    }
    if (command == QLatin1String("delete")) {
        return client.Delete(request.operand);
    }
    if (command == QLatin1String("show")) {
        return client.Simple(QStringLiteral("ShowWindow"), {request.operand});
    }
    if (command == QLatin1String("exit")) {
        return client.Simple(QStringLiteral("Exit"), {});
    }
    if (command == QLatin1String("cancel")) {
        return client.Simple(QStringLiteral("Cancel"), {});
    }
    if (command == QLatin1String("status")) {
        return client.Status();
    }
    if (command == QLatin1String("watch")) {
        return client.Watch();
    }
    if (command == QLatin1String("tether")) {
        // Any operand other than "on" asks for tethering off.
        return client.Tether(request.operand == QLatin1String("on"), request.wait);
    }
    if (command == QLatin1String("answer")) {
        return client.Answer(request.wait);
    }
    if (command == QLatin1String("pair")) {
        return client.Pair(request.device, request.name, request.folder, request.replace);
    }
    if (command == QLatin1String("view")) {
        // "view --stop" is a plain call. Otherwise the viewer starts like the other features. With
        // wait, a password request during viewing finds reading disallowed and cancels, since
        // m_bPasswordOnStdin stays false.
        return request.stop ? client.Simple(QStringLiteral("StopViewer"), {})
                            : client.StartAndWait(QStringLiteral("StartViewer"), {}, request.wait);
    }
    if (command == QLatin1String("copy")) {
        return client.Copy(request.direction, request.policy, request.passwordOnStdin, request.wait);
    }
    return EXIT_USAGE; // the parser lets no other command through
}

} // namespace

int RunLumatraCli(const QStringList& arguments)
{
    // Help, version and usage errors never touch the bus. Only Run creates the client, and with it
    // the session-bus connection.
    const CCliRequest request = ParseCliArguments(arguments);
    switch (request.action) {
    case CCliRequest::Action::Help:
        Print(text::Help());
        return 0;
    case CCliRequest::Action::Version:
        Print(text::Version() + QLatin1Char('\n'));
        return 0;
    case CCliRequest::Action::UsageError:
        return ReportUsageError(request);
    case CCliRequest::Action::Run:
        break;
    }
    CClient client(request.json);
    return RunCommand(client, request);
}

} // namespace cli

#include "LumatraCli.moc"
