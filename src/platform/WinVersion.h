#pragma once

#include <cstdint>

namespace plat {

// The platform classification the program's version-dependent choices use.
// OS identifier: 11 and 13 are the two workstation generations the protocol
// knows (each with limits of its own), 0xFFFF any later platform (what every
// Linux system reports: none of those limits apply), 0 unknown.
class CWinVersion {
public:
    static constexpr uint16_t OS_GENERATION_1 = 11;
    static constexpr uint16_t OS_GENERATION_2 = 13;
    static constexpr uint16_t OS_LATER = 0xFFFF;

    static uint16_t GetOsIdentifier();
    // The edition code of the running system (0 when unknown).
    static uint32_t GetProductType();
};

} // namespace plat
