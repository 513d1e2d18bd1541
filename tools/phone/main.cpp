// lumatra-phone: speaks the link protocol as the companion app does, over TCP.
#include "PhoneEvents.h"
#include "PhoneFileCopy.h"
#include "PhoneInitialSetting.h"
#include "PhoneRemote.h"
#include "PhoneRfbServer.h"
#include "PhoneSession.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace {

// Turns the --scenario name into scenario fields and returns false for an unknown name. It runs
// after the numeric options have been read, and several names fill a field only while that field
// is still 0, so an explicit option wins over the scenario's default.
bool ApplyScenario(const QString& name, CPhoneScenario& scenario)
{
    if (name == QLatin1String("handshake")) {
        return true;
    }
    if (name == QLatin1String("late-sync")) {
        // Without --sync-ignore (or with --sync-ignore 0), late-sync leaves the first 59
        // CONNECT_SYNC frames unanswered; --sync-ignore 5 with late-sync keeps 5.
        if (scenario.syncIgnore == 0) {
            scenario.syncIgnore = 59;
        }
        return true;
    }
    if (name == QLatin1String("silent")) {
        // Unlike late-sync, silent overrides any --sync-ignore: -1 leaves every CONNECT_SYNC
        // unanswered, so the handshake never starts in the Answer role.
        scenario.syncIgnore = -1;
        return true;
    }
    if (name == QLatin1String("wrong-answer")) {
        scenario.wrongAnswer = true;
        return true;
    }
    if (name == QLatin1String("malformed-challenge")) {
        scenario.malformedChallenge = true;
        return true;
    }
    if (name == QLatin1String("refused-version")) {
        // The default raw version value applies only when --version-value was not given or was 0;
        // a value of 0 means "send the version itself", so 0 cannot be kept here.
        if (scenario.versionValue == 0) {
            scenario.versionValue = 0x00010002;
        }
        return true;
    }
    if (name == QLatin1String("phone-error")) {
        // Because 0 also means "no error", an explicit --error-code 0 is indistinguishable from an
        // unset one and is replaced by 250 in this scenario.
        if (scenario.errorCode == 0) {
            scenario.errorCode = 250;
        }
        return true;
    }
    // These names change nothing here; the Apply*Options calls in main read their own options and
    // complete the scenario, so they must run after this function.
    if (name == QLatin1String("copy")) {
        return true; // the copy options complete it
    }
    if (name == QLatin1String("initial-setting")) {
        return true; // the initial-setting options complete it
    }
    if (name == QLatin1String("remote-desktop") || name == QLatin1String("answer")) {
        return true; // the remote options complete them
    }
    if (name == QLatin1String("events") || name == QLatin1String("tethering") ||
        name == QLatin1String("tethering-report")) {
        return true; // the event options complete it
    }
    if (name == QLatin1String("disconnect")) {
        scenario.requestDisconnect = true;
        return true;
    }
    // An unknown name makes main fail with the usage exit code 64.
    return false;
}

} // namespace

// Validates the options, builds one CPhoneScenario, and runs it either over an inherited
// descriptor (--fd) or over TCP. It returns the session's exit code (0 done, 1 refused, 3 failed,
// 2 still running) or 64 for any usage error.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lumatra-phone"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Companion-app simulator: speaks the link protocol over TCP."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("listen"), QStringLiteral("Wait for the PC to connect (the PC starts the handshake).")},
        {QStringLiteral("connect"), QStringLiteral("Connect to the PC and start the handshake.")},
        {QStringLiteral("host"), QStringLiteral("Address to listen on or connect to."), QStringLiteral("address"),
         QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), QStringLiteral("TCP port."), QStringLiteral("port"), QStringLiteral("0")},
        {QStringLiteral("bind"), QStringLiteral("Local address to connect from (e.g. 127.0.0.2)."),
         QStringLiteral("address")},
        {QStringLiteral("version"), QStringLiteral("Protocol version the phone speaks (1 or 2)."), QStringLiteral("n"),
         QStringLiteral("2")},
        {QStringLiteral("version-value"), QStringLiteral("Raw version value to send instead."), QStringLiteral("n")},
        {QStringLiteral("scenario"),
         QStringLiteral("handshake, late-sync, silent, wrong-answer, malformed-challenge, refused-version, "
                        "phone-error, disconnect, copy, initial-setting, remote-desktop (the phone asks for it), "
                        "answer (the phone answers the PC's remote smartphone view, high temperature and "
                        "remote-desktop end), events, tethering or tethering-report."),
         QStringLiteral("name"), QStringLiteral("handshake")},
        {QStringLiteral("sync-ignore"), QStringLiteral("CONNECT_SYNC frames to leave unanswered."),
         QStringLiteral("n")},
        {QStringLiteral("error-code"), QStringLiteral("Result code the phone reports in its certify answer."),
         QStringLiteral("n")},
        {QStringLiteral("error-on-other-version"),
         QStringLiteral("Report the error code only while the PC offers another version than the phone's.")},
        {QStringLiteral("timeout"), QStringLiteral("Give up after this many seconds."), QStringLiteral("s"),
         QStringLiteral("90")},
        {QStringLiteral("fd"), QStringLiteral("Speak over this inherited, connected stream descriptor instead of TCP."),
         QStringLiteral("n")},
        {QStringLiteral("link-asked-at"),
         QStringLiteral("With --fd: the monotonic clock (nanoseconds) when the link was asked for; prints the time "
                        "from then to the PC's CONNECT_CERTIFY_ACK1."),
         QStringLiteral("ns")},
        {QStringLiteral("rounds"),
         QStringLiteral("With --connect: connect, run the scenario and hang up this many times, waiting for the PC "
                        "to listen again in between; with more than one, each round prints the time from its "
                        "connect to the PC's CONNECT_CERTIFY_ACK1."),
         QStringLiteral("n"), QStringLiteral("1")},
    });
    // Each feature adds its own options before process(), which would otherwise reject them as
    // unknown.
    AddCopyOptions(parser);
    AddInitialSettingOptions(parser);
    AddRemoteOptions(parser);
    AddEventOptions(parser);
    // On --help or an unrecognised option, QCommandLineParser::process prints a message and ends
    // the process here.
    parser.process(app);

    // 64 keeps usage errors apart from the session's exit codes 0 to 3.
    auto fail = [](const char* text) {
        std::fprintf(stderr, "lumatra-phone: %s\n", text);
        return 64;
    };
    // Equal means both were given or neither was; either case is refused.
    if (parser.isSet(QStringLiteral("listen")) == parser.isSet(QStringLiteral("connect"))) {
        return fail("give exactly one of --listen and --connect");
    }
    CPhoneScenario scenario;
    // --connect makes the phone start the handshake (Start); --listen makes it answer the PC
    // (Answer).
    scenario.role = parser.isSet(QStringLiteral("connect")) ? CPhoneScenario::Role::Start : CPhoneScenario::Role::Answer;
    bool ok = true;
    scenario.version = parser.value(QStringLiteral("version")).toInt(&ok);
    if (!ok || (scenario.version != 1 && scenario.version != 2)) {
        return fail("--version must be 1 or 2");
    }
    if (parser.isSet(QStringLiteral("version-value"))) {
        // Base 0 accepts decimal or hexadecimal with a 0x prefix, so 0x00010002 and 65538 give the
        // same value.
        scenario.versionValue = parser.value(QStringLiteral("version-value")).toUInt(&ok, 0);
        if (!ok) {
            return fail("--version-value must be a number");
        }
    }
    if (parser.isSet(QStringLiteral("sync-ignore"))) {
        // Read before ApplyScenario so that late-sync keeps it; a negative value is accepted, and
        // -1 means every CONNECT_SYNC is left unanswered.
        scenario.syncIgnore = parser.value(QStringLiteral("sync-ignore")).toInt(&ok);
        if (!ok) {
            return fail("--sync-ignore must be a number");
        }
    }
    if (parser.isSet(QStringLiteral("error-code"))) {
        const uint code = parser.value(QStringLiteral("error-code")).toUInt(&ok, 0);
        // The range is checked on the unsigned value before narrowing, so 256 is rejected instead
        // of wrapping to 0.
        if (!ok || code > 255) {
            return fail("--error-code must be 0..255");
        }
        scenario.errorCode = static_cast<uint8_t>(code);
    }
    scenario.errorOnlyOnOtherVersion = parser.isSet(QStringLiteral("error-on-other-version"));
    // This must come after version-value, sync-ignore and error-code so that the scenario's
    // defaults see whether those were set.
    if (!ApplyScenario(parser.value(QStringLiteral("scenario")), scenario)) {
        return fail("unknown --scenario");
    }
    QString copyError;
    // Each Apply*Options function fills its error text only on failure; fail prints it to standard
    // error.
    if (!ApplyCopyOptions(parser, scenario, &copyError)) {
        return fail(copyError.toUtf8().constData());
    }
    QString settingError;
    if (!ApplyInitialSettingOptions(parser, scenario, &settingError)) {
        return fail(settingError.toUtf8().constData());
    }
    QString eventError;
    if (!ApplyEventOptions(parser, scenario, &eventError)) {
        return fail(eventError.toUtf8().constData());
    }
    const int timeoutSeconds = parser.value(QStringLiteral("timeout")).toInt(&ok);
    // The upper bound keeps timeoutSeconds * 1000 within int: 86400 s gives 86,400,000 ms.
    if (!ok || timeoutSeconds <= 0 || timeoutSeconds > 86400) {
        return fail("--timeout must be 1..86400 seconds");
    }
    auto print = [](const QString& line) {
        // Flushing after each line lets a process reading the pipe see each event as it happens
        // rather than when the buffer fills.
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    };
    std::unique_ptr<CPhoneRfbServer> screen;
    // The screen server is started before ApplyRemoteOptions because its port is passed there;
    // without it, 0 is passed.
    if (parser.isSet(QStringLiteral("vnc-server"))) {
        screen = std::make_unique<CPhoneRfbServer>();
        QString error;
        if (!screen->Start(parser.value(QStringLiteral("vnc-host")), parser.value(QStringLiteral("vnc-port")).toUShort(),
                           &error)) {
            return fail(error.toUtf8().constData());
        }
        print(QStringLiteral("VNC SERVER %1:%2").arg(parser.value(QStringLiteral("vnc-host"))).arg(screen->Port()));
    }
    QString remoteError;
    if (!ApplyRemoteOptions(parser, scenario, screen ? screen->Port() : 0, &remoteError)) {
        return fail(remoteError.toUtf8().constData());
    }
    // The screen server outlives the link: the viewer comes after it.
    auto serveScreen = [&](int code) {
        if (screen && code == 0) {
            print(screen->WaitUntilViewerLeft(timeoutSeconds * 1000) ? QStringLiteral("VNC VIEWER LEFT")
                                                                     : QStringLiteral("VNC TIMEOUT no viewer"));
        }
        return code;
    };
    if (parser.isSet(QStringLiteral("fd"))) {
        const int fd = parser.value(QStringLiteral("fd")).toInt(&ok);
        // Descriptors 0 to 2 are the standard streams, so only 3 and above can be the inherited
        // link.
        if (!ok || fd < 3) {
            return fail("--fd must be an inherited descriptor (3 or more)");
        }
        std::optional<qint64> linkAskedAt;
        if (parser.isSet(QStringLiteral("link-asked-at"))) {
            linkAskedAt = parser.value(QStringLiteral("link-asked-at")).toLongLong(&ok);
            // The time must be positive and not later than the current monotonic clock; a future
            // value would give a negative latency.
            if (!ok || *linkAskedAt <= 0 || *linkAskedAt > MonotonicNs()) {
                return fail("--link-asked-at must be a time of the monotonic clock that has passed");
            }
        }
        return serveScreen(RunPhoneOverDescriptor(scenario, fd, timeoutSeconds * 1000, print, linkAskedAt));
    }
    CPhoneTcpOptions options;
    options.host = parser.value(QStringLiteral("host"));
    const uint port = parser.value(QStringLiteral("port")).toUInt(&ok);
    // Port 0 is allowed only with --listen, where the listener picks a free port; --connect --port
    // 0 fails here.
    if (!ok || port > 65535 || (scenario.role == CPhoneScenario::Role::Start && port == 0)) {
        return fail("--port must be 1..65535 (0 lets --listen pick one)");
    }
    options.port = static_cast<uint16_t>(port);
    options.bindAddress = parser.value(QStringLiteral("bind"));
    options.timeoutMs = timeoutSeconds * 1000;
    options.rounds = parser.value(QStringLiteral("rounds")).toInt(&ok);
    // Several rounds reconnect one after another, which only the Start role does; --listen with
    // --rounds 2 is refused.
    if (!ok || options.rounds < 1 || (options.rounds > 1 && scenario.role != CPhoneScenario::Role::Start)) {
        return fail("--rounds must be 1 or more, and more only with --connect");
    }
    return serveScreen(RunPhoneOverTcp(scenario, options, print));
}
