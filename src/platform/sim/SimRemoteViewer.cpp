/*
 * Simulates a remote viewer process that plays a timed script of events through the timers and
 * messages of its own window. CSimViewerProgram is one process-wide object behind a single mutex.
 * Tests set the script and the start result there, and each viewer records its starts, closes and
 * terminations there. Start copies the script and arms one timer per step at its cumulative time.
 * WindowProc turns each timer or end message into a listener event. Close and Terminate only post
 * a message, so Closing and Exited arrive when the window handles it.
 */
#include "platform/sim/SimRemoteViewer.h"

#include <algorithm>

namespace plat::sim {

namespace {

// Step i of the script runs on timer kFirstStepTimer + i.
constexpr TimerIdT kFirstStepTimer = 1;
// Posted to the viewer's window: end it (wParam 1: as a close, 0: killed).
constexpr UINT WM_SIM_VIEWER_END = 0x8401;

// Times are relative to the previous step: Started at once, Connecting at 200 ms, Running at 400
// ms. There is no Exited step, so this script runs until the viewer is closed or terminated.
std::vector<SimViewerStep> DefaultScript()
{
    return {{0, ViewerEvent::Started}, {200, ViewerEvent::Connecting}, {200, ViewerEvent::Running}};
}

} // namespace

CSimViewerProgram& CSimViewerProgram::Instance()
{
    // Function-local static, built on first use and shared by every viewer in the process.
    static CSimViewerProgram program;
    return program;
}

void CSimViewerProgram::SetScript(std::vector<SimViewerStep> steps, uint32_t startResult)
{
    std::lock_guard guard(m_lock);
    m_script = std::move(steps);
    m_startResult = startResult;
}

void CSimViewerProgram::Reset()
{
    std::lock_guard guard(m_lock);
    // Back to the default script, starts accepted again and the record zeroed; running viewers are
    // untouched because each holds its own copy of the script.
    m_script.clear();
    m_startResult = VIEWER_OK;
    m_host.clear();
    m_port = 0;
    m_starts = m_closes = m_terminations = 0;
}

std::vector<SimViewerStep> CSimViewerProgram::Script() const
{
    std::lock_guard guard(m_lock);
    // Returned by value under the lock, so a later SetScript never changes a script a viewer is
    // already playing.
    return m_script.empty() ? DefaultScript() : m_script;
}

uint32_t CSimViewerProgram::StartResult() const
{
    std::lock_guard guard(m_lock);
    return m_startResult;
}

void CSimViewerProgram::RecordStart(const QString& host, uint32_t port)
{
    std::lock_guard guard(m_lock);
    m_host = host;
    m_port = port;
    ++m_starts;
}

void CSimViewerProgram::RecordClose()
{
    std::lock_guard guard(m_lock);
    ++m_closes;
}

void CSimViewerProgram::RecordTerminate()
{
    std::lock_guard guard(m_lock);
    ++m_terminations;
}

QString CSimViewerProgram::LastHost() const
{
    std::lock_guard guard(m_lock);
    return m_host;
}

uint32_t CSimViewerProgram::LastPort() const
{
    std::lock_guard guard(m_lock);
    return m_port;
}

int CSimViewerProgram::Starts() const
{
    std::lock_guard guard(m_lock);
    return m_starts;
}

int CSimViewerProgram::Closes() const
{
    std::lock_guard guard(m_lock);
    return m_closes;
}

int CSimViewerProgram::Terminations() const
{
    std::lock_guard guard(m_lock);
    return m_terminations;
}

CSimRemoteViewer::CSimRemoteViewer()
{
    // Step timers and end messages are addressed to this object's window through GetSafeHwnd, so
    // it is set up at construction.
    Create();
}

CSimRemoteViewer::~CSimRemoteViewer()
{
    // With the listener cleared first, Deliver finds it empty should any message be handled while
    // Destroy runs.
    m_listener = nullptr;
    Destroy();
}

uint32_t CSimRemoteViewer::Start(const QString& host, uint32_t port, const CRemoteViewerOptions&, Listener listener)
{
    // A second Start during a run is refused. Argument checks come before the scripted start
    // result, so an invalid host or port wins over a scripted refusal, and no refused start is
    // counted in Starts.
    if (m_bRunning) {
        return VIEWER_E_FAIL;
    }
    if (!IsValidViewerHost(host) || port < 1 || port > 65535) {
        return VIEWER_E_INVALIDARG;
    }
    CSimViewerProgram& program = CSimViewerProgram::Instance();
    const uint32_t refused = program.StartResult();
    if (refused != VIEWER_OK) {
        return refused;
    }
    program.RecordStart(host, port);
    m_listener = std::move(listener);
    m_steps = program.Script();
    m_bRunning = true;
    // Every step is set at the start, at its time from the start: the
    // script's times hold however late the thread takes each event.
    int64_t at = 0;
    // Timer ids are kFirstStepTimer + i. With the default script they fire at 1 ms (a cumulative 0
    // is raised to 1), 200 ms and 400 ms.
    for (size_t i = 0; i < m_steps.size(); ++i) {
        at += m_steps[i].afterMs;
        SetTimer(GetSafeHwnd(), kFirstStepTimer + i, std::max<int64_t>(at, 1), true);
    }
    return VIEWER_OK;
}

uint32_t CSimRemoteViewer::Close()
{
    // Close outside a run is an error and is not counted.
    if (!m_bRunning) {
        return VIEWER_E_UNEXPECTED;
    }
    CSimViewerProgram::Instance().RecordClose();
    // wParam 1 makes WindowProc deliver Closing before Exited.
    PostMessage(GetSafeHwnd(), WM_SIM_VIEWER_END, 1);
    return VIEWER_OK;
}

void CSimRemoteViewer::Terminate()
{
    // Outside a run Terminate does nothing and is not counted.
    if (m_bRunning) {
        CSimViewerProgram::Instance().RecordTerminate();
        PostMessage(GetSafeHwnd(), WM_SIM_VIEWER_END, 0);
    }
}

void CSimRemoteViewer::StopScript()
{
    // Uses the same ids Start set, which holds because m_steps only changes on the next Start.
    for (size_t i = 0; i < m_steps.size(); ++i) {
        KillTimer(GetSafeHwnd(), kFirstStepTimer + i);
    }
    m_bRunning = false;
}

LRESULT CSimRemoteViewer::WindowProc(MSG& msg)
{
    // Timer ids outside this script's range are not steps; timers of a stopped run are ignored by
    // the m_bRunning check below.
    const bool step = msg.message == WM_TIMER && msg.wParam >= kFirstStepTimer &&
                      msg.wParam < kFirstStepTimer + m_steps.size();
    if (step && m_bRunning) {
        const ViewerEvent event = m_steps[msg.wParam - kFirstStepTimer].event;
        // A scripted Exited stops the run before delivery, so the listener already sees IsRunning
        // false and may Start again.
        if (event == ViewerEvent::Exited) {
            StopScript();
        }
        Deliver(event);
    } else if (msg.message == WM_SIM_VIEWER_END && m_bRunning) {
        StopScript();
        if (msg.wParam == 1) {
            Deliver(ViewerEvent::Closing);
        }
        Deliver(ViewerEvent::Exited);
    }
    return 0;
}

void CSimRemoteViewer::Deliver(ViewerEvent event)
{
    if (m_listener) {
        // The call goes through a copy, so the listener may replace or clear m_listener, for
        // example by calling Start, without destroying the function being run.
        const Listener listener = m_listener;
        listener(event);
    }
}

} // namespace plat::sim
