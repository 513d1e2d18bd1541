#pragma once

#include "platform/RemoteViewer.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// TigerVNC's `vncviewer` as the remote smartphone viewer: the argument vector
// that points it at the phone's VNC server, and the reading of what it prints.
//
// The rule this keeps: the host and port come from the phone, so they are
// checked before they reach the argument vector (an IPv4 address or a host
// name, never something the viewer could take for an option), and the viewer
// is told to exit on a fatal error instead of waiting in a dialog. The viewer
// exits with status 0 even when it could not connect, so its state is read
// from its log lines, which it must print untranslated (the viewer is run in
// the C locale).

namespace plat::linuxbackend {

// The viewer's settings (platform/RemoteViewer.h).
using CVncViewerOptions = plat::CRemoteViewerOptions;

using plat::IsValidViewerHost;

// The arguments (without the program) for `vncviewer` to connect to host and
// port; nullopt when the host is not valid, the port is outside 1..65535 or an
// option's value is outside what the viewer accepts.
std::optional<QStringList> VncViewerArguments(const QString& host, uint32_t port, const CVncViewerOptions& options);

// What one line of the viewer's output says about the session.
enum class VncViewerEvent {
    None,       // nothing that changes the session's state
    Connecting, // the network connection to the server is open
    Running,    // the server's desktop is set up: the viewer window shows it
    Failed,     // the connection failed or was lost; the viewer exits
};

VncViewerEvent ClassifyVncViewerLine(const QString& line);

} // namespace plat::linuxbackend
