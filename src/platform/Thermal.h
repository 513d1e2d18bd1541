#pragma once

// The PC's temperature as the kernel's thermal zones report it
// (/sys/class/thermal/thermal_zone*): each zone's temperature and its trip
// points, the temperatures at which the kernel itself steps in ("passive":
// it slows the processor down, "hot", "critical": it shuts the PC down;
// "active" ones only switch fans on). The PC is too hot for the phone's
// work once an enabled zone has reached one of its passive, hot or
// critical trip points; disabled zones, unreadable values and trip points
// at 0 or below (unset) count for nothing.
//
// One backend for both platforms: the zones under the root (the real
// /sys on Linux; on the simulated platform the simulated PC's tree under
// LUMATRA_ROOT, which a test or a demonstration writes).

#include "platform/Paths.h"

#include <QString>

#include <memory>
#include <optional>

namespace plat {

// A trip point a zone has reached.
struct ThermalTrip {
    QString zone;         // "thermal_zone0"
    QString zoneType;     // "acpitz", "x86_pkg_temp", ...
    int temperature = 0;  // the zone's, in millidegrees Celsius
    int tripTemperature = 0;
    QString tripType;     // "passive", "hot" or "critical"
};

class IThermalSensor {
public:
    virtual ~IThermalSensor() = default;
    // The first trip point reached now, or none. Any thread.
    virtual std::optional<ThermalTrip> CrossedTripPoint() = 0;
};

// The zones of the kernel's thermal class below directory.
class CSysfsThermalSensor : public IThermalSensor {
public:
    explicit CSysfsThermalSensor(QString directory = SystemPath(QStringLiteral("/sys/class/thermal")));
    std::optional<ThermalTrip> CrossedTripPoint() override;

private:
    QString m_directory;
};

std::unique_ptr<IThermalSensor> CreateThermalSensor(PlatformKind kind);

} // namespace plat
