#pragma once

#include "platform/Registry.h"

#include <QString>

#include <memory>

// The machine hive's two places on Linux, which has no registry: the values
// every program reads and only root changes (the removal flag, the diagnostic
// switches, the product version, the model list) live in a machine file that
// root owns and everyone may read (0644); the wireless service's own values
// (the tethering profile to remove, the access-point record, which holds a
// key) live beside it in a file only root may read or write (0600). The main
// program reads the machine file and never touches the service file.
//
// On the simulated platform both are the simulated machine hive (see
// sim/SimRegistry.h), as one registry key holds both on the original system.

namespace plat {

// /etc/lumatra/machine.ini and /etc/lumatra/service.ini, under the root.
QString MachineRegistryFile();
QString ServiceRegistryFile();

// The registry that holds the wireless service's own values: the service
// file on Linux, the simulated hive on the simulated platform, or what a test
// installed. Values live under the same key paths as in Registry().
IRegistry& ServiceRegistry();
// Replaces it (tests); null returns to the platform's.
void SetServiceRegistry(std::shared_ptr<IRegistry> registry);

// Linux: creates the folder (0755) and both files when absent and gives
// existing ones that this process owns their access (0644 and 0600). Run by
// root when the service is installed or starts; under a relocated root by its
// owner. False when a file could not be set up. Simulated platform: true.
bool PrepareMachineFiles();

} // namespace plat
