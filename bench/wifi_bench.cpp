// The service's own time for bringing Wi-Fi up, without the platform's
// delays: joining the phone's hotspot until the PC's address is known, and
// raising the PC's access point until its address is known, each undone
// again. On the simulated wireless LAN the process clock is virtual, so the
// waits the steps make for the radio cost nothing and what is left is our
// own work; against the fake NetworkManager (activation without delay) the
// D-Bus round trips are added.
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/linux/NmWlan.h"
#include "platform/sim/SimRegistry.h"
#include "platform/sim/SimWlan.h"
#include "service/WifiClientHelper.h"
#include "service/WirelessCtrlNative.h"
#include "support/PrivateBus.h"

#include <QCoreApplication>
#include <QThread>

#include <benchmark/benchmark.h>

namespace {

void UseSimulatedSystem()
{
    plat::CTimerService::Instance().SetVirtual(true);
    auto wlan = std::make_shared<plat::sim::CSimWlan>();
    wlan->Modify([](plat::sim::SimWlanState& s) {
        s.hosted.addressDelayMs = 0;
        for (plat::sim::SimNetwork& n : s.networks) {
            n.associateDelayMs = 0;
            n.addressDelayMs = 0;
        }
    });
    plat::SetWlan(wlan);
    plat::SetRegistry(std::make_shared<plat::sim::CSimRegistry>());
}

void TetheringUntilAddress(benchmark::State& state)
{
    CWifiHelper helper;
    for (auto _ : state) {
        QString address;
        if (helper.SetWiFiSetting(QStringLiteral("LumatraPhoneAP"), QStringLiteral("phone-hotspot-key"),
                                  QStringLiteral("WPA2-PSK"), QString(), &address) != 0 ||
            address.isEmpty()) {
            state.SkipWithError("tethering failed");
            break;
        }
        helper.RestoreWiFiSetting();
    }
}

void BM_TetheringOnSim(benchmark::State& state)
{
    UseSimulatedSystem();
    TetheringUntilAddress(state);
}
BENCHMARK(BM_TetheringOnSim)->Unit(benchmark::kMicrosecond);

void BM_AccessPointOnSim(benchmark::State& state)
{
    UseSimulatedSystem();
    CWirelessCtrlNative native;
    native.Initialize();
    native.CreateProfile();
    for (auto _ : state) {
        std::array<uint8_t, 4> octets{};
        if (native.ActivateProfile() != 0 || native.GetIpV4(&octets) != 0) {
            state.SkipWithError("access point failed");
            break;
        }
        native.DeactivateProfile();
    }
}
BENCHMARK(BM_AccessPointOnSim)->Unit(benchmark::kMicrosecond);

void BM_TetheringOnFakeNetworkManager(benchmark::State& state)
{
    plat::CTimerService::Instance().SetVirtual(false);
    plat::SetRegistry(std::make_shared<plat::sim::CSimRegistry>());
    CPrivateBus bus;
    if (!bus.Start() ||
        !bus.StartFake(QStringLiteral(LUMATRA_SOURCE_DIR "/tests/fixtures/fake_networkmanager.py"),
                       {QStringLiteral("--activation-delay-ms"), QStringLiteral("0")})) {
        state.SkipWithError("no fake NetworkManager");
        return;
    }
    plat::SetWlan(std::make_shared<plat::linuxbackend::CNmWlan>(bus.Connect(QStringLiteral("bench"))));
    TetheringUntilAddress(state);
    plat::SetWlan(nullptr);
}
BENCHMARK(BM_TetheringOnFakeNetworkManager)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
