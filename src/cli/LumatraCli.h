#pragma once

// lumatra-cli: drives the running lumatra through its automation interface
// on the user's session bus (automation/LumatraBusService.h). Each command is one
// request; "copy", "tether", "view" and "pair" wait for the feature's end by
// default (the copy with a progress bar on a terminal). A password is read
// from standard input only, never from the command line, and is never
// printed. Texts from the phone are printed with their control characters
// escaped.
//
// Exit codes: 0 done (also --help, --version); 1 the operation ended with a
// failure result; 2 lumatra is not running (or no session bus); 3 busy; 4 no
// such profile or none selected; 5 not offered here; 6 nothing waits for that
// request; 7 lumatra did not answer; 10 cancelled; 64 usage (no command, an
// unknown command or option, a missing or invalid value), with the reason
// and a hint on standard error.

#include <QStringList>

namespace cli {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_NOT_RUNNING = 2;
constexpr int EXIT_BUSY = 3;
constexpr int EXIT_NO_PROFILE = 4;
constexpr int EXIT_NOT_AVAILABLE = 5;
constexpr int EXIT_NOT_WAITING = 6;
constexpr int EXIT_NO_ANSWER = 7;
constexpr int EXIT_CANCELLED = 10;
constexpr int EXIT_USAGE = 64;

// Runs the command line (arguments without the program name); the exit code.
int RunLumatraCli(const QStringList& arguments);

} // namespace cli
