/*
 * Plays the phone side of a framed link protocol so a PC peer can be exercised. CPhoneSession is
 * fed raw bytes through OnBytes, cuts them into CBluetoothMessage frames, and answers with frames
 * for the caller to send. It runs the CONNECT handshake: a sync exchange, then a mutual challenge
 * and answer, with version 1 adding an ACK2/ACK3 round; CPhoneScenario flags bend each step to
 * test the PC's reactions. After the handshake, frames of other categories go to an optional
 * feature object, which can also do work step by step through HasWork and Step. RunSessionOver
 * drives a session over a TCP or local socket and prints what the session noted. RunPhoneOverTcp
 * and RunPhoneOverDescriptor set up that socket.
 */
#include "PhoneSession.h"

#include "link/BluetoothMessage.h"
#include "link/LinkAuth.h"
#include "link/LinkCodes.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QLocalSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <poll.h>

#include <cerrno>
#include <ctime>
#include <memory>

namespace {

// Returns an empty frame when building fails.
QByteArray Build(uint32_t category, uint32_t command, bool encipher, const CPayloadWriter& payload)
{
    CBluetoothMessage message;
    if (!message.BuildFrameFromPayload(category, command, encipher, payload.Bytes())) {
        return {};
    }
    return message.GetFrame();
}

// Swaps the first character between 'a' and 'b', so the answer never matches the nonce; the nonce
// must not be empty.
QString Corrupt(const QString& nonce)
{
    QString wrong = nonce;
    wrong[0] = wrong[0] == QLatin1Char('a') ? QLatin1Char('b') : QLatin1Char('a');
    return wrong;
}

} // namespace

CPhoneSession::CPhoneSession(CPhoneScenario scenario) : m_scenario(scenario)
{
    if (m_scenario.makeFeature) {
        // The feature is made once, so each session gets its own feature state.
        m_feature = m_scenario.makeFeature();
    }
}

QByteArray CPhoneSession::SyncFrame(uint32_t command)
{
    CPayloadWriter payload;
    payload.UInt32(CONNECT_SYNC_WORD1).UInt32(CONNECT_SYNC_WORD2);
    return Build(CONNECT, command, false, payload);
}

QByteArray CPhoneSession::SimpleFrame(uint32_t category, uint32_t command)
{
    return Build(category, command, false, CPayloadWriter());
}

QByteArray CPhoneSession::PayloadFrame(uint32_t category, uint32_t command, const CPayloadWriter& payload)
{
    return Build(category, command, false, payload);
}

// Running falls out of the switch to 2, which the drivers report as a session that did not finish
// in time.
int CPhoneSession::ExitCode() const
{
    switch (m_outcome) {
    case Outcome::Done: return 0;
    case Outcome::Refused: return 1;
    case Outcome::Failed: return 3;
    case Outcome::Running: break;
    }
    return 2;
}

void CPhoneSession::Note(const QString& line)
{
    m_lines.append(line);
}

uint32_t CPhoneSession::VersionValue() const
{
    // A nonzero versionValue changes only the number sent on the wire; m_negotiated still takes
    // scenario.version.
    return m_scenario.versionValue != 0 ? m_scenario.versionValue : static_cast<uint32_t>(m_scenario.version);
}

QString CPhoneSession::MakeChallenge()
{
    // Kept in m_ownNonce so the PC's answer in CONNECT_CERTIFY_ACK1 or ACK2 can be checked against
    // it; the fixed fallback is used when no nonce can be made.
    m_ownNonce = linkauth::MakeNonce().value_or(QStringLiteral("PhoneNonce000000"));
    if (m_scenario.malformedChallenge) {
        // Breaks the challenge's form at index 5 while it is still sent, to see whether the PC
        // rejects it.
        m_ownNonce[5] = QLatin1Char('-');
    }
    return linkauth::PhoneIdentity() + m_ownNonce;
}

std::vector<QByteArray> CPhoneSession::Begin()
{
    std::vector<QByteArray> out;
    // Only the starting role speaks first; the answering role waits for the PC's sync.
    if (m_scenario.role == CPhoneScenario::Role::Start) {
        Note(QStringLiteral("SEND CONNECT_SYNC"));
        out.push_back(SyncFrame(CONNECT_SYNC));
    }
    return out;
}

std::vector<QByteArray> CPhoneSession::OnBytes(const QByteArray& bytes)
{
    std::vector<QByteArray> out;
    // Bytes are buffered because a frame can arrive split over several reads or several frames can
    // arrive in one.
    m_buffer.append(bytes);
    for (;;) {
        CBluetoothMessage message;
        uint32_t consumed = 0;
        // ParseFrame is given the version negotiated so far and reports in consumed how many bytes
        // it used; 0 means more bytes are needed.
        const int whole = message.ParseFrame(reinterpret_cast<const uint8_t*>(m_buffer.constData()),
                                             static_cast<uint32_t>(m_buffer.size()), &consumed, m_negotiated);
        if (consumed == 0) {
            break;
        }
        m_buffer.remove(0, consumed);
        // Bytes consumed without a whole frame are dropped silently; a whole frame that fails its
        // data check is only noted.
        if (whole == 1 && message.IsDataCorrect()) {
            Handle(message, out);
        } else if (whole == 1) {
            Note(QStringLiteral("DROP invalid frame %1/%2").arg(message.GetCategory()).arg(message.GetCommand()));
        }
    }
    return out;
}

void CPhoneSession::HandshakeDone(std::vector<QByteArray>& out)
{
    m_handshakeDone = true;
    Note(QStringLiteral("HANDSHAKE OK version=%1").arg(m_negotiated));
    if (m_scenario.requestDisconnect) {
        Note(QStringLiteral("SEND CONNECT_BLUETOOTH_DISCONNECT"));
        out.push_back(SimpleFrame(CONNECT, CONNECT_BLUETOOTH_DISCONNECT));
    }
    if (m_feature) {
        // The feature may finish within Begin, so the outcome is checked right away.
        m_feature->Begin(m_negotiated, out, m_lines);
        EndWithFeature();
        return; // the session goes on with the feature
    }
    // Without a feature the session ends as soon as the handshake is done.
    m_outcome = Outcome::Done;
}

void CPhoneSession::EndWithFeature()
{
    if (m_feature->IsFinished()) {
        m_outcome = m_feature->Succeeded() ? Outcome::Done : Outcome::Refused;
    }
}

bool CPhoneSession::HasWork() const
{
    // Work stops as soon as the outcome is decided, even if the feature still has steps.
    return m_feature && m_outcome == Outcome::Running && m_feature->HasWork();
}

std::vector<QByteArray> CPhoneSession::Step()
{
    std::vector<QByteArray> out;
    if (HasWork()) {
        m_feature->Step(out, m_lines);
        EndWithFeature();
    }
    return out;
}

void CPhoneSession::Refuse(uint8_t reason, const char* why, std::vector<QByteArray>& out)
{
    Note(QStringLiteral("SEND CONNECT_CERTIFY_NG reason=%1 (%2)").arg(reason).arg(QLatin1String(why)));
    CPayloadWriter ng;
    ng.Byte(reason);
    out.push_back(Build(CONNECT, CONNECT_CERTIFY_NG, false, ng));
    // Frames already queued in out are still sent by the caller after the outcome is set.
    m_outcome = Outcome::Refused;
}

void CPhoneSession::Handle(const CBluetoothMessage& message, std::vector<QByteArray>& out)
{
    const uint32_t category = message.GetCategory();
    const uint32_t command = message.GetCommand();
    if (category != CONNECT) {
        Note(QStringLiteral("RECV %1/%2").arg(category).arg(command));
        // Every non-CONNECT frame is recorded, even before the handshake, but only reaches the
        // feature once the handshake is done and the session still runs.
        m_features.emplace_back(category, command);
        if (m_feature && m_handshakeDone && m_outcome == Outcome::Running) {
            m_feature->Handle(message, out, m_lines);
            EndWithFeature();
        }
        return;
    }
    switch (command) {
    case CONNECT_SYNC:
        ++m_syncsReceived;
        // syncIgnore below 0 means never acknowledging; otherwise the first syncIgnore syncs go
        // unanswered, so 2 makes the third sync get CONNECT_SYNC_ACK1.
        if (m_scenario.role != CPhoneScenario::Role::Answer || m_scenario.syncIgnore < 0 ||
            m_syncsReceived <= m_scenario.syncIgnore) {
            return;
        }
        Note(QStringLiteral("SEND CONNECT_SYNC_ACK1 after %1 sync").arg(m_syncsReceived));
        out.push_back(SyncFrame(CONNECT_SYNC_ACK1));
        return;
    case CONNECT_SYNC_ACK1:
        if (m_scenario.role == CPhoneScenario::Role::Start) {
            out.push_back(SyncFrame(CONNECT_SYNC_ACK2));
        }
        return;
    // The starting role opens certification: its challenge and version, enciphered.
    case CONNECT_SYNC_ACK3: {
        if (m_scenario.role != CPhoneScenario::Role::Start) {
            return;
        }
        CPayloadWriter payload;
        payload.String(MakeChallenge()).UInt32(VersionValue());
        Note(QStringLiteral("SEND CONNECT_CERTIFY version=%1").arg(VersionValue()));
        out.push_back(Build(CONNECT, CONNECT_CERTIFY, true, payload));
        return;
    }
    case CONNECT_CERTIFY: {
        // The PC challenges: answer it and challenge back.
        const auto challenge = message.String(0);
        const auto offered = message.Value(0);
        if (!challenge || !offered || !linkauth::IsWellFormedPcChallenge(*challenge)) {
            Refuse(linkauth::REASON_CERTIFY_FAILED, "bad PC challenge", out);
            return;
        }
        // The nonce is the challenge with the PC identity prefix removed.
        m_pcNonce = challenge->mid(linkauth::PcIdentity().size());
        const QString nonce = m_scenario.wrongAnswer ? Corrupt(m_pcNonce) : m_pcNonce;
        uint32_t result = m_scenario.errorCode;
        // With errorOnlyOnOtherVersion the error code is sent only when the PC offered a version
        // other than the scenario's own.
        if (m_scenario.errorOnlyOnOtherVersion && *offered == static_cast<uint32_t>(m_scenario.version)) {
            result = 0;
        }
        Note(QStringLiteral("RECV CONNECT_CERTIFY offered=%1").arg(*offered));
        CPayloadWriter payload;
        payload.String(linkauth::PhoneIdentity() + nonce)
            .String(MakeChallenge())
            .UInt32(result)
            .UInt32(VersionValue());
        out.push_back(Build(CONNECT, CONNECT_CERTIFY_ACK1, true, payload));
        // On an error result the session stays running and waits for what the PC says, such as its
        // CONNECT_CERTIFY_NG.
        if (result != 0) {
            Note(QStringLiteral("SEND CONNECT_CERTIFY_ACK1 result=%1").arg(result));
            return;
        }
        m_negotiated = m_scenario.version;
        // Version 1 needs the PC's CONNECT_CERTIFY_ACK2 before the handshake counts as done.
        if (m_scenario.version == 1) {
            m_waitCertifyAck2 = true;
        } else {
            HandshakeDone(out);
        }
        return;
    }
    case CONNECT_CERTIFY_ACK1: {
        // The PC answers the phone's challenge.
        m_certifyAck1Received = true;
        const auto answer = message.String(0);
        const auto challenge = message.String(1);
        const auto result = message.Value(0);
        const auto version = message.Value(1);
        if (!answer || !challenge || !result || !version) {
            Note(QStringLiteral("FAIL CONNECT_CERTIFY_ACK1 without its fields"));
            // Missing fields are a protocol failure (exit code 3) rather than a refusal, and
            // nothing is sent back.
            m_outcome = Outcome::Failed;
            return;
        }
        if (*answer != linkauth::PcIdentity() + m_ownNonce || !linkauth::IsWellFormedPcChallenge(*challenge)) {
            Refuse(linkauth::REASON_CERTIFY_FAILED, "wrong PC answer", out);
            return;
        }
        if (*result != 0) {
            Note(QStringLiteral("PC REFUSED version=%1 result=%2").arg(*version).arg(*result));
            Refuse(linkauth::REASON_VERSION_REFUSED, "the PC refused the version", out);
            return;
        }
        m_pcNonce = challenge->mid(linkauth::PcIdentity().size());
        m_negotiated = m_scenario.version;
        // Version 1 answers the PC's challenge in CONNECT_CERTIFY_ACK2 and waits for
        // CONNECT_CERTIFY_ACK3.
        if (m_scenario.version == 1) {
            const QString nonce = m_scenario.wrongAnswer ? Corrupt(m_pcNonce) : m_pcNonce;
            CPayloadWriter payload;
            payload.String(linkauth::PhoneIdentity() + nonce);
            out.push_back(Build(CONNECT, CONNECT_CERTIFY_ACK2, true, payload));
            m_waitCertifyAck3 = true;
        } else {
            HandshakeDone(out);
        }
        return;
    }
    case CONNECT_CERTIFY_ACK2: {
        const auto answer = message.String(0);
        // An ACK2 arriving when none is expected is refused as well.
        if (!m_waitCertifyAck2 || !answer || *answer != linkauth::PcIdentity() + m_ownNonce) {
            Refuse(linkauth::REASON_CERTIFY_FAILED, "wrong PC answer", out);
            return;
        }
        m_waitCertifyAck2 = false;
        out.push_back(SimpleFrame(CONNECT, CONNECT_CERTIFY_ACK3));
        HandshakeDone(out);
        return;
    }
    case CONNECT_CERTIFY_ACK3:
        // An unexpected ACK3 is ignored.
        if (m_waitCertifyAck3) {
            m_waitCertifyAck3 = false;
            HandshakeDone(out);
        }
        return;
    case CONNECT_CERTIFY_NG: {
        const auto reason = message.Byte(0);
        Note(QStringLiteral("RECV CONNECT_CERTIFY_NG reason=%1").arg(reason ? *reason : -1));
        m_outcome = Outcome::Refused;
        return;
    }
    default:
        Note(QStringLiteral("RECV CONNECT/%1").arg(command));
        return;
    }
}

namespace {

// Polls the socket's descriptor; only a descriptor that is ready (bytes or
// the end) goes to the socket, whose wait then returns at once.
template <typename Socket>
bool WaitOnDescriptor(Socket& socket, int timeoutMs)
{
    // Qt may already hold read data that poll on the descriptor would not report.
    if (socket.bytesAvailable() > 0) {
        return true;
    }
    pollfd ready{static_cast<int>(socket.socketDescriptor()), POLLIN, 0};
    int polled;
    // An interrupted poll restarts with the full timeout.
    do {
        polled = ::poll(&ready, 1, timeoutMs);
    } while (polled < 0 && errno == EINTR);
    // With the descriptor ready, a zero-time waitForReadyRead makes Qt pull the bytes into its
    // buffer; at end of stream it returns false and the socket's state changes.
    return polled > 0 && socket.waitForReadyRead(0);
}

} // namespace

bool WaitForBytes(QTcpSocket& socket, int timeoutMs)
{
    return WaitOnDescriptor(socket, timeoutMs);
}

bool WaitForBytes(QLocalSocket& socket, int timeoutMs)
{
    return WaitOnDescriptor(socket, timeoutMs);
}

namespace {

void CloseStream(QTcpSocket& socket)
{
    socket.disconnectFromHost();
    // Waits up to one second, and only when the disconnect did not complete at once.
    if (socket.state() != QAbstractSocket::UnconnectedState) {
        socket.waitForDisconnected(1000);
    }
}

void CloseStream(QLocalSocket& socket)
{
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(1000);
    }
}

// Runs the session over a connected stream (a TCP or a local socket) until it
// ends, the stream closes or the time is up; prints the outcome. With
// nsSinceConnect (nanoseconds since the connect began), also the time from
// the connect to the PC's CONNECT_CERTIFY_ACK1.
template <typename Socket, typename State>
int RunSessionOver(CPhoneSession& session, Socket& socket, State connectedState, const QElapsedTimer& clock,
                   int timeoutMs, const std::function<void(const QString&)>& print,
                   std::function<qint64()> nsSinceConnect = {})
{
    // Never below 1 ms, so a late wait still polls briefly instead of passing 0 or a negative
    // time.
    auto remaining = [&] { return std::max<int>(1, timeoutMs - static_cast<int>(clock.elapsed())); };
    print(QStringLiteral("CONNECTED"));
    qsizetype printed = 0;
    // printed counts the lines already shown, so each noted line is printed exactly once.
    auto flushLines = [&] {
        for (; printed < session.Lines().size(); ++printed) {
            print(session.Lines().at(printed));
        }
    };
    auto send = [&](const std::vector<QByteArray>& frames) {
        for (const QByteArray& frame : frames) {
            socket.write(frame);
        }
        // Waits up to one second for the frames to be written before reading again.
        socket.waitForBytesWritten(1000);
    };
    send(session.Begin());
    flushLines();
    while (!session.IsFinished() && clock.elapsed() < timeoutMs) {
        if (socket.state() != connectedState) {
            break;
        }
        // Waits at most 500 ms, so the time limit and the connection state are rechecked often.
        if (!WaitForBytes(socket, std::min(remaining(), 500))) {
            if (socket.state() != connectedState) {
                break;
            }
            continue;
        }
        send(session.OnBytes(socket.readAll()));
        if (nsSinceConnect && session.CertifyAck1Received()) {
            print(QStringLiteral("LATENCY %1 us").arg(nsSinceConnect() / 1000));
            // Cleared so the latency is printed once per session.
            nsSinceConnect = {};
        }
        flushLines();
        // A feature's work goes step by step; what the PC says in between
        // (a cancel) is read before the next step.
        while (session.HasWork() && socket.state() == connectedState) {
            send(session.Step());
            flushLines();
            if (WaitForBytes(socket, 0)) {
                send(session.OnBytes(socket.readAll()));
                flushLines();
            }
        }
    }
    if (session.IsFinished()) {
        // Stay a moment for what the PC says next (its own refusal, a request).
        while (socket.state() == connectedState && WaitForBytes(socket, 300)) {
            // Replies produced here are not sent; only their notes are printed.
            session.OnBytes(socket.readAll());
        }
        flushLines();
    } else if (socket.state() != connectedState) {
        print(QStringLiteral("CLOSED by PC"));
    } else {
        print(QStringLiteral("TIMEOUT"));
    }
    // Closes the stream whichever way the session ended.
    CloseStream(socket);
    print(QStringLiteral("EXIT %1").arg(session.ExitCode()));
    return session.ExitCode();
}

} // namespace

namespace {

// Connects to the PC as the options say. When refused is set, a refused
// connect (the PC does not listen yet) is tried again until the time is up.
// sinceConnect starts with the attempt that succeeds. Null on failure,
// printed.
std::unique_ptr<QTcpSocket> ConnectToPc(const CPhoneTcpOptions& options, bool retryRefused,
                                        const QElapsedTimer& clock, QElapsedTimer* sinceConnect,
                                        const std::function<void(const QString&)>& print)
{
    // Never below 1 ms, so the last attempt still gets a short connect wait.
    auto remaining = [&] { return std::max<int>(1, options.timeoutMs - static_cast<int>(clock.elapsed())); };
    for (;;) {
        auto socket = std::make_unique<QTcpSocket>();
        if (!options.bindAddress.isEmpty() && !socket->bind(QHostAddress(options.bindAddress))) {
            print(QStringLiteral("ERROR bind %1").arg(options.bindAddress));
            return nullptr;
        }
        // Restarted for each attempt, so the latency excludes earlier refused tries.
        sinceConnect->start();
        socket->connectToHost(options.host, options.port);
        if (socket->waitForConnected(remaining())) {
            return socket;
        }
        // Only a refused connect is retried, while time remains; any other error, or a bind
        // failure, ends at once with null.
        if (!retryRefused || socket->error() != QAbstractSocket::ConnectionRefusedError ||
            clock.elapsed() >= options.timeoutMs) {
            print(QStringLiteral("ERROR connect %1:%2 %3").arg(options.host).arg(options.port).arg(socket->errorString()));
            return nullptr;
        }
        // QThread::usleep takes microseconds, so this is a 200-microsecond pause.
        QThread::usleep(200);
    }
}

} // namespace

int RunPhoneOverTcp(const CPhoneScenario& scenario, const CPhoneTcpOptions& options,
                    const std::function<void(const QString&)>& print)
{
    // One clock for the whole run, so timeoutMs bounds all rounds together.
    QElapsedTimer clock;
    clock.start();
    auto remaining = [&] { return std::max<int>(1, options.timeoutMs - static_cast<int>(clock.elapsed())); };

    if (scenario.role == CPhoneScenario::Role::Start) {
        // Latency is measured only when there are several rounds, and refused connects are then
        // retried.
        const bool measured = options.rounds > 1;
        for (int round = 0; round < options.rounds; ++round) {
            // Each round gets a fresh session and a new connection; the first nonzero exit code
            // ends the run, and zero rounds return 0.
            CPhoneSession session(scenario);
            QElapsedTimer sinceConnect;
            const auto socket = ConnectToPc(options, measured, clock, &sinceConnect, print);
            if (!socket) {
                return 4;
            }
            std::function<qint64()> nsSinceConnect;
            if (measured) {
                nsSinceConnect = [&sinceConnect] { return sinceConnect.nsecsElapsed(); };
            }
            const int code = RunSessionOver(session, *socket, QAbstractSocket::ConnectedState, clock,
                                            options.timeoutMs, print, nsSinceConnect);
            if (code != 0) {
                return code;
            }
        }
        return 0;
    }

    CPhoneSession session(scenario);
    QTcpServer server;
    if (!server.listen(QHostAddress(options.host), options.port)) {
        print(QStringLiteral("ERROR listen %1:%2 %3").arg(options.host).arg(options.port).arg(server.errorString()));
        return 4;
    }
    print(QStringLiteral("LISTEN %1:%2").arg(options.host).arg(server.serverPort()));
    // The callback gets the real port, which matters when port 0 asked for a free one.
    if (options.listening) {
        options.listening(server.serverPort());
    }
    if (!server.waitForNewConnection(remaining())) {
        print(QStringLiteral("TIMEOUT no connection"));
        return 2;
    }
    // The socket is owned here and deleted when the session returns.
    std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
    return RunSessionOver(session, *socket, QAbstractSocket::ConnectedState, clock, options.timeoutMs, print);
}

qint64 MonotonicNs()
{
    timespec now{};
    // linkAskedAtNs must be taken from this same monotonic clock for the difference to mean
    // anything.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int RunPhoneOverDescriptor(const CPhoneScenario& scenario, int fd, int timeoutMs,
                           const std::function<void(const QString&)>& print, std::optional<qint64> linkAskedAtNs)
{
    CPhoneSession session(scenario);
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    // The socket takes over the descriptor it is given.
    if (!socket.setSocketDescriptor(fd)) {
        print(QStringLiteral("ERROR descriptor %1 %2").arg(fd).arg(socket.errorString()));
        return 4;
    }
    std::function<qint64()> nsSinceConnect;
    if (linkAskedAtNs) {
        // The start time is captured by value, so latency is measured from when the link was asked
        // for and not from this call.
        nsSinceConnect = [at = *linkAskedAtNs] { return MonotonicNs() - at; };
    }
    return RunSessionOver(session, socket, QLocalSocket::ConnectedState, clock, timeoutMs, print, nsSinceConnect);
}
