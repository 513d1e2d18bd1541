// Feeds arbitrary bytes to the frame parser through the link I/O thread's own
// reassembly (TakeFrameFromBuffer): the input arrives in chunks into a
// 1024-byte receive buffer, and frames are cut from its front until only the
// start of an incomplete one is left. Both protocol versions
// are run. A second pass enciphers part of the input as a payload so that the
// field reader also sees arbitrary deciphered text.
#include "link/BluetoothMessage.h"
#include "link/LinkCodes.h"
#include "transport/FrameReassembly.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

void Inspect(const CBluetoothMessage& message)
{
    if (!message.IsDataCorrect()) {
        return;
    }
    // Every accessor may be asked for any position.
    for (size_t i = 0; i < 12; ++i) {
        (void)message.Value(i);
        (void)message.String(i);
        (void)message.Long(i);
        (void)message.Byte(i);
    }
    (void)message.DumpText("SP->PC");
    (void)message.ToSendBuffer();
    CBluetoothMessage copy = message;
    (void)copy.GetPayload();
}

void RunStream(const uint8_t* data, size_t size, int version)
{
    uint8_t buffer[LINK_MAX_FRAME];
    uint32_t filled = 0;
    size_t pos = 0;
    while (pos < size) {
        // The first byte of each chunk gives its length (1..64).
        const size_t chunk = std::min<size_t>(size - pos - 1, (data[pos] & 0x3F) + 1u);
        ++pos;
        const uint32_t room = LINK_MAX_FRAME - filled;
        const uint32_t take = static_cast<uint32_t>(std::min<size_t>(chunk, room));
        std::memcpy(buffer + filled, data + pos, take);
        filled += take;
        pos += chunk;

        std::unique_ptr<CBluetoothMessage> message;
        while (TakeFrameFromBuffer(buffer, &filled, &message)) {
            Inspect(*message);
        }
        // What is left is the start of a frame that fits: the buffer is
        // never full of bytes that cannot become one.
        if (filled >= LINK_MAX_FRAME) {
            __builtin_trap();
        }
    }
}

void RunEnciphered(const uint8_t* data, size_t size, int version)
{
    if (size < 2) {
        return;
    }
    // Categories beyond the last one (SETTING) are junk to the parser, so the
    // round trip is asked only of the ones a frame can carry.
    const uint32_t category = data[0] % (SETTING + 1);
    const uint32_t command = data[1] % 16;
    const QByteArray payload(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));
    CBluetoothMessage built;
    if (!built.BuildFrameFromPayload(category, command, true, payload)) {
        return;
    }
    CBluetoothMessage parsed;
    uint32_t consumed = 0;
    const QByteArray& frame = built.GetFrame();
    if (parsed.ParseFrame(reinterpret_cast<const uint8_t*>(frame.constData()), static_cast<uint32_t>(frame.size()),
                          &consumed, version) != 1 ||
        consumed != static_cast<uint32_t>(frame.size())) {
        __builtin_trap();
    }
    Inspect(parsed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (int version : {1, 2}) {
        RunStream(data, size, version);
        RunEnciphered(data, size, version);
    }
    return 0;
}
