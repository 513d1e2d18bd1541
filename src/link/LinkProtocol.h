#pragma once

// The protocol version the current connection runs at (1 or 2). The session
// engine sets it once authentication has agreed on it; until then, and after
// a reset, it is 1, the layout every peer understands. The builder and the
// parser decide the fields that exist only from version 2 by this value.

constexpr int LINK_PROTOCOL_VERSION_DEFAULT = 1;

int LinkProtocolVersion();
// Accepts 1 or 2; any other value is refused (false) and the version stays.
bool SetLinkProtocolVersion(int version);
