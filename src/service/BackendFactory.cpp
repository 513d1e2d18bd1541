#include "service/BackendFactory.h"

#include "platform/Paths.h"
#include "service/SimWifiHelper.h"
#include "service/SimWirelessBackend.h"

namespace svc {

std::unique_ptr<IWirelessBackend> MakeVendorAccessPointBackend()
{
    if (plat::CurrentPlatform() == plat::PlatformKind::Sim) {
        return std::make_unique<CSimWirelessBackend>(CSimWirelessBackend::Kind::VendorAccessPoint);
    }
    return nullptr; // the vendor's library does not exist on Linux
}

std::unique_ptr<IWirelessBackend> MakeHostedNetworkBackend()
{
    if (plat::CurrentPlatform() == plat::PlatformKind::Sim) {
        return std::make_unique<CSimWirelessBackend>(CSimWirelessBackend::Kind::HostedNetwork);
    }
    return nullptr;
}

std::unique_ptr<IWifiHelper> MakeWifiHelper()
{
    if (plat::CurrentPlatform() == plat::PlatformKind::Sim) {
        return std::make_unique<CSimWifiHelper>();
    }
    return nullptr;
}

} // namespace svc
