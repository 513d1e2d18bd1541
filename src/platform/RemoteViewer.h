#pragma once

// The remote smartphone viewer: an outside program that shows the screen of
// the phone's VNC server in a window of its own. The program starts it onto
// the address and port the phone reported, hears how it gets on, and can ask
// it to close or end it.
//
// Rule kept: every event is delivered on the thread that called Start (the
// user-interface thread), in the order the viewer went through them, and
// Exited is the last one; after Exited (or once the object is destroyed)
// nothing more is delivered. A listener must not destroy the viewer while it
// is being called (post the end instead).
//
// Backends: sim/SimRemoteViewer.h (a scriptable viewer on the process clock),
// linux/TigerVncViewer.h (TigerVNC's vncviewer, followed through its output
// and exit status).

#include "platform/Paths.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace plat {

// Start and Close results, in the program's HRESULT values.
constexpr uint32_t VIEWER_OK = 0;
constexpr uint32_t VIEWER_E_INVALIDARG = 0x80070057u; // host or port not acceptable
constexpr uint32_t VIEWER_E_FAIL = 0x80004005u;       // the viewer cannot be run
constexpr uint32_t VIEWER_E_UNEXPECTED = 0x8000FFFFu; // no viewer runs

// The viewer's settings, with the values the remote smartphone view uses.
struct CRemoteViewerOptions {
    bool fullScreen = false;
    bool fullColour = true;
    int lowColourLevel = 2;             // 0 very low .. 2 medium
    QString preferredEncoding = "ZRLE"; // Tight, ZRLE, Hextile or Raw
    bool autoSelect = false;
    bool shared = false;
    bool sendClipboard = true;
    bool acceptClipboard = true;
    bool viewOnly = false; // true sends neither pointer nor key events
    QString menuKey = "F8";
};

enum class ViewerEvent {
    Started,    // the viewer program runs and can be talked to
    Connecting, // it has a connection to the server and sets up the session
    Running,    // its window shows the phone's screen
    Failed,     // it reports that the session failed (before or while running)
    Closing,    // it is closing by itself (its window was closed)
    Exited,     // the process has ended
};

class IRemoteViewer {
public:
    using Listener = std::function<void(ViewerEvent event)>;

    virtual ~IRemoteViewer() = default;
    // Starts the viewer onto host:port. VIEWER_OK, VIEWER_E_INVALIDARG when
    // the host is not an IPv4 address or host name or the port is outside
    // 1..65535, VIEWER_E_FAIL when the program cannot be started (or one
    // runs already).
    virtual uint32_t Start(const QString& host, uint32_t port, const CRemoteViewerOptions& options,
                           Listener listener) = 0;
    // Asks the running viewer to close, as closing its window does.
    // VIEWER_E_UNEXPECTED when none runs.
    virtual uint32_t Close() = 0;
    // Ends the viewer at once (Exited follows). Harmless when none runs.
    virtual void Terminate() = 0;
    virtual bool IsRunning() const = 0;
};

// True for a dotted IPv4 address or a host name of letters, digits, '-' and
// '.' (labels of 1..63 characters, not starting or ending with '-'), at most
// 253 characters: nothing a viewer could take for an option or a path.
bool IsValidViewerHost(const QString& host);

// The viewer of the platform; on the simulated platform the real one when
// LUMATRA_SIM_VIEWER is "vncviewer".
std::unique_ptr<IRemoteViewer> CreateRemoteViewer(PlatformKind kind);

} // namespace plat
