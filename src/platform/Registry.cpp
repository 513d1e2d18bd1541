#include "platform/Registry.h"

#include "platform/Paths.h"
#include "platform/linux/FileRegistry.h"
#include "platform/sim/SimRegistry.h"

#include <mutex>

namespace plat {

namespace {
std::mutex g_registryGuard;
std::shared_ptr<IRegistry> g_registry;
} // namespace

IRegistry& Registry()
{
    std::lock_guard guard(g_registryGuard);
    if (!g_registry) {
        if (CurrentPlatform() == PlatformKind::Sim) {
            g_registry = sim::SimRegistry();
        } else {
            // The settings file of the main program stands in for the
            // machine hive (the place is the one the settings store uses).
            g_registry = std::make_shared<linux_backend::CFileRegistry>(
                CommonAppDataDir() + QStringLiteral("/quillmark/lumatra/Settings.ini"));
        }
    }
    return *g_registry;
}

void SetRegistry(std::shared_ptr<IRegistry> registry)
{
    std::lock_guard guard(g_registryGuard);
    g_registry = std::move(registry);
}

QByteArray RegStringData(const QString& text, bool withTerminator)
{
    QByteArray data;
    data.reserve((text.size() + 1) * 2);
    for (const QChar c : text) {
        data.append(static_cast<char>(c.unicode() & 0xFF));
        data.append(static_cast<char>(c.unicode() >> 8));
    }
    if (withTerminator) {
        data.append('\0');
        data.append('\0');
    }
    return data;
}

QString RegStringFromData(const QByteArray& data)
{
    QString text;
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
