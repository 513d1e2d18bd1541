#pragma once

// The helper program `lumatra-elev`: the share server of a user who may not
// make shares himself, started with administrator rights through polkit
// ("lumatra-elev --serve" under pkexec). It always works on the real system
// (Samba usershares), whatever platform the main program simulates.

#include "elev/Lumatra_ElevCom.h"

#include <QStringList>

#include <optional>

namespace elev {

// The account the helper acts for: its real user, or, when that is the
// superuser, the user pkexec names in PKEXEC_UID (pkexec sets it from the
// credentials of the process that started it). Nothing from the command line
// or the requests counts. Empty when the account cannot be found.
std::optional<CCaller> HelperCaller();

// Runs the helper with its arguments (after the program name); returns the
// exit code.
int RunHelper(const QStringList& arguments);

} // namespace elev
