#pragma once

// Command-line helpers shared by the simulator's scenarios.

#include <QString>

#include <cstdint>

class QCommandLineParser;

// Reads --name as a number 0..max (decimal or 0x hexadecimal) into *value
// when it is given; false with *error set when it is out of range.
bool ReadByteOption(const QCommandLineParser& parser, const QString& name, uint8_t max, uint8_t* value,
                    QString* error);
