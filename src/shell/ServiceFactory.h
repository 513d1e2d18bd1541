#pragma once

// Chooses every service the engine and the control window reach outside the
// program by platform (LUMATRA_PLATFORM): Wi-Fi switching, the wireless
// service's client, the power controller and the user session. (The share
// manager is the program's CLumatraCtrlMisc, which chooses its own backend.) The simulated platform gets the simulations. The real platform gets
// the real backend where one exists, and otherwise a stand-in that fails every
// request with the error the caller expects from a broken service: no feature
// reports a success (or an address) it did not have.
//
// Adding a real backend: write the class in its subsystem folder (the
// wireless service's client in wireless/, the session in shell/, ...),
// then return it from the matching function in ServiceFactory.cpp under
// plat::PlatformKind::Linux in place of the stand-in, and drop the stand-in.
// Services are process-wide objects (the engine and the control window keep
// plain references), so a backend with state is a function-local static;
// Wi-Fi switching is the exception, made afresh by its factory on the
// engine's worker thread.

#include "link/BluetoothCommunication.h"
#include "platform/Paths.h"

class ICriticalSuspend;
class ISessionControl;
class IWirelessServiceClient;

namespace shell {

// Makes the Wi-Fi switching object of the platform.
WifiSettingFactory WifiSettingFor(plat::PlatformKind platform);
// The wireless service's client of the platform.
IWirelessServiceClient& WirelessServiceFor(plat::PlatformKind platform);
// The power controller of the platform (sleep and high temperature); the
// control window's forced sleep uses it too.
ICriticalSuspend& CriticalSuspendFor(plat::PlatformKind platform);
// The user session of the platform.
ISessionControl& SessionControlFor(plat::PlatformKind platform);

// Every service of the engine for the platform.
CEngineServices EngineServicesFor(plat::PlatformKind platform);

} // namespace shell
