#pragma once

#include "PhoneFeature.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class CBluetoothMessage;
class CPayloadWriter;
class QLocalSocket;
class QTcpSocket;

// The companion app's side of the link protocol, independent of the byte
// transport: bytes in, frames out. One session is one connection.
struct CPhoneScenario {
    enum class Role {
        Answer, // the PC connects and starts the handshake; the phone answers
        Start,  // the phone connects and starts the handshake
    };
    Role role = Role::Answer;
    int version = 2;             // protocol version the phone speaks (1 or 2)
    uint32_t versionValue = 0;   // value sent as the phone's version; 0: version
    int syncIgnore = 0;          // Answer: CONNECT_SYNC frames left unanswered (-1: all)
    bool wrongAnswer = false;    // answer the PC's challenge with a wrong nonce
    bool malformedChallenge = false; // a challenge whose nonce holds a hyphen
    uint8_t errorCode = 0;       // Answer: result code in CONNECT_CERTIFY_ACK1
    bool errorOnlyOnOtherVersion = false; // report errorCode only while the PC offers another version
    bool requestDisconnect = false; // after the handshake send CONNECT_BLUETOOTH_DISCONNECT
    // The feature the phone carries on with after the handshake (none: the
    // session ends with the handshake).
    std::function<std::unique_ptr<IPhoneFeature>()> makeFeature;
};

class CPhoneSession {
public:
    enum class Outcome {
        Running,
        Done,    // handshake completed (and the scenario's last step sent)
        Refused, // a CONNECT_CERTIFY_NG was received or sent
        Failed,  // the PC broke the protocol
    };

    explicit CPhoneSession(CPhoneScenario scenario);

    // Frames the phone sends first (Start role: CONNECT_SYNC).
    std::vector<QByteArray> Begin();
    // Bytes from the PC; returns the frames (whole frames, no length prefix) to send.
    std::vector<QByteArray> OnBytes(const QByteArray& bytes);
    // The feature's work between frames: whether there is some, and one step
    // of it with the frames it sends.
    bool HasWork() const;
    std::vector<QByteArray> Step();

    Outcome GetOutcome() const { return m_outcome; }
    bool IsFinished() const { return m_outcome != Outcome::Running; }
    // Exit code of the simulator for this outcome: 0 done, 1 refused, 3 failed, 2 still running.
    int ExitCode() const;
    // One line per event, for people and tests ("HANDSHAKE OK version=2").
    const QStringList& Lines() const { return m_lines; }
    int SyncsReceived() const { return m_syncsReceived; }
    // Whether the PC's CONNECT_CERTIFY_ACK1 has arrived (Start role).
    bool CertifyAck1Received() const { return m_certifyAck1Received; }
    int NegotiatedVersion() const { return m_negotiated; }
    // Categories and commands of feature frames received after the handshake.
    const std::vector<std::pair<uint32_t, uint32_t>>& FeatureFrames() const { return m_features; }

    // The phone's frames, for tests that speak for the phone themselves.
    static QByteArray SyncFrame(uint32_t command);
    static QByteArray SimpleFrame(uint32_t category, uint32_t command);
    // A plain (not enciphered) frame with the payload; empty when it cannot be built.
    static QByteArray PayloadFrame(uint32_t category, uint32_t command, const CPayloadWriter& payload);

private:
    void Handle(const CBluetoothMessage& message, std::vector<QByteArray>& out);
    void HandshakeDone(std::vector<QByteArray>& out);
    // Sends CONNECT_CERTIFY_NG with the reason and ends the session as refused.
    void Refuse(uint8_t reason, const char* why, std::vector<QByteArray>& out);
    void Note(const QString& line);
    // Ends the session once the feature has finished.
    void EndWithFeature();
    QString MakeChallenge();
    uint32_t VersionValue() const;

    CPhoneScenario m_scenario;
    Outcome m_outcome = Outcome::Running;
    QStringList m_lines;
    QByteArray m_buffer;
    int m_syncsReceived = 0;
    bool m_certifyAck1Received = false;
    int m_negotiated = 1; // parser version until agreed
    QString m_ownNonce;
    QString m_pcNonce;
    bool m_waitCertifyAck2 = false;
    bool m_waitCertifyAck3 = false;
    bool m_handshakeDone = false;
    std::vector<std::pair<uint32_t, uint32_t>> m_features;
    std::unique_ptr<IPhoneFeature> m_feature;
};

// Waits up to timeoutMs for bytes (or the end of the stream) and lets the
// socket take them in; true when it has bytes to read. A wait that times out
// leaves the socket as it is. Qt's own waitForReadyRead does not always: when
// Qt repeated a refused connect inside waitForConnected (the PC was between
// two listens), the socket engine keeps that first error, reports it instead
// of the time-out, and the socket closes the link at the first wait that
// times out; the PC would seem to hang up on a phone that waits for it (a copy
// while the PC brings its Wi-Fi up).
bool WaitForBytes(QTcpSocket& socket, int timeoutMs);
bool WaitForBytes(QLocalSocket& socket, int timeoutMs);

// Runs a session over TCP. Answer role: listen on host:port and take one
// connection. Start role: connect to host:port from bindAddress (empty: any),
// rounds times one after the other, each a new session on a new connection.
// Gives up after timeoutMs of real time. Lines go to the printer as they come.
struct CPhoneTcpOptions {
    QString host = QStringLiteral("127.0.0.1");
    uint16_t port = 0;
    QString bindAddress;
    int timeoutMs = 90000;
    // Start role: sessions to run. With more than one, a refused connect is
    // tried again until the PC listens, and each round prints the time from
    // its connect to the PC's CONNECT_CERTIFY_ACK1 ("LATENCY <us> us").
    int rounds = 1;
    // Answer role: called with the port once the phone listens (tests that use port 0).
    std::function<void(uint16_t port)> listening;
};
int RunPhoneOverTcp(const CPhoneScenario& scenario, const CPhoneTcpOptions& options,
                    const std::function<void(const QString&)>& print);

// Runs a session over a connected stream socket the process inherited (one
// end of a socket pair that stands for the RFCOMM link), in either role.
// With linkAskedAtNs (the monotonic clock when the link was asked for), it
// also prints the time from then to the PC's CONNECT_CERTIFY_ACK1.
int RunPhoneOverDescriptor(const CPhoneScenario& scenario, int fd, int timeoutMs,
                           const std::function<void(const QString&)>& print,
                           std::optional<qint64> linkAskedAtNs = std::nullopt);

// The system's monotonic clock in nanoseconds, as other processes read it.
qint64 MonotonicNs();
