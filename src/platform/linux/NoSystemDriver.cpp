/*
 * Reports that no driver device exists: Open clears any version and returns kDriverNoDevice, and
 * every session or request call fails with ENODEV.
 */
#include "platform/linux/NoSystemDriver.h"

#include <cerrno>

namespace plat::linux_backend {

int CNoSystemDriver::Open(QString* driverVersion)
{
    if (driverVersion) {
        driverVersion->clear();
    }
    return kDriverNoDevice;
}

int CNoSystemDriver::StartSession()
{
    return ENODEV;
}

int CNoSystemDriver::Request(uint32_t, QByteArray*)
{
    return ENODEV;
}

} // namespace plat::linux_backend
