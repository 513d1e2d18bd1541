// Round trips to a running lumatrad (started by scripts/bench-idle, found
// through LUMATRA_ROOT): one command-channel request, one tethering record.
#include "wireless/CtrlWirelessWAN.h"
#include "wireless/TetheringClient.h"

#include <benchmark/benchmark.h>

namespace {

void BM_CommandRoundTrip(benchmark::State& state)
{
    CCtrlWirelessWAN wifi;
    for (auto _ : state) {
        bool on = false;
        if (wifi.GetRadioState(&on) != svc::LUMATRA_SERVICE_RESULT_SUCCESS) {
            state.SkipWithError("no lumatrad answers the command channel");
            break;
        }
        benchmark::DoNotOptimize(on);
    }
}
BENCHMARK(BM_CommandRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_TetheringRoundTrip(benchmark::State& state)
{
    CTetheringClient client;
    for (auto _ : state) {
        // Nothing to undo: the service answers OFF at once.
        if (client.RequestTetheringOff(nullptr) != 0) {
            state.SkipWithError("no lumatrad answers the tethering channel");
            break;
        }
    }
}
BENCHMARK(BM_TetheringRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace
