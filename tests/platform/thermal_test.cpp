// The PC's temperature from the kernel's thermal zones: too hot once an
// enabled zone has reached a passive, hot or critical trip point; fan trip
// points, unset ones and disabled zones count for nothing.
#include "platform/Thermal.h"
#include "support/ThermalZones.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using support::ThermalZone;
using support::WriteThermalZone;

// Temperatures and trip points are in thousandths of a degree Celsius, as the kernel's sysfs gives
// them; every zone is written below one temporary directory, and the one sensor reads that
// directory.
TEST(ThermalZones, APassiveHotOrCriticalTripPointReachedMakesThePcTooHot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    plat::CSysfsThermalSensor sensor(dir.path());
    // The sensor is made before any zone exists, and the later checks rely on each call reading
    // the directory afresh.
    EXPECT_FALSE(sensor.CrossedTripPoint().has_value()) << "no zones: never too hot";

    // A laptop's zones below their trip points; a fan's trip point reached;
    // an unset trip point (0) and a disabled zone above theirs.
    ASSERT_TRUE(WriteThermalZone(dir.path(), {QStringLiteral("thermal_zone0"), QStringLiteral("acpitz"), 60000,
                                              {{QStringLiteral("active"), 50000},
                                               {QStringLiteral("passive"), 95000},
                                               {QStringLiteral("critical"), 105000}}}));
    // Passive 0 is an unset trip point, so 70000 counts for nothing; this zone passes an empty
    // last field where zone2 passes "disabled", which makes zone2's 120000 over critical 100000
    // count for nothing too.
    ASSERT_TRUE(WriteThermalZone(dir.path(), {QStringLiteral("thermal_zone1"), QStringLiteral("x86_pkg_temp"), 70000,
                                              {{QStringLiteral("passive"), 0}}, QString()}));
    ASSERT_TRUE(WriteThermalZone(dir.path(), {QStringLiteral("thermal_zone2"), QStringLiteral("iwlwifi_1"), 120000,
                                              {{QStringLiteral("critical"), 100000}}, QStringLiteral("disabled")}));
    ASSERT_TRUE(WriteThermalZone(dir.path(), {QStringLiteral("thermal_zone3"), QStringLiteral("pch"), 30000,
                                              {{QStringLiteral("hot"), 90000}}}));
    // zone0 at 60000 is above its active (fan) trip of 50000, yet nothing is reported, because fan
    // trip points don't count.
    EXPECT_FALSE(sensor.CrossedTripPoint().has_value());

    struct Case {
        const char* zone;
        const char* type;
        int temperature;
        const char* tripType;
        int trip;
    };
    // Reaching a trip exactly counts: zone0 at 95000 equals passive 95000, and zone3 at 91000 is
    // 1000 over hot 90000.
    for (const Case c : {Case{"thermal_zone0", "acpitz", 95000, "passive", 95000},
                         Case{"thermal_zone3", "pch", 91000, "hot", 90000}}) {
        SCOPED_TRACE(c.zone);
        ThermalZone hot{QString::fromLatin1(c.zone), QString::fromLatin1(c.type), c.temperature,
                        {{QString::fromLatin1(c.tripType), c.trip}}};
        // Each case carries only one trip, so zone0 gets its full list back; its active 50000 is
        // also exceeded, and the reported trip must still be the passive one.
        if (hot.name == QLatin1String("thermal_zone0")) {
            hot.trips = {{QStringLiteral("active"), 50000},
                         {QStringLiteral("passive"), 95000},
                         {QStringLiteral("critical"), 105000}};
        }
        ASSERT_TRUE(WriteThermalZone(dir.path(), hot));
        const auto trip = sensor.CrossedTripPoint();
        ASSERT_TRUE(trip.has_value());
        EXPECT_EQ(trip->zone, hot.name);
        EXPECT_EQ(trip->zoneType, hot.type);
        EXPECT_EQ(trip->temperature, c.temperature);
        EXPECT_EQ(trip->tripType, QString::fromLatin1(c.tripType));
        EXPECT_EQ(trip->tripTemperature, c.trip);
        // The zone is rewritten 1000 under its trip (94000 for zone0, 89000 for zone3), so the PC
        // is no longer too hot.
        hot.temperature = c.trip - 1000; // cooled down again
        ASSERT_TRUE(WriteThermalZone(dir.path(), hot));
        EXPECT_FALSE(sensor.CrossedTripPoint().has_value());
    }

    // A zone whose temperature cannot be read counts for nothing.
    ASSERT_TRUE(support::WriteAttribute(dir.filePath(QStringLiteral("thermal_zone3/temp")), QStringLiteral("error")));
    EXPECT_FALSE(sensor.CrossedTripPoint().has_value());
}

TEST(ThermalZones, ThePlatformsZonesLieUnderTheRoot)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // For both platform kinds, CreateThermalSensor must read sys/class/thermal below this root;
    // 106000 is over critical 105000, so each sensor reports a trip.
    qputenv("LUMATRA_ROOT", root.path().toUtf8());
    ASSERT_TRUE(WriteThermalZone(root.filePath(QStringLiteral("sys/class/thermal")),
                                 {QStringLiteral("thermal_zone0"), QStringLiteral("acpitz"), 106000,
                                  {{QStringLiteral("critical"), 105000}}}));
    for (const plat::PlatformKind kind : {plat::PlatformKind::Sim, plat::PlatformKind::Linux}) {
        EXPECT_TRUE(plat::CreateThermalSensor(kind)->CrossedTripPoint().has_value());
    }
    qunsetenv("LUMATRA_ROOT");
}

} // namespace
