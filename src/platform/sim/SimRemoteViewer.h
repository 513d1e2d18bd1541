#pragma once

// The remote smartphone viewer on the simulated platform: a viewer that
// goes through a script of events on the process clock (window timers of
// the thread that started it). Tests set the script; without one the viewer
// starts, connects after 200 ms and shows the screen after 400 ms, then runs
// until it is closed. Closing it makes it say Closing and Exited; ending it
// says Exited only (as a killed process does).
//
// The script and the counters are process-wide, like the viewer program on
// a PC; each viewer object plays the script from its start.

#include "platform/Message.h"
#include "platform/RemoteViewer.h"

#include <QString>

#include <cstdint>
#include <mutex>
#include <vector>

namespace plat::sim {

struct SimViewerStep {
    int64_t afterMs = 0; // after the previous step (or the start)
    ViewerEvent event = ViewerEvent::Started;
};

class CSimViewerProgram {
public:
    static CSimViewerProgram& Instance();

    // The script viewers play from their start; an empty script is the
    // default one. startResult other than VIEWER_OK makes Start fail with it.
    void SetScript(std::vector<SimViewerStep> steps, uint32_t startResult = VIEWER_OK);
    void Reset();
    std::vector<SimViewerStep> Script() const;
    uint32_t StartResult() const;

    // What the viewers were asked: the last host and port, the starts, the
    // closes and the terminations.
    void RecordStart(const QString& host, uint32_t port);
    void RecordClose();
    void RecordTerminate();
    QString LastHost() const;
    uint32_t LastPort() const;
    int Starts() const;
    int Closes() const;
    int Terminations() const;

private:
    mutable std::mutex m_lock;
    std::vector<SimViewerStep> m_script;
    uint32_t m_startResult = VIEWER_OK;
    QString m_host;
    uint32_t m_port = 0;
    int m_starts = 0;
    int m_closes = 0;
    int m_terminations = 0;
};

class CSimRemoteViewer : public IRemoteViewer, private CWindow {
public:
    CSimRemoteViewer();
    ~CSimRemoteViewer() override;

    uint32_t Start(const QString& host, uint32_t port, const CRemoteViewerOptions& options,
                   Listener listener) override;
    uint32_t Close() override;
    void Terminate() override;
    bool IsRunning() const override { return m_bRunning; }

private:
    LRESULT WindowProc(MSG& msg) override;
    void StopScript();
    void Deliver(ViewerEvent event);

    Listener m_listener;
    std::vector<SimViewerStep> m_steps;
    bool m_bRunning = false;
};

} // namespace plat::sim
