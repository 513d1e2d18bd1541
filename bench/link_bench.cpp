// Cost of one link frame on the road: building and enciphering a typical
// enciphered message (the login answer of a file copy), and parsing and
// deciphering it again; plus the plain progress frame the phone sends most.
#include "link/BluetoothMessage.h"
#include "link/LinkCodes.h"

#include <benchmark/benchmark.h>

namespace {

// Login name and password carried as the answer's two strings; the values never change, so every
// round builds the same frame.
const QStringList kLogin = {QStringLiteral("yamada.taro"), QStringLiteral("correct horse battery staple")};
// The two fixed bytes that go with the strings, passed below with their length 2.
const uint8_t kLoginFixed[] = {0, 1};

void BM_BuildEncipher(benchmark::State& state)
{
    // One message object is reused by every round; the length read after the loop is that of the
    // last build, the same in each round.
    CBluetoothMessage message;
    for (auto _ : state) {
        // The third argument is true here and false for the plain progress frame below, matching
        // the enciphered and plain cases.
        const bool ok =
            message.BuildFrameWithStrings(FILESYNC, FILESYNC_GET_LOGININFO_ACK, true, kLoginFixed, 2, kLogin, false);
        // Both the result and the frame's data are passed to DoNotOptimize, so the build cannot be
        // dropped as unused.
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(message.GetFrame().constData());
    }
    // Throughput is iterations times the built frame's length.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * message.GetFrameLength());
}
BENCHMARK(BM_BuildEncipher);

void BM_ParseDecipher(benchmark::State& state)
{
    // The frame is built once before the loop, so only parsing and deciphering are timed.
    CBluetoothMessage built;
    built.BuildFrameWithStrings(FILESYNC, FILESYNC_GET_LOGININFO_ACK, true, kLoginFixed, 2, kLogin, false);
    const QByteArray frame = built.GetFrame();
    CBluetoothMessage message;
    for (auto _ : state) {
        uint32_t consumed = 0;
        // The last argument is the protocol version, 2; consumed is reset to 0 before each parse.
        const int result = message.ParseFrame(reinterpret_cast<const uint8_t*>(frame.constData()),
                                              static_cast<uint32_t>(frame.size()), &consumed, 2);
        benchmark::DoNotOptimize(result);
        // A frame that did not parse stops the run with an error instead of timing a failure path.
        if (!message.IsDataCorrect()) {
            state.SkipWithError("frame did not parse");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frame.size());
}
BENCHMARK(BM_ParseDecipher);

void BM_ParsePlainProgress(benchmark::State& state)
{
    // The payload is two 32-bit numbers, four 64-bit numbers and a path string, written in that
    // order.
    const QByteArray payload = CPayloadWriter()
                                   .UInt32(12)
                                   .UInt32(40)
                                   .UInt64(734003200)
                                   .UInt64(104857600)
                                   .UInt64(5242880)
                                   .UInt64(1048576)
                                   .String(QStringLiteral("DCIM/Camera/IMG_20261213_101500.jpg"))
                                   .Bytes();
    CBluetoothMessage built;
    // Not enciphered: this is the plain frame.
    built.BuildFrameFromPayload(FILESYNC, FILESYNC_PROGRESS_INFO, false, payload);
    const QByteArray frame = built.GetFrame();
    CBluetoothMessage message;
    for (auto _ : state) {
        uint32_t consumed = 0;
        // The parse result is not checked here, only kept from being optimised away.
        benchmark::DoNotOptimize(message.ParseFrame(reinterpret_cast<const uint8_t*>(frame.constData()),
                                                    static_cast<uint32_t>(frame.size()), &consumed, 2));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frame.size());
}
BENCHMARK(BM_ParsePlainProgress);

} // namespace
