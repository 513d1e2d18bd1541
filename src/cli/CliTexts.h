#pragma once

// Every text lumatra-cli itself shows a person: its help, its usage errors
// and its own messages (the texts of lumatra's refusals and results come
// from lumatra). Each goes through the translation context "lumatra-cli", so
// a translation loaded into the application changes them all. The lines meant
// for scripts (events, "watching", --json) are never translated.

#include <QString>

namespace cli::text {

// The whole help: synopsis, commands, options, exit status.
QString Help();
// "lumatra-cli <version>".
QString Version();
// One line pointing to --help, after a usage error.
QString Hint();
// The synopsis of one command ("usage: lumatra-cli [--json] copy ..."); empty
// for a command that does not exist.
QString CommandUsage(const QString& command);

// Usage errors.
QString UnknownCommand(const QString& command);
QString UnknownOption(const QString& option);
QString MissingValue(const QString& option);
QString InvalidValue(const QString& option, const QString& value);
QString MissingOption(const QString& option);
QString MissingArgument(const QString& what);
QString UnexpectedArgument(const QString& argument);
QString OptionsExclude(const QString& option, const QString& other);

// Reaching lumatra.
QString NotRunning();
QString NoSessionBus();
QString NoAnswer(const QString& detail);
QString Ended();

// Passwords and requests.
QString PasswordFirstLine();
QString PasswordAskedWithoutStdin();
QString NoPasswordAsked();
QString TetheringAlready(bool on);

} // namespace cli::text
