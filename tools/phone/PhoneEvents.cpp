/*
 * Scripts three phone-side features on one base class and reads the options that pick among them.
 * CPhoneFeatureBase logs each outgoing frame as a SEND line and keeps the finished and succeeded
 * flags that Finish sets. The events feature sends its whole script in Begin and is finished at
 * once. The tethering feature sends nothing until the PC's start or stop arrives in Handle, and
 * the report sends one state frame in Begin. ApplyEventOptions parses the address and byte options
 * into one CPhoneEventsScenario and stores a factory that copies it into the chosen feature.
 */
#include "PhoneEvents.h"

#include "PhoneOptions.h"
#include "PhoneSession.h"

#include "link/BluetoothMessage.h"
#include "link/LinkCodes.h"

#include <QCommandLineParser>
#include <QDateTime>

#include <optional>

namespace {

// Wraps a payload in a link frame; when BuildFrameFromPayload fails the result is an empty array,
// which Send still queues.
QByteArray Build(uint32_t category, uint32_t command, const CPayloadWriter& payload)
{
    CBluetoothMessage message;
    if (!message.BuildFrameFromPayload(category, command, false, payload.Bytes())) {
        return {};
    }
    return message.GetFrame();
}

// The phone's time stamp: "YYYYMMDD?hhmmss".
QString PhoneNow()
{
    // The quoted T is a literal letter between the eight date digits and the six time digits,
    // taken from the local clock.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
}

// A feature whose frames all go out at once.
class CPhoneFeatureBase : public IPhoneFeature {
public:
    bool IsFinished() const override { return m_bFinished; }
    bool Succeeded() const override { return m_bSucceeded; }

protected:
    // Logs the line with a SEND prefix before queuing the frame, so the log order matches the
    // order in which frames leave.
    void Send(std::vector<QByteArray>& out, QStringList& lines, uint32_t category, uint32_t command,
              const CPayloadWriter& payload, const QString& line)
    {
        lines.append(QStringLiteral("SEND ") + line);
        out.push_back(Build(category, command, payload));
    }
    // Sets both flags together; a later call overwrites the earlier outcome.
    void Finish(QStringList& lines, bool succeeded, const QString& line)
    {
        m_bFinished = true;
        m_bSucceeded = succeeded;
        lines.append(line);
    }

private:
    bool m_bFinished = false;
    bool m_bSucceeded = false;
};

class CPhoneEvents : public CPhoneFeatureBase {
public:
    explicit CPhoneEvents(CPhoneEventsScenario scenario) : m_scenario(std::move(scenario)) {}

    void Begin(int, std::vector<QByteArray>& out, QStringList& lines) override
    {
        // One stamp is taken and reused, so all three events carry the same time.
        const QString now = PhoneNow();
        CPayloadWriter sms;
        // Short message payload: time, sender number, text with inline markup, then the phone's
        // own address.
        sms.String(now).String(QStringLiteral("090-1234-5678")).String(QStringLiteral("今夜は<b>七時</b>に駅で"));
        sms.Address(m_scenario.ownAddress);
        Send(out, lines, EVENT, EVENT_SMS_RECEIVE, sms, QStringLiteral("EVENT_SMS_RECEIVE"));

        CPayloadWriter call; // no caller shown
        call.String(now).String(QString()).Address(m_scenario.ownAddress);
        Send(out, lines, EVENT, EVENT_PHONE_RECEIVE, call, QStringLiteral("EVENT_PHONE_RECEIVE"));

        CPayloadWriter mail; // two records: the first says another follows
        // The record count comes before the records; each record is time, sender, subject and a
        // flag byte, 1 on the first and 0 on the last.
        mail.UInt32(2);
        mail.String(now).String(QStringLiteral("info@example.jp")).String(QStringLiteral("お知らせ")).Byte(1);
        mail.String(now).String(QStringLiteral("hana@example.jp")).String(QStringLiteral("写真")).Byte(0);
        mail.Address(m_scenario.ownAddress);
        Send(out, lines, EVENT, EVENT_SPMODEMAIL_RECEIVE, mail, QStringLiteral("EVENT_SPMODEMAIL_RECEIVE count=2"));

        // Asking the PC to disconnect and finishing inside Begin makes the feature finished as
        // soon as Begin returns, with every frame already in out.
        Send(out, lines, CONNECT, CONNECT_BLUETOOTH_DISCONNECT, CPayloadWriter(),
             QStringLiteral("CONNECT_BLUETOOTH_DISCONNECT"));
        Finish(lines, true, QStringLiteral("EVENTS SENT"));
    }

    void Handle(const CBluetoothMessage& message, std::vector<QByteArray>&, QStringList& lines) override
    {
        // Anything the PC sends afterwards is only logged, by its numeric category and command.
        lines.append(QStringLiteral("RECV %1/%2").arg(message.GetCategory()).arg(message.GetCommand()));
    }

private:
    CPhoneEventsScenario m_scenario;
};

class CPhoneTethering : public CPhoneFeatureBase {
public:
    explicit CPhoneTethering(CPhoneEventsScenario scenario) : m_scenario(std::move(scenario)) {}

    void Begin(int, std::vector<QByteArray>&, QStringList&) override {}

    void Handle(const CBluetoothMessage& message, std::vector<QByteArray>& out, QStringList& lines) override
    {
        if (message.GetCategory() != TETHERING) {
            lines.append(QStringLiteral("RECV %1/%2 (not tethering)").arg(message.GetCategory()).arg(message.GetCommand()));
            return;
        }
        // Tethering commands other than start and stop fall through both branches and are neither
        // logged nor answered.
        if (message.GetCommand() == TETHERING_START) {
            lines.append(QStringLiteral("RECV TETHERING_START"));
            CPayloadWriter ack;
            const CPhoneHotspot& hotspot = m_scenario.hotspot;
            // The start answer carries the result code, the four hotspot strings, an empty string,
            // then the battery byte; the hotspot strings are sent even with a refusal code.
            ack.Byte(m_scenario.tetheringCode).String(hotspot.ssid).String(hotspot.key);
            ack.String(hotspot.authentication).String(hotspot.cipher).String(QString());
            ack.Byte(m_scenario.battery);
            Send(out, lines, TETHERING, TETHERING_START_ACK, ack,
                 QStringLiteral("TETHERING_START_ACK code=%1 battery=%2")
                     .arg(m_scenario.tetheringCode)
                     .arg(m_scenario.battery));
            // Only code 0 counts as success; e.g. --tethering-code 3 sends the answer with code 3
            // and finishes as refused.
            Finish(lines, m_scenario.tetheringCode == 0,
                   m_scenario.tetheringCode == 0 ? QStringLiteral("TETHERING ON") : QStringLiteral("TETHERING REFUSED"));
        } else if (message.GetCommand() == TETHERING_STOP) {
            lines.append(QStringLiteral("RECV TETHERING_STOP"));
            // A stop is answered by asking the PC to disconnect, and it always ends as success.
            Send(out, lines, CONNECT, CONNECT_BLUETOOTH_DISCONNECT, CPayloadWriter(),
                 QStringLiteral("CONNECT_BLUETOOTH_DISCONNECT"));
            Finish(lines, true, QStringLiteral("TETHERING OFF"));
        }
    }

private:
    CPhoneEventsScenario m_scenario;
};

class CPhoneTetheringReport : public CPhoneFeatureBase {
public:
    explicit CPhoneTetheringReport(CPhoneEventsScenario scenario) : m_scenario(std::move(scenario)) {}

    void Begin(int, std::vector<QByteArray>& out, QStringList& lines) override
    {
        CPayloadWriter report;
        // The report is two bytes, state then battery, sent in Begin; the feature is finished
        // right after.
        report.Byte(m_scenario.tetheringState).Byte(m_scenario.battery);
        Send(out, lines, TETHERING, TETHERING_EVENT, report,
             QStringLiteral("TETHERING_EVENT state=%1 battery=%2").arg(m_scenario.tetheringState).arg(m_scenario.battery));
        Finish(lines, true, QStringLiteral("REPORT SENT"));
    }

    void Handle(const CBluetoothMessage& message, std::vector<QByteArray>&, QStringList& lines) override
    {
        lines.append(QStringLiteral("RECV %1/%2").arg(message.GetCategory()).arg(message.GetCommand()));
    }

private:
    CPhoneEventsScenario m_scenario;
};

// "11:22:33:44:55:66" as the address value the link carries (first pair in
// the least significant byte).
std::optional<uint64_t> ParseAddressText(const QString& text)
{
    const QStringList pairs = text.split(QLatin1Char(':'));
    if (pairs.size() != 6) {
        return std::nullopt;
    }
    uint64_t value = 0;
    // Pairs are read from last to first and shifted up, so the first pair lands in the low byte:
    // 11:22:33:44:55:66 builds 0x66, then 0x6655, and ends as 0x665544332211.
    for (int i = 5; i >= 0; --i) {
        bool ok = false;
        const uint byte = pairs[i].toUInt(&ok, 16);
        // Each pair must be exactly two hex digits; a single digit, as in 1:22:33:44:55:66, is
        // rejected rather than padded.
        if (!ok || pairs[i].size() != 2 || byte > 0xFF) {
            return std::nullopt;
        }
        value = (value << 8) | byte;
    }
    return value;
}

} // namespace

std::unique_ptr<IPhoneFeature> MakePhoneEvents(const CPhoneEventsScenario& scenario)
{
    return std::make_unique<CPhoneEvents>(scenario);
}

std::unique_ptr<IPhoneFeature> MakePhoneTethering(const CPhoneEventsScenario& scenario)
{
    return std::make_unique<CPhoneTethering>(scenario);
}

std::unique_ptr<IPhoneFeature> MakePhoneTetheringReport(const CPhoneEventsScenario& scenario)
{
    return std::make_unique<CPhoneTetheringReport>(scenario);
}

void AddEventOptions(QCommandLineParser& parser)
{
    parser.addOptions({
        {QStringLiteral("phone-address"), QStringLiteral("events: the phone's own address named in each event."),
         QStringLiteral("XX:XX:XX:XX:XX:XX"), QStringLiteral("11:22:33:44:55:66")},
        {QStringLiteral("tethering-code"), QStringLiteral("tethering: result code of the start answer (0: on)."),
         QStringLiteral("n")},
        {QStringLiteral("battery"), QStringLiteral("tethering: battery level in percent sent to the PC."),
         QStringLiteral("n")},
        {QStringLiteral("tethering-state"), QStringLiteral("tethering-report: 2 running, 0 or 1 ended."),
         QStringLiteral("n")},
    });
}

bool ApplyEventOptions(const QCommandLineParser& parser, CPhoneScenario& scenario, QString* error)
{
    const QString name = parser.value(QStringLiteral("scenario"));
    if (name != QLatin1String("events") && name != QLatin1String("tethering") &&
        name != QLatin1String("tethering-report")) {
        return true;
    }
    CPhoneEventsScenario events;
    // --phone-address has a default, so this fails only on text that is not six colon-separated
    // two-digit hex pairs.
    const auto address = ParseAddressText(parser.value(QStringLiteral("phone-address")));
    if (!address) {
        *error = QStringLiteral("--phone-address must be XX:XX:XX:XX:XX:XX");
        return false;
    }
    events.ownAddress = *address;
    // All three byte options are read for each of the three scenarios, even those that ignore some
    // of them, each with 255 as its bound.
    if (!ReadByteOption(parser, QStringLiteral("tethering-code"), 255, &events.tetheringCode, error) ||
        !ReadByteOption(parser, QStringLiteral("battery"), 255, &events.battery, error) ||
        !ReadByteOption(parser, QStringLiteral("tethering-state"), 255, &events.tetheringState, error)) {
        return false;
    }
    if (name == QLatin1String("events")) {
        // Each lambda copies events, so every call of makeFeature builds a new feature from the
        // same settings.
        scenario.makeFeature = [events] { return MakePhoneEvents(events); };
    } else if (name == QLatin1String("tethering")) {
        scenario.makeFeature = [events] { return MakePhoneTethering(events); };
    } else {
        scenario.makeFeature = [events] { return MakePhoneTetheringReport(events); };
    }
    return true;
}
