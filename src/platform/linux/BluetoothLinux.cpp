#include "platform/linux/BluetoothLinux.h"

#include "platform/linux/BluezHost.h"

namespace plat::linuxbk {

bt::IBluetoothHost& BluetoothHost()
{
    static auto* host = new CBluezHost(QDBusConnection::systemBus()); // lives until the process ends
    return *host;
}

} // namespace plat::linuxbk
