#pragma once

#include "platform/Bluetooth.h"

namespace plat::linuxbk {

// The real host: BlueZ on the system bus (linux/BluezHost.h), made on first use.
bt::IBluetoothHost& BluetoothHost();

} // namespace plat::linuxbk
