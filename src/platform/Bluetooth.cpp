#include "platform/Bluetooth.h"

#include "platform/Paths.h"
#include "platform/linux/BluetoothLinux.h"
#include "platform/sim/SimBluetooth.h"

#include <QRegularExpression>

namespace plat::bt {

QString FormatAddress(BtAddr address)
{
    QString text;
    for (int i = 5; i >= 0; --i) {
        text += QString::asprintf("%02X", static_cast<unsigned>((address >> (8 * i)) & 0xFF));
        if (i > 0) {
            text += QLatin1Char(':');
        }
    }
    return text;
}

std::optional<BtAddr> ParseAddress(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}$"));
    if (!pattern.match(text).hasMatch()) {
        return std::nullopt;
    }
    BtAddr value = 0;
    for (const QString& pair : text.split(QLatin1Char(':'))) {
        value = (value << 8) | pair.toUInt(nullptr, 16);
    }
    return value;
}

IBluetoothHost& Host()
{
    if (CurrentPlatform() == PlatformKind::Sim) {
        return sim::CSimBluetooth::Instance();
    }
    return linuxbk::BluetoothHost();
}

} // namespace plat::bt
