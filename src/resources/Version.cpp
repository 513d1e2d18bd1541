/*
 * Returns the version string the build defines as LUMATRA_VERSION.
 */
#include "resources/Version.h"

namespace res {

QString ProgramVersion()
{
    return QStringLiteral(LUMATRA_VERSION);
}

} // namespace res
