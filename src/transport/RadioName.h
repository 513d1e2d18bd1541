#pragma once

#include <QString>

#include <cstdint>

// Keeps the local radio's name as the PC's Bluetooth name of the runtime
// settings (the value profiles keep as PC_BluetoothID).
void StoreRadioName(const QString& name);

// Keeps the local radio's address value (BtAddress.h) as the PC's Bluetooth
// address of the runtime settings (the value profiles keep as
// PC_BluetoothMacAddr).
void StoreRadioAddress(uint64_t address);

// Keeps a phone's name, found by a name query, as the phone's Bluetooth name
// of the runtime settings; when the current profile's two Bluetooth names
// differ from the phone's and the PC's, sets both and saves the profiles.
void StorePhoneName(const QString& name);
