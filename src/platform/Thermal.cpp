/*
 * Finds the first thermal trip point the system has reached by reading the Linux thermal sysfs
 * attributes under a directory. Zones are visited in name order. Disabled zones and zones without
 * a readable temperature are skipped. Within a zone, trip points are read from index 0 until one
 * has no type. Only passive, hot and critical trips with a positive temperature count, and the
 * first one that the zone's temperature has reached is returned.
 */
#include "platform/Thermal.h"

#include <QDir>
#include <QFile>

namespace plat {

namespace {

// One line of a sysfs attribute, without its line end; empty when it cannot
// be read.
QString ReadAttribute(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Reads at most one line, bounded at 256 bytes, with surrounding whitespace trimmed.
    return QString::fromUtf8(file.readLine(256)).trimmed();
}

std::optional<int> ReadNumber(const QString& path)
{
    bool ok = false;
    // An unreadable or non-numeric attribute reads as empty text, so toInt fails and the result is
    // empty.
    const int value = ReadAttribute(path).toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

bool CountsAsTooHot(const QString& tripType)
{
    return tripType == QLatin1String("passive") || tripType == QLatin1String("hot") ||
           tripType == QLatin1String("critical");
}

// A zone has at most this many trip points worth looking at.
constexpr int kMaxTrips = 32;

} // namespace

CSysfsThermalSensor::CSysfsThermalSensor(QString directory) : m_directory(std::move(directory)) {}

std::optional<ThermalTrip> CSysfsThermalSensor::CrossedTripPoint()
{
    const QDir classDir(m_directory);
    const QStringList zones =
        classDir.entryList({QStringLiteral("thermal_zone*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& zone : zones) {
        const QString base = classDir.filePath(zone) + QLatin1Char('/');
        // Only an exact "disabled" skips the zone; a zone without a readable mode is still
        // checked.
        if (ReadAttribute(base + QStringLiteral("mode")) == QLatin1String("disabled")) {
            continue;
        }
        const std::optional<int> temperature = ReadNumber(base + QStringLiteral("temp"));
        if (!temperature) {
            continue;
        }
        // Trip indices are taken as contiguous: the first index without a type ends the zone.
        for (int i = 0; i < kMaxTrips; ++i) {
            const QString trip = base + QStringLiteral("trip_point_%1_").arg(i);
            const QString type = ReadAttribute(trip + QStringLiteral("type"));
            if (type.isEmpty()) {
                break;
            }
            const std::optional<int> at = ReadNumber(trip + QStringLiteral("temp"));
            // Equal counts as reached: with temp 95000 and a trip at 95000, the trip is returned.
            // With temp 94999 it is skipped.
            if (!CountsAsTooHot(type) || !at || *at <= 0 || *temperature < *at) {
                continue;
            }
            // The zone's own type attribute is read only for the report and may be empty.
            return ThermalTrip{zone, ReadAttribute(base + QStringLiteral("type")), *temperature, *at, type};
        }
    }
    return std::nullopt;
}

std::unique_ptr<IThermalSensor> CreateThermalSensor(PlatformKind kind)
{
    Q_UNUSED(kind); // the simulated PC's zones lie under its root
    return std::make_unique<CSysfsThermalSensor>();
}

} // namespace plat
