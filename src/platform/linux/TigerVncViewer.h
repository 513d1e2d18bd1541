#pragma once

// The remote smartphone viewer on Linux: TigerVNC's `vncviewer`, started with
// a checked argument vector (TigerVncCommand.h) in the C locale and followed
// through what it prints and how it exits. Its log lines say when it connected, when its
// window shows the server's desktop and when the session failed; an exit
// with status 0 (or the end of a close asked for) is a close, any other end
// is a crash.
//
// Rule kept: events arrive on the thread that called Start, through the Qt
// event loop; destroying the object ends a viewer still running and waits a
// bounded time for it.

#include "platform/RemoteViewer.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QProcess;

namespace plat::linuxbackend {

class CTigerVncViewer : public IRemoteViewer {
public:
    // program: the viewer to run; empty: `vncviewer` looked up on PATH.
    explicit CTigerVncViewer(QString program = QString());
    ~CTigerVncViewer() override;

    uint32_t Start(const QString& host, uint32_t port, const CRemoteViewerOptions& options,
                   Listener listener) override;
    uint32_t Close() override;
    void Terminate() override;
    bool IsRunning() const override;

private:
    void OnOutput();
    void OnFinished(bool crashed);
    void Emit(ViewerEvent event);

    QString m_program;
    std::unique_ptr<QProcess> m_process;
    Listener m_listener;
    QByteArray m_pending; // output after its last complete line
    bool m_bRunning = false; // its window showed the desktop
    bool m_bExited = false;
    bool m_bCloseRequested = false;
};

} // namespace plat::linuxbackend
