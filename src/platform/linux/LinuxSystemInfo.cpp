/*
 * Describes the running Linux system from what it exposes: os-release for the distribution check,
 * uname for the processor class, passwd and group data for the guest check, and the DMI files
 * under sysfs for maker and model. Queries with no Linux counterpart return fixed empty or false
 * answers.
 */
#include "platform/SystemInfo.h"

#include <QFile>

#include <grp.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <vector>

namespace plat {

namespace {

QString ReadDmi(const char* name)
{
    // Reads at most 256 bytes and trims the trailing newline; an unreadable file gives an empty
    // string.
    QFile file(QStringLiteral("/sys/class/dmi/id/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.read(256)).trimmed();
}

// One value of os-release ("KEY=value", the value possibly quoted).
QByteArray ReleaseValue(const QByteArray& osRelease, const QByteArray& key)
{
    // The '=' in the prefix keeps ID from matching ID_LIKE. Matching quotes are stripped, so
    // VERSION_ID="12" yields 12, while a value with only an opening quote is kept as written.
    const QByteArray prefix = QByteArray(key).append('=');
    for (const QByteArray& line : osRelease.split('\n')) {
        if (line.startsWith(prefix)) {
            QByteArray value = line.mid(prefix.size()).trimmed();
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
                value = value.mid(1, value.size() - 2);
            }
            return value;
        }
    }
    return {};
}

class CLinuxSystemInfo : public ISystemInfo {
public:
    uint16_t OsIdentifier() const override { return OSID_FUTURE; }

    bool IsSupportedSystem() const override
    {
        // /etc/os-release is tried first and /usr/lib/os-release second; only the first 16384
        // bytes are examined.
        QFile file(QStringLiteral("/etc/os-release"));
        if (!file.open(QIODevice::ReadOnly)) {
            file.setFileName(QStringLiteral("/usr/lib/os-release"));
            if (!file.open(QIODevice::ReadOnly)) {
                return false;
            }
        }
        return IsSupportedRelease(file.read(16384));
    }

    int ArchitectureClass() const override
    {
        struct utsname name {};
        if (::uname(&name) != 0) {
            return 0;
        }
        const QByteArray machine(name.machine);
        if (machine == "x86_64" || machine == "aarch64" || machine == "ia64") {
            return ARCH_64BIT;
        }
        if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") {
            return ARCH_32BIT;
        }
        // Machine names outside both lists give 0.
        return 0;
    }

    bool IsGuestAccount() const override
    {
        const uid_t uid = ::geteuid();
        std::vector<char> buffer(16384);
        struct passwd entry {};
        struct passwd* found = nullptr;
        if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
            return false;
        }
        // The group list starts with 64 slots. When getgrouplist needs more, it fails and sets
        // count to the number required, so one retry is made at that size, and the final resize
        // drops the unused slots.
        int count = 64;
        std::vector<gid_t> groups(static_cast<size_t>(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
            groups.resize(static_cast<size_t>(count));
            if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
                return false;
            }
        }
        groups.resize(static_cast<size_t>(count));
        for (gid_t gid : groups) {
            std::vector<char> groupBuffer(16384);
            struct group groupEntry {};
            struct group* groupFound = nullptr;
            // Groups whose id has no entry are skipped; membership in a group named guest or
            // guests, the primary group included, marks the account as a guest.
            if (::getgrgid_r(gid, &groupEntry, groupBuffer.data(), groupBuffer.size(), &groupFound) == 0 &&
                groupFound) {
                const QByteArray name(groupFound->gr_name);
                if (name == "guest" || name == "guests") {
                    return true;
                }
            }
        }
        return false;
    }

    bool ReadComputerSystem(QString& manufacturer, QString& model) const override
    {
        manufacturer = ReadDmi("sys_vendor");
        model = ReadDmi("product_name");
        // True when either value could be read.
        return !manufacturer.isEmpty() || !model.isEmpty();
    }

    std::optional<QString> HotkeyUtilityVersion() const override { return std::nullopt; }
    bool IsWirelessSwitchInstalled() const override { return false; }
    std::optional<WirelessToolboxVersion> WirelessToolbox() const override { return std::nullopt; }
};

} // namespace

bool IsSupportedRelease(const QByteArray& osRelease)
{
    const QByteArray id = ReleaseValue(osRelease, "ID");
    const QByteArray version = ReleaseValue(osRelease, "VERSION_ID");
    // Only Debian 12 and 13 count as supported; the comparison is on exact text, so a VERSION_ID
    // of 12.1 does not match.
    return id == "debian" && (version == "12" || version == "13");
}

std::unique_ptr<ISystemInfo> CreateLinuxSystemInfo()
{
    return std::make_unique<CLinuxSystemInfo>();
}

} // namespace plat
