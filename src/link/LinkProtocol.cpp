/*
 * Keeps the connection's protocol version in one process-wide atomic, which LinkProtocolVersion
 * reads and only the checked setter changes.
 */
#include "link/LinkProtocol.h"

#include "shell/Trace.h"

#include <atomic>

namespace {
std::atomic<int> g_linkProtocolVersion{LINK_PROTOCOL_VERSION_DEFAULT};
}

int LinkProtocolVersion()
{
    return g_linkProtocolVersion.load(std::memory_order_acquire);
}

bool SetLinkProtocolVersion(int version)
{
    // Any value but 1 or 2 leaves the stored version as it was.
    if (version != 1 && version != 2) {
        LTRACE("SetLinkProtocolVersion( %d ) refused\n", version);
        return false;
    }
    g_linkProtocolVersion.store(version, std::memory_order_release);
    return true;
}
