#pragma once

#include <QString>

namespace plat {

// Which backends the process uses: the simulated platform or the real one.
enum class PlatformKind { Sim, Linux };

// LUMATRA_PLATFORM ("sim" or "linux"); when unset, "linux" on an installed
// system and "sim" under a relocated root (LUMATRA_ROOT).
PlatformKind CurrentPlatform();

// The directory every system path is placed under: LUMATRA_ROOT, or "/" on an
// installed system. Always ends without a slash unless it is "/".
QString RootDir();

// A system path ("/var/lib/...") placed under the root.
QString SystemPath(const QString& absolutePath);

// The common application-data folder ("/var/lib" under the root).
QString CommonAppDataDir();

// True when LUMATRA_ROOT is set (tests, demos, development).
bool IsRootRelocated();

} // namespace plat
