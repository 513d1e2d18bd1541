#pragma once

#include "platform/Bluetooth.h"

namespace plat::linuxbk {

// The real host. Until the BlueZ backend is built it reports that there is
// no radio, and every operation fails with ENODEV.
bt::IBluetoothHost& BluetoothHost();

} // namespace plat::linuxbk
