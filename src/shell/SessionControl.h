#pragma once

#include <functional>

// The program's user session as the remote-desktop sequence needs it:
// whether a remote-desktop client reaches the user's desktop from elsewhere,
// disconnecting that client, whether the PC's remote-desktop server can take
// a client, and the news of such clients coming and going. The queries are
// called from the engine's worker thread.
//
// Rule kept: a session is never ended here. A disconnected client leaves
// its session and the work in it as they are, to come back to.
class ISessionControl {
public:
    virtual ~ISessionControl() = default;
    // True while no remote-desktop client is connected to another session of
    // this user: the user is at the PC's console.
    virtual bool IsActiveConsoleSession() = 0;
    // Disconnects the remote-desktop clients of this user's other sessions
    // where the server offers a way, and waits until that is done. True when
    // a client was disconnected (the news of its leaving follows); false when
    // none was: none is connected, or the server offers no way and the
    // client is left connected.
    virtual bool DisconnectClients() = 0;
    // Whether the PC's remote-desktop server can take a client.
    virtual bool IsRemoteDesktopAvailable() = 0;
    // Starts reporting remote sessions of this user: connected true when one
    // appears, false when one goes (on the calling thread). False when the
    // sessions cannot be followed (the program runs on without the reports).
    // An empty function stops the reports.
    virtual bool FollowRemoteSessions(std::function<void(bool connected)> onChange) = 0;
};
