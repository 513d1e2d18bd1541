#pragma once

// Cutting link frames from a receive buffer, the one way both I/O thread
// variants (and the fuzz target) do it. Junk is dropped by the parser's
// resynchronisation rule, so a buffer of LINK_MAX_FRAME bytes always either
// yields a frame or is waiting for the rest of one that fits.

#include <cstdint>
#include <memory>

class CBluetoothMessage;

// Takes the first frame from the front of buffer (count bytes; the count is
// clamped to LINK_MAX_FRAME), dropping junk before it. True when a frame
// was taken: *message holds it (valid or not) and its bytes are gone.
// False when the bytes left are the start of a frame that is still
// incomplete (or none). *junk, when given, is increased by the bytes dropped
// as junk.
bool TakeFrameFromBuffer(uint8_t* buffer, uint32_t* count, std::unique_ptr<CBluetoothMessage>* message,
                         uint32_t* junk = nullptr);
