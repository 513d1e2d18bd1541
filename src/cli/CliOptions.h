#pragma once

// lumatra-cli's command line, read into one request before anything talks to
// lumatra: the command with its checked options, or the help, the version,
// or a usage error with its reason. Options may come in any order, as
// "--name VALUE" or "--name=VALUE"; "--json", "--help" and "-h" are taken
// anywhere; "--" ends the options.

#include <QString>
#include <QStringList>

namespace cli {

struct CCliRequest {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    bool json = false;
    // The command (also with a usage error, when it is a known one).
    QString command;
    // UsageError: what is wrong, as the user reads it; empty when no command
    // was given at all.
    QString error;

    // select, delete: the profile; show: main|version|help; tether: on|off.
    QString operand;
    // copy: 1 from the phone to the PC, 0 from the PC to the phone.
    uint direction = 1;
    // copy: for files that exist, 0 replace, 1 keep, 2 keep both.
    uint policy = 0;
    bool passwordOnStdin = false;
    bool wait = true;     // not --no-wait
    bool stop = false;    // view --stop
    bool replace = false; // pair --replace
    QString device;       // pair
    QString name;         // pair
    QString folder;       // pair
};

// Reads the arguments (without the program name).
CCliRequest ParseCliArguments(const QStringList& arguments);

} // namespace cli
