/*
 * Hands out the process's two registries, machine-wide and service, each built lazily under one
 * mutex from the platform's backend unless a setter installed another. On the simulated platform
 * both come from the simulated hive; otherwise each is a file-backed registry over its own
 * settings file with a fixed access mode. Also prepares both files and converts strings to and
 * from the UTF-16LE bytes registry values hold.
 */
#include "platform/Registry.h"

#include "platform/ServiceRegistry.h"

#include "platform/Paths.h"
#include "platform/linux/FileRegistry.h"
#include "platform/sim/SimRegistry.h"

#include <mutex>

namespace plat {

namespace {

// Handed to each file's registry as its fixed access mode: the machine file readable by everyone,
// the service file by its owner alone.
constexpr unsigned kMachineFileMode = 0644;
constexpr unsigned kServiceFileMode = 0600;

std::mutex g_registryGuard;
std::shared_ptr<IRegistry> g_registry;        // guarded by g_registryGuard
std::shared_ptr<IRegistry> g_serviceRegistry; // guarded by g_registryGuard

// The platform's registry for one of the two files.
std::shared_ptr<IRegistry> PlatformRegistry(const QString& file, unsigned mode)
{
    if (CurrentPlatform() == PlatformKind::Sim) {
        return sim::SimRegistry();
    }
    return std::make_shared<linux_backend::CFileRegistry>(file, mode);
}

} // namespace

IRegistry& Registry()
{
    std::lock_guard guard(g_registryGuard);
    // Also null after SetRegistry(nullptr), so the next call rebuilds the platform's registry.
    if (!g_registry) {
        g_registry = PlatformRegistry(MachineRegistryFile(), kMachineFileMode);
    }
    return *g_registry;
}

void SetRegistry(std::shared_ptr<IRegistry> registry)
{
    std::lock_guard guard(g_registryGuard);
    g_registry = std::move(registry);
}

IRegistry& ServiceRegistry()
{
    std::lock_guard guard(g_registryGuard);
    if (!g_serviceRegistry) {
        g_serviceRegistry = PlatformRegistry(ServiceRegistryFile(), kServiceFileMode);
    }
    return *g_serviceRegistry;
}

void SetServiceRegistry(std::shared_ptr<IRegistry> registry)
{
    std::lock_guard guard(g_registryGuard);
    g_serviceRegistry = std::move(registry);
}

QString MachineRegistryFile()
{
    return SystemPath(QStringLiteral("/etc/lumatra/machine.ini"));
}

QString ServiceRegistryFile()
{
    return SystemPath(QStringLiteral("/etc/lumatra/service.ini"));
}

bool PrepareMachineFiles()
{
    if (CurrentPlatform() == PlatformKind::Sim) {
        return true;
    }
    linux_backend::CFileRegistry machine(MachineRegistryFile(), kMachineFileMode);
    linux_backend::CFileRegistry service(ServiceRegistryFile(), kServiceFileMode);
    // Both are prepared before the results are combined, so a machine-file failure does not skip
    // the service file.
    const bool machineOk = machine.Prepare();
    const bool serviceOk = service.Prepare();
    return machineOk && serviceOk;
}

QByteArray RegStringData(const QString& text, bool withTerminator)
{
    QByteArray data;
    data.reserve((text.size() + 1) * 2);
    for (const QChar c : text) {
        // Low byte first: 'A' (0x0041) gives 41 00, so "AB" with its terminator is six bytes.
        data.append(static_cast<char>(c.unicode() & 0xFF));
        data.append(static_cast<char>(c.unicode() >> 8));
    }
    if (withTerminator) {
        data.append('\0');
        data.append('\0');
    }
    return data;
}

QString QueryRegString(RegHive hive, const QString& path, const QString& name)
{
    uint32_t type = 0;
    QByteArray data;
    // Only REG_SZ counts; a REG_EXPAND_SZ value also reads as empty.
    if (Registry().QueryValue(hive, path, name, &type, &data) != REG_ERROR_SUCCESS || type != REG_SZ) {
        return {};
    }
    return RegStringFromData(data);
}

QString RegStringFromData(const QByteArray& data)
{
    QString text;
    // A trailing odd byte is ignored; data without a zero unit reads to its end.
    for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
        const auto unit = static_cast<char16_t>(static_cast<uint8_t>(data[i]) | (static_cast<uint8_t>(data[i + 1]) << 8));
        if (unit == 0) {
            break;
        }
        text.append(QChar(unit));
    }
    return text;
}

} // namespace plat
