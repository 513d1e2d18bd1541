#pragma once

// Facts about the running system that start-up checks: the OS identifier and
// processor-architecture class of the OS version record, whether the system
// is one of the releases the program supports, whether the account is a
// guest, the computer's manufacturer and model texts, and which of the
// maker's utilities are installed.
//
// Linux backend: OS identifier 0xFFFF (a platform later than the two
// generations whose limits the protocol knows, so none of their limits
// apply), a supported system when os-release names Debian 12 or 13, the
// architecture from uname, guests are members of a group named "guest" or
// "guests", manufacturer and model from the DMI tables, and none of the
// maker's utilities.
// Simulated backend: set by the setters (tests) or, in a process, by the
// environment variables LUMATRA_SIM_OS_ID (default 13), LUMATRA_SIM_ARCH
// (default 2), LUMATRA_SIM_GUEST (0/1), LUMATRA_SIM_MANUFACTURER,
// LUMATRA_SIM_MODEL, LUMATRA_SIM_HOTKEY_VERSION (the hotkey utility's version
// text; unset: not installed), LUMATRA_SIM_WIRELESS_SWITCH (1: installed) and
// LUMATRA_SIM_WIRELESS_TOOLBOX ("major.minor"; unset: not installed).

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace plat {

// OS identifiers of the version record that start-up accepts.
constexpr uint16_t OSID_WINDOWS7 = 11;
constexpr uint16_t OSID_WINDOWS8 = 13;
constexpr uint16_t OSID_FUTURE = 0xFFFF;

// Whether the text of an os-release file names a supported system: Debian
// 12 or 13.
bool IsSupportedRelease(const QByteArray& osRelease);

// Architecture classes: 1 = 32-bit system, 2 = 64-bit system, 0 = other.
constexpr int ARCH_32BIT = 1;
constexpr int ARCH_64BIT = 2;

struct WirelessToolboxVersion {
    std::optional<uint32_t> major; // empty: value missing
    std::optional<uint32_t> minor;
};

class ISystemInfo {
public:
    virtual ~ISystemInfo() = default;
    virtual uint16_t OsIdentifier() const = 0;
    virtual int ArchitectureClass() const = 0;
    // A system the program is made and tested for. A platform of OS
    // identifier 0xFFFF that is not one is a system the program does not
    // know, which start-up asks about.
    virtual bool IsSupportedSystem() const = 0;
    virtual bool IsGuestAccount() const = 0;
    // False when the texts cannot be read.
    virtual bool ReadComputerSystem(QString& manufacturer, QString& model) const = 0;
    // The hotkey utility's version text (as its "DisplayName" value holds it);
    // empty when the utility or its version is missing.
    virtual std::optional<QString> HotkeyUtilityVersion() const = 0;
    virtual bool IsWirelessSwitchInstalled() const = 0;
    // Empty when the wireless toolbox is not installed.
    virtual std::optional<WirelessToolboxVersion> WirelessToolbox() const = 0;
};

class CSimSystemInfo : public ISystemInfo {
public:
    // Starts from the environment variables named above.
    CSimSystemInfo();

    uint16_t OsIdentifier() const override;
    int ArchitectureClass() const override;
    bool IsSupportedSystem() const override;
    bool IsGuestAccount() const override;
    bool ReadComputerSystem(QString& manufacturer, QString& model) const override;
    std::optional<QString> HotkeyUtilityVersion() const override;
    bool IsWirelessSwitchInstalled() const override;
    std::optional<WirelessToolboxVersion> WirelessToolbox() const override;

    void SetOsIdentifier(uint16_t id);
    void SetArchitectureClass(int value);
    void SetSupportedSystem(bool supported);
    void SetGuest(bool guest);
    // Empty texts make the read fail.
    void SetComputerSystem(const QString& manufacturer, const QString& model);
    void SetHotkeyUtilityVersion(std::optional<QString> version);
    void SetWirelessSwitchInstalled(bool installed);
    void SetWirelessToolbox(std::optional<WirelessToolboxVersion> version);

private:
    mutable std::mutex m_lock;
    uint16_t m_osId = OSID_WINDOWS8;
    int m_arch = ARCH_64BIT;
    bool m_supported = false; // a simulated later platform is an unknown one
    bool m_guest = false;
    QString m_manufacturer;
    QString m_model;
    std::optional<QString> m_hotkey;
    bool m_switch = false;
    std::optional<WirelessToolboxVersion> m_toolbox;
};

std::unique_ptr<ISystemInfo> CreateLinuxSystemInfo();
// The backend of the current platform (LUMATRA_PLATFORM).
std::unique_ptr<ISystemInfo> CreateSystemInfo();

} // namespace plat
