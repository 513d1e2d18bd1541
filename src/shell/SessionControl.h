#pragma once

#include <functional>

// The program's user session as the remote-desktop sequence needs it:
// whether a remote-desktop client reaches the user's desktop from elsewhere,
// cutting that client off, whether the PC's remote-desktop server can take a
// client, and the news of such clients coming and going. The queries are
// called from the engine's worker thread.
class ISessionControl {
public:
    virtual ~ISessionControl() = default;
    // True while no remote session of this user is open: the user is at the
    // PC's console.
    virtual bool IsActiveConsoleSession() = 0;
    // Disconnects the remote sessions of this user and waits until that is
    // done; false when one could not be disconnected.
    virtual bool DisconnectSession() = 0;
    // Whether the PC's remote-desktop server can take a client.
    virtual bool IsRemoteDesktopAvailable() = 0;
    // Starts reporting remote sessions of this user: connected true when one
    // appears, false when one goes (on the calling thread). False when the
    // sessions cannot be followed (the program runs on without the reports).
    // An empty function stops the reports.
    virtual bool FollowRemoteSessions(std::function<void(bool connected)> onChange) = 0;
};
