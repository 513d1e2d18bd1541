#include "transport/FrameReassembly.h"

#include "link/BluetoothMessage.h"
#include "link/LinkCodes.h"

#include <algorithm>
#include <cstring>

bool TakeFrameFromBuffer(uint8_t* buffer, uint32_t* count, std::unique_ptr<CBluetoothMessage>* message,
                         uint32_t* junk)
{
    *count = std::min(*count, LINK_MAX_FRAME); // never trust a count beyond the buffer
    for (;;) {
        auto parsed = std::make_unique<CBluetoothMessage>();
        uint32_t consumed = 0;
        const int taken = parsed->ParseFrame(buffer, *count, &consumed);
        consumed = std::min(consumed, *count);
        if (consumed == 0) {
            return false; // an incomplete frame waits for the rest
        }
        std::memmove(buffer, buffer + consumed, *count - consumed);
        *count -= consumed;
        if (taken == 1) {
            *message = std::move(parsed);
            return true;
        }
        // Junk was dropped: what follows may be a frame already.
        if (junk) {
            *junk += consumed;
        }
    }
}
