#pragma once

#include <QString>

// Keeps the local radio's name as the PC's Bluetooth name of the runtime
// settings (the value profiles keep as PC_BluetoothID).
void StoreRadioName(const QString& name);
