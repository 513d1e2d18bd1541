#pragma once

#include "service/WifiHelper.h"
#include "service/WirelessBackend.h"

#include <memory>

// The one place where lumatrad picks the implementations of its back ends.
// They run on the platform's wireless LAN and vendor library, chosen below
// them by LUMATRA_PLATFORM. A null result would mean the platform has no such
// back end: the controller then treats it as an adapter that cannot be
// initialised, and the tethering channel answers -1 (no WLAN access).

namespace svc {

// The vendor's access-point library (first platform generation only).
std::unique_ptr<IWirelessBackend> MakeVendorAccessPointBackend();
// The platform's hosted network.
std::unique_ptr<IWirelessBackend> MakeHostedNetworkBackend();
// The Wi-Fi client helper of the tethering channel.
std::unique_ptr<IWifiHelper> MakeWifiHelper();

} // namespace svc
