#pragma once

// What the end-to-end tests share: a free loopback port, and a program run
// as a process whose merged output is collected as it comes. Waits are for
// output, with a generous deadline; nothing sleeps for a protocol time-out.

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTcpServer>

#include <algorithm>

namespace e2e {

constexpr int kDeadlineMs = 30000;

inline quint16 FreePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    return server.serverPort();
}

// A process whose merged output is collected as it comes.
class Program {
public:
    void Start(const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
    {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, arguments);
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QString Output()
    {
        m_output += m_process.readAll();
        return QString::fromUtf8(m_output);
    }
    // Waits until the output holds text (counting from `from`); false at the deadline.
    bool WaitFor(const QString& text, qsizetype from = 0, int deadlineMs = kDeadlineMs)
    {
        return WaitForAny({text}, from, deadlineMs);
    }
    // The same for the first of several texts.
    bool WaitForAny(const QStringList& texts, qsizetype from = 0, int deadlineMs = kDeadlineMs)
    {
        QDeadlineTimer deadline(deadlineMs);
        auto found = [&] {
            const QString output = Output();
            return std::any_of(texts.begin(), texts.end(),
                               [&](const QString& text) { return output.indexOf(text, from) >= 0; });
        };
        while (!found()) {
            if (deadline.hasExpired() || (m_process.state() == QProcess::NotRunning && !m_process.bytesAvailable())) {
                return found();
            }
            m_process.waitForReadyRead(50);
        }
        return true;
    }
    bool Finish(int deadlineMs = kDeadlineMs)
    {
        const bool done = m_process.waitForFinished(deadlineMs);
        Output();
        return done;
    }
    int ExitCode() const { return m_process.exitCode(); }
    // Sends SIGTERM.
    void Terminate() { m_process.terminate(); }
    bool Running() const { return m_process.state() != QProcess::NotRunning; }

private:
    QProcess m_process;
    QByteArray m_output;
};

// A program run to its end with this standard input: its exit code (-1 when
// it did not end normally by the deadline, then it is killed) and its two
// output streams apart.
struct ProgramRun {
    int exit = -1;
    QString out;
    QString err;
};

inline ProgramRun RunProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
                             const QByteArray& input = QByteArray(), int deadlineMs = kDeadlineMs)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    ProgramRun run;
    if (process.waitForFinished(deadlineMs) && process.exitStatus() == QProcess::NormalExit) {
        run.exit = process.exitCode();
    } else {
        process.kill();
        process.waitForFinished(5000);
    }
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// After a phone's link has ended, waits until lumatra (its trace in
// `lumatra`'s output from `mark` on) is done with it, so that the next phone
// or request is not taken for the old link's stragglers: the engine takes
// the link's loss (Act_Disconnect, in whatever status), the last step of
// dropping a link, and then either restarts its server or finds it listening
// already.
inline bool WaitLinkSettled(Program& lumatra, qsizetype mark)
{
    if (!lumatra.WaitFor(QStringLiteral("Act_Disconnect Status<"), mark)) {
        return false;
    }
    const qsizetype at = lumatra.Output().indexOf(QStringLiteral("Act_Disconnect Status<"), mark);
    return lumatra.WaitForAny(
        {QStringLiteral("StartBluetoothServer()"), QStringLiteral("Act_Disconnect server already serving")}, at);
}

} // namespace e2e
