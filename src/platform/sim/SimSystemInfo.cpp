/*
 * Holds the simulated system facts. The constructor reads them first from LUMATRA_SIM_*
 * environment variables, and tests later change them through the setters. Every getter and setter
 * takes the same mutex, so tests may change facts while other threads read them. CreateSystemInfo
 * returns the Linux implementation when the platform is Linux and this simulated one otherwise.
 */
#include "platform/SystemInfo.h"

#include "platform/Paths.h"

#include <QStringList>

namespace plat {

CSimSystemInfo::CSimSystemInfo()
{
    bool ok = false;
    // Base 0 accepts decimal, hex with 0x or octal with a leading 0. Unparsable text or values
    // above 0xFFFF keep the default identifier.
    const uint osId = qEnvironmentVariable("LUMATRA_SIM_OS_ID").toUInt(&ok, 0);
    if (ok && osId <= 0xFFFF) {
        m_osId = static_cast<uint16_t>(osId);
    }
    // An unset or non-numeric value keeps the default class.
    const int arch = qEnvironmentVariable("LUMATRA_SIM_ARCH").toInt(&ok);
    if (ok) {
        m_arch = arch;
    }
    // Unset or non-numeric gives 0, meaning not a guest.
    m_guest = qEnvironmentVariableIntValue("LUMATRA_SIM_GUEST") != 0;
    m_manufacturer = qEnvironmentVariable("LUMATRA_SIM_MANUFACTURER");
    m_model = qEnvironmentVariable("LUMATRA_SIM_MODEL");
    // Set but empty still gives an empty version, which differs from nullopt (no utility).
    if (qEnvironmentVariableIsSet("LUMATRA_SIM_HOTKEY_VERSION")) {
        m_hotkey = qEnvironmentVariable("LUMATRA_SIM_HOTKEY_VERSION");
    }
    m_switch = qEnvironmentVariableIntValue("LUMATRA_SIM_WIRELESS_SWITCH") != 0;
    if (qEnvironmentVariableIsSet("LUMATRA_SIM_WIRELESS_TOOLBOX")) {
        // For example, "5.2" gives major 5 and minor 2. "7" sets only the major, and a part that
        // fails to parse keeps its default. Set but unparsable still yields a toolbox with default
        // numbers rather than none.
        const QStringList parts = qEnvironmentVariable("LUMATRA_SIM_WIRELESS_TOOLBOX").split(QLatin1Char('.'));
        WirelessToolboxVersion version;
        bool okMajor = false;
        bool okMinor = false;
        const uint major = parts.value(0).toUInt(&okMajor);
        const uint minor = parts.value(1).toUInt(&okMinor);
        if (okMajor) {
            version.major = major;
        }
        if (okMinor) {
            version.minor = minor;
        }
        m_toolbox = version;
    }
}

uint16_t CSimSystemInfo::OsIdentifier() const
{
    std::lock_guard guard(m_lock);
    return m_osId;
}

int CSimSystemInfo::ArchitectureClass() const
{
    std::lock_guard guard(m_lock);
    return m_arch;
}

bool CSimSystemInfo::IsSupportedSystem() const
{
    std::lock_guard guard(m_lock);
    return m_supported;
}

bool CSimSystemInfo::IsGuestAccount() const
{
    std::lock_guard guard(m_lock);
    return m_guest;
}

bool CSimSystemInfo::ReadComputerSystem(QString& manufacturer, QString& model) const
{
    std::lock_guard guard(m_lock);
    // Both strings are required; with either empty, the outputs are left untouched and the call
    // fails.
    if (m_manufacturer.isEmpty() || m_model.isEmpty()) {
        return false;
    }
    manufacturer = m_manufacturer;
    model = m_model;
    return true;
}

std::optional<QString> CSimSystemInfo::HotkeyUtilityVersion() const
{
    std::lock_guard guard(m_lock);
    return m_hotkey;
}

bool CSimSystemInfo::IsWirelessSwitchInstalled() const
{
    std::lock_guard guard(m_lock);
    return m_switch;
}

std::optional<WirelessToolboxVersion> CSimSystemInfo::WirelessToolbox() const
{
    std::lock_guard guard(m_lock);
    return m_toolbox;
}

void CSimSystemInfo::SetOsIdentifier(uint16_t id)
{
    std::lock_guard guard(m_lock);
    m_osId = id;
}

void CSimSystemInfo::SetArchitectureClass(int value)
{
    std::lock_guard guard(m_lock);
    m_arch = value;
}

void CSimSystemInfo::SetSupportedSystem(bool supported)
{
    std::lock_guard guard(m_lock);
    m_supported = supported;
}

void CSimSystemInfo::SetGuest(bool guest)
{
    std::lock_guard guard(m_lock);
    m_guest = guest;
}

void CSimSystemInfo::SetComputerSystem(const QString& manufacturer, const QString& model)
{
    std::lock_guard guard(m_lock);
    m_manufacturer = manufacturer;
    m_model = model;
}

void CSimSystemInfo::SetHotkeyUtilityVersion(std::optional<QString> version)
{
    std::lock_guard guard(m_lock);
    m_hotkey = std::move(version);
}

void CSimSystemInfo::SetWirelessSwitchInstalled(bool installed)
{
    std::lock_guard guard(m_lock);
    m_switch = installed;
}

void CSimSystemInfo::SetWirelessToolbox(std::optional<WirelessToolboxVersion> version)
{
    std::lock_guard guard(m_lock);
    m_toolbox = version;
}

std::unique_ptr<ISystemInfo> CreateSystemInfo()
{
    // The platform decides, not the environment: on Linux the simulated facts are never used.
    if (CurrentPlatform() == PlatformKind::Linux) {
        return CreateLinuxSystemInfo();
    }
    return std::make_unique<CSimSystemInfo>();
}

} // namespace plat
