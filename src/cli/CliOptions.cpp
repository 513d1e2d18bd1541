/*
 * Turns lumatra-cli's arguments into one CCliRequest. Leading options come first, then the command
 * is looked up in a fixed syntax table. ReadOptions sorts the remaining arguments into flags,
 * valued options and operands by that command's syntax. The command's fill function then checks
 * them and copies them into the request's fields. Any error at any step becomes a UsageError
 * carrying its message and, once known, the command's name.
 */
#include "cli/CliOptions.h"

#include "cli/CliTexts.h"

#include <QHash>
#include <QSet>

#include <utility>
#include <vector>

namespace cli {
namespace {

// What one command's arguments held, before the command checks them.
struct CReadOptions {
    // Names of the command's flags that were given; repeating a flag has no further effect.
    QSet<QString> flags;
    // Valued options by name; QHash::insert replaces an earlier value, so "--name a --name b"
    // keeps "b".
    QHash<QString, QString> values;
    // Arguments that are not options, in the order given.
    QStringList operands;
};

// The options and operand a command takes; fill checks the values and sets
// the request's fields, returning the reason when they do not fit.
struct CCommandSyntax {
    QString name;
    QStringList flags;
    QStringList valued;
    QString operand; // its name in messages; empty: the command takes none
    // Null for commands with nothing to check; ParseCliArguments then skips the fill step.
    QString (*fill)(const CReadOptions& read, CCliRequest* request);
};

QString FillProfile(const CReadOptions& read, CCliRequest* request)
{
    // ReadOptions has already required exactly one operand, so value(0) is set here; an empty
    // operand such as "select ''" still passes through unchecked.
    request->operand = read.operands.value(0);
    return {};
}

// An operand that must be one of a few words.
QString FillChoice(const CReadOptions& read, CCliRequest* request, const QStringList& choices)
{
    const QString operand = read.operands.value(0);
    // The match is exact and case-sensitive, so "tether ON" gives "invalid value 'ON' for
    // 'tether'".
    if (!choices.contains(operand)) {
        return text::InvalidValue(request->command, operand);
    }
    request->operand = operand;
    return {};
}

QString FillShow(const CReadOptions& read, CCliRequest* request)
{
    return FillChoice(read, request, {QStringLiteral("main"), QStringLiteral("version"), QStringLiteral("help")});
}

QString FillTether(const CReadOptions& read, CCliRequest* request)
{
    // Wait is set before the choice is checked; if the check fails, the whole request becomes a
    // UsageError anyway.
    request->wait = !read.flags.contains(QStringLiteral("--no-wait"));
    return FillChoice(read, request, {QStringLiteral("on"), QStringLiteral("off")});
}

QString FillCopy(const CReadOptions& read, CCliRequest* request)
{
    request->passwordOnStdin = read.flags.contains(QStringLiteral("--password-stdin"));
    request->wait = !read.flags.contains(QStringLiteral("--no-wait"));
    const QString direction = QStringLiteral("--direction");
    // Without --direction the request keeps its default of 1, that is, to the PC.
    if (read.values.contains(direction)) {
        const QString value = read.values.value(direction);
        if (value != QLatin1String("to-pc") && value != QLatin1String("to-phone")) {
            return text::InvalidValue(direction, value);
        }
        // "to-pc" maps to 1 and "to-phone" to 0, the values CCliRequest documents.
        request->direction = value == QLatin1String("to-pc") ? 1 : 0;
    }
    const QString policy = QStringLiteral("--policy");
    if (read.values.contains(policy)) {
        const QString value = read.values.value(policy);
        // The list index is the policy number, so "2" gives 2; "02" and " 1" are not in the list
        // and are refused.
        const qsizetype choice = QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}.indexOf(value);
        if (choice < 0) {
            return text::InvalidValue(policy, value);
        }
        request->policy = static_cast<uint>(choice);
    }
    return {};
}

QString FillView(const CReadOptions& read, CCliRequest* request)
{
    request->stop = read.flags.contains(QStringLiteral("--stop"));
    request->wait = !read.flags.contains(QStringLiteral("--no-wait"));
    // --stop only asks for the viewer to close, so combining it with --no-wait is refused.
    if (request->stop && !request->wait) {
        return text::OptionsExclude(QStringLiteral("--no-wait"), QStringLiteral("--stop"));
    }
    return {};
}

// The password only ever comes from standard input, so the option that says
// so is required wherever a password is.
QString RequirePasswordOnStdin(const CReadOptions& read, CCliRequest* request)
{
    request->passwordOnStdin = read.flags.contains(QStringLiteral("--password-stdin"));
    return request->passwordOnStdin ? QString() : text::MissingOption(QStringLiteral("--password-stdin"));
}

QString FillAnswer(const CReadOptions& read, CCliRequest* request)
{
    request->wait = !read.flags.contains(QStringLiteral("--no-wait"));
    return RequirePasswordOnStdin(read, request);
}

QString FillPair(const CReadOptions& read, CCliRequest* request)
{
    request->replace = read.flags.contains(QStringLiteral("--replace"));
    // Each option is required and must not be empty, checked in the order device, name, folder;
    // "pair --name x" reports "option '--device' is required".
    for (const auto& [option, field] : {std::pair{QStringLiteral("--device"), &request->device},
                                        std::pair{QStringLiteral("--name"), &request->name},
                                        std::pair{QStringLiteral("--folder"), &request->folder}}) {
        if (!read.values.contains(option)) {
            return text::MissingOption(option);
        }
        *field = read.values.value(option);
        // "--folder=" passes the presence check but gives an empty value, which is refused here.
        if (field->isEmpty()) {
            return text::InvalidValue(option, *field);
        }
    }
    // The password option is checked last, so a missing --device is reported before a missing
    // --password-stdin.
    return RequirePasswordOnStdin(read, request);
}

const std::vector<CCommandSyntax>& Commands()
{
    const QString noWait = QStringLiteral("--no-wait");
    const QString passwordOnStdin = QStringLiteral("--password-stdin");
    const QString profile = QStringLiteral("UUID|NAME");
    // Built once; FindCommand returns pointers into this static vector, and they stay valid for
    // the whole run.
    static const std::vector<CCommandSyntax> commands{
        {QStringLiteral("profiles"), {}, {}, {}, nullptr},
        {QStringLiteral("select"), {}, {}, profile, FillProfile},
        {QStringLiteral("delete"), {}, {}, profile, FillProfile},
        {QStringLiteral("copy"),
         {passwordOnStdin, noWait},
         {QStringLiteral("--direction"), QStringLiteral("--policy")},
         {},
         FillCopy},
        {QStringLiteral("view"), {QStringLiteral("--stop"), noWait}, {}, {}, FillView},
        {QStringLiteral("pair"),
         {passwordOnStdin, QStringLiteral("--replace")},
         {QStringLiteral("--device"), QStringLiteral("--name"), QStringLiteral("--folder")},
         {},
         FillPair},
        {QStringLiteral("answer"), {passwordOnStdin, noWait}, {}, {}, FillAnswer},
        {QStringLiteral("cancel"), {}, {}, {}, nullptr},
        {QStringLiteral("tether"), {noWait}, {}, QStringLiteral("on|off"), FillTether},
        {QStringLiteral("status"), {}, {}, {}, nullptr},
        {QStringLiteral("show"), {}, {}, QStringLiteral("main|version|help"), FillShow},
        {QStringLiteral("exit"), {}, {}, {}, nullptr},
        {QStringLiteral("watch"), {}, {}, {}, nullptr},
    };
    return commands;
}

const CCommandSyntax* FindCommand(const QString& name)
{
    // Linear, exact, case-sensitive match by name; "help" is not in the table and is handled
    // before the lookup.
    for (const CCommandSyntax& command : Commands()) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

// Takes the request by value, so json and any command already set are kept for the usage message.
CCliRequest UsageError(CCliRequest request, const QString& error)
{
    request.action = CCliRequest::Action::UsageError;
    request.error = error;
    return request;
}

bool IsHelpOption(const QString& argument)
{
    return argument == QLatin1String("--help") || argument == QLatin1String("-h");
}

// Reads the arguments after the command by its syntax: its options and
// flags, the options taken anywhere, and the operands. The reason of a usage
// error, else empty.
QString ReadOptions(const QStringList& arguments, const CCommandSyntax& syntax, CReadOptions* read,
                    CCliRequest* request)
{
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // An argument is an operand after "--", when it has no leading dash, or when it is a lone
        // "-"; "select -- -x" gives the operand "-x".
        if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            read->operands << argument;
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("--json")) {
            request->json = true;
        } else if (IsHelpOption(argument)) {
            // Help returns at once, so later arguments go unchecked: "copy --help --bogus" prints
            // help, but "copy --bogus --help" reports the unknown option.
            request->action = CCliRequest::Action::Help;
            return {};
        } else if (const QString name = argument.section(QLatin1Char('='), 0, 0); syntax.valued.contains(name)) {
            if (argument.contains(QLatin1Char('='))) {
                read->values.insert(name, argument.section(QLatin1Char('='), 1));
            } else if (i + 1 < arguments.size()) {
                // The next argument is taken as the value even if it starts with a dash: "--name
                // --json" sets the name to "--json".
                read->values.insert(name, arguments[++i]);
            } else {
                return text::MissingValue(name);
            }
        } else if (syntax.flags.contains(argument)) {
            read->flags.insert(argument);
        } else {
            return text::UnknownOption(argument);
        }
    }
    // A command takes either no operand or exactly one; the first surplus operand is named in the
    // error.
    const qsizetype allowed = syntax.operand.isEmpty() ? 0 : 1;
    if (read->operands.size() > allowed) {
        return text::UnexpectedArgument(read->operands.at(allowed));
    }
    if (read->operands.size() < allowed) {
        return text::MissingArgument(syntax.operand);
    }
    return {};
}

} // namespace

CCliRequest ParseCliArguments(const QStringList& arguments)
{
    CCliRequest request;
    qsizetype next = 0;
    // Before the command, only --json, help and --version are accepted; any other dashed argument,
    // "-" included, is an unknown option.
    for (; next < arguments.size() && arguments[next].startsWith(QLatin1Char('-')); ++next) {
        const QString& option = arguments[next];
        if (option == QLatin1String("--json")) {
            request.json = true;
        } else if (IsHelpOption(option)) {
            request.action = CCliRequest::Action::Help;
            return request;
        } else if (option == QLatin1String("--version")) {
            request.action = CCliRequest::Action::Version;
            return request;
        } else {
            return UsageError(request, text::UnknownOption(option));
        }
    }
    if (next == arguments.size()) {
        // An empty error marks that no command was given at all, as CCliRequest describes.
        return UsageError(request, QString());
    }
    const QString command = arguments[next];
    if (command == QLatin1String("help")) {
        request.action = CCliRequest::Action::Help;
        return request;
    }
    const CCommandSyntax* syntax = FindCommand(command);
    if (!syntax) {
        return UsageError(request, text::UnknownCommand(command));
    }
    request.command = command;
    CReadOptions read;
    QString error = ReadOptions(arguments.mid(next + 1), *syntax, &read, &request);
    // Fill runs only when no help was asked for and nothing failed earlier, so a help request
    // skips all value checks.
    if (error.isEmpty() && request.action == CCliRequest::Action::Run && syntax->fill) {
        error = syntax->fill(read, &request);
    }
    return error.isEmpty() ? request : UsageError(request, error);
}

} // namespace cli
