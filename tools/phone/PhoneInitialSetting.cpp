/*
 * Plays the phone's side of the initial setting as an IPhoneFeature driven by incoming messages.
 * Handle routes each category and command pair to one handler, which logs what arrived and queues
 * its answer frame. The handlers form a chain: the answer to the offer, the answer to the
 * credentials, at version 2 a network choice, then a share logon on the PC's setting confirm. That
 * logon either acknowledges or asks for the login info again, until the password matches or the PC
 * answers with a nonzero code. The scenario fixes every answer code and may name one step whose
 * answer is withheld, which stops that branch.
 */
#include "PhoneInitialSetting.h"

#include "PhoneOptions.h"
#include "PhoneSession.h"

#include "link/BluetoothMessage.h"
#include "link/LinkCodes.h"

#include <QCommandLineParser>

namespace {

// Keeps the output vector and log list from the latest Handle call, so Send and Note write into
// whatever buffers the session passed most recently.
class CPhoneInitialSetting : public IPhoneFeature {
public:
    explicit CPhoneInitialSetting(CInitialSettingScenario scenario) : m_scenario(std::move(scenario)) {}

    // Begin keeps only the version and not the buffers, so no handler, Note or Send may run before
    // the first Handle call.
    void Begin(int version, std::vector<QByteArray>&, QStringList&) override { m_nVersion = version; }

    void Handle(const CBluetoothMessage& message, std::vector<QByteArray>& out, QStringList& lines) override
    {
        // These are refreshed on every call so that handlers reach the current buffers without
        // taking them as parameters.
        m_pOut = &out;
        m_pLines = &lines;
        const uint32_t category = message.GetCategory();
        const uint32_t command = message.GetCommand();
        // Messages that match none of the five pairs are only logged; they neither answer nor
        // finish the feature.
        if (category == MYWIFI && command == MYWIFI_INITIAL_SETTING) {
            OnOffer(message);
        } else if (category == FILESYNC && command == FILESYNC_INITIAL_SETTING) {
            OnCredentials(message);
        } else if (category == SETTING && command == SETTING_NETWORK_CONFIRM_ACK) {
            OnNetworkAck(message);
        } else if (category == FILESYNC && command == FILESYNC_SETTING_CONFIRM) {
            OnSettingConfirm(message);
        } else if (category == FILESYNC && command == FILESYNC_GET_LOGININFO_ACK) {
            OnLoginInfo(message);
        } else {
            Note(QStringLiteral("RECV %1/%2 (not part of the initial setting)").arg(category).arg(command));
        }
    }

    bool IsFinished() const override { return m_bFinished; }
    bool Succeeded() const override { return m_bSucceeded; }

private:
    using Step = CInitialSettingScenario::Step;

    void Note(const QString& line) { m_pLines->append(line); }

    // Sends unless the scenario keeps this answer back; a phone that keeps
    // an answer back says nothing more. False when it kept it back.
    bool Send(Step step, uint32_t category, uint32_t command, const CPayloadWriter& payload, const QString& line)
    {
        // Steps passed as None, the give-up answer and the login-info request, are always sent,
        // because None never counts as silent.
        if (step != Step::None && step == m_scenario.silentAt) {
            Note(QStringLiteral("SILENT instead of %1").arg(line));
            return false;
        }
        Note(QStringLiteral("SEND ") + line);
        m_pOut->push_back(CPhoneSession::PayloadFrame(category, command, payload));
        return true;
    }

    // Nothing checks m_bFinished before handling a message, so a later call overwrites an earlier
    // outcome.
    void Finish(bool succeeded)
    {
        m_bFinished = true;
        m_bSucceeded = succeeded;
        Note(succeeded ? QStringLiteral("INITIAL SETTING OK") : QStringLiteral("INITIAL SETTING FAILED"));
    }

    // The phone ends the setting on its side: 254 in place of the share check.
    void GiveUp()
    {
        CPayloadWriter ack;
        ack.Byte(254);
        Send(Step::None, FILESYNC, FILESYNC_SETTING_CONFIRM_ACK, ack,
             QStringLiteral("FILESYNC_SETTING_CONFIRM_ACK code=254"));
        Finish(false);
    }

    void OnOffer(const CBluetoothMessage& m)
    {
        const auto ssid = m.String(0);
        // The offer counts only at version 2 with a first byte of 1; a missing byte reads as 0,
        // which means not offered. SendNetworkChoice uses this for its default mode.
        m_bApOffered = m_nVersion == 2 && m.Byte(0).value_or(0) == 1;
        Note(QStringLiteral("RECV MYWIFI_INITIAL_SETTING ssid=%1 offered=%2 vendor=%3 support=%4")
                 .arg(ssid.value_or(QString()))
                 .arg(m.Byte(0).value_or(0))
                 .arg(m.Byte(1).value_or(0))
                 .arg(m.Byte(2).value_or(0)));
        CPayloadWriter ack;
        // The answer is the offer code and the WLAN address; version 2 appends a zero byte, a zero
        // address and another zero byte.
        ack.Byte(m_scenario.offerCode).Address(m_scenario.wlanAddress);
        if (m_nVersion == 2) {
            ack.Byte(0).Address(0).Byte(0);
        }
        Send(Step::Offer, MYWIFI, MYWIFI_INITIAL_SETTING_ACK, ack,
             QStringLiteral("MYWIFI_INITIAL_SETTING_ACK code=%1").arg(m_scenario.offerCode));
        // Finish runs even when the answer was withheld, so a silent offer with a nonzero code
        // still fails, while a silent offer with code 0 leaves the feature waiting.
        if (m_scenario.offerCode != 0) {
            Finish(false);
        }
    }

    void OnCredentials(const CBluetoothMessage& m)
    {
        const QStringList& s = m.Strings();
        // The strings are taken in order: computer, share, user, password, profile, folder
        // (indices 0 to 5). With fewer than six, the feature fails without any answer.
        if (s.size() < 6) {
            Note(QStringLiteral("RECV FILESYNC_INITIAL_SETTING short"));
            Finish(false);
            return;
        }
        // The password is checked, never printed.
        m_strPassword = s[3];
        Note(QStringLiteral("RECV FILESYNC_INITIAL_SETTING computer=%1 share=%2 user=%3 profile=%4 folder=%5")
                 .arg(s[0], s[1], s[2], s[4], s[5]));
        CPayloadWriter ack;
        ack.Byte(m_scenario.folderCode).String(m_scenario.phoneFolder);
        // If the folder answer is withheld, nothing follows: no outcome and no network choice, so
        // the feature stays unfinished.
        if (!Send(Step::Folder, FILESYNC, FILESYNC_INITIAL_SETTING_ACK, ack,
                  QStringLiteral("FILESYNC_INITIAL_SETTING_ACK code=%1 folder=%2")
                      .arg(m_scenario.folderCode)
                      .arg(m_scenario.phoneFolder))) {
            return;
        }
        if (m_scenario.folderCode != 0) {
            Finish(false);
            return;
        }
        // At version 1 the phone sends no network choice and waits for the PC's setting confirm.
        if (m_nVersion == 2) {
            SendNetworkChoice();
        }
    }

    void SendNetworkChoice()
    {
        // A mode of -1 picks automatically: an offered access point gives NETWORK_MYWIFI,
        // otherwise NETWORK_TETHERING. The options only ever set 0 or 1, and that value is written
        // as the byte directly.
        int mode = m_scenario.networkMode;
        if (mode < 0) {
            mode = m_bApOffered ? NETWORK_MYWIFI : NETWORK_TETHERING;
        }
        CPayloadWriter choice;
        choice.Byte(static_cast<uint8_t>(mode)).Byte(m_scenario.networkCode);
        // Only tethering carries the default hotspot's details; other modes send four empty
        // strings, so the payload keeps the same shape.
        if (mode == NETWORK_TETHERING) {
            const CPhoneHotspot hotspot;
            choice.String(hotspot.ssid).String(hotspot.key).String(hotspot.authentication).String(hotspot.cipher);
        } else {
            choice.String(QString()).String(QString()).String(QString()).String(QString());
        }
        // Nothing finishes here, whether the choice is sent or withheld; the feature waits for the
        // PC's answer.
        Send(Step::Network, SETTING, SETTING_NETWORK_CONFIRM, choice,
             QStringLiteral("SETTING_NETWORK_CONFIRM mode=%1 code=%2").arg(mode).arg(m_scenario.networkCode));
    }

    void OnNetworkAck(const CBluetoothMessage& m)
    {
        // A missing code byte reads as 255 and is treated like any other nonzero code.
        const uint8_t code = m.Byte(0).value_or(255);
        Note(QStringLiteral("RECV SETTING_NETWORK_CONFIRM_ACK code=%1").arg(code));
        // With code 0 nothing is sent; the phone waits for FILESYNC_SETTING_CONFIRM.
        if (code != 0) {
            GiveUp(); // the PC could not bring the network up
        }
    }

    void OnSettingConfirm(const CBluetoothMessage& m)
    {
        Note(QStringLiteral("RECV FILESYNC_SETTING_CONFIRM ip=%1%2")
                 .arg(m.String(0).value_or(QString()))
                 .arg(m_nVersion == 2 ? QStringLiteral(" mode=%1").arg(m.Byte(0).value_or(0)) : QString()));
        TryShare();
    }

    // The phone logs on to the share: a wrong password asks for it again.
    void TryShare()
    {
        // An empty share password accepts anything. For example, with a share password of "abc"
        // and "xyz" received, the logon is refused and the login info is requested; the feature
        // stays open until OnLoginInfo supplies a new password and retries.
        if (!m_scenario.sharePassword.isEmpty() && m_strPassword != m_scenario.sharePassword) {
            Note(QStringLiteral("SHARE LOGON refused"));
            Send(Step::None, FILESYNC, FILESYNC_GET_LOGININFO, CPayloadWriter(),
                 QStringLiteral("FILESYNC_GET_LOGININFO"));
            return;
        }
        Note(QStringLiteral("SHARE LOGON OK"));
        CPayloadWriter ack;
        ack.Byte(m_scenario.confirmCode);
        // Finish runs even when this answer is withheld, so a silent confirm with code 0 still
        // counts as a success.
        Send(Step::Confirm, FILESYNC, FILESYNC_SETTING_CONFIRM_ACK, ack,
             QStringLiteral("FILESYNC_SETTING_CONFIRM_ACK code=%1").arg(m_scenario.confirmCode));
        Finish(m_scenario.confirmCode == 0);
    }

    void OnLoginInfo(const CBluetoothMessage& m)
    {
        // A missing value reads as 255; any nonzero code makes the phone give up.
        const uint32_t code = m.Value(0).value_or(255);
        Note(QStringLiteral("RECV FILESYNC_GET_LOGININFO_ACK code=%1").arg(code));
        if (code != 0) {
            GiveUp(); // the PC gave up asking for the password
            return;
        }
        // A missing string gives an empty password, which fails against a nonempty share password
        // and leads to another request, so the loop ends only when the PC stops asking.
        m_strPassword = m.String(1).value_or(QString());
        TryShare();
    }

    CInitialSettingScenario m_scenario;
    int m_nVersion = 2;
    bool m_bApOffered = false;
    bool m_bFinished = false;
    bool m_bSucceeded = false;
    QString m_strPassword;
    std::vector<QByteArray>* m_pOut = nullptr;
    QStringList* m_pLines = nullptr;
};

} // namespace

// Names match exactly and case-sensitively. None has no name, and *step is left untouched when
// false is returned.
bool ParseInitialSettingStep(const QString& name, CInitialSettingScenario::Step* step)
{
    using Step = CInitialSettingScenario::Step;
    const std::pair<const char*, Step> names[] = {
        {"offer", Step::Offer}, {"folder", Step::Folder}, {"network", Step::Network}, {"confirm", Step::Confirm}};
    for (const auto& [text, value] : names) {
        if (name == QLatin1String(text)) {
            *step = value;
            return true;
        }
    }
    return false;
}

std::unique_ptr<IPhoneFeature> MakePhoneInitialSetting(const CInitialSettingScenario& scenario)
{
    // The scenario is copied into the feature, so later changes to the caller's copy have no
    // effect.
    return std::make_unique<CPhoneInitialSetting>(scenario);
}

void AddInitialSettingOptions(QCommandLineParser& parser)
{
    // Registers only the initial-setting options; --scenario, which ApplyInitialSettingOptions
    // checks, is read from the same parser.
    parser.addOptions({
        {QStringLiteral("setting-offer-code"), QStringLiteral("Code of the answer to the access-point offer."),
         QStringLiteral("n")},
        {QStringLiteral("setting-folder-code"), QStringLiteral("Code of the answer to the credentials."),
         QStringLiteral("n")},
        {QStringLiteral("setting-network-code"), QStringLiteral("Code the phone reports with its network choice."),
         QStringLiteral("n")},
        {QStringLiteral("setting-confirm-code"), QStringLiteral("Code of the share check's answer."),
         QStringLiteral("n")},
        {QStringLiteral("setting-network"),
         QStringLiteral("Network the phone chooses: 0 the PC's access point, 1 the phone's (default: the PC's "
                        "when offered)."),
         QStringLiteral("mode")},
        {QStringLiteral("setting-silent"), QStringLiteral("Answer never sent: offer, folder, network or confirm."),
         QStringLiteral("step")},
        {QStringLiteral("phone-folder"), QStringLiteral("The phone's folder it reports."), QStringLiteral("path")},
    });
}

bool ApplyInitialSettingOptions(const QCommandLineParser& parser, CPhoneScenario& scenario, QString* error)
{
    // For any other scenario, nothing is changed and the call succeeds.
    if (parser.value(QStringLiteral("scenario")) != QLatin1String("initial-setting")) {
        return true;
    }
    CInitialSettingScenario setting;
    // Each code accepts 0..255 through ReadByteOption; codes that are not given keep the default
    // of 0.
    auto code = [&](const char* name, uint8_t* target) {
        return ReadByteOption(parser, QLatin1String(name), 255, target, error);
    };
    // The checks short-circuit, so the error names the first bad option and the later ones are not
    // read.
    if (!code("setting-offer-code", &setting.offerCode) || !code("setting-folder-code", &setting.folderCode) ||
        !code("setting-network-code", &setting.networkCode) || !code("setting-confirm-code", &setting.confirmCode)) {
        return false;
    }
    if (parser.isSet(QStringLiteral("setting-network"))) {
        const QString mode = parser.value(QStringLiteral("setting-network"));
        // Only the exact texts "0" and "1" pass; "01" or " 1" is rejected. A valid value replaces
        // the automatic choice.
        if (mode != QLatin1String("0") && mode != QLatin1String("1")) {
            *error = QStringLiteral("--setting-network must be 0 or 1");
            return false;
        }
        setting.networkMode = mode.toInt();
    }
    if (parser.isSet(QStringLiteral("setting-silent")) &&
        !ParseInitialSettingStep(parser.value(QStringLiteral("setting-silent")), &setting.silentAt)) {
        *error = QStringLiteral("--setting-silent must be offer, folder, network or confirm");
        return false;
    }
    if (parser.isSet(QStringLiteral("phone-folder"))) {
        setting.phoneFolder = parser.value(QStringLiteral("phone-folder"));
    }
    // When the variable is unset, the password is empty, which lets any password through TryShare.
    setting.sharePassword = qEnvironmentVariable("LUMATRA_PHONE_SHARE_PASSWORD");
    // The setting is captured by value; each call builds a fresh feature from it.
    scenario.makeFeature = [setting] { return MakePhoneInitialSetting(setting); };
    return true;
}
