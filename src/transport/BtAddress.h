#pragma once

#include <QString>

#include <cstdint>

// The program's Bluetooth address value holds the six address bytes in
// display order from its least significant byte: AA:BB:CC:DD:EE:FF is
// 0x0000FFEEDDCCBBAA. The host's form has the first pair most significant
// (0x0000AABBCCDDEEFF); converting either way reverses the low six bytes.
inline uint64_t AddressValueToHost(uint64_t value)
{
    uint64_t out = 0;
    for (int i = 0; i < 6; ++i) {
        out = (out << 8) | ((value >> (8 * i)) & 0xFF);
    }
    return out;
}

inline uint64_t HostToAddressValue(uint64_t host)
{
    return AddressValueToHost(host);
}

// The address value of six address bytes in display order (the first pair
// first), as the vendor stack hands them over.
inline uint64_t AddressValueOfBytes(const uint8_t* bytes)
{
    uint64_t value = 0;
    for (int i = 5; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// Text form of an address value: upper-case hexadecimal without leading zeros
// (so the pairs appear in reverse order: FFEEDDCCBBAA).
inline QString AddressValueText(uint64_t value)
{
    return QString::number(value, 16).toUpper();
}
