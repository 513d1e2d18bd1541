/*
 * Reports the wireless switch state from the kernel's rfkill directory. Each subdirectory whose
 * type file reads wlan counts as a switch. The result is absent when there is no such switch. It
 * is present alone when any such switch is soft- or hard-blocked, and present with the LAN-on bit
 * otherwise.
 */
#include "platform/linux/LinuxWirelessUtility.h"

#include <QDir>
#include <QFile>

namespace plat::linuxbackend {

namespace {
QByteArray ReadSmall(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Reads at most 64 bytes and trims the trailing newline of a sysfs attribute. An unreadable
    // file gives an empty array, which matches no expected value.
    return file.read(64).trimmed();
}
} // namespace

CLinuxWirelessUtility::CLinuxWirelessUtility(QString rfkillDir) : m_dir(std::move(rfkillDir)) {}

std::optional<uint32_t> CLinuxWirelessUtility::QuerySwitchUtility()
{
    const QDir dir(m_dir);
    bool found = false;
    bool blocked = false;
    for (const QString& entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const QString base = dir.filePath(entry);
        if (ReadSmall(base + QStringLiteral("/type")) != "wlan") {
            continue;
        }
        found = true;
        if (ReadSmall(base + QStringLiteral("/soft")) == "1" || ReadSmall(base + QStringLiteral("/hard")) == "1") {
            blocked = true;
        }
    }
    if (!found) {
        return std::nullopt;
    }
    return blocked ? WIRELESS_SWITCH_PRESENT : (WIRELESS_SWITCH_PRESENT | WIRELESS_SWITCH_LAN_ON);
}

} // namespace plat::linuxbackend
