#pragma once

// The kernel's thermal zones as a test writes them for the program: a
// directory like /sys/class/thermal with thermal_zoneN/{type,temp,mode,
// trip_point_M_type,trip_point_M_temp}, temperatures in millidegrees.

#include <QDir>
#include <QFile>
#include <QString>

#include <utility>
#include <vector>

namespace support {

struct ThermalZone {
    QString name; // "thermal_zone0"
    QString type; // "acpitz"
    int temperature = 40000;
    std::vector<std::pair<QString, int>> trips; // type, temperature
    QString mode = QStringLiteral("enabled"); // empty: no mode file
};

inline bool WriteAttribute(const QString& path, const QString& value)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write((value + QLatin1Char('\n')).toUtf8()) > 0;
}

inline bool WriteThermalZone(const QString& classDirectory, const ThermalZone& zone)
{
    const QString base = classDirectory + QLatin1Char('/') + zone.name + QLatin1Char('/');
    if (!QDir().mkpath(base) || !WriteAttribute(base + QStringLiteral("type"), zone.type) ||
        !WriteAttribute(base + QStringLiteral("temp"), QString::number(zone.temperature))) {
        return false;
    }
    if (!zone.mode.isEmpty() && !WriteAttribute(base + QStringLiteral("mode"), zone.mode)) {
        return false;
    }
    for (size_t i = 0; i < zone.trips.size(); ++i) {
        const QString trip = base + QStringLiteral("trip_point_%1_").arg(i);
        if (!WriteAttribute(trip + QStringLiteral("type"), zone.trips[i].first) ||
            !WriteAttribute(trip + QStringLiteral("temp"), QString::number(zone.trips[i].second))) {
            return false;
        }
    }
    return true;
}

} // namespace support
