#include "service/BackendFactory.h"

#include "service/WifiClientHelper.h"
#include "service/WirelessCtrlMyWifi.h"
#include "service/WirelessCtrlNative.h"

// The back ends are the same on every platform: what differs lies below them,
// in the wireless LAN (simulated, or NetworkManager) and in the vendor's
// library (the simulated one, or none on a machine without it). The
// simulated stand-ins of the interfaces serve the tests of the channels.

namespace svc {

std::unique_ptr<IWirelessBackend> MakeVendorAccessPointBackend()
{
    return std::make_unique<CWirelessCtrlMyWifi>();
}

std::unique_ptr<IWirelessBackend> MakeHostedNetworkBackend()
{
    return std::make_unique<CWirelessCtrlNative>();
}

std::unique_ptr<IWifiHelper> MakeWifiHelper()
{
    return std::make_unique<CWifiHelper>();
}

} // namespace svc
