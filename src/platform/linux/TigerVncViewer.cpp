/*
 * Runs TigerVNC's viewer as a child QProcess and turns what it prints and how it ends into
 * listener events. Start checks the arguments, resets the per-session state and connects the
 * process's signals: readyRead feeds OnOutput, which splits the merged output into lines and
 * classifies them, and finished or a failed launch feeds OnFinished, which ends the session. Close
 * sends SIGTERM and marks that end as asked for, and Terminate kills. Every event passes through
 * Emit.
 */
#include "platform/linux/TigerVncViewer.h"

#include "platform/linux/TigerVncCommand.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace plat::linuxbackend {

namespace {

// How long the destructor waits for a viewer it ended.
constexpr int kEndWaitMs = 3000;
// The longest line kept while waiting for its end.
constexpr int kMaxLine = 4096;

} // namespace

CTigerVncViewer::CTigerVncViewer(QString program) : m_program(std::move(program)) {}

CTigerVncViewer::~CTigerVncViewer()
{
    if (m_process) {
        // The listener is cleared and the signals disconnected before the kill, so ending the
        // viewer here sends no events into an object being destroyed.
        m_listener = nullptr;
        m_process->disconnect();
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(kEndWaitMs);
        }
    }
}

uint32_t CTigerVncViewer::Start(const QString& host, uint32_t port, const CRemoteViewerOptions& options,
                                Listener listener)
{
    // Only one viewer at a time. After an exit, m_bExited makes IsRunning false, so a later Start
    // makes a new process.
    if (IsRunning()) {
        return VIEWER_E_FAIL;
    }
    const auto arguments = VncViewerArguments(host, port, options);
    if (!arguments) {
        return VIEWER_E_INVALIDARG;
    }
    const QString program =
        m_program.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("vncviewer")) : m_program;
    if (program.isEmpty()) {
        return VIEWER_E_FAIL;
    }
    // The state is reset for each session, and m_pending is emptied so a partial line left by the
    // last viewer is not joined to the new one's output.
    m_listener = std::move(listener);
    m_pending.clear();
    m_bRunning = false;
    m_bExited = false;
    m_bCloseRequested = false;
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // Its log lines are read as words: untranslated, whatever the user's
    // language (LANGUAGE would still pick the messages' language in a
    // locale other than C).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    environment.remove(QStringLiteral("LANGUAGE"));
    m_process->setProcessEnvironment(environment);
    QObject::connect(m_process.get(), &QProcess::readyRead, [this] { OnOutput(); });
    QObject::connect(m_process.get(), &QProcess::started, [this] { Emit(ViewerEvent::Started); });
    // A normal exit with status 0 is clean. A crash or any other status passes crashed=true, and
    // OnFinished still reports it as a close when Close asked for it.
    QObject::connect(m_process.get(), &QProcess::finished, [this](int code, QProcess::ExitStatus status) {
        OnFinished(status == QProcess::CrashExit || code != 0);
    });
    QObject::connect(m_process.get(), &QProcess::errorOccurred, [this](QProcess::ProcessError error) {
        // A launch that fails emits no finished signal, so the session ends here. Other errors are
        // followed by finished.
        if (error == QProcess::FailedToStart) {
            OnFinished(true);
        }
    });
    m_process->start(program, *arguments);
    // OK only means the launch was begun; a viewer that cannot start shows up later as Exited
    // without Closing.
    return VIEWER_OK;
}

uint32_t CTigerVncViewer::Close()
{
    if (!IsRunning()) {
        return VIEWER_E_UNEXPECTED;
    }
    // The viewer ends on SIGTERM (with status 1): that end is the close
    // asked for here, not a crash.
    m_bCloseRequested = true;
    m_process->terminate();
    return VIEWER_OK;
}

void CTigerVncViewer::Terminate()
{
    if (IsRunning()) {
        m_process->kill();
    }
}

bool CTigerVncViewer::IsRunning() const
{
    // False before any Start and from OnFinished on, even while QProcess is still winding down.
    return m_process && !m_bExited && m_process->state() != QProcess::NotRunning;
}

void CTigerVncViewer::OnOutput()
{
    m_pending.append(m_process->readAll());
    // Each complete line is taken off the front with its newline. For example, "a\nb" classifies
    // "a" and keeps "b" until more output arrives.
    for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
        const QString line = QString::fromLocal8Bit(m_pending.left(end));
        m_pending.remove(0, end + 1);
        switch (ClassifyVncViewerLine(line)) {
        case VncViewerEvent::Connecting: Emit(ViewerEvent::Connecting); break;
        case VncViewerEvent::Running:
            // Both the "initialisation done" line and a pixel-format line mean Running, so the
            // flag keeps the event to once per session.
            if (!m_bRunning) {
                m_bRunning = true;
                Emit(ViewerEvent::Running);
            }
            break;
        case VncViewerEvent::Failed: Emit(ViewerEvent::Failed); break;
        case VncViewerEvent::None: break;
        }
    }
    // This is checked only after the complete lines are gone, so only an unterminated tail over
    // 4096 bytes is dropped.
    if (m_pending.size() > kMaxLine) {
        m_pending.clear(); // a line without end is not one the viewer writes
    }
}

void CTigerVncViewer::OnFinished(bool crashed)
{
    // OnFinished acts at most once per session.
    if (m_bExited) {
        return;
    }
    // Output still buffered when the process ends is read first, so its Running or Failed comes
    // before Exited.
    if (m_process->bytesAvailable() > 0) {
        OnOutput();
    }
    m_bExited = true;
    if (!crashed || m_bCloseRequested) {
        Emit(ViewerEvent::Closing);
    }
    Emit(ViewerEvent::Exited);
}

void CTigerVncViewer::Emit(ViewerEvent event)
{
    if (m_listener) {
        // A copy is called, so the callback may replace m_listener, for example by calling Start,
        // without destroying the callable while it runs.
        const Listener listener = m_listener;
        listener(event);
    }
}

} // namespace plat::linuxbackend
