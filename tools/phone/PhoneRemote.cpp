/*
 * Plays the phone's side of the remote features as an IPhoneFeature. Begin records the version
 * and, for a remote-desktop request, sends RDP_START at once. Handle then routes each incoming
 * message to a handler that logs it, queues any answer into the caller's output vector, and may
 * finish the feature. An accepted RDP_START leads to a disconnect request, waiting, or a cancel;
 * the completion and cancel acknowledgements end the phase by disconnecting or hanging up.
 * VNC_START and PC_SLEEP are answered from values the scenario fixes, whatever the request.
 */
#include "PhoneRemote.h"

#include "PhoneSession.h"

#include "link/BluetoothMessage.h"
#include "link/LinkCodes.h"

#include <QCommandLineParser>

namespace {

class CPhoneRemote : public IPhoneFeature {
public:
    explicit CPhoneRemote(CPhoneRemoteScenario scenario) : m_scenario(std::move(scenario)) {}

    // The log list is kept here, because SendRdpStart logs before any Handle call.
    void Begin(int version, std::vector<QByteArray>& out, QStringList& lines) override
    {
        m_nVersion = version;
        m_pLines = &lines;
        if (m_scenario.request == CPhoneRemoteScenario::Request::RemoteDesktop) {
            SendRdpStart(out);
        }
    }

    void Handle(const CBluetoothMessage& message, std::vector<QByteArray>& out, QStringList& lines) override
    {
        // Only the log list is stored; the output vector is passed down to each handler
        // explicitly.
        m_pLines = &lines;
        if (message.Is(RDP, RDP_START_ACK)) {
            OnRdpStartAck(message, out);
        } else if (message.Is(RDP, RDP_CANCEL_ACK)) {
            Note(QStringLiteral("RECV RDP_CANCEL_ACK"));
            EndPhase(out);
        } else if (message.Is(RDP, RDP_START_COMPLETE)) {
            Note(QStringLiteral("RECV RDP_START_COMPLETE"));
            EndPhase(out);
        } else if (message.Is(VNC, VNC_START)) {
            OnVncStart(message, out);
        } else if (message.Is(NOTIFY_PC, PC_SLEEP)) {
            OnPcSleep(message, out);
        } else {
            // Unmatched messages are only logged; they neither answer nor finish the feature.
            Note(QStringLiteral("RECV %1/%2 (not a remote feature)").arg(message.GetCategory()).arg(message.GetCommand()));
        }
    }

    bool IsFinished() const override { return m_bFinished; }
    bool Succeeded() const override { return m_bSucceeded; }

private:
    void Note(const QString& line) { m_pLines->append(line); }

    void Send(uint32_t category, uint32_t command, const CPayloadWriter& payload, std::vector<QByteArray>& out,
              const QString& line)
    {
        Note(QStringLiteral("SEND ") + line);
        out.push_back(CPhoneSession::PayloadFrame(category, command, payload));
    }

    // Records the outcome without logging it; a later call overwrites it.
    void Finish(bool succeeded)
    {
        m_bFinished = true;
        m_bSucceeded = succeeded;
    }

    // Asks the PC to disconnect with an empty payload and counts the feature finished at once,
    // without waiting for the link to close.
    void DropLink(std::vector<QByteArray>& out, bool succeeded)
    {
        Send(CONNECT, CONNECT_BLUETOOTH_DISCONNECT, CPayloadWriter(), out,
             QStringLiteral("CONNECT_BLUETOOTH_DISCONNECT"));
        Finish(succeeded);
    }

    // The PC ended the remote-desktop phase: the phone leaves the link.
    void EndPhase(std::vector<QByteArray>& out)
    {
        if (m_scenario.hangUpAtEnd) {
            Note(QStringLiteral("HANG UP"));
            Finish(true); // the session closes its end of the link without a word
            return;
        }
        DropLink(out, true);
    }

    void SendRdpStart(std::vector<QByteArray>& out)
    {
        // Version 2 adds the network to the profile name of version 1.
        CPayloadWriter payload;
        payload.String(m_scenario.profileName);
        if (m_nVersion == 2) {
            // Mode 1 sends the default hotspot's details; any other mode sends four empty strings.
            // For example, mode 0 writes byte 0 followed by four empty strings.
            const CPhoneHotspot hotspot = m_scenario.networkMode == 1 ? CPhoneHotspot() : CPhoneHotspot{{}, {}, {}, {}};
            payload.Byte(m_scenario.networkMode)
                .String(hotspot.ssid)
                .String(hotspot.key)
                .String(hotspot.authentication)
                .String(hotspot.cipher);
        }
        Send(RDP, RDP_START, payload, out,
             QStringLiteral("RDP_START profile=%1 mode=%2").arg(m_scenario.profileName).arg(m_scenario.networkMode));
    }

    void OnRdpStartAck(const CBluetoothMessage& m, std::vector<QByteArray>& out)
    {
        // A missing code byte reads as 255, which counts as a refusal.
        const uint8_t code = m.Byte(0).value_or(255);
        Note(QStringLiteral("RECV RDP_START_ACK code=%1 address=%2 name=%3")
                 .arg(code)
                 .arg(m.String(0).value_or(QString()), m.String(1).value_or(QString())));
        if (code != 0) {
            // Refused: the PC ends the sequence when its timer runs out.
            Finish(false);
            return;
        }
        // Only DropLink finishes here. Stay keeps the feature open for a later message such as
        // RDP_START_COMPLETE, and Cancel keeps it open until RDP_CANCEL_ACK calls EndPhase.
        switch (m_scenario.afterAccept) {
        case CPhoneRemoteScenario::AfterAccept::DropLink:
            DropLink(out, true);
            break;
        case CPhoneRemoteScenario::AfterAccept::Stay:
            Note(QStringLiteral("WAIT for the remote-desktop client"));
            break;
        case CPhoneRemoteScenario::AfterAccept::Cancel: {
            CPayloadWriter payload;
            // The cancel names the same profile that RDP_START did.
            payload.String(m_scenario.profileName);
            Send(RDP, RDP_CANCEL, payload, out, QStringLiteral("RDP_CANCEL"));
            break;
        }
        }
    }

    void OnVncStart(const CBluetoothMessage& m, std::vector<QByteArray>& out)
    {
        // The PC's work area: its bottom first, its right edge second.
        const auto bottom = m.Value(0);
        // Missing values are logged as -1, so they stay distinct from a real 0.
        const auto right = m.Value(1);
        Note(QStringLiteral("RECV VNC_START bottom=%1 right=%2")
                 .arg(bottom ? static_cast<qint64>(*bottom) : -1)
                 .arg(right ? static_cast<qint64>(*right) : -1));
        // The PC joins the phone's hotspot before it starts the viewer.
        const CPhoneHotspot hotspot;
        CPayloadWriter ack;
        // The answer carries the code, the host, two empty strings, the four hotspot strings, and
        // then the port as 32 bits.
        ack.Byte(m_scenario.vncCode)
            .String(m_scenario.vncHost)
            .String(QString())
            .String(QString())
            .String(hotspot.ssid)
            .String(hotspot.key)
            .String(hotspot.authentication)
            .String(hotspot.cipher)
            .UInt32(m_scenario.vncPort);
        Send(VNC, VNC_START_ACK, ack, out,
             QStringLiteral("VNC_START_ACK code=%1 server=%2:%3")
                 .arg(m_scenario.vncCode)
                 .arg(m_scenario.vncHost)
                 .arg(m_scenario.vncPort));
        // The PC closes the link once it has joined the phone's access point.
        Finish(m_scenario.vncCode == 0);
    }

    void OnPcSleep(const CBluetoothMessage& m, std::vector<QByteArray>& out)
    {
        Note(QStringLiteral("RECV PC_SLEEP reason=%1").arg(m.Byte(0).value_or(0)));
        // Without an answer the feature is not finished, and it waits for further messages.
        if (!m_scenario.answerSleep) {
            Note(QStringLiteral("SILENT instead of PC_SLEEP_ACK"));
            return;
        }
        Send(NOTIFY_PC, PC_SLEEP_ACK, CPayloadWriter(), out, QStringLiteral("PC_SLEEP_ACK"));
        // The sleep answer ends the feature as a success, even in the middle of a remote-desktop
        // exchange.
        Finish(true);
    }

    CPhoneRemoteScenario m_scenario;
    int m_nVersion = 2;
    QStringList* m_pLines = nullptr;
    bool m_bFinished = false;
    bool m_bSucceeded = false;
};

} // namespace

std::unique_ptr<IPhoneFeature> MakePhoneRemote(const CPhoneRemoteScenario& scenario)
{
    return std::make_unique<CPhoneRemote>(scenario);
}

void AddRemoteOptions(QCommandLineParser& parser)
{
    // after-accept, vnc-host and vnc-port have defaults, so parser.value returns those when the
    // option is not given.
    parser.addOptions({
        {QStringLiteral("after-accept"),
         QStringLiteral("remote-desktop: once the PC accepts, drop (the link), stay or cancel."),
         QStringLiteral("what"), QStringLiteral("drop")},
        {QStringLiteral("vnc-code"), QStringLiteral("answer: the code in VNC_START_ACK."), QStringLiteral("n")},
        {QStringLiteral("vnc-host"), QStringLiteral("answer: the screen server's address in VNC_START_ACK."),
         QStringLiteral("address"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("vnc-port"), QStringLiteral("answer: the screen server's port (0: a free one)."),
         QStringLiteral("port"), QStringLiteral("5900")},
        {QStringLiteral("no-sleep-ack"), QStringLiteral("answer: leave PC_SLEEP unanswered.")},
        {QStringLiteral("hang-up"),
         QStringLiteral("remote-desktop, answer: take RDP_START_COMPLETE and RDP_CANCEL_ACK by hanging up instead of "
                        "asking to disconnect.")},
        {QStringLiteral("vnc-server"),
         QStringLiteral("answer: run the phone's screen server on --vnc-host:--vnc-port; it serves until a "
                        "viewer has come and gone (at most --timeout).")},
    });
}

bool ApplyRemoteOptions(const QCommandLineParser& parser, CPhoneScenario& phone, uint16_t serverPort,
                        QString* error)
{
    const QString name = parser.value(QStringLiteral("scenario"));
    // For any other scenario, nothing is changed and the call succeeds.
    if (name != QLatin1String("remote-desktop") && name != QLatin1String("answer")) {
        return true;
    }
    CPhoneRemoteScenario scenario;
    if (name == QLatin1String("remote-desktop")) {
        scenario.request = CPhoneRemoteScenario::Request::RemoteDesktop;
        scenario.profileName = parser.value(QStringLiteral("profile"));
        if (scenario.profileName.isEmpty()) {
            *error = QStringLiteral("the remote-desktop scenario needs --profile");
            return false;
        }
        const QString mode = parser.value(QStringLiteral("network-mode"));
        // Only the exact texts "0" and "1" pass; any other text, the empty one included, is an
        // error.
        if (mode != QLatin1String("0") && mode != QLatin1String("1")) {
            *error = QStringLiteral("--network-mode must be 0 or 1");
            return false;
        }
        scenario.networkMode = static_cast<uint8_t>(mode.toUInt());
        const QString after = parser.value(QStringLiteral("after-accept"));
        if (after == QLatin1String("drop")) {
            scenario.afterAccept = CPhoneRemoteScenario::AfterAccept::DropLink;
        } else if (after == QLatin1String("stay")) {
            scenario.afterAccept = CPhoneRemoteScenario::AfterAccept::Stay;
        } else if (after == QLatin1String("cancel")) {
            scenario.afterAccept = CPhoneRemoteScenario::AfterAccept::Cancel;
        } else {
            *error = QStringLiteral("--after-accept must be drop, stay or cancel");
            return false;
        }
    }
    // For the answer scenario, the request stays None, so Begin sends nothing and only the VNC and
    // sleep settings apply.
    bool ok = true;
    if (parser.isSet(QStringLiteral("vnc-code"))) {
        // Base 0 accepts decimal, hexadecimal and leading-zero octal, as ReadByteOption does.
        const uint code = parser.value(QStringLiteral("vnc-code")).toUInt(&ok, 0);
        if (!ok || code > 255) {
            *error = QStringLiteral("--vnc-code must be 0..255");
            return false;
        }
        scenario.vncCode = static_cast<uint8_t>(code);
    }
    // The port is read in base 10 only, so "0x170C" is rejected, unlike --vnc-code.
    const uint port = parser.value(QStringLiteral("vnc-port")).toUInt(&ok);
    if (!ok || port > 65535) {
        *error = QStringLiteral("--vnc-port must be 0..65535");
        return false;
    }
    // A nonzero server port wins: serverPort 40123 with --vnc-port 0 reports 40123. With
    // serverPort 0, the parsed port is reported, and it may itself be 0.
    scenario.vncPort = serverPort != 0 ? serverPort : port;
    scenario.vncHost = parser.value(QStringLiteral("vnc-host"));
    scenario.answerSleep = !parser.isSet(QStringLiteral("no-sleep-ack"));
    scenario.hangUpAtEnd = parser.isSet(QStringLiteral("hang-up"));
    // The scenario is captured by value; each call builds a fresh feature from it.
    phone.makeFeature = [scenario] { return MakePhoneRemote(scenario); };
    return true;
}
