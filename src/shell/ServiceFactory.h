#pragma once

// Chooses every service the engine and the control window reach outside the
// program by platform (LUMATRA_PLATFORM): Wi-Fi switching, the wireless
// service's client, the power controller and the user session. (The share
// manager is the program's CLumatraCtrlMisc, which chooses its own backend.)
//
// Wi-Fi switching and the wireless service's client are the same on every
// platform: the clients of lumatrad's two channels. On the simulated platform
// a `lumatrad --foreground` under the same LUMATRA_ROOT serves them (the
// scripts start one); without it every Wi-Fi request fails as it does when
// the service is not running. The other services: the simulated platform
// gets the simulations; the real platform gets the real backend where one
// exists, and otherwise a stand-in that fails every request with the error
// the caller expects from a broken service: no feature reports a success it
// did not have.
//
// Adding a real backend: write the class in its subsystem folder, then
// return it from the matching function in ServiceFactory.cpp under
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

// Makes the Wi-Fi switching object: the command channel's client CWifiSetting.
WifiSettingFactory WifiSettingFor(plat::PlatformKind platform);
// The wireless service's client: the tethering channel's CTetheringClient.
IWirelessServiceClient& WirelessServiceFor(plat::PlatformKind platform);
// Asks the wireless service to let go of its Wi-Fi profile (before a forced
// sleep, and when this user is back on the console); the answer is only traced.
void DeactivateWifiProfile();
// The power controller of the platform (sleep and high temperature); the
// control window's forced sleep uses it too. In the program this is the
// power controller start-up installs (CCtrlCriticalSuspend on the platform's
// power layer); without one, the simulated counter on sim and a controller
// that refuses sleep on linux.
ICriticalSuspend& CriticalSuspendFor(plat::PlatformKind platform);
// Installs the program's power controller (null removes it); UI thread, at
// start-up and teardown.
void InstallCriticalSuspend(ICriticalSuspend* controller);
// The user session of the platform.
ISessionControl& SessionControlFor(plat::PlatformKind platform);

// Every service of the engine for the platform.
CEngineServices EngineServicesFor(plat::PlatformKind platform);

} // namespace shell
