#pragma once

#include <QString>

namespace res {

// The program's version as the build gives it (the project's version, the
// one `lumatra --version` prints).
QString ProgramVersion();

} // namespace res
