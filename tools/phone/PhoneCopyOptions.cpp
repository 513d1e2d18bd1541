// The companion-app simulator's options of a file copy.
#include "PhoneFileCopy.h"
#include "PhoneOptions.h"
#include "PhoneSession.h"

#include <QCommandLineParser>

// Registers the copy scenario's options; only direction, policy and network-mode carry defaults
// (1, 0 and 0), so the others read back as empty text when not given, and isSet tells whether they
// were.
void AddCopyOptions(QCommandLineParser& parser)
{
    parser.addOptions({
        {QStringLiteral("profile"), QStringLiteral("copy: the profile name the phone states."), QStringLiteral("name")},
        {QStringLiteral("share"), QStringLiteral("copy: the PC's share name (LUMATRA_ and the profile UUID)."),
         QStringLiteral("name")},
        {QStringLiteral("folder"), QStringLiteral("copy: the phone's folder."), QStringLiteral("dir")},
        {QStringLiteral("direction"), QStringLiteral("copy started by the phone: 1 phone to PC, 0 PC to phone."),
         QStringLiteral("n"), QStringLiteral("1")},
        {QStringLiteral("policy"), QStringLiteral("copy started by the phone: 0 replace, 1 keep, 2 keep both."),
         QStringLiteral("n"), QStringLiteral("0")},
        {QStringLiteral("network-mode"), QStringLiteral("copy: 0 the PC's access point, 1 the phone's."),
         QStringLiteral("n"), QStringLiteral("0")},
        {QStringLiteral("start-ack-code"), QStringLiteral("copy: the answer to FILESYNC_START."), QStringLiteral("n")},
        {QStringLiteral("confirm-code"), QStringLiteral("copy: the code in FILESYNC_START_CONFIRM."),
         QStringLiteral("n")},
        {QStringLiteral("finish-code"), QStringLiteral("copy: report this code instead of copying."),
         QStringLiteral("n")},
        {QStringLiteral("user"), QStringLiteral("copy: the remembered login name (with --password-file)."),
         QStringLiteral("name")},
        {QStringLiteral("password-file"), QStringLiteral("copy: file holding the remembered password."),
         QStringLiteral("file")},
        {QStringLiteral("smb-port"), QStringLiteral("copy: reach the share with smbclient on this port."),
         QStringLiteral("port")},
        {QStringLiteral("share-host"), QStringLiteral("copy: reach the share at this address instead of the PC's."),
         QStringLiteral("address")},
    });
}

bool ApplyCopyOptions(const QCommandLineParser& parser, CPhoneScenario& phone, QString* error)
{
    // Any scenario other than copy returns true with phone left untouched, so this can run
    // whatever scenario was named.
    if (parser.value(QStringLiteral("scenario")) != QLatin1String("copy")) {
        return true;
    }
    CPhoneCopyScenario scenario;
    scenario.profileName = parser.value(QStringLiteral("profile"));
    scenario.shareName = parser.value(QStringLiteral("share"));
    scenario.phoneFolder = parser.value(QStringLiteral("folder"));
    scenario.shareHost = parser.value(QStringLiteral("share-host"));
    scenario.rememberedUser = parser.value(QStringLiteral("user"));
    // The finish code is read into a local first: scenario.finishCode stays empty unless
    // --finish-code was given, which tells an explicit 0 apart from no override.
    uint8_t finish = 0;
    // The third argument of each read matches the option's range in its help text: 1 for direction
    // and network mode, 2 for policy, 255 for the codes. The || chain stops at the first bad
    // option, leaving its message in *error.
    if (!ReadByteOption(parser, QStringLiteral("direction"), 1, &scenario.direction, error) ||
        !ReadByteOption(parser, QStringLiteral("policy"), 2, &scenario.policy, error) ||
        !ReadByteOption(parser, QStringLiteral("network-mode"), 1, &scenario.networkMode, error) ||
        !ReadByteOption(parser, QStringLiteral("start-ack-code"), 255, &scenario.startAckCode, error) ||
        !ReadByteOption(parser, QStringLiteral("confirm-code"), 255, &scenario.confirmCode, error) ||
        !ReadByteOption(parser, QStringLiteral("finish-code"), 255, &finish, error)) {
        return false;
    }
    if (parser.isSet(QStringLiteral("finish-code"))) {
        scenario.finishCode = finish;
    }
    if (parser.isSet(QStringLiteral("password-file"))) {
        // The password is read from a file: it never appears on a command line.
        const auto password = ReadFirstLine(parser.value(QStringLiteral("password-file")));
        if (!password) {
            *error = QStringLiteral("--password-file cannot be read");
            return false;
        }
        scenario.rememberedPassword = *password;
    }
    if (parser.isSet(QStringLiteral("smb-port"))) {
        bool ok = false;
        const uint port = parser.value(QStringLiteral("smb-port")).toUInt(&ok);
        // toUInt fails on non-numeric and negative text; 0 and anything above 65535, e.g. 70000,
        // are rejected because the value must fit a uint16_t and 0 would select the simulated
        // share.
        if (!ok || port == 0 || port > 65535) {
            *error = QStringLiteral("--smb-port must be 1..65535");
            return false;
        }
        scenario.smbPort = static_cast<uint16_t>(port);
    }
    // Profile and share are checked last, so a malformed byte option or an unreadable password
    // file is reported before a missing --profile or --share.
    if (scenario.profileName.isEmpty() || scenario.shareName.isEmpty()) {
        *error = QStringLiteral("the copy scenario needs --profile and --share");
        return false;
    }
    const bool phoneStarts = phone.role == CPhoneScenario::Role::Start;
    // The lambda copies scenario and phoneStarts, so each call builds a fresh CPhoneFileCopy with
    // its own share client: smbclient on smbPort when one was given, the simulated share
    // otherwise.
    phone.makeFeature = [scenario, phoneStarts]() -> std::unique_ptr<IPhoneFeature> {
        auto share = scenario.smbPort != 0 ? CreateSmbShareClient(scenario.smbPort) : CreateSimShareClient();
        return std::make_unique<CPhoneFileCopy>(scenario, phoneStarts, std::move(share));
    };
    return true;
}
