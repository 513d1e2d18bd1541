#pragma once

#include "platform/WirelessUtility.h"

#include <QString>

namespace plat::linuxbackend {

// Answers for the switch utility from the kernel's radio switches
// (/sys/class/rfkill): present when the system has a wireless LAN switch, on
// when none of them is blocked. There is no toolbox on Linux.
class CLinuxWirelessUtility : public IWirelessUtility {
public:
    explicit CLinuxWirelessUtility(QString rfkillDir = QStringLiteral("/sys/class/rfkill"));
    std::optional<uint32_t> QuerySwitchUtility() override;
    std::optional<uint32_t> QueryToolbox() override { return std::nullopt; }

private:
    QString m_dir;
};

} // namespace plat::linuxbackend
