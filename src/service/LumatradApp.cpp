#include "service/LumatradApp.h"

#include "platform/Paths.h"
#include "service/ServiceCleanup.h"
#include "service/ServiceHost.h"
#include "service/ServiceSignals.h"
#include "service/ServiceStore.h"
#include "shell/Trace.h"
#include "store/MachineStore.h"
#include "wireless/ServiceSocket.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace {
const char kHelp[] =
    "Usage: lumatrad [--foreground] | /install | /remove | /uninstall | /unshare\n"
    "The wireless service of Lumatra: makes every Wi-Fi change (the PC's access point,\n"
    "joining the phone's hotspot) for the users' lumatra. It runs as root, started by\n"
    "systemd (lumatrad.service).\n"
    "\n"
    "  --foreground  run in the foreground rather than under the service manager\n"
    "                (tests, the simulated platform); stops on SIGTERM or Ctrl-C\n"
    "  /install      enable and start the service\n"
    "  /remove, /uninstall\n"
    "                stop and disable the service\n"
    "  /unshare      have the running service clean up for a removal: every logged-on\n"
    "                user's lumatra is asked to exit, the profiles' shares and the\n"
    "                access point's profile are removed\n"
    "  -h, --help    print this help and exit\n"
    "  --version     print the version and exit\n"
    "\n"
    "The command words may start with - or / and are read in any case.\n";

const QString kUnitName = QStringLiteral("lumatrad.service");
const char* kPidFileName = "lumatrad.pid";
// The running service's count of finished clean-ups, beside its pid file.
const char* kCleanupFileName = "cleanup-done";
constexpr int kStopCheckMs = 1000;
constexpr int kCleanupCheckMs = 100;
// How long "unshare" waits for the running service's clean-up: each
// logged-in user's lumatra has up to 60 s to end, so several users fit.
constexpr int64_t kCleanupWaitMs = 300000;

QString LogFilePath()
{
    return plat::SystemPath(QStringLiteral("/var/log/lumatrad/debug.txt"));
}

// Appends one trace line to the log file: created 0600 in a directory only
// root may enter, never through a link.
void AppendToLog(const QByteArray& line)
{
    const QString path = LogFilePath();
    const QByteArray dir = QFileInfo(path).path().toLocal8Bit();
    QDir().mkpath(QFileInfo(QString::fromLocal8Bit(dir)).path());
    ::mkdir(dir.constData(), 0700);
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    struct stat info{};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
        [[maybe_unused]] const ssize_t written = ::write(fd, line.constData(), static_cast<size_t>(line.size()));
    }
    ::close(fd);
}

void ConfigureServiceTrace()
{
    uint32_t debugPrint = 0;
    svc::ReadServiceDWord(svc::kValueDebugPrint, &debugPrint);
    shell::TraceSettings settings;
    settings.enabled = (debugPrint & 2) != 0;
    settings.tag = QStringLiteral("Lumatrad");
    shell::ConfigureTrace(settings);
    shell::SetTraceSink([](const QString& line) {
        const QByteArray utf8 = line.toUtf8();
        std::fwrite(utf8.constData(), 1, static_cast<size_t>(utf8.size()), stderr);
        std::fflush(stderr);
        AppendToLog(utf8);
    });
}

QString RuntimeFilePath(const char* name)
{
    return svc::ServiceRuntimeDir() + QLatin1Char('/') + QString::fromLatin1(name);
}

// Replaces a small file of the runtime directory with text.
void WriteRuntimeFile(const char* name, const QByteArray& text)
{
    QSaveFile file(RuntimeFilePath(name));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text);
        file.commit();
    }
}

// How many clean-ups the running service has finished; 0 when none or no
// service ran since the runtime directory was made.
int CleanupsDone()
{
    QFile file(RuntimeFilePath(kCleanupFileName));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
}

// The running service's process id from its pid file, when that process is
// a lumatrad; 0 otherwise.
pid_t ServicePid()
{
    QFile file(RuntimeFilePath(kPidFileName));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const pid_t pid = static_cast<pid_t>(file.readAll().trimmed().toInt());
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (pid <= 0 || !comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "lumatrad") {
        return 0;
    }
    return pid;
}

int RunSystemctl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("systemctl"), arguments);
    if (!process.waitForStarted() || !process.waitForFinished(-1)) {
        return -1;
    }
    return process.exitCode();
}

} // namespace

CLumatradApp::Action CLumatradApp::ParseArguments(const QStringList& arguments)
{
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        return Action::Help;
    }
    if (arguments.contains(QStringLiteral("--version"))) {
        return Action::Version;
    }
    bool foreground = false;
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--foreground")) {
            foreground = true;
            continue;
        }
        if (!argument.startsWith(QLatin1Char('-')) && !argument.startsWith(QLatin1Char('/'))) {
            continue;
        }
        const QString word = argument.mid(1);
        if (word.compare(QLatin1String("install"), Qt::CaseInsensitive) == 0) {
            return Action::Install;
        }
        if (word.compare(QLatin1String("remove"), Qt::CaseInsensitive) == 0 ||
            word.compare(QLatin1String("uninstall"), Qt::CaseInsensitive) == 0) {
            return Action::Remove;
        }
        if (word.compare(QLatin1String("unshare"), Qt::CaseInsensitive) == 0) {
            return Action::Unshare;
        }
    }
    return foreground ? Action::Foreground : Action::Managed;
}

int CLumatradApp::Run(const QStringList& arguments, const QString& programDir)
{
    const Action action = ParseArguments(arguments);
    switch (action) {
    case Action::Help:
        std::fputs(kHelp, stdout);
        return 0;
    case Action::Version:
        std::printf("lumatrad %s\n", qUtf8Printable(QCoreApplication::applicationVersion()));
        return 0;
    case Action::Foreground:
        return RunService(false, programDir);
    case Action::Managed:
        // Only the service manager starts the service this way.
        if (qEnvironmentVariableIsEmpty("NOTIFY_SOCKET")) {
            std::fprintf(stderr, "lumatrad: not started by the service manager (use --foreground)\n");
            return 1;
        }
        return RunService(true, programDir);
    default:
        return ControlService(action);
    }
}

int CLumatradApp::RunService(bool managed, const QString& programDir)
{
    CServiceSignals::BlockSignals();
    CMachineStore::Prepare();
    ConfigureServiceTrace();
    CServiceHost::Parts parts = CServiceHost::PlatformParts();
    const uint16_t osId = parts.osId;
    parts.ready = [managed] {
        // The pid file names the service to the command words; the clean-up
        // count starts again with each service.
        WriteRuntimeFile(kCleanupFileName, "0");
        WriteRuntimeFile(kPidFileName, QByteArray::number(::getpid()));
        if (managed) {
            sd_notify(0, "READY=1");
        } else {
            std::fprintf(stderr, "lumatrad: ready\n");
        }
    };
    svc::CPeerPolicy policy;
    CServiceHost host(std::move(parts), policy);
    CServiceCleanup cleanup(CServiceCleanup::PlatformHooks(programDir, osId));
    int cleanups = 0;
    CServiceSignals signals([&host] { host.RequestStop(); },
                            [&cleanup, &cleanups] {
                                cleanup.Run();
                                // "unshare" waits for this count to grow.
                                WriteRuntimeFile(kCleanupFileName, QByteArray::number(++cleanups));
                            });
    const int exitCode = host.Run();
    signals.StopWaiting();
    if (managed) {
        sd_notify(0, "STOPPING=1");
    }
    QFile::remove(RuntimeFilePath(kPidFileName));
    if (signals.CleanupRunning()) {
        // A stop does not wait for a clean-up that may take minutes: the
        // service ends here, leaving the rest of it undone.
        LTRACE("lumatrad: stopped during the clean-up\n");
        std::_Exit(exitCode);
    }
    return exitCode;
}

namespace {

// Waits, bounded, until the running service has finished more clean-ups than
// `before`, or has ended.
void WaitForCleanup(int before)
{
    for (int64_t waited = 0; waited < kCleanupWaitMs; waited += kCleanupCheckMs) {
        if (CleanupsDone() > before || ServicePid() == 0) {
            return;
        }
        ::usleep(kCleanupCheckMs * 1000);
    }
}

} // namespace

// Install, remove and clean-up through the service manager; on the
// simulated platform, which has none, remove and clean-up reach a
// foreground service through its pid file. The clean-up is asked of the
// running service by a signal and waited for (bounded), so that a removal
// that follows finds it done. Failures are silent.
int CLumatradApp::ControlService(Action action)
{
    const int cleanupsBefore = CleanupsDone();
    if (plat::CurrentPlatform() == plat::PlatformKind::Linux) {
        switch (action) {
        case Action::Install:
            RunSystemctl({QStringLiteral("enable"), QStringLiteral("--now"), kUnitName});
            break;
        case Action::Remove:
            RunSystemctl({QStringLiteral("disable"), QStringLiteral("--now"), kUnitName});
            break;
        default:
            if (RunSystemctl({QStringLiteral("kill"), QStringLiteral("--kill-whom=main"),
                              QStringLiteral("--signal=SIGUSR1"), kUnitName}) == 0) {
                WaitForCleanup(cleanupsBefore);
            }
            break;
        }
        return 0;
    }
    const pid_t pid = ServicePid();
    if (pid == 0 || action == Action::Install) {
        return 0;
    }
    if (action == Action::Unshare) {
        if (::kill(pid, SIGUSR1) == 0) {
            WaitForCleanup(cleanupsBefore);
        }
        return 0;
    }
    if (::kill(pid, SIGTERM) == 0) {
        while (::kill(pid, 0) == 0) {
            ::usleep(kStopCheckMs * 1000);
        }
    }
    return 0;
}
