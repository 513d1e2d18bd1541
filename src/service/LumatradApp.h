#pragma once

#include <QString>
#include <QStringList>

// The program lumatrad (`CLumatradApp`): a command word installs, removes
// or cleans up the service and ends; without one the program is the
// service, started by the service manager or, with --foreground, by hand
// (tests, the simulated platform).
//
// Rules: the service manager is driven by argument vectors, never through a
// shell; the trace (bit 1 of "DebugPrint") goes to standard error and to a
// log file that only root may read, opened without following links.
class CLumatradApp {
public:
    enum class Action { Install, Remove, Unshare, Foreground, Managed, Help, Version };

    // The action the arguments ask for: --help (or -h) and --version, which
    // only print, wherever they stand; else the first argument that is "-"
    // or "/" followed by a command word (any case); else --foreground; else
    // running under the service manager.
    static Action ParseArguments(const QStringList& arguments);

    // Runs the action; the process's exit code.
    static int Run(const QStringList& arguments, const QString& programDir);

private:
    static int RunService(bool managed, const QString& programDir);
    static int ControlService(Action action);
};
